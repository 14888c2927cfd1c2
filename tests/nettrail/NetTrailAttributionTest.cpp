// NetTrailAttribution: a fake process tree of the walk's cases, and a real agent process over /proc.
#include "VornaCore/nettrail/NetTrailAttribution.h"

#include "VornaCore/process/ProcessTable.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

namespace trail_attribution_test {

using namespace vorna;

/// Processes by pid, their argument texts (a missing one is unreadable) and the calls each callback took.
struct FakeTree {
    // The callbacks look up these maps on each call, so a test can change a process after
    // attribution() has been called and the next walk sees the change.
    std::map<std::int32_t, ProcessReading> processes;
    std::map<std::int32_t, std::string> arguments;
    std::map<std::int32_t, int> basicCalls;
    int argumentCalls = 0;
    int folderCalls = 0;

    // Most processes share the start time 1,000; a differing one, such as 4,242 for pid 50, shows
    // whose start time ended up in a session. Adding a pid again replaces its reading, but keeps
    // earlier arguments if none are given.
    void add(std::int32_t pid, std::int32_t ppid, const std::string& name, std::optional<std::string> args = {},
             std::uint64_t start = 1'000) {
        ProcessReading reading;
        reading.pid = pid;
        reading.ppid = ppid;
        reading.name = name;
        reading.startTime = start;
        processes[pid] = reading;
        if (args) arguments[pid] = *args;
    }

