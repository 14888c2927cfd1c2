// The engine service's user unit as systemd reads it, and the service started by the user's own manager.
#include "VornaCore/assessment/StatusFiles.h"
#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/store/QueueGuardSettings.h"
#include "tests/cli/BuiltPrograms.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace vorna {
namespace {

namespace fs = std::filesystem;

// Checks the user unit that the build writes, first as text and then through the user's own
// service manager. The text test looks for the lines the service depends on and has systemd verify
// the whole unit where its analyzer is installed. The other test starts the same daemon command as
// a transient unit with a temporary store and configuration, polls the store until a fresh status
// appears, and stops the unit before it judges the outcome. Without a user manager that answers,
// that test is skipped.
fs::path builtServiceUnit() { return test::builtFolder() / "share/systemd/user/rureredo.service"; }

TEST(ServiceUnit, SystemdVerifiesItAndItUndoesTheGuardAfterEveryStop) {
    const auto text = Files::read(builtServiceUnit());
    ASSERT_TRUE(text) << "the build wrote no unit at " << builtServiceUnit();
    const std::string program = "\"" + test::rureredoProgram().string() + "\"";
    // Each line is looked for together with its newline, so a longer value does not pass:
    // `RestartSec=50` is not taken for `RestartSec=5`.
    const std::vector<std::string> lines = {"Type=exec\n",          "ExecStart=" + program + " daemon\n",
                                            "ExecStopPost=" + program + " guard undo\n", "Restart=on-failure\n",
                                            "RestartSec=5\n",       "WantedBy=default.target\n"};
    for (const auto& line : lines) {
        EXPECT_NE(text->find(line), std::string::npos) << line;
    }
    // The text has been checked by now, so a machine without the analyzer loses only the
    // verification.
    if (!fs::exists("/usr/bin/systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed: not verified";
    const auto verified = ChildProcess::run(
        {.program = "/usr/bin/systemd-analyze", .arguments = {"verify", builtServiceUnit().string()}}, {.timeout = 120});
    EXPECT_TRUE(verified.succeeded()) << verified.standardOutput << verified.standardError;
}

TEST(ServiceUnit, TheUserManagerRunsTheServiceOnAStoreOfItsOwn) {
    const auto running = ChildProcess::run(
        {.program = "/usr/bin/systemctl", .arguments = {"--user", "is-system-running"}}, {.timeout = 30});
    // The printed word decides and not the exit status: systemctl exits with a failure for a
    // degraded manager too, although such a manager still starts units.
    const bool answered = running.standardOutput.starts_with("running") || running.standardOutput.starts_with("degraded");
    if (!answered) GTEST_SKIP() << "no user service manager runs here: the service is not started through one";
    test::TempFolder store;
    test::TempFolder config;
    // The extras' probes and address request stay on this machine: nothing listens on those loopback ports.
    Defaults suite(std::string(QueueGuardSettings::suite), config / "okrat");
    // Both settings have to be written before the service starts. It finds them because
    // XDG_CONFIG_HOME leads it to the same temporary folder.
    ASSERT_TRUE(suite.set("latencyHosts", std::vector<std::string>(4, "127.0.0.1")));
    ASSERT_TRUE(suite.set("publicAddressService", std::string("http://127.0.0.1:9/")));
    // The process number keeps two runs at the same time from asking for the same unit name.
    const std::string unit = "rureredo-test-" + std::to_string(::getpid());
    // The unit's own command line, as a transient unit of the user's manager with this test's store.
    const auto started = ChildProcess::run(
        {.program = "/usr/bin/systemd-run",
         .arguments = {"--user", "--unit=" + unit, "-p", "Type=exec", "-E", "RAZEDIRE_ZUDEV_ODI=" + store.path().string(),
                       "-E", "XDG_CONFIG_HOME=" + config.path().string(),
                       test::rureredoProgram().string(), "daemon"}},
        {.timeout = 60});
    // With Type=exec the start counts as done only once the program has been executed, so a
    // program that cannot be run fails here and not in the wait below.
    ASSERT_TRUE(started.succeeded()) << started.standardOutput << started.standardError;
    bool fresh = false;
    // At most 600 pauses of 100 ms, so about a minute; the loop ends as soon as a fresh status is
    // found and does not sleep after it.
    for (int tries = 0; tries < 600 && !fresh; ++tries) {
        fresh = VornaStore::cachedStatus(10, store.path()).has_value();
        if (!fresh) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Stopped before anything is expected of the result, so that the unit does not run on when no
    // status came.
    const auto stopped = ChildProcess::run(
        {.program = "/usr/bin/systemctl", .arguments = {"--user", "stop", unit + ".service"}}, {.timeout = 60});
    EXPECT_TRUE(fresh) << "status.json was not written by the service";
    EXPECT_TRUE(stopped.succeeded()) << stopped.standardError;
}

}  // namespace
}  // namespace vorna
