// AIProcessControl: real task children of a fake agent (a copy of sleep listed as an agent command, which never
// reaps them), SIGTERM and SIGKILL, the descendants' order, a target ended before its signal, the action log;
// each category, orphans and looping parent links on a fixture /proc tree.
#include "VornaCore/assessment/AIProcessControl.h"

#include "VornaCore/assessment/StatusFiles.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/store/ActionLine.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// POSIX leaves the declaration of this variable to the program; posix_spawn below passes it on so
// that the children inherit the test's environment.
extern char** environ;

namespace {

using namespace vorna;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Linux cuts a process name to 15 characters. This one has 11, so the name read from the process
// table equals the configured command.
constexpr const char* stopAgentName = "fakeagent24";

/// A fake agent: a shell that starts the script's tasks (their pids, one a line, in "pids"), then turns into a
/// copy of sleep named as an agent command, which keeps its children unreaped.
struct StopAgent {
    test::TempFolder folder;
    // Built from `folder`, so it has to be declared after it.
    fs::path store = folder / "store";
    pid_t agent = -1;
    std::vector<int> tasks;
    std::unique_ptr<ProcessTable> table;

    // `startTasks` is shell text that finds the path of the pid file in "$1"; stopTask below
    // writes such lines. The constructor returns once the tasks are recorded and the agent has its
    // final name.
    explicit StopAgent(const std::string& startTasks) {
        fs::create_directories(folder / "bin");
        fs::create_directories(store);
        fs::copy_file("/bin/sleep", folder / "bin" / stopAgentName);
        const std::string pids = (folder / "pids").string();
        // `exec` keeps the pid, so the spawned shell and the later agent are one process and the
        // tasks remain its children. The "done" line marks the pid list as complete.
        const std::string script = startTasks + "\necho done >> '" + pids + "'\nexec '" +
                                   (folder / "bin" / stopAgentName).string() + "' 120";
        // After the script, "sh" becomes $0 and the pid file's path becomes $1.
        std::vector<std::string> words = {"/bin/sh", "-c", script, "sh", pids};
        std::vector<char*> argv;
        // These pointers lead into `words`, which must not change until the spawn has happened.
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        ::posix_spawn(&agent, "/bin/sh", nullptr, nullptr, argv.data(), environ);
        ProcessTable::Options options;
        options.store = store;
        table = std::make_unique<ProcessTable>(options);
        // Two conditions are needed: "done" shows that all pids are written, and the name shows
        // that the `exec` after it has taken place. With the file alone, a test could still meet a
        // shell that is not yet an agent.
        const bool started = test::waitUntil([&] {
            std::ifstream in(pids);
            std::vector<std::string> lines;
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            if (lines.empty() || lines.back() != "done") return false;
            // The condition can run several times, so each pass starts from an empty list.
            tasks.clear();
            // Stops one short of the end to leave out "done", which is no number.
            for (std::size_t k = 0; k + 1 < lines.size(); ++k) tasks.push_back(std::stoi(lines[k]));
            const auto readings = table->read(2.0);
            const auto found = readings.find(agent);
            return found != readings.end() && found->second.name == stopAgentName;
        });
        EXPECT_TRUE(started);
    }
    // Only the agent is a child of the test and can be waited for here. The tasks were started by
    // the agent, so they are just killed.
    ~StopAgent() {
        ::kill(agent, SIGKILL);
        for (const int task : tasks) ::kill(task, SIGKILL);
        ::waitpid(agent, nullptr, 0);
    }

    VornaConfig config() const {
        // Without this entry the copy of sleep would be an ordinary process, and its children
        // would not count as tasks of an AI agent.
        VornaConfig config = VornaConfig::builtIn();
        config.agentCommands.push_back(stopAgentName);
        return config;
    }

    // The reason holds quotes, a line break and a byte that is not valid UTF-8, so each logged
    // stop also tests the escaping. `beforeSignals` runs after the targets are chosen and before
    // they are signalled.
    StopResult stop(int pid, bool force, bool children, std::optional<std::int32_t> byAgent = {},
                    const std::function<void()>& beforeSignals = {}) {
        return AIProcessControl::stop(pid, force, children, "too \"heavy\"\nnow \xff", byAgent, config(), store,
                                      *table, beforeSignals);
    }

