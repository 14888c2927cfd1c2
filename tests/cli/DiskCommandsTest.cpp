// `rureredo disk scan` end to end: the bounds of its numbers, a path that is no folder, a deep tree as JSON, a
// scan under a limit of processes that allows no thread, and the space outside the measured folders of a volume
// (a loop-mounted ext4 image) shown without a path.
#include "VornaCore/disk/DiskHistory.h"
#include "VornaCore/disk/DiskUsage.h"
#include "tests/cli/CommandLineHome.h"
#include "tests/cli/CommandRows.h"
#include "tests/relocation/RelocationFixtures.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace vorna {
namespace {

namespace fs = std::filesystem;
using test::CommandLineHome;

void scanFolders(const CommandLineHome& user) {
    fs::create_directories(user.home / "work");
    std::ofstream(user.home / "file") << "x";
    fs::create_directory_symlink(user.home / "work", user.home / "link");
}

class DiskScanRows : public testing::TestWithParam<test::CommandRow> {};

TEST_P(DiskScanRows, Runs) {
    const CommandLineHome user;
    test::expectRow(user, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, DiskScanRows,
    testing::Values(
        test::CommandRow{{"disk", "scan", "--path", "work", "--workers", "65"}, 2, "", nullptr, nullptr,
                         "rureredo: --workers: takes a whole number from 0 to 64, not '65'; see 'rureredo disk scan "
                         "--help'\n"},
        test::CommandRow{{"disk", "scan", "--workers", "100000"}, 2},
        test::CommandRow{{"disk", "scan", "--workers", "-1"}, 2},
        test::CommandRow{{"disk", "scan", "--deadline", "nan"}, 2, "", nullptr, nullptr,
                         "rureredo: --deadline: takes a number of seconds from 0 up, not 'nan'; see 'rureredo disk "
                         "scan --help'\n"},
        test::CommandRow{{"disk", "scan", "--deadline", "-1"}, 2, "", nullptr, nullptr,
                         "rureredo: --deadline: takes a number of seconds from 0 up, not '-1'; see 'rureredo disk "
                         "scan --help'\n"},
        test::CommandRow{{"disk", "scan", "--path", ""}, 2, "", nullptr, nullptr,
                         "rureredo: the path is empty; see 'rureredo disk scan --help'\n"},
        test::CommandRow{{"disk", "scan", "--path", "work", "--full-disk-access"}, 2, "", scanFolders},
        test::CommandRow{{"disk", "scan", "--path", "missing"}, 1, "", scanFolders},
        test::CommandRow{{"disk", "scan", "--path", "file", "--json"}, 1, "", scanFolders},
        test::CommandRow{{"disk", "scan", "--path", "link"}, 1, "", scanFolders}));

TEST(DiskScanCommand, APathThatIsNoFolderSaysWhat) {
    const CommandLineHome user;
    scanFolders(user);
    const auto home = user.home.path().string();
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"missing", "rureredo: Nothing is at " + home + "/missing.\n"},
        {"file", "rureredo: " + home + "/file is not a folder.\n"},
        {"link", "rureredo: " + home + "/link is a symbolic link, not a folder: give the folder it leads to.\n"},
        {"Documents", "rureredo: " + home +
                          "/Documents is a privacy folder the scan may not open: allow it with --allow, or "
                          "--user-folders for Desktop, Documents and Downloads.\n"}};
    fs::create_directories(user.home / "Documents");
    for (const auto& [path, said] : rows) {
        const auto outcome = test::runCommandLine(user, {"disk", "scan", "--path", path, "--no-user-folders"});
        EXPECT_EQ(outcome.exitStatus, 1) << path;
        EXPECT_EQ(outcome.standardError, said);
    }
}

