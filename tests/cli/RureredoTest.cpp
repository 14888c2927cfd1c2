// rureredo: the built program run as a user runs it: the status it prints and keeps, the help, a wrong command.
#include "Vorna_CLI/Help.h"
#include "VornaCore/assessment/StatusFiles.h"
#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/Date.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/compact/Compact.h"
#include "VornaCore/module/BundleSwapRecord.h"
#include "tests/cli/BuiltPrograms.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace vorna;
namespace fs = std::filesystem;

using test::rureredoProgram;

// Runs the built program as a child process and checks its exit status, its two output streams and
// the files it leaves behind. The helper here points the program at a store in the test's
// temporary folder through an environment variable and gives it 60 seconds. The fixture makes sure
// first that the program was built. Two tests copy the program into a folder of their own, so that
// they decide what lies around it; the last of them builds its command by hand, because it has to
// set the home folder instead of the store.
ChildProcess::Outcome run(std::vector<std::string> arguments, const fs::path& store,
                          const fs::path& program = rureredoProgram(), std::optional<std::string> input = {}) {
    ChildProcess::Command command{.program = program.string(), .arguments = std::move(arguments)};
    command.environment["RAZEDIRE_ZUDEV_ODI"] = store.string();
    return ChildProcess::run(command, {.input = std::move(input), .timeout = 60});
}

class Rureredo : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test's body from running, so a missing build is told
    // once, by its path, and not as a row of failed runs.
    void SetUp() override { ASSERT_TRUE(fs::exists(rureredoProgram())) << rureredoProgram() << " is not built"; }

    test::TempFolder folder;
    // Made from the folder above, so it has to stay declared after it. The path is only named here
    // and nothing creates it: the help test counts on the store being absent until the program
    // itself makes it.
    fs::path store = folder / "store";
};

TEST_F(Rureredo, StatusPrintsTheSnapshotItKeepsInTheStore) {
    const auto outcome = run({"status", "--json"}, store);
    ASSERT_TRUE(outcome.succeeded()) << outcome.failure << outcome.standardError;

    const auto printed = Json::parse(outcome.standardOutput);
    ASSERT_TRUE(printed);
    const auto snapshot = VornaSnapshot::fromJson(*printed);
    ASSERT_TRUE(snapshot);
    // The figures have to come from a sample that lasted nearly a second, so a snapshot taken
    // without sampling, with 0 seconds, fails here.
    EXPECT_GE(snapshot->metrics.sampleSeconds, 0.9);
    EXPECT_FALSE(snapshot->processes.empty());
    // Only the presence of these parts is asked for, since their values depend on the machine the
    // test runs on.
    EXPECT_TRUE(snapshot->sensors && snapshot->health && snapshot->zombies && snapshot->longCPU);

    // The printed text is the kept file plus one newline, so its last character is cut off before
    // the two are compared byte for byte.
    EXPECT_EQ(Files::read(store / "status.json"), outcome.standardOutput.substr(0, outcome.standardOutput.size() - 1));
    struct stat folderStat {};
    ASSERT_EQ(::stat(store.c_str(), &folderStat), 0);
    // The mask drops the file type and leaves the nine permission bits; 0700 lets the owner alone
    // enter the folder.
    EXPECT_EQ(folderStat.st_mode & 0777, 0700u);
}

TEST_F(Rureredo, HelpListsTheCommandsWhereverItIsAsked) {
    for (const auto& words : {std::vector<std::string>{"--help"}, {"-h"}, {"status", "--help"}}) {
        const auto outcome = run(words, store);
        EXPECT_TRUE(outcome.succeeded()) << words.front();
        EXPECT_NE(outcome.standardOutput.find("status [--line | --compact [--processes N] [--pretty] | --json]"), std::string::npos);
    }
    // Asking for help must leave no trace, not even an empty store folder.
    EXPECT_FALSE(fs::exists(store));
}

TEST_F(Rureredo, AnUnknownCommandFailsWithOneLine) {
    // Three ways of naming no command: no words at all, a shortened `status`, which is not
    // completed to the full word, and `--help` behind a `--`, where it no longer asks for help.
    for (const auto& words : {std::vector<std::string>{}, {"stat"}, {"--", "--help"}}) {
        const auto outcome = run(words, store);
        EXPECT_EQ(outcome.exitStatus, 2);
        EXPECT_TRUE(outcome.standardError.starts_with("rureredo: ")) << outcome.standardError;
        // Exactly one newline together with the prefix above means that the message is a single
        // line, with no usage text after it.
        EXPECT_EQ(std::count(outcome.standardError.begin(), outcome.standardError.end(), '\n'), 1);
        EXPECT_TRUE(outcome.standardOutput.empty());
    }
    EXPECT_FALSE(fs::exists(store / "status.json"));
}

