// The hook modes of the built rureredo as Claude Code runs them: documents on standard input, nothing answered,
// status 0 and quick, whatever the document.
#include "VornaCore/integration/PermissionAsk.h"
#include "tests/cli/CommandLineHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace {

using namespace vorna;
namespace fs = std::filesystem;
using nlohmann::json;
using test::CommandLineHome;
using test::runCommandLine;

// The transcript path leads nowhere on purpose; a test that needs an ask to stay open replaces it
// with a real file.
json hookDocument(const std::string& event) {
    return {{"hook_event_name", event}, {"session_id", "S1"}, {"transcript_path", "/nonexistent/t.jsonl"},
            {"cwd", "/work"}, {"tool_name", "Bash"}, {"tool_input", {{"command", "make test"}}}};
}

// The variable with the store's path and HOME point the hook at the test's own folders, so asks it
// writes land where `askFiles` looks.
ChildProcess::Outcome runHook(const CommandLineHome& user, std::vector<std::string> words, std::string input) {
    ChildProcess::Command command{.program = test::rureredoProgram().string(), .arguments = std::move(words)};
    command.environment = {{"RAZEDIRE_ZUDEV_ODI", user.store().string()}, {"HOME", user.home.path().string()}};
    return ChildProcess::run(command, {.input = std::move(input), .timeout = 60});
}

std::vector<fs::path> askFiles(const CommandLineHome& user) {
    std::vector<fs::path> files;
    std::error_code error;
    // The error code stands in for exceptions: a folder that was never created gives an empty
    // list, which is what the tests without asks expect. `++` could throw, hence `increment`.
    for (fs::directory_iterator entries(user.store() / "permission-asks", error), end; !error && entries != end;
         entries.increment(error)) {
        files.push_back(entries->path());
    }
    return files;
}

mode_t permissionsOf(const fs::path& path) {
    // The mask drops the file type and keeps the permission bits, as in 0600. A path that cannot
    // be read gives 0, which matches neither expected mode.
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

/// Seconds the program takes with a standard input that its writer keeps open and never writes to.
double secondsWithInputHeldOpen(const CommandLineHome& user, const std::string& word) {
    int ends[2];
    if (::pipe(ends) != 0) return -1;
    posix_spawn_file_actions_t actions;
    // The child reads from the pipe as its standard input and closes its copy of the writing end,
    // leaving this process as the only writer.
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, ends[1]);
    const std::string program = test::rureredoProgram().string();
    const std::string store = "RAZEDIRE_ZUDEV_ODI=" + user.store().string();
    const std::string home = "HOME=" + user.home.path().string();
    // `posix_spawn` takes pointers to non-const characters, and these point into the strings
    // above, which must live until the call. The environment holds just the two variables, with
    // nothing inherited from the test run.
    char* arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>(word.c_str()), nullptr};
    char* environment[] = {const_cast<char*>(store.c_str()), const_cast<char*>(home.c_str()), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // The result is 0 or an error number; `errno` is not the place to look.
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, arguments, environment);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[0]);
    int status = 0;
    // The writing end is still open here and is closed only after the time is taken. Closed
    // earlier, it would give the child an end of input, and the measurement would show nothing.
    if (spawned == 0) ::waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(ends[1]);
    // A failed start, a signal or a status other than 0 gives -1, so callers check for at least 0
    // before the upper bound, which -1 would pass.
    return spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

TEST(HookModes, APermissionRequestLeavesOnePrivateAskThatTheListShows) {
    const CommandLineHome user;
    // This first ask names the missing transcript; the second, further down, names one that
    // exists.
    const auto outcome = runHook(user, {"--permission-hook"}, hookDocument("PermissionRequest").dump());
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.standardOutput, "");
    EXPECT_EQ(outcome.standardError, "");
    const auto files = askFiles(user);
    ASSERT_EQ(files.size(), 1u);
    // Only the owner may read the ask or enter its folder, since it holds the command to be run.
    EXPECT_EQ(permissionsOf(files[0]), 0600u);
    EXPECT_EQ(permissionsOf(user.store() / "permission-asks"), 0700u);

    // The transcript is missing, so the list closes the ask: the file is read first, then deleted.
    const auto stored = PermissionAsk::fromJson(test::printedJson(Files::read(files[0]).value_or("")));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->text, "make test");
    fs::create_directories(user.home / "t");
    ASSERT_TRUE(Files::atomicWrite(user.home / "t/session.jsonl", ""));
    json open = hookDocument("PermissionRequest");
    open["transcript_path"] = (user.home / "t/session.jsonl").string();
    ASSERT_EQ(runHook(user, {"--permission-hook"}, open.dump()).exitStatus, 0);
    // Two asks are stored by now. Listing closes the one without a transcript and prints the
    // other, so one entry is printed and one file remains.
    const auto listed = runCommandLine(user, {"permission-asks", "--json"});
    ASSERT_EQ(listed.exitStatus, 0) << listed.standardError;
    const auto printed = test::printedJson(listed.standardOutput);
    ASSERT_EQ(printed.size(), 1u) << listed.standardOutput;
    EXPECT_EQ(printed[0]["transcript"], (user.home / "t/session.jsonl").string());
    EXPECT_EQ(askFiles(user).size(), 1u) << "the closed ask was deleted";
}