    // Reads one action per line, which only works if the line break in the reason was escaped.
    // Without a log file the list is empty, and the refusal test relies on that.
    std::vector<VornaStore::Action> log() const {
        std::vector<VornaStore::Action> actions;
        std::ifstream in(store / "actions.jsonl");
        for (std::string line; std::getline(in, line);) {
            auto action = VornaStore::decodeActionLine(line);
            EXPECT_TRUE(action) << line;
            // An undecodable line fails the test, but the remaining lines are still read.
            if (action) actions.push_back(*action);
        }
        return actions;
    }
};

double stopSecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// A task line: starts `command` in the background and records its pid.
std::string stopTask(const std::string& command) { return command + " &\necho $! >> \"$1\""; }

TEST(AIProcessControl, StopsATaskThatExitsOnSigtermAndLogsIt) {
    // `exec` turns the background subshell into sleep itself, so the recorded pid is the sleep and
    // not a shell around it.
    StopAgent agent(stopTask("exec sleep 60"));
    ASSERT_EQ(agent.tasks.size(), 1u);
    const int task = agent.tasks[0];
    const StopResult result = agent.stop(task, false, false, agent.agent);
    // The fake agent never reaps its children, so the ended task stays behind as a zombie. It must
    // still be counted as exited.
    EXPECT_EQ(result, (StopResult{true, "Sent SIGTERM to 1 process(es); 1 exited.", {task}, {}}));
    const auto log = agent.log();
    ASSERT_EQ(log.size(), 1u);
    // Passing the calling agent's pid makes the actor "ai"; a stop without one is logged as
    // "owner", as the next test shows.
    EXPECT_EQ(log[0].actor, "ai");
    EXPECT_EQ(log[0].kind, "stop_ai_process");
    EXPECT_EQ(log[0].pid, task);
    EXPECT_EQ(log[0].name, "sleep");
    // Signal name first, then the reason. Quotes and line break come back unchanged, while the
    // invalid byte has become U+FFFD, the three bytes EF BF BD.
    EXPECT_EQ(log[0].detail, "SIGTERM; too \"heavy\"\nnow \xEF\xBF\xBD");
}

TEST(AIProcessControl, ATaskIgnoringSigtermStillRunsAfterTheWaitAndForceKillsIt) {
    // An ignored signal stays ignored across `exec`, so the sleep itself disregards SIGTERM. A
    // trap with a handler would be reset to the default and not have this effect.
    StopAgent agent(stopTask("(trap '' TERM; exec sleep 60)"));
    ASSERT_EQ(agent.tasks.size(), 1u);
    const int task = agent.tasks[0];
    // The pid is recorded as soon as the subshell starts, possibly before its trap is set. Once
    // the name is "sleep", the trap is in place; a SIGTERM sent earlier could end the task.
    ASSERT_TRUE(test::waitUntil([&] { return agent.table->basic(task)->name == "sleep"; }));
    auto start = Clock::now();
    StopResult result = agent.stop(task, false, false);
    // The task does not exit, so the stop uses up its whole wait before it reports.
    EXPECT_GE(stopSecondsSince(start), 2.9);
    // `ok` tells that the stop was carried out, not that the process ended: the survivor is listed
    // in the last field, and the message names it.
    EXPECT_EQ(result, (StopResult{true,
                                  "Sent SIGTERM to 1 process(es); 0 exited. Still running: " + std::to_string(task) +
                                      " \u2014 call again with force=true if needed.",
                                  {},
                                  {task}}));
    start = Clock::now();
    result = agent.stop(task, true, false);
    EXPECT_LT(stopSecondsSince(start), 3.5);
    // SIGKILL cannot be ignored, so the same task now moves to the exited list.
    EXPECT_EQ(result, (StopResult{true, "Sent SIGKILL to 1 process(es); 1 exited.", {task}, {}}));
    const auto log = agent.log();
    // Both attempts are logged, including the first, which ended nothing.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].actor, "owner");
    EXPECT_TRUE(log[1].detail.starts_with("SIGKILL; "));
}

// A task stopped (by the overload guard, or with Ctrl-Z) keeps a SIGTERM it handles pending: it is continued to
// act on it, and ends.
TEST(AIProcessControl, AStoppedTaskIsContinuedToActOnItsSigterm) {
    // This shell handles SIGTERM instead of ignoring it. A shell runs its trap once the current
    // command has finished, so the short sleeps keep the delay to about 0.2 seconds.
    StopAgent agent(stopTask("exec /bin/sh -c 'trap \"exit 0\" TERM; while :; do sleep 0.2; done'"));
    ASSERT_EQ(agent.tasks.size(), 1u);
    const int task = agent.tasks[0];
    // If the process can no longer be read, a default Stat stands in, so the lambda can also be
    // called after the task has ended.
    const auto state = [task] { return ProcFs::readStat(task).value_or(ProcFs::Stat{}).state; };
    ASSERT_EQ(::kill(task, SIGSTOP), 0);
    // SIGSTOP takes effect a moment after kill returns, so the test waits for state T before it
    // goes on.
    ASSERT_TRUE(test::waitUntil([&] { return state() == 'T'; }));
    const StopResult result = agent.stop(task, false, false, agent.agent);
    EXPECT_EQ(result, (StopResult{true, "Sent SIGTERM to 1 process(es); 1 exited.", {task}, {}}));
    EXPECT_NE(state(), 'T');
}

TEST(AIProcessControl, ChildrenGoFirstAndADisallowedChildIsSkippedButNotItsTasks) {
    // A build tool with two compiler children and an MCP helper (not a task) that runs a task of its own.
    // The helper's marker is put together at run time, so the tool's own command line does not hold it.
    StopAgent agent(
        stopTask("exec /bin/sh -c 'm=mc; sleep 61 & sleep 62 & /bin/sh -c \"sleep 63 & wait\" ${m}p-helper & wait'"));
    // Only the build tool writes its pid to the file; its descendants have to be found through
    // their parent links.
    ASSERT_EQ(agent.tasks.size(), 1u);
    const int tool = agent.tasks[0];
    std::map<std::string, int> byArguments;
    ASSERT_TRUE(test::waitUntil([&] {
        byArguments.clear();
        for (const auto& [pid, reading] : agent.table->read(2.0)) {
            // Keeps the tool, its children and its grandchildren: a process that is neither the
            // tool nor its child passes only if its parent's parent is the tool.
            if (pid != tool && reading.ppid != tool) {
                const auto parent = agent.table->basic(reading.ppid);
                if (!parent || parent->ppid != tool) continue;
            }
            // Keyed by command line. A child that has forked but not yet run its own program still
            // shows its parent's command line and shares that key, so the count stays below five
            // until each has its own.
            byArguments[reading.arguments] = pid;
        }
        // A child caught inside its exec shows no command line yet: wait until each has its own.
        return byArguments.size() == 5 && !byArguments.contains("");
    }));
    // The arguments joined by spaces. The last word is the helper's $0, put together from "mc" and
    // "p-helper", and it is what marks this shell as an MCP server.
    const int helper = byArguments.at("/bin/sh -c sleep 63 & wait mcp-helper");
    const StopResult result = agent.stop(tool, false, true);
    ASSERT_TRUE(result.ok) << result.message;
    const auto log = agent.log();
    std::vector<int> signalled;
    for (const auto& action : log) signalled.push_back(action.pid);
    // Four of the five processes: sleep 61, 62 and 63 and the tool. The helper gets no signal, yet
    // its child sleep 63 does.
    ASSERT_EQ(signalled.size(), 4u) << result.message;
    // The log follows the order of the signals, so the tool comes after its descendants.
    EXPECT_EQ(signalled.back(), tool);
    EXPECT_EQ(std::count(signalled.begin(), signalled.end(), helper), 0);
    for (const char* task : {"sleep 61", "sleep 62", "sleep 63"}) {
        EXPECT_EQ(std::count(signalled.begin(), signalled.end(), byArguments.at(task)), 1) << task;
    }
    ::kill(helper, SIGKILL);
}

TEST(AIProcessControl, ADescendantEndedBeforeItsSignalIsNotSignalled) {
    // The shell starts sleep 64 and then becomes sleep 65, which leaves a tool with exactly one
    // child.
    StopAgent agent(stopTask("exec /bin/sh -c 'sleep 64 & exec sleep 65'"));
    const int tool = agent.tasks.at(0);
    int child = 0;
    ASSERT_TRUE(test::waitUntil([&] {
        for (const auto& [pid, reading] : agent.table->read(2.0)) {
            // Matching the command line as well as the parent makes sure the child has already
            // become sleep 64.
            if (reading.ppid == tool && reading.arguments == "sleep 64") child = pid;
        }
        return child != 0;
    }));
    // The hook ends the child in the gap between choosing the targets and signalling them. The
    // stop has to look again right before each signal, since a freed pid may already belong to
    // another process.
    const StopResult result = agent.stop(tool, false, true, {}, [&] {
        ::kill(child, SIGKILL);
        test::waitUntil([&] { return !agent.table->basic(child) || agent.table->basic(child)->ppid != tool; });
    });
    // The child appears only in the message: it was neither stopped by this call nor is it still
    // running. The tool is still signalled as usual.
    EXPECT_EQ(result, (StopResult{true,
                                  "Sent SIGTERM to 1 process(es); 1 exited. Not signalled: " + std::to_string(child) +
                                      " \u2014 ended while checking (the pid may now be another process).",
                                  {tool},
                                  {}}));
    // One line for the tool; a target that got no signal leaves no entry.
    EXPECT_EQ(agent.log().size(), 1u);
}

TEST(AIProcessControl, RefusesMissingPidsAgentsAndOtherSessionsTasksWithoutLogging) {
    StopAgent agent(stopTask("exec sleep 60"));
    const int task = agent.tasks.at(0);
    // 4194304 is 2^22, the highest pid limit Linux allows, so 4194311 cannot belong to a process.
    EXPECT_EQ(agent.stop(4194304 + 7, false, false), (StopResult{false, "No process with pid 4194311.", {}, {}}));
    // For kill, 0 means the caller's own process group and -3 the process group 3. Such values
    // must be turned away before they reach it.
    for (const int pid : {0, -3}) {
        EXPECT_EQ(agent.stop(pid, false, false),
                  (StopResult{false, "No process with pid " + std::to_string(pid) + ".", {}, {}}));
    }
    const StopResult agentItself = agent.stop(agent.agent, false, false);
    // A refused process is listed as still running, so the caller sees that nothing has happened
    // to it.
    EXPECT_EQ(agentItself, (StopResult{false,
                                       "Refused to stop fakeagent24 (pid " + std::to_string(agent.agent) +
                                           "): it is an AI tool itself (agent CLI or AI app).",
                                       {},
                                       {agent.agent}}));
    const auto golden = Json::write(agentItself.toJson());
    ASSERT_TRUE(golden.ok());
    // Fixes the exact JSON text, with its keys in alphabetical order, so that a renamed field does
    // not go unnoticed.
    EXPECT_EQ(*golden, R"({"message":"Refused to stop fakeagent24 (pid )" + std::to_string(agent.agent) +
                           R"(): it is an AI tool itself (agent CLI or AI app).","ok":false,"stillRunning":[)" +
                           std::to_string(agent.agent) + R"(],"stopped":[]})");
    EXPECT_EQ(StopResult::fromJson(agentItself.toJson()), agentItself);
    // The caller's pid differs from the agent that owns the task, so the task counts as another
    // session's. The same stop with the right agent's pid succeeds in the first test.
    EXPECT_EQ(agent.stop(task, false, false, agent.agent + 100000).message,
              "Refused to stop sleep (pid " + std::to_string(task) + "): it belongs to another live AI session (agent pid " +
                  std::to_string(agent.agent) + "). Do not disturb it; wait_for_capacity or ask the owner.");
    // The test process is the one running the stop, so it must not stop itself. Only the end of
    // the message is compared, as its start holds the test program's name and pid.
    EXPECT_TRUE(agent.stop(::getpid(), false, false)
                    .message.ends_with("): it is an MCP server or part of the process chain running this tool."));
    EXPECT_TRUE(agent.log().empty());
    // Signal 0 delivers nothing and only asks whether the pid exists.
    EXPECT_EQ(::kill(task, 0), 0);
}

// ---- Decisions over a fixture /proc tree. Its pids lie above every possible pid limit (2^22), so none is a
// live process: a stop that is carried out finds each of them ended and signals nothing. ----

constexpr std::int32_t fixtureAgent = 4194400;
// Appears in the lineage but in no process tree, which is what makes a task remembered for it an
// orphan.
constexpr std::int32_t goneAgent = 4194450;
// A calling agent that owns none of the fixture's tasks.
constexpr std::int32_t askingAgent = 4194499;

struct FixtureProcess {
    std::int32_t pid;
    std::int32_t ppid;
    std::string name;
    std::string path;
    // Written to the status file as this user's id plus one.
    bool otherUser = false;
};

/// A /proc tree of `processes` of this user (or another), a store with their lineage, and a table over both.
struct FixtureProc {
    test::TempFolder folder;
    fs::path store = folder / "store";
    std::unique_ptr<ProcessTable> table;

