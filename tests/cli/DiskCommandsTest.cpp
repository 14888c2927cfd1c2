// `rureredo disk scan` end to end: the bounds of its numbers, a path that is no folder, a deep tree as JSON, and
// SIGTERM ending a scan with its status.
#include "VornaCore/disk/DiskUsage.h"
#include "tests/cli/CommandLineChild.h"
#include "tests/cli/CommandLineHome.h"
#include "tests/cli/CommandRows.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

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
        {"link", "rureredo: " + home + "/link is a symbolic link, not a folder: give the folder it leads to.\n"}};
    for (const auto& [path, said] : rows) {
        const auto outcome = test::runCommandLine(user, {"disk", "scan", "--path", path});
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

/// Whether the process catches SIGTERM now; also true once it has ended, so nobody waits for it.
bool scanCatchesSigterm(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("State:") && line.find('Z') != std::string::npos) return true;
        if (line.starts_with("SigCgt:")) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1U) != 0;
    }
    return true;
}

// SIGTERM while the scan walks: it stops at once, shows what it counted and ends with 128 + 15.
TEST(DiskScanCommand, SigtermEndsTheScanWithItsStatus) {
    const CommandLineHome user;
    for (int folder = 0; folder < 200; ++folder) {
        const auto path = user.home / "many" / std::to_string(folder);
        fs::create_directories(path);
        for (int file = 0; file < 200; ++file) std::ofstream(path / std::to_string(file));
    }
    test::CommandLineChild child(user, {"disk", "scan", "--path", (user.home / "many").string(), "--workers", "1"}, {},
                                 "scan.txt");
    ASSERT_GT(child.pid(), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!scanCatchesSigterm(child.pid()) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    const auto status = child.waitForEnd(std::chrono::seconds(10));
    ASSERT_TRUE(status) << "the scan did not end";
    ASSERT_TRUE(WIFEXITED(*status)) << *status;
    if (WEXITSTATUS(*status) == 0) GTEST_SKIP() << "the scan ended before the signal came";
    EXPECT_EQ(WEXITSTATUS(*status), 128 + SIGTERM);
    EXPECT_NE(child.printed().find("(incomplete)"), std::string::npos) << child.printed();
}

}  // namespace
}  // namespace vorna
