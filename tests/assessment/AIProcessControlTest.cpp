// AIProcessControl: real task children of a fake agent (a copy of sleep listed as an agent command, which never
// reaps them), SIGTERM and SIGKILL, the descendants' order, a target ended before its signal, the action log.
#include "VornaCore/assessment/AIProcessControl.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/store/ActionLine.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace vorna;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* stopAgentName = "fakeagent24";

/// A fake agent: a shell that starts the script's tasks (their pids, one a line, in "pids"), then turns into a
/// copy of sleep named as an agent command, which keeps its children unreaped.
struct StopAgent {
    test::TempFolder folder;
    fs::path store = folder / "store";
    pid_t agent = -1;
    std::vector<int> tasks;
    std::unique_ptr<ProcessTable> table;

    explicit StopAgent(const std::string& startTasks) {
        fs::create_directories(folder / "bin");
        fs::create_directories(store);
        fs::copy_file("/bin/sleep", folder / "bin" / stopAgentName);
        const std::string pids = (folder / "pids").string();
        const std::string script = startTasks + "\necho done >> '" + pids + "'\nexec '" +
                                   (folder / "bin" / stopAgentName).string() + "' 120";
        std::vector<std::string> words = {"/bin/sh", "-c", script, "sh", pids};
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        ::posix_spawn(&agent, "/bin/sh", nullptr, nullptr, argv.data(), environ);
        ProcessTable::Options options;
        options.store = store;
        table = std::make_unique<ProcessTable>(options);
        const bool started = test::waitUntil([&] {
            std::ifstream in(pids);
            std::vector<std::string> lines;
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            if (lines.empty() || lines.back() != "done") return false;
            tasks.clear();
            for (std::size_t k = 0; k + 1 < lines.size(); ++k) tasks.push_back(std::stoi(lines[k]));
            const auto readings = table->read(2.0);
            const auto found = readings.find(agent);
            return found != readings.end() && found->second.name == stopAgentName;
        });
        EXPECT_TRUE(started);
    }
    ~StopAgent() {
        ::kill(agent, SIGKILL);
        for (const int task : tasks) ::kill(task, SIGKILL);
        ::waitpid(agent, nullptr, 0);
    }

    VornaConfig config() const {
        VornaConfig config = VornaConfig::builtIn();
        config.agentCommands.push_back(stopAgentName);
        return config;
    }

    StopResult stop(int pid, bool force, bool children, std::optional<std::int32_t> byAgent = {},
                    const std::function<void()>& beforeSignals = {}) {
        return AIProcessControl::stop(pid, force, children, "too \"heavy\"\nnow \xff", byAgent, config(), store,
                                      *table, beforeSignals);
    }

    std::vector<VornaStore::Action> log() const {
        std::vector<VornaStore::Action> actions;
        std::ifstream in(store / "actions.jsonl");
        for (std::string line; std::getline(in, line);) {
            auto action = VornaStore::decodeActionLine(line);
            EXPECT_TRUE(action) << line;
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
    StopAgent agent(stopTask("exec sleep 60"));
    ASSERT_EQ(agent.tasks.size(), 1u);
    const int task = agent.tasks[0];
    const StopResult result = agent.stop(task, false, false, agent.agent);
    EXPECT_EQ(result, (StopResult{true, "Sent SIGTERM to 1 process(es); 1 exited.", {task}, {}}));
    const auto log = agent.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].actor, "ai");
    EXPECT_EQ(log[0].kind, "stop_ai_process");
    EXPECT_EQ(log[0].pid, task);
    EXPECT_EQ(log[0].name, "sleep");
    EXPECT_EQ(log[0].detail, "SIGTERM; too \"heavy\"\nnow \xEF\xBF\xBD");
}

TEST(AIProcessControl, ATaskIgnoringSigtermStillRunsAfterTheWaitAndForceKillsIt) {
    StopAgent agent(stopTask("(trap '' TERM; exec sleep 60)"));
    ASSERT_EQ(agent.tasks.size(), 1u);
    const int task = agent.tasks[0];
    ASSERT_TRUE(test::waitUntil([&] { return agent.table->basic(task)->name == "sleep"; }));
    auto start = Clock::now();
    StopResult result = agent.stop(task, false, false);
    EXPECT_GE(stopSecondsSince(start), 2.9);
    EXPECT_EQ(result, (StopResult{true,
                                  "Sent SIGTERM to 1 process(es); 0 exited. Still running: " + std::to_string(task) +
                                      " \u2014 call again with force=true if needed.",
                                  {},
                                  {task}}));
    start = Clock::now();
    result = agent.stop(task, true, false);
    EXPECT_LT(stopSecondsSince(start), 3.5);
    EXPECT_EQ(result, (StopResult{true, "Sent SIGKILL to 1 process(es); 1 exited.", {task}, {}}));
    const auto log = agent.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].actor, "owner");
    EXPECT_TRUE(log[1].detail.starts_with("SIGKILL; "));
}

