// `rureredo disk scan` end to end: the bounds of its numbers, a path that is no folder, and a deep tree as JSON.
#include "VornaCore/disk/DiskUsage.h"
#include "tests/cli/CommandLineHome.h"
#include "tests/cli/CommandRows.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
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

}  // namespace
}  // namespace vorna
