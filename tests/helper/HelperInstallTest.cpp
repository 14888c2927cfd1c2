// The helper's systemd units as systemd reads them, and scripts/install-helper's refusal of a helper that
// someone other than root could replace.
#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/Files.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <unistd.h>

#include <filesystem>

namespace {

using namespace vorna;
namespace fs = std::filesystem;

// Found through the running test's own executable, so the result does not depend on the working
// directory; the units and the helper are expected beside it.
fs::path helperBuildFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

TEST(HelperUnits, SystemdVerifiesThemAndTheyHoldTheHardening) {
    const fs::path units = helperBuildFolder() / "systemd";
    const fs::path socket = units / "com.okrat.VelmoVorna.FanHelper.socket";
    const fs::path service = units / "com.okrat.VelmoVorna.FanHelper.service";
    const auto socketText = Files::read(socket);
    const auto serviceText = Files::read(service);
    ASSERT_TRUE(socketText && serviceText) << "the build wrote no units in " << units;
    // Each text ends in its newline, so a value with anything after it does not match.
    for (const char* line : {"ListenStream=/run/com.okrat.VelmoVorna.FanHelper.sock\n", "SocketMode=0660\n",
                             "SocketUser=root\n", "SocketGroup=velmo-vorna\n", "WantedBy=sockets.target\n"}) {
        EXPECT_NE(socketText->find(line), std::string::npos) << line;
    }
    for (const char* line : {"NoNewPrivileges=yes\n", "ProtectSystem=strict\n", "ProtectHome=yes\n",
                             "PrivateTmp=yes\n", "RuntimeDirectoryPreserve=yes\n", "Restart=on-failure\n"}) {
        EXPECT_NE(serviceText->find(line), std::string::npos) << line;
    }
    // The path is expected in quotes, which keep it one word for systemd when the build folder's
    // name contains a blank.
    EXPECT_NE(serviceText->find("ExecStart=\"" + (helperBuildFolder() / "velmo-brisko-helper").string() + "\"\n"),
              std::string::npos);
    // The leading newline ties the match to the start of a line, so a comment that mentions the
    // setting does not count. The setting would make /sys read-only for the service.
    EXPECT_EQ(serviceText->find("\nProtectKernelTunables="), std::string::npos) << "the fans are written through /sys";

    // The skip comes after the text checks, so those still count on a machine without
    // systemd-analyze.
    if (!fs::exists("/usr/bin/systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed: not verified";
    const auto verified = ChildProcess::run(
        {.program = "/usr/bin/systemd-analyze", .arguments = {"verify", socket.string(), service.string()}},
        {.timeout = 120});
    EXPECT_TRUE(verified.succeeded()) << verified.standardOutput << verified.standardError;
}

TEST(InstallHelper, RefusesAHelperBeneathAFolderOthersMayWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "scripts/install-helper runs as root";
    // The machine may already have the group, so the test compares before and after instead of
    // expecting it to be absent.
    const bool groupBefore = ::getgrnam("velmo-vorna") != nullptr;
    test::TempFolder temp;
    // The folder of temporary folders, above the prefix, must be writable by everyone, or the script would go
    // on to set the machine up.
    if ((fs::status(temp.path().parent_path()).permissions() & fs::perms::others_write) == fs::perms::none) {
        GTEST_SKIP() << temp.path().parent_path() << " is not writable by everyone";
    }
    // The prefix itself lies in a folder of the test's own; the writable folder is two levels up,
    // so the script has to check the whole path and not only the nearest parent.
    const fs::path prefix = temp / "prefix";
    ChildProcess::Command command{.program = VORNA_SOURCE_DIR "/scripts/install-helper",
                                  .arguments = {"root", prefix.string()}};
    command.environment["BUILD_DIR"] = helperBuildFolder().string();
    const auto refused = ChildProcess::run(command, {.timeout = 600});
    EXPECT_EQ(refused.exitStatus, 1) << refused.standardOutput << refused.standardError;
    EXPECT_NE(refused.standardError.find("refused: " + temp.path().parent_path().string() +
                                         " is writable by users other than root"),
              std::string::npos)
        << refused.standardError;
    // The helper is already in place under the prefix when the refusal comes, so the refusal falls
    // between the copying and the setting up of the machine.
    EXPECT_TRUE(fs::exists(prefix / "libexec/okrat/velmo-brisko-helper"));
    EXPECT_EQ(::getgrnam("velmo-vorna") != nullptr, groupBefore) << "nothing was set up";

    command.arguments = {"no-such-user-of-this-test", prefix.string()};
    const auto unknown = ChildProcess::run(command, {.timeout = 60});
    EXPECT_EQ(unknown.exitStatus, 1);
    // The whole error output is compared: an unknown user is reported alone, without the refusal
    // of the folder, though the prefix is the same as before.
    EXPECT_EQ(unknown.standardError, "install-helper: no user named no-such-user-of-this-test\n");
}

}  // namespace