    explicit FixtureProc(const std::vector<FixtureProcess>& processes) {
        fs::create_directories(store);
        const fs::path proc = folder / "proc";
        fs::create_directories(proc);
        // Process start times are counted in ticks since boot, and `btime` supplies the moment of
        // boot in seconds since 1970.
        std::ofstream(proc / "stat") << "cpu  10 0 10 100 0 0 0 0 0 0\nbtime 1700000000\n";
        // Each process gets its own start tick, 5000, 5001 and so on, written as the 22nd field of
        // its stat line.
        std::uint64_t ticks = 5000;
        for (const FixtureProcess& process : processes) {
            const fs::path dir = proc / std::to_string(process.pid);
            fs::create_directories(dir);
            const auto uid = ::getuid() + (process.otherUser ? 1 : 0);
            std::ofstream(dir / "stat") << process.pid << " (" << process.name << ") S " << process.ppid << " "
                                        << process.pid << " " << process.pid
                                        << " 0 -1 4194304 0 0 0 0 0 0 0 0 20 0 1 0 " << ticks++
                                        << " 1000000 100 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";
            // The Uid line holds four ids: real, effective, saved and file system. All four are
            // set alike, so it does not matter which one a reader takes.
            std::ofstream(dir / "status") << "Name:\t" << process.name << "\nState:\tS (sleeping)\nPPid:\t"
                                          << process.ppid << "\nUid:\t" << uid << "\t" << uid << "\t" << uid
                                          << "\t" << uid << "\nThreads:\t1\n";
            // Arguments in a cmdline file end with a zero byte, so it has to be written
            // explicitly.
            std::ofstream(dir / "cmdline") << process.path << '\0';
        }
        ProcessTable::Options options;
        // The table looks for "proc" below this root, so it reads the files written above and not
        // the live system.
        options.root = folder.path().string();
        options.store = store;
        table = std::make_unique<ProcessTable>(options);
    }