// The commands run many times an hour are answered by the program alone; any other needs the command table's
// library, and a copy of the program without it says so.
TEST_F(Rureredo, TheQuickCommandsAnswerWithoutTheTablesLibrary) {
    // Only the program is copied into this folder, so the table's library does not lie beside it.
    const fs::path alone = folder / "alone/rureredo";
    fs::create_directories(alone.parent_path());
    fs::copy_file(rureredoProgram(), alone);
    VornaSnapshot snapshot;
    // The present time makes the kept status count as fresh, so the program can print its line
    // from the file without measuring anything.
    snapshot.metrics.timestamp = Date::now();
    ASSERT_TRUE(VornaStore::saveStatus(snapshot, store));

    struct Row {
        std::vector<std::string> words;
        int status;
        std::string output;
    };
    // Every row gets this on standard input, so that the hook has a tool call to judge. A plain
    // `ls` gives it nothing to say: it prints nothing and exits 0.
    const std::string event = R"({"hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls"}})";
    // `remote-refusal` answers through its exit status: 0 for the pull, 1 for the archive build,
    // and nothing printed for either. With `--json` the pull prints an empty object. `status`
    // gives the same line with and without `--line`.
    for (const auto& row : {Row{{"--version"}, 0, "rureredo " + std::string(cli::Help::version()) + "\n"},
                            Row{{"hook"}, 0, ""},
                            Row{{"hook", "--session"}, 0, ""},
                            Row{{"remote-refusal", "--", "git", "pull"}, 0, ""},
                            Row{{"remote-refusal", "--json", "--", "git", "pull"}, 0, "{}\n"},
                            Row{{"remote-refusal", "--", "xcodebuild", "-scheme", "App", "archive"}, 1, ""},
                            Row{{"status"}, 0, Compact::line(snapshot) + "\n"},
                            Row{{"status", "--line"}, 0, Compact::line(snapshot) + "\n"}}) {
        SCOPED_TRACE(row.words.front() + (row.words.size() > 1 ? " " + row.words[1] : ""));
        const auto outcome = run(row.words, store, alone, event);
        EXPECT_EQ(outcome.exitStatus, row.status) << outcome.standardError;
        EXPECT_EQ(outcome.standardOutput, row.output);
        // Looked for on its own, because a quick command that tried to load the library and then
        // carried on without it would still have the right status and output.
        EXPECT_EQ(outcome.standardError.find("command table"), std::string::npos) << outcome.standardError;
    }

    // A stale status is measured by the table's status command; settings are the table's too.
    snapshot.metrics.timestamp = Date::now() - 3600;
    ASSERT_TRUE(VornaStore::saveStatus(snapshot, store));
    // `hook --help` shows that the first word alone does not make a command quick: `hook` answered
    // by itself above, but its help needs the table.
    for (const auto& words : {std::vector<std::string>{"status", "--line"}, {"settings"}, {"hook", "--help"}}) {
        const auto outcome = run(words, store, alone);
        EXPECT_EQ(outcome.exitStatus, 1) << words.front();
        EXPECT_TRUE(outcome.standardError.starts_with("rureredo: cannot load the command table: ")) << outcome.standardError;
        EXPECT_TRUE(outcome.standardOutput.empty());
    }
}

// An update of the app cut short between the moves of an earlier updater left no bundle in place, so the app's
// link in bin/ led nowhere; the command line beside it puts the bundle back as it starts, whatever it is asked,
// and removes what a swap recorded, never a folder nobody recorded.
TEST_F(Rureredo, ItsStartPutsBackTheAppBundleAnInterruptedUpdateLeftAside) {
    // Two places are repaired in one run: `lib/okrat`, which the program finds from its own path
    // in `bin`, and `Applications`, which it finds through the HOME set below.
    const fs::path prefix = folder / "prefix";
    const fs::path program = prefix / "bin/rureredo";
    fs::create_directories(program.parent_path());
    fs::copy_file(rureredoProgram(), program);
    const fs::path root = prefix / "lib/okrat";
    fs::create_directories(root / ".Velmo Day.app.old/Contents");
    // The word in the file marks this bundle, so the check at the end can tell that the folder put
    // back is the one set aside.
    ASSERT_TRUE(Files::atomicWrite(root / ".Velmo Day.app.old/Contents/Info.plist", "old"));
    // No swap record lies beside this folder, so it has to survive, while the folder of the same
    // name under `Applications` is recorded and has to go.
    fs::create_directories(root / ".Velmo Day.app.new/Contents");
    const fs::path home = folder / "home";
    const fs::path applications = home / "Applications";
    fs::create_directories(applications / "Velmo Day.app/Contents");
    fs::create_directories(applications / ".Velmo Day.app.new/Contents/MacOS");
    struct stat incoming {}, installed {};
    // The record is made from what the file system says of the two folders and not from their
    // names, so both must exist before it is written.
    ASSERT_EQ(::stat((applications / ".Velmo Day.app.new").c_str(), &incoming), 0);
    ASSERT_EQ(::stat((applications / "Velmo Day.app").c_str(), &installed), 0);
    const BundleSwapRecord::Record record{BundleSwapRecord::Entry::of(incoming),
                                          BundleSwapRecord::Entry::of(installed)};
    ASSERT_TRUE(Files::atomicWrite(applications / ".Velmo Day.app.swap", record.toJson().dump()));

    // Built by hand because run() sets the store but not the home. `--version` needs neither the
    // app nor the store, which shows that the repair belongs to the start and not to a command.
    ChildProcess::Command command{.program = program.string(), .arguments = {"--version"}};
    command.environment["HOME"] = home.string();
    const auto outcome = ChildProcess::run(command, {.timeout = 60});
    ASSERT_TRUE(outcome.succeeded()) << outcome.failure << outcome.standardError;
    EXPECT_EQ(Files::read(root / "Velmo Day.app/Contents/Info.plist"), "old");
    EXPECT_FALSE(fs::exists(root / ".Velmo Day.app.old"));
    EXPECT_TRUE(fs::exists(root / ".Velmo Day.app.new/Contents"));
    EXPECT_TRUE(fs::exists(applications / "Velmo Day.app"));
    EXPECT_FALSE(fs::exists(applications / ".Velmo Day.app.new"));
    EXPECT_FALSE(fs::exists(applications / ".Velmo Day.app.swap"));
}

}  // namespace