    // The callbacks capture this tree by pointer, so it must outlive the returned object and stay
    // where it is.
    NetTrailAttribution attribution(std::vector<std::string> commands, std::vector<std::string> markers) {
        VornaConfig config;
        config.agentCommands = std::move(commands);
        config.agentArgumentMarkers = std::move(markers);
        return NetTrailAttribution(
            config,
            [this](std::int32_t pid) -> std::optional<ProcessReading> {
                // Counted before the lookup, so a failed reading counts too: two questions about
                // the absent pid 999 give 2.
                ++basicCalls[pid];
                const auto found = processes.find(pid);
                if (found == processes.end()) return std::nullopt;
                return found->second;
            },
            [this](std::int32_t pid) -> std::optional<std::string> {
                ++argumentCalls;
                const auto found = arguments.find(pid);
                if (found == arguments.end()) return std::nullopt;
                return found->second;
            },
            [this](std::int32_t pid) -> std::optional<std::string> {
                ++folderCalls;
                // The folder carries the pid it was asked for, so "/work/50" proves that the
                // agent's folder was read and not that of the asked shell.
                return "/work/" + std::to_string(pid);
            });
    }
};

TEST(NetTrailAttribution, FakeProcessTree) {
    FakeTree tree;
    tree.add(50, 1, "claude", {}, 4'242);
    tree.add(51, 50, "bash");
    // These arguments hold both a known agent's path and the marker. The expected "codex/60" shows
    // that the name found in the path wins; pid 70 has the marker alone and goes by its process
    // name.
    tree.add(60, 1, "node", "node /usr/lib/node_modules/@openai/codex/bin/codex.js --agent-marker");
    tree.add(61, 60, "git");
    tree.add(70, 1, "node", "node serve.js --agent-marker");
    tree.add(80, 1, "python3.11", "python3.11 -m tool --agent-marker");
    // Differs from pid 80 in the capital letter and the version, and is expected to give no agent:
    // launcher names are matched by case.
    tree.add(81, 1, "Python3", "Python3 -m tool --agent-marker");
    tree.add(90, 50, "zsh");
    tree.add(91, 90, "codex");
    // Going up from 92 the walk meets codex at 91, then zsh, then claude at 50. The answer is
    // claude/50, so the walk can't stop at the first agent it meets; the outermost one owns the
    // connection.
    tree.add(92, 91, "sh");
    tree.add(200, 1, "node");  // arguments unreadable
    tree.add(201, 200, "curl");
    // Each is the other's parent, so the walk needs an end of its own here.
    tree.add(300, 301, "loop-a");
    tree.add(301, 300, "loop-b");
    tree.add(400, 401, "orphan");  // its parent vanished
    tree.add(410, 411, "curl");
    tree.add(411, 412, "claude", {}, 77);  // above it, the parent is gone
    // A chain of 45 processes, each the child of the next pid. From 1,000, forty readings reach
    // 1,039, two short of the agent at 1,041.
    for (std::int32_t pid = 1'000; pid < 1'045; ++pid) tree.add(pid, pid + 1, pid == 1'041 ? "claude" : "sh");
    // The last link would point at 1,045, which does not exist. Parent 1 ends the chain properly,
    // so the limit on readings is the reason for finding no agent.
    tree.processes[1'044].ppid = 1;

    auto attribution = tree.attribution({"claude", "codex"}, {"--agent-marker"});
    const auto agentOf = [&attribution](std::int32_t pid) -> std::string {
        const auto session = attribution.session(pid, true);
        return session ? session->agent + "/" + std::to_string(session->pid) : "none";
    };

    EXPECT_EQ(agentOf(0), "none");
    EXPECT_EQ(agentOf(-5), "none");
    // Zero and negative pids are turned away before they are counted.
    EXPECT_EQ(attribution.asked(), 0);

    EXPECT_EQ(agentOf(999), "none");
    EXPECT_EQ(agentOf(999), "none");
    EXPECT_EQ(attribution.asked(), 2);
    EXPECT_EQ(attribution.unknownChain(), 2);
    // A process that can't be read is looked up again on the next question, and both questions
    // count as asked and as an unknown chain.
    EXPECT_EQ(tree.basicCalls[999], 2);

    const auto shell = attribution.session(51, true);
    ASSERT_TRUE(shell);
    EXPECT_EQ(*shell, (NetTrailSession{"claude", 50, 4'242, "/work/50", {}, {}}));

    EXPECT_EQ(agentOf(61), "codex/60");
    EXPECT_EQ(agentOf(70), "node/70");
    EXPECT_EQ(agentOf(80), "python3.11/80");
    EXPECT_EQ(agentOf(81), "none");
    EXPECT_EQ(agentOf(92), "claude/50");
    // The four are 50, 60, 70 and 80; the second answer of claude/50, for pid 92, reuses the
    // folder read for pid 51. This must stay ahead of the question about 410, whose agent 411
    // would be a fifth.
    EXPECT_EQ(tree.folderCalls, 4) << "one folder per agent process";
    EXPECT_EQ(agentOf(1'000), "none") << "the agent is above the 40th reading";
    EXPECT_EQ(tree.basicCalls[1'040], 0);
    EXPECT_EQ(agentOf(300), "none");
    EXPECT_EQ(agentOf(400), "none");
    // An agent already found stands even though its own parent, 412, can't be read.
    EXPECT_EQ(agentOf(410), "claude/411");

    // An unreadable launcher leaves the chain incomplete: not remembered, asked again.
    const int argumentCallsBefore = tree.argumentCalls;
    EXPECT_EQ(agentOf(201), "none");
    EXPECT_EQ(agentOf(201), "none");
    // Each question reads the arguments of node at 200 once; curl at 201 is no launcher, so its
    // arguments are left alone.
    EXPECT_EQ(tree.argumentCalls, argumentCallsBefore + 2);
    // So is a chain whose parent vanished; a complete one is remembered.
    const int orphanParentCalls = tree.basicCalls[401];
    EXPECT_EQ(agentOf(400), "none");
    EXPECT_EQ(tree.basicCalls[401], orphanParentCalls + 1);

    // A remembered answer is still counted, and reads only the asked process.
    const auto askedBefore = attribution.asked();
    const int parentCalls = tree.basicCalls[50];
    EXPECT_EQ(agentOf(51), "claude/50");
    EXPECT_EQ(attribution.asked(), askedBefore + 1);
    // The asked process is still read, since its start time tells whether the remembered answer
    // belongs to it; its parent is not.
    EXPECT_EQ(tree.basicCalls[50], parentCalls);
    // A reused pid with a new start time is walked afresh.
    tree.processes[51].startTime = 2'000;
    // With parent 1 there is no agent above the new process. Memory keyed by pid alone would still
    // answer claude/50.
    tree.processes[51].ppid = 1;
    EXPECT_EQ(agentOf(51), "none");
}

TEST(NetTrailAttribution, CacheIsEmptiedPastItsLimit) {
    FakeTree tree;
    // The common parent serves as the counter of walks: a fresh walk from any child reads pid 2, a
    // remembered answer does not.
    tree.add(2, 1, "kthreadd");
    const std::int32_t first = 10;
    for (std::int32_t pid = first; pid < first + 20'001; ++pid) tree.add(pid, 2, "sh");
    auto attribution = tree.attribution({"claude"}, {});
    for (std::int32_t pid = first; pid < first + 20'000; ++pid) attribution.session(pid, false);
    const int walks = tree.basicCalls[2];
    attribution.session(first, false);
    EXPECT_EQ(tree.basicCalls[2], walks) << "20,000 answers are all remembered";
    attribution.session(first + 20'000, false);
    // One extra walk comes from the new pid, the other from this one, whose answer was dropped
    // although it had just been used.
    attribution.session(first, false);
    EXPECT_EQ(tree.basicCalls[2], walks + 2) << "the 20,001st emptied the memory";
}

TEST(NetTrailAttribution, AgentNamesOfLauncherArguments) {
    // The last case names two agents in one path and expects claude, so the order in which the
    // names are tried matters.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"node /x/claude-code/cli.js", "claude"},     {"node /x/@openai/codex/bin", "codex"},
        {"node /x/gemini-cli/index.js", "gemini"},    {"node /x/@github/copilot", "copilot"},
        {"python3 -m aider", "aider"},                {"node /x/claude-code/@openai/codex", "claude"},
    };
    for (const auto& [arguments, agent] : cases) EXPECT_EQ(NetTrailAttribution::agentName(arguments), agent);
    EXPECT_FALSE(NetTrailAttribution::agentName("node server.js"));
}

/// A copy of /bin/sh under the agent's name runs in a temporary folder and starts "sh -c 'sleep 30'".
TEST(NetTrailAttribution, LiveAgentProcess) {
    // Linux cuts a process name to 15 bytes, which turns the second name into "fake-agent-with".
    // The configured command must be recognised all the same, and reported in full.
    for (const std::string agentName : {"fake-agent", "fake-agent-with-a-long-name"}) {
        SCOPED_TRACE(agentName);
        test::TempFolder folder;
        const auto program = folder / agentName;
        std::filesystem::copy_file("/bin/sh", program);
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        const pid_t agent = ::fork();
        // The child takes a process group of its own, so that one signal to the group later
        // reaches the shells and the sleep together. It must leave through exec or _exit, or it
        // would run the remaining tests a second time.
        if (agent == 0) {
            ::setpgid(0, 0);
            if (::chdir(folder.path().c_str()) != 0) ::_exit(126);
            // The "; exit" keeps the shell from replacing itself with its last command.
            ::execl(program.c_str(), agentName.c_str(), "-c", "sh -c 'sleep 30'; exit 0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // A failed fork has to stop here, because -agent is used below as the target of a signal.
        ASSERT_GT(agent, 0);
        ProcessTable& table = ProcessTable::shared();
        std::optional<std::int32_t> sleeper;
        const bool started = test::waitUntil([&] {
            for (const std::int32_t pid : table.allPids()) {
                const auto reading = table.basic(pid);
                if (reading && reading->ppid == agent && reading->name == "sleep") sleeper = pid;
                // The inner shell may replace itself with sleep, which makes sleep a child of the
                // agent, or may start it as a child, which puts one more shell between them. Both
                // shapes are accepted.
                if (reading && reading->ppid != agent && reading->name == "sleep") {
                    const auto parent = table.basic(reading->ppid);
                    if (parent && parent->ppid == agent) sleeper = pid;
                }
            }
            return sleeper.has_value();
        });
        VornaConfig config;
        config.agentCommands = {agentName};
        auto attribution = NetTrailAttribution::live(table, config);
        const auto session = started ? attribution.session(*sleeper, true) : std::nullopt;
        // Read while the agent runs, as its /proc entry goes away once it is killed and reaped.
        // The assertions wait until after that, so a failing one leaves no processes behind.
        const auto agentReading = table.basic(agent);
        ::kill(-agent, SIGKILL);
        ::waitpid(agent, nullptr, 0);
        ASSERT_TRUE(started);
        ASSERT_TRUE(session);
        ASSERT_TRUE(agentReading);
        EXPECT_EQ(session->agent, agentName);
        EXPECT_EQ(session->pid, agent);
        EXPECT_EQ(session->started, agentReading->startTime);
        // The working directory in /proc is a resolved path, while the temporary folder may be
        // reached through a symbolic link.
        EXPECT_EQ(session->folder, std::filesystem::canonical(folder.path()).string());
        EXPECT_EQ(attribution.asked(), 1);
    }
}

}  // namespace trail_attribution_test