    /// Writes the lineage: the agent remembered for each pid's process.
    void remember(const std::map<std::int32_t, std::int32_t>& agents) {
        VornaStore::Lineage lineage;
        // The key is taken from the table's own reading of the process, so a pid must be part of
        // the fixture before it can be remembered.
        for (const auto& [pid, agent] : agents) lineage[ProcessTable::key(*table->basic(pid))] = agent;
        // A failed ASSERT leaves only this method, so the caller wraps the call in
        // ASSERT_NO_FATAL_FAILURE to end the test as well.
        ASSERT_TRUE(VornaStore::saveLineage(lineage, store));
    }

    StopResult stop(std::int32_t pid, bool children, std::optional<std::int32_t> byAgent) {
        VornaConfig config = VornaConfig::builtIn();
        config.agentCommands.push_back(stopAgentName);
        return AIProcessControl::stop(pid, false, children, "fixture", byAgent, config, store, *table);
    }
};

// The message of a stop that was allowed but found its targets gone. With fixture pids this is how
// a permitted stop shows itself.
std::string notSignalled(const std::string& pids) {
    return "Sent SIGTERM to 0 process(es); 0 exited. Not signalled: " + pids +
           " \u2014 ended while checking (the pid may now be another process).";
}

TEST(AIProcessControl, EachCategoryAndOrphanIsDecidedOnAFixtureTable) {
    // A live child stands for a guest job's root, whose record needs a process that exists.
    pid_t guest = -1;
    std::vector<std::string> words = {"/bin/sleep", "60"};
    std::vector<char*> argv = {words[0].data(), words[1].data(), nullptr};
    ASSERT_EQ(::posix_spawn(&guest, "/bin/sleep", nullptr, nullptr, argv.data(), environ), 0);

    FixtureProc fixture({
        {fixtureAgent, 1, stopAgentName, "/opt/agents/" + std::string(stopAgentName)},
        {4194401, 1, "editor", "/opt/editor/editor"},
        {4194402, 1, "backup", "/opt/backup/backup", true},
        {4194403, 1, "ls", "/usr/bin/ls"},
        {guest, 1, "job", "/opt/jobs/job"},
        {4194404, fixtureAgent, "make", "/opt/tools/make"},
        {4194405, 1, "cc", "/opt/tools/cc"},                   // orphan below pid 1, its agent gone
        {4194406, 1, "systemd", "/usr/lib/systemd/systemd"},  // the user's service manager
        {4194407, 4194406, "cc", "/opt/tools/cc"},             // orphan below it, its agent gone
        {4194408, 1, "systemd", "/usr/lib/systemd/systemd", true},
        {4194409, 4194408, "cc", "/opt/tools/cc"},  // below another user's manager: not an orphan
        {4194410, 1, "cc", "/opt/tools/cc"},        // below pid 1, its agent alive
    });
    // Whether the remembered agent still runs decides the case: 4194405 points to a vanished agent
    // and is an orphan, while 4194410 also sits below pid 1 but belongs to the live fixtureAgent.
    ASSERT_NO_FATAL_FAILURE(fixture.remember(
        {{4194405, goneAgent}, {4194407, goneAgent}, {4194409, goneAgent}, {4194410, fixtureAgent}}));
    ASSERT_TRUE(Files::atomicWrite(fixture.store / "guest-jobs.json",
                                   R"([{"pid": )" + std::to_string(guest) +
                                       R"(, "host": "studio", "label": "build", "started": 1700000000}])"));

    const std::string app = "it is the owner's app/process, not started by an AI agent. Propose it with "
                            "suggest_quit_apps instead.";
    const std::string system = "it is a system process or belongs to another user.";
    // A guest job has no agent pid on this machine, so the message carries "?" in its place.
    const auto otherSession = [](const std::string& agent) {
        return "it belongs to another live AI session (agent pid " + agent +
               "). Do not disturb it; wait_for_capacity or ask the owner.";
    };
    struct Case {
        std::int32_t pid;
        std::optional<std::int32_t> byAgent;
        std::string refusal;  ///< after "Refused to stop NAME (pid PID): "; empty: carried out
    };
    // The pid and the caller decide together: 4194404 is refused to askingAgent and allowed to its
    // own agent. Orphans 4194405 and 4194407 are open to an agent that did not start them, but
    // 4194409 sits below another user's manager and is treated as the owner's process.
    const Case cases[] = {
        {4194401, std::nullopt, app},
        {4194402, std::nullopt, system},
        {4194403, std::nullopt, system},
        {guest, askingAgent, otherSession("?")},
        {4194404, askingAgent, otherSession(std::to_string(fixtureAgent))},
        {4194410, askingAgent, otherSession(std::to_string(fixtureAgent))},
        {4194409, askingAgent, app},
        {4194405, askingAgent, ""},
        {4194407, askingAgent, ""},
        {4194404, fixtureAgent, ""},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.pid);
        const StopResult result = fixture.stop(each.pid, false, each.byAgent);
        if (each.refusal.empty()) {
            // Permission is shown by `ok` together with the "Not signalled" message; both lists
            // are empty because the pid does not exist outside the fixture.
            EXPECT_EQ(result, (StopResult{true, notSignalled(std::to_string(each.pid)), {}, {}}));
        } else {
            // The name is read from the table, since several rows share one and the refusal text
            // must match each.
            const std::string name = fixture.table->basic(each.pid)->name;
            EXPECT_EQ(result, (StopResult{false,
                                          "Refused to stop " + name + " (pid " + std::to_string(each.pid) +
                                              "): " + each.refusal,
                                          {},
                                          {each.pid}}));
        }
    }
    EXPECT_FALSE(fs::exists(fixture.store / "actions.jsonl")) << "nothing was signalled, so nothing is logged";
    ::kill(guest, SIGKILL);
    ::waitpid(guest, nullptr, 0);
}

// 4194420 and 4194421 are each other's parent, so a walk down the children that kept no record of
// visited pids would circle between them without end.
TEST(AIProcessControl, ParentLinksThatLoopVisitEachDescendantOnce) {
    // A pid reused during the read: the agent's parent is its own task.
    FixtureProc fixture({
        {4194420, 4194421, stopAgentName, "/opt/agents/" + std::string(stopAgentName)},
        {4194421, 4194420, "tool", "/opt/tools/tool"},
        {4194422, 4194421, "cc", "/opt/tools/cc"},
        {4194423, 4194422, "cc1", "/opt/tools/cc1"},
    });
    // The deepest descendant comes first and the requested pid last, each of them once. The loop
    // also makes the agent 4194420 a child of the target, but as an AI tool it is left out.
    EXPECT_EQ(fixture.stop(4194421, true, 4194420),
              (StopResult{true, notSignalled("4194423, 4194422, 4194421"), {}, {}}));
}

}  // namespace