// Each kept folder nests the report two levels deeper; 300 of them pass the depth allowed to JSON read from outside.
TEST(DiskScanCommand, ADeepTreeIsPrintedAsJson) {
    const CommandLineHome user;
    fs::path deep = user.home / "deep";
    for (int level = 0; level < 300; ++level) deep /= "d";
    fs::create_directories(deep);
    const int fd = ::open((deep / "data").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::posix_fallocate(fd, 0, 2 << 20), 0);
    ::close(fd);
    const auto outcome = test::runCommandLine(user, {"disk", "scan", "--path", "deep", "--json"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    const auto printed = nlohmann::json::parse(outcome.standardOutput, nullptr, false);
    ASSERT_FALSE(printed.is_discarded());
    int levels = 0;
    for (const auto* node = &printed["root"]; !node->at("children").empty(); node = &node->at("children")[0]) ++levels;
    EXPECT_EQ(levels, 300);
}

TEST(DiskScanCommand, HelpOffersNoFullDiskAccess) {
    const CommandLineHome user;
    const auto help = test::runCommandLine(user, {"disk", "scan", "--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_EQ(help.standardOutput.find("full-disk-access"), std::string::npos) << help.standardOutput;
}

// With no thread to be had (a limit of one process for a user who runs one) the scan walks on its own thread.
// Sanitized, the leak check at the program's exit needs a thread of its own, which the limit refuses.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool scanSanitized = true;
#else
constexpr bool scanSanitized = false;
#endif

TEST(DiskScanCommand, AScanThatCannotStartThreadsWalksOnItsOwnThread) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the scan as another user under a limit of processes";
    if (scanSanitized) GTEST_SKIP() << "the sanitizers' leak check needs a thread of its own the limit refuses";
    const CommandLineHome user;
    scanFolders(user);
    std::ofstream(user.home / "work/data") << std::string(4096, 'x');
    fs::permissions(user.home.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
    const auto outcome = test::runCommandLine(
        user,
        {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/prlimit", "--nproc=1",
         test::rureredoProgram().string(), "disk", "scan", "--path", "work", "--workers", "1", "--json"},
        {}, "/usr/bin/setpriv");
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    const auto printed = nlohmann::json::parse(outcome.standardOutput, nullptr, false);
    ASSERT_FALSE(printed.is_discarded()) << outcome.standardOutput;
    EXPECT_EQ(printed["root"]["path"], (user.home / "work").string());
    EXPECT_EQ(printed["root"]["files"], 1);
}

/// A run of `mount` or `mkfs.ext4`, false when it did not end with 0.
bool diskTool(const std::string& program, std::vector<std::string> arguments) {
    return ChildProcess::run({.program = program, .arguments = std::move(arguments)}, {.timeout = 60}).succeeded();
}

// The home on a volume of its own, where an open file that has no name any more fills 600 MiB: the space the
// walk does not count is shown by what it holds, with no path in the JSON and its growth named in the text.
TEST(DiskScanCommand, TheSpaceOutsideTheMeasuredFoldersHasNoPath) {
    const CommandLineHome user;
    const auto image = user.home / "disk.img";
    const auto mount = user.home / "volume";
    fs::create_directories(mount);
    std::ofstream(image).close();
    fs::resize_file(image, 1LL << 30);
    const auto failures = test::withOwnMounts([&](test::ChildChecks& checks) {
        if (!checks.expect(diskTool("/usr/sbin/mkfs.ext4", {"-q", "-F", image.string()}) &&
                               diskTool("/usr/bin/mount", {"-o", "loop", image.string(), mount.string()}),
                           "no loop-mounted ext4 volume")) {
            return;
        }
        const auto home = mount / "home";
        fs::create_directories(home / "work");
        const int held = ::open((mount / "held").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        checks.expect(held >= 0 && ::posix_fallocate(held, 0, 600LL << 20) == 0, "no space held");
        ::unlink((mount / "held").c_str());
        // A week-old snapshot with no folders, so all of the space not counted has grown since.
        DiskUsage::Report old;
        old.volume.path = mount.string();
        old.accessKey = "-";
        DiskHistory::recordSnapshot(old, Date::now() - 7 * 86400, user.store());
        const std::map<std::string, std::string> environment = {{"HOME", home.string()}};

        const auto json = test::runCommandLine(user, {"disk", "scan", "--no-user-folders", "--json"}, environment);
        checks.expect(json.exitStatus == 0, "the scan failed: " + json.standardError);
        checks.expect(json.standardOutput.find("/System") == std::string::npos &&
                          json.standardOutput.find("\\/System") == std::string::npos,
                      "the JSON names /System: " + json.standardOutput);
        const auto printed = nlohmann::json::parse(json.standardOutput, nullptr, false);
        if (!checks.expect(!printed.is_discarded(), "no JSON")) return;
        int unnamed = 0;
        for (const auto& child : printed["root"]["children"]) {
            if (child["isFolder"] == false) {
                checks.expect(child["path"].is_null() && child["name"] == "Linux, system and not counted",
                              "the remainder is " + child.dump());
                ++unnamed;
            }
        }
        checks.expect(unnamed == 1, "no remainder in " + printed["root"].dump());
        checks.expect(printed["recent"].size() == 1 && printed["recent"][0]["path"].is_null(),
                      "the growth is " + printed["recent"].dump());

        const auto text = test::runCommandLine(user, {"disk", "scan", "--no-user-folders"}, environment);
        checks.expect(text.exitStatus == 0, "the text scan failed: " + text.standardError);
        checks.expect(text.standardOutput.find("/System") == std::string::npos,
                      "the text names /System:\n" + text.standardOutput);
        const auto grown = text.standardOutput.find("Grown since ");
        checks.expect(grown != std::string::npos &&
                          text.standardOutput.find("  Linux, system and not counted\n", grown) != std::string::npos,
                      "the growth is not named for what it holds:\n" + text.standardOutput);
        ::close(held);
        (void)::umount2(mount.c_str(), 0);
    });
    if (!failures) GTEST_SKIP() << "needs root and a private mount namespace to loop-mount an ext4 image";
    EXPECT_EQ(*failures, "");
}

}  // namespace
}  // namespace vorna