TEST(HookModes, AnythingElseLeavesNoAskAndStillSucceeds) {
    const CommandLineHome user;
    std::string invalidUtf8 = hookDocument("PermissionRequest").dump();
    // 0xC3 opens a two-byte character, but 0x28 is "(" and cannot continue it. The bytes go in
    // after `dump`, which throws on invalid UTF-8.
    invalidUtf8.insert(invalidUtf8.find("make"), "\xC3\x28");
    json longCommand = hookDocument("PreToolUse");
    longCommand["tool_input"]["command"] = std::string(25000, 'x');
    // The inputs cover another event, text that is no JSON, JSON that is no object, a number as
    // the session, nesting 100000 deep, a broken character, a long command and 20 MiB of blanks.
    // Each must end with 0 and silence.
    for (const std::string& input : {hookDocument("PreToolUse").dump(), std::string("not json"), std::string("[1]"),
                                     std::string("{\"hook_event_name\":\"PermissionRequest\",\"session_id\":3}"),
                                     std::string(100000, '[') + std::string(100000, ']'), invalidUtf8,
                                     longCommand.dump(), std::string(20 << 20, ' ')}) {
        const auto outcome = runHook(user, {"--permission-hook"}, input);
        // Only the first 60 characters label a failure, as some inputs are megabytes long.
        EXPECT_EQ(outcome.exitStatus, 0) << input.substr(0, 60);
        EXPECT_EQ(outcome.standardOutput + outcome.standardError, "") << input.substr(0, 60);
    }
    EXPECT_TRUE(askFiles(user).empty());
}

TEST(HookModes, TheHookAnswersNothingForEveryEvent) {
    const CommandLineHome user;
    for (const char* event : {"SessionStart", "UserPromptSubmit", "PreToolUse", "PermissionRequest", "Stop"}) {
        // The second list adds a stray word and `--help`: even then the hook prints nothing, where
        // an ordinary command would show its help. Five events with two lists make ten runs.
        for (const std::vector<std::string>& words : {std::vector<std::string>{"hook"}, {"hook", "extra", "--help"}}) {
            const auto start = std::chrono::steady_clock::now();
            const auto outcome = runHook(user, words, hookDocument(event).dump());
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << event;
            EXPECT_EQ(outcome.exitStatus, 0) << event;
            EXPECT_EQ(outcome.standardOutput + outcome.standardError, "") << event;
        }
    }
    // Not even the store's folder may appear, so this test must not write anything there itself.
    EXPECT_FALSE(fs::exists(user.store())) << "the hook keeps nothing";
}

TEST(HookModes, AnInputHeldOpenDoesNotHoldTheHooks) {
    const CommandLineHome user;
    // The reading bounds are 1 s and 3 s; a loaded machine adds its start-up time, seconds of it under a full
    // parallel test run. Held, they would wait for the input for good.
    const double hook = secondsWithInputHeldOpen(user, "hook");
    // This check comes first because a failed run is reported as -1, which the upper bound alone
    // would accept.
    EXPECT_GE(hook, 0);
    EXPECT_LT(hook, 1.0 + 4.0);
    const double permission = secondsWithInputHeldOpen(user, "--permission-hook");
    EXPECT_GE(permission, 0);
    // Each limit is the reading bound plus 4 s for the start: 5 s for `hook`, 7 s here. A run of 6
    // s would fail there and pass here.
    EXPECT_LT(permission, 3.0 + 4.0);
}

}  // namespace
