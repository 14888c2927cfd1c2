// `cmake --install` of the build: rureredo, its manual page, its completion and its user unit beneath the prefix.
#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/Files.h"
#include "tests/cli/BuiltPrograms.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace {

using namespace vorna;
namespace fs = std::filesystem;

TEST(RureredoInstall, LaysOutTheProgramItsManualPageItsCompletionAndItsUnitBeneathThePrefix) {
    const fs::path build = test::builtFolder();
    test::TempFolder temp;
    const fs::path prefix = temp / "prefix";
    // DESTDIR keeps whatever else the install lays out inside this test's folder.
    const fs::path root = temp / "root";
    ChildProcess::Command install{.program = VORNA_CMAKE_COMMAND,
                                  .arguments = {"--install", build.string(), "--prefix", prefix.string()}};
    install.environment["DESTDIR"] = root.string();
    const auto outcome = ChildProcess::run(install, {.timeout = 600});
    ASSERT_TRUE(outcome.succeeded()) << outcome.failure << outcome.standardOutput << outcome.standardError;

    const fs::path installed = root / prefix.relative_path();
    EXPECT_EQ(::access((installed / "bin/rureredo").c_str(), X_OK), 0);
    // The shelf's image actions lie beside it, where `shelf pdf` and `shelf resize` look for them.
    EXPECT_EQ(::access((installed / "bin/rureredo-images").c_str(), X_OK), 0);
    // The manual page lies there gzipped, as Debian keeps them, and unpacks to the built one.
    EXPECT_FALSE(fs::exists(installed / "share/man/man1/rureredo.1"));
    const auto unpacked = ChildProcess::run({.program = "/bin/gzip",
                                             .arguments = {"-dc", (installed / "share/man/man1/rureredo.1.gz").string()}},
                                            {.timeout = 60});
    ASSERT_TRUE(unpacked.succeeded()) << unpacked.failure << unpacked.standardError;
    EXPECT_EQ(unpacked.standardOutput, Files::read(build / "share/man/man1/rureredo.1"));
    const fs::path completion = "share/bash-completion/completions/rureredo";
    EXPECT_EQ(Files::read(installed / completion), Files::read(build / completion));
    EXPECT_TRUE(Files::read(installed / completion).value_or("").ends_with("complete -F _rureredo rureredo\n"));
    // The unit names the program where it is installed, not where DESTDIR stages it.
    const auto unit = Files::read(installed / "share/systemd/user/rureredo.service").value_or("");
    EXPECT_NE(unit.find("\nExecStart=\"" + (prefix / "bin/rureredo").string() + "\" daemon\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nExecStopPost=\"" + (prefix / "bin/rureredo").string() + "\" guard undo\n"), std::string::npos)
        << unit;
}

}  // namespace