TEST(AIProcessControl, ChildrenGoFirstAndADisallowedChildIsSkippedButNotItsTasks) {
    // A build tool with two compiler children and an MCP helper (not a task) that runs a task of its own.
    // The helper's marker is put together at run time, so the tool's own command line does not hold it.
    StopAgent agent(
        stopTask("exec /bin/sh -c 'm=mc; sleep 61 & sleep 62 & /bin/sh -c \"sleep 63 & wait\" ${m}p-helper & wait'"));
    ASSERT_EQ(agent.tasks.size(), 1u);
    const int tool = agent.tasks[0];
    std::map<std::string, int> byArguments;
    ASSERT_TRUE(test::waitUntil([&] {
        byArguments.clear();
        for (const auto& [pid, reading] : agent.table->read(2.0)) {
            if (pid != tool && reading.ppid != tool) {
                const auto parent = agent.table->basic(reading.ppid);
                if (!parent || parent->ppid != tool) continue;
            }
            byArguments[reading.arguments] = pid;
        }
        return byArguments.size() == 5;
    }));
    const int helper = byArguments.at("/bin/sh -c sleep 63 & wait mcp-helper");
    const StopResult result = agent.stop(tool, false, true);
    ASSERT_TRUE(result.ok) << result.message;
    const auto log = agent.log();
    std::vector<int> signalled;
    for (const auto& action : log) signalled.push_back(action.pid);
    ASSERT_EQ(signalled.size(), 4u) << result.message;
    EXPECT_EQ(signalled.back(), tool);
    EXPECT_EQ(std::count(signalled.begin(), signalled.end(), helper), 0);
    for (const char* task : {"sleep 61", "sleep 62", "sleep 63"}) {
        EXPECT_EQ(std::count(signalled.begin(), signalled.end(), byArguments.at(task)), 1) << task;
    }
    ::kill(helper, SIGKILL);
}

TEST(AIProcessControl, ADescendantEndedBeforeItsSignalIsNotSignalled) {
    StopAgent agent(stopTask("exec /bin/sh -c 'sleep 64 & exec sleep 65'"));
    const int tool = agent.tasks.at(0);
    int child = 0;
    ASSERT_TRUE(test::waitUntil([&] {
        for (const auto& [pid, reading] : agent.table->read(2.0)) {
            if (reading.ppid == tool && reading.arguments == "sleep 64") child = pid;
        }
        return child != 0;
    }));
    const StopResult result = agent.stop(tool, false, true, {}, [&] {
        ::kill(child, SIGKILL);
        test::waitUntil([&] { return !agent.table->basic(child) || agent.table->basic(child)->ppid != tool; });
    });
    EXPECT_EQ(result, (StopResult{true,
                                  "Sent SIGTERM to 1 process(es); 1 exited. Not signalled: " + std::to_string(child) +
                                      " \u2014 ended while checking (the pid may now be another process).",
                                  {tool},
                                  {}}));
    EXPECT_EQ(agent.log().size(), 1u);
}

TEST(AIProcessControl, RefusesMissingPidsAgentsAndOtherSessionsTasksWithoutLogging) {
    StopAgent agent(stopTask("exec sleep 60"));
    const int task = agent.tasks.at(0);
    EXPECT_EQ(agent.stop(4194304 + 7, false, false), (StopResult{false, "No process with pid 4194311.", {}, {}}));
    for (const int pid : {0, -3}) {
        EXPECT_EQ(agent.stop(pid, false, false),
                  (StopResult{false, "No process with pid " + std::to_string(pid) + ".", {}, {}}));
    }
    const StopResult agentItself = agent.stop(agent.agent, false, false);
    EXPECT_EQ(agentItself, (StopResult{false,
                                       "Refused to stop fakeagent24 (pid " + std::to_string(agent.agent) +
                                           "): it is an AI tool itself (agent CLI or AI app).",
                                       {},
                                       {agent.agent}}));
    const auto golden = Json::write(agentItself.toJson());
    ASSERT_TRUE(golden.ok());
    EXPECT_EQ(*golden, R"({"message":"Refused to stop fakeagent24 (pid )" + std::to_string(agent.agent) +
                           R"(): it is an AI tool itself (agent CLI or AI app).","ok":false,"stillRunning":[)" +
                           std::to_string(agent.agent) + R"(],"stopped":[]})");
    EXPECT_EQ(StopResult::fromJson(agentItself.toJson()), agentItself);
    EXPECT_EQ(agent.stop(task, false, false, agent.agent + 100000).message,
              "Refused to stop sleep (pid " + std::to_string(task) + "): it belongs to another live AI session (agent pid " +
                  std::to_string(agent.agent) + "). Do not disturb it; wait_for_capacity or ask the owner.");
    EXPECT_TRUE(agent.stop(::getpid(), false, false)
                    .message.ends_with("): it is an MCP server or part of the process chain running this tool."));
    EXPECT_TRUE(agent.log().empty());
    EXPECT_EQ(::kill(task, 0), 0);
}

}  // namespace
