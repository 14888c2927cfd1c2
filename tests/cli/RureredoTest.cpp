// rureredo: the built program run as a user runs it: the status it prints and keeps, the help, a wrong command.
#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "tests/cli/BuiltPrograms.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace {

using namespace vorna;
namespace fs = std::filesystem;

using test::rureredoProgram;

ChildProcess::Outcome run(std::vector<std::string> arguments, const fs::path& store) {
    ChildProcess::Command command{.program = rureredoProgram().string(), .arguments = std::move(arguments)};
    command.environment["RAZEDIRE_ZUDEV_ODI"] = store.string();
    return ChildProcess::run(command, {.timeout = 60});
}

class Rureredo : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fs::exists(rureredoProgram())) << rureredoProgram() << " is not built"; }

    test::TempFolder folder;
    fs::path store = folder / "store";
};

TEST_F(Rureredo, StatusPrintsTheSnapshotItKeepsInTheStore) {
    const auto outcome = run({"status", "--json"}, store);
    ASSERT_TRUE(outcome.succeeded()) << outcome.failure << outcome.standardError;

    const auto printed = Json::parse(outcome.standardOutput);
    ASSERT_TRUE(printed);
    const auto snapshot = VornaSnapshot::fromJson(*printed);
    ASSERT_TRUE(snapshot);
    EXPECT_GE(snapshot->metrics.sampleSeconds, 0.9);
    EXPECT_FALSE(snapshot->processes.empty());
    EXPECT_TRUE(snapshot->sensors && snapshot->health && snapshot->zombies && snapshot->longCPU);

    EXPECT_EQ(Files::read(store / "status.json"), outcome.standardOutput.substr(0, outcome.standardOutput.size() - 1));
    struct stat folderStat {};
    ASSERT_EQ(::stat(store.c_str(), &folderStat), 0);
    EXPECT_EQ(folderStat.st_mode & 0777, 0700u);
}

TEST_F(Rureredo, HelpListsTheCommandsWhereverItIsAsked) {
    for (const auto& words : {std::vector<std::string>{"--help"}, {"-h"}, {"status", "--help"}}) {
        const auto outcome = run(words, store);
        EXPECT_TRUE(outcome.succeeded()) << words.front();
        EXPECT_NE(outcome.standardOutput.find("status [--line | --compact [--processes N] [--pretty] | --json]"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(store));
}

TEST_F(Rureredo, AnUnknownCommandFailsWithOneLine) {
    for (const auto& words : {std::vector<std::string>{}, {"stat"}, {"--", "--help"}}) {
        const auto outcome = run(words, store);
        EXPECT_EQ(outcome.exitStatus, 2);
        EXPECT_TRUE(outcome.standardError.starts_with("rureredo: ")) << outcome.standardError;
        EXPECT_EQ(std::count(outcome.standardError.begin(), outcome.standardError.end(), '\n'), 1);
        EXPECT_TRUE(outcome.standardOutput.empty());
    }
    EXPECT_FALSE(fs::exists(store / "status.json"));
}

}  // namespace
