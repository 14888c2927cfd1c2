// Classifier: every rule in order over synthetic readings, agent chains, guest trees, desktop apps, explanations.
#include "VornaCore/process/Classifier.h"

#include "VornaCore/process/AppIdentity.h"
#include "VornaCore/process/ProcessTable.h"
#include "VornaCore/process/Session.h"
#include "VornaCore/store/GuestJobs.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <ostream>

namespace vorna {

void PrintTo(const Classifier::Result& result, std::ostream* out) {
    *out << rawValue(result.category) << ", agent " << (result.agentPid ? std::to_string(*result.agentPid) : "-")
         << (result.orphaned ? ", orphaned" : "");
}

}  // namespace vorna

namespace {

using namespace vorna;
namespace fs = std::filesystem;
using Category = ProcessCategory;
using Result = Classifier::Result;

constexpr std::uint32_t owner = 1000;
constexpr std::uint32_t root = 0;
const fs::path identityFixture = fs::path(VORNA_FIXTURES_DIR) / "process/identity";

ProcessReading proc(std::int32_t pid, std::int32_t ppid, std::string name, std::string path = {},
                    std::string arguments = {}, std::uint32_t uid = owner, std::int32_t responsible = 0) {
    ProcessReading reading;
    reading.pid = pid;
    reading.ppid = ppid;
    reading.uid = uid;
    reading.name = std::move(name);
    reading.path = std::move(path);
    reading.arguments = std::move(arguments);
    reading.startTime = 1000;
    reading.responsiblePid = responsible == 0 ? pid : responsible;
    return reading;
}

Classifier::Readings readingsOf(std::initializer_list<ProcessReading> list) {
    Classifier::Readings readings;
    for (const auto& reading : list) readings.emplace(reading.pid, reading);
    return readings;
}

/// A table only for its outermost-bundle cache: nothing here reads the live machine.
const ProcessTable& bundleTable() {
    static test::TempFolder store;
    static const ProcessTable table([] {
        ProcessTable::Options options;
        options.root = (store / "none").string();
        options.callerUid = owner;
        options.store = store.path();
        return options;
    }());
    return table;
}

/// Desktop apps from the fixture: pids 100-501 there run in Flatpak, Snap, AppImage or systemd units.
std::shared_ptr<AppIdentity> classifierIdentity() {
    AppIdentity::Roots roots;
    roots.dataFolders = {identityFixture / "home", identityFixture / "flatpak", identityFixture / "snapd",
                         identityFixture / "system"};
    roots.procRoot = identityFixture.string();
    return std::make_shared<AppIdentity>(roots, [] { return Date{1'000'000}; });
}

Classifier::Context context() { return Classifier::Context{owner, classifierIdentity(), &bundleTable()}; }

/// The classifying program 905 runs in a shell 904 of the agent 903, started from a root login 921 in a
/// terminal 901 that the user's service manager 900 runs.
Classifier::Readings world() {
    return readingsOf({
        proc(1, 0, "systemd", "/usr/lib/systemd/systemd", "", root),
        proc(900, 1, "systemd", "/usr/lib/systemd/systemd", "/usr/lib/systemd/systemd --user"),
        proc(901, 900, "gnome-terminal-server", "/usr/libexec/gnome-terminal-server"),
        proc(921, 901, "login", "/usr/bin/login", "", root),
        proc(902, 921, "bash", "/usr/bin/bash", "-bash"),
        proc(903, 902, "claude", "/home/owner/.local/share/claude/versions/1.0.31", "claude --resume"),
        proc(904, 903, "bash", "/usr/bin/bash", "/bin/bash -c velmo-day --explain"),
        proc(905, 904, "velmo-day", "/usr/bin/velmo-day", "velmo-day --explain"),
        // Agents found by an argument marker, and the tasks and infrastructure below the agents.
        proc(910, 902, "node", "/usr/bin/node", "node /usr/lib/node_modules/@anthropic-ai/claude-code/cli.js"),
        proc(911, 903, "make", "/usr/bin/make", "make -j8"),
        proc(912, 903, "node", "/usr/bin/node", "node /opt/servers/MCP-filesystem/index.js"),
        proc(913, 911, "cc1", "/usr/libexec/gcc/x86_64-linux-gnu/12/cc1", "cc1 main.c"),
        proc(914, 910, "McpProxy", "/home/owner/bin/McpProxy"),
        proc(915, 902, "node", "/usr/bin/node", "node server.js"),
        proc(916, 902, "python3.12", "/usr/bin/python3.12", "python3.12 -m aider-chat"),
        proc(917, 902, "Python3.12", "/opt/py/bin/Python3.12", "Python3.12 -m aider-chat"),
        // Another user's agent and its child.
        proc(920, 1, "claude", "", "", root),
        proc(922, 920, "make", "", "", root),
        // Re-parented processes: to pid 1, to the user's service manager, to another user's one.
        proc(930, 900, "cargo", "/home/owner/.cargo/bin/cargo", "cargo build"),
        proc(931, 1, "cargo", "/home/owner/.cargo/bin/cargo", "cargo test"),
        proc(932, 1, "rustc", "/home/owner/.cargo/bin/rustc"),
        proc(933, 950, "cargo", "/home/owner/.cargo/bin/cargo"),
        proc(950, 1, "systemd", "/usr/lib/systemd/systemd", "", 1001),
        // Guest jobs: 940 started by the service manager, 943 by the agent itself.
        proc(940, 900, "runner", "/home/owner/bin/runner"),
        proc(941, 940, "make", "/usr/bin/make"),
        proc(943, 903, "runner", "/home/owner/bin/runner"),
        proc(944, 943, "mcp-bridge", "/home/owner/bin/mcp-bridge"),
        // Apps and plain processes.
        proc(960, 900, "ChatGPT", "/Applications/ChatGPT.app/Contents/MacOS/ChatGPT"),
        proc(961, 960, "helper", "/usr/lib/chatgpt/helper", "", owner, 960),
        proc(962, 900, "lms", "/opt/LM Studio.app/Contents/MacOS/lms"),
        proc(963, 900, "Safari", "/Applications/Safari.app/Contents/MacOS/Safari"),
        proc(964, 900, "Finder", "/System/Library/CoreServices/Finder.app/Contents/MacOS/Finder"),
        proc(965, 900, "launchd_sim", "/home/owner/Library/Developer/CoreSimulator/Volumes/iOS/launchd_sim"),
        proc(966, 2, "kworker/0:1"),
        proc(967, 900, "tool", "/opt/homebrew/bin/tool"),
        proc(968, 900, "helper", "/usr/lib/x/helper", "/Applications/Safari.app/Contents/MacOS/Safari --type=gpu"),
        proc(969, 900, "pipewire", "/usr/bin/pipewire"),
    });
}

Classifier worldClassifier(const Classifier::Readings& readings = world()) {
    return Classifier(VornaConfig::builtIn(), readings, 905, {940, 943, 7777}, context());
}

TEST(Classifier, AppliesTheRulesInOrder) {
    struct Row {
        std::int32_t pid;
        std::optional<std::int32_t> remembered;
        Result expected;
    };
    const Row rows[] = {
        // Another user's process is "system", even an agent and even in the self chain.
        {920, {}, {Category::system}},
        {922, {}, {Category::system}},
        {921, {}, {Category::system}},
        {1, {}, {Category::system}},
        // The self chain: agents, else infrastructure; it ends below the user's service manager.
        {905, {}, {Category::aiInfra}},
        {904, {}, {Category::aiInfra}},
        {903, {}, {Category::aiAgent}},
        {902, {}, {Category::aiInfra}},
        {901, {}, {Category::aiInfra}},
        {900, {}, {Category::system}},
        // Agents by name or by a marker in an interpreter's arguments; "python" is a case-sensitive prefix.
        {910, {}, {Category::aiAgent}},
        {916, {}, {Category::aiAgent}},
        {917, {}, {Category::userApp}},
        {915, {}, {Category::system}},
        // Guest jobs and their trees are tasks without an agent, even below an agent.
        {940, {}, {Category::aiTask}},
        {941, {}, {Category::aiTask}},
        {943, {}, {Category::aiTask}},
        {944, {}, {Category::aiTask}},
        // Below an agent: "mcp" in any case in the name or arguments makes infrastructure.
        {911, {}, {Category::aiTask, 903}},
        {913, {}, {Category::aiTask, 903}},
        {912, {}, {Category::aiInfra, 903}},
        {914, {}, {Category::aiInfra, 910}},
        {911, 999, {Category::aiTask, 903}},
        // Re-parented with a remembered agent: orphaned unless that agent still runs as an agent.
        {930, 999, {Category::aiTask, 999, true}},
        {931, 903, {Category::aiTask, 903, false}},
        {931, 902, {Category::aiTask, 902, true}},
        {932, 916, {Category::aiTask, 916, false}},
        // Not re-parented (another user's service manager), or nothing remembered: the later rules decide.
        {933, 903, {Category::userApp}},
        {930, {}, {Category::userApp}},
        // AI apps by their bundle or their responsible process's bundle, compared without letter case.
        {960, {}, {Category::aiAgent}},
        {961, {}, {Category::aiAgent}},
        {962, {}, {Category::aiAgent}},
        // By owning bundle, else by location.
        {963, {}, {Category::userApp}},
        {964, {}, {Category::system}},
        {965, {}, {Category::userApp}},
        {968, {}, {Category::userApp}},
        {966, {}, {Category::system}},
        {967, {}, {Category::userApp}},
        {969, {}, {Category::system}},
    };
    const Classifier classifier = worldClassifier();
    const auto readings = world();
    for (const auto& row : rows) {
        EXPECT_EQ(classifier.classify(readings.at(row.pid), row.remembered), row.expected) << row.pid;
    }
}

TEST(Classifier, FindsTheAgentOfTheClassifyingProgram) {
    EXPECT_EQ(worldClassifier().myAgent(), 903);

    // Without an agent in the chain there is none; a chain that loops ends.
    auto readings = world();
    readings.at(903).name = "zsh";
    EXPECT_EQ(worldClassifier(readings).myAgent(), std::nullopt);
    readings.at(902).ppid = 904;
    const Classifier looping(VornaConfig::builtIn(), readings, 905, {}, context());
    EXPECT_EQ(looping.myAgent(), std::nullopt);
    EXPECT_EQ(looping.classify(readings.at(902)).category, Category::aiInfra);

    // The program itself is in the chain even when the readings lack it; an agent is its own agent.
    const Classifier absent(VornaConfig::builtIn(), world(), 5000, {}, context());
    EXPECT_EQ(absent.myAgent(), std::nullopt);
    EXPECT_EQ(absent.classify(proc(5000, 905, "velmo-day", "/usr/bin/velmo-day")).category, Category::aiInfra);
    EXPECT_EQ(Classifier(VornaConfig::builtIn(), world(), 903, {}, context()).myAgent(), 903);
}

TEST(Classifier, ClassifiesAReadingFromOutsideItsTable) {
    const Classifier classifier = worldClassifier();
    EXPECT_EQ(classifier.classify(proc(7000, 1, "codex", "/usr/local/bin/codex")), Result{Category::aiAgent});
    EXPECT_EQ(classifier.classify(proc(7001, 903, "ld", "/usr/bin/ld")), (Result{Category::aiTask, 903}));
    EXPECT_EQ(classifier.classify(proc(7002, 7001, "ld", "/usr/bin/ld")), Result{Category::system});
    // A guest pid with no process in the table roots no tree.
    EXPECT_EQ(classifier.classify(proc(7777, 1, "runner", "/home/owner/bin/runner")), Result{Category::userApp});
}

TEST(Classifier, ComparesAgentCommandsExactlyAndAppNamesWithoutCase) {
    VornaConfig config = VornaConfig::builtIn();
    config.agentCommands = {"Claude"};
    config.aiApps = {"safari"};
    const Classifier classifier(config, world(), 905, {}, context());
    const auto readings = world();
    EXPECT_FALSE(classifier.isAgentCLI(readings.at(903)));
    EXPECT_TRUE(classifier.isAgentCLI(readings.at(910)));
    EXPECT_TRUE(classifier.isAIApp(readings.at(963)));
    EXPECT_FALSE(classifier.isAIApp(readings.at(960)));
    EXPECT_EQ(classifier.myAgent(), std::nullopt);

    // Empty lists switch the rules off.
    const VornaConfig empty{};
    const Classifier none(empty, world(), 905, {}, context());
    for (const auto& [pid, reading] : readings) {
        EXPECT_FALSE(none.isAgentCLI(reading)) << pid;
        EXPECT_FALSE(none.isAIApp(reading)) << pid;
    }
    EXPECT_EQ(none.classify(readings.at(911)), Result{Category::system});
}

TEST(Classifier, FindsTheNearestAgentAncestor) {
    const Classifier classifier = worldClassifier();
    const auto readings = world();
    EXPECT_EQ(classifier.agentAncestor(readings.at(913)), 903);
    EXPECT_EQ(classifier.agentAncestor(readings.at(914)), 910);
    // An agent below an agent belongs to the outer one; the process itself never counts.
    EXPECT_EQ(classifier.agentAncestor(readings.at(910)), std::nullopt);
    EXPECT_EQ(classifier.agentAncestor(proc(7003, 910, "claude")), 910);
    EXPECT_EQ(classifier.agentAncestor(readings.at(903)), std::nullopt);
    EXPECT_EQ(classifier.agentAncestor(readings.at(900)), std::nullopt);
}

TEST(Classifier, PlacesDesktopAppsByTheirEntries) {
    // Fixture pids: 100 a Flatpak, 101 Zed as a Flatpak, 200 a Snap, 300 an AppImage, 400 an app's scope,
    // 402 a shell in a terminal's slice, 500 a plain process of the login session.
    const auto readings = readingsOf({
        proc(100, 1, "firefox", "/app/lib/firefox/firefox"),
        proc(101, 1, "zed", "/app/bin/zed"),
        proc(200, 1, "code", "/snap/code/172/usr/share/code/code"),
        proc(300, 1, "lm-studio", "/tmp/.mount_LM_StuAbCdEf/lm-studio"),
        proc(400, 1, "gnome-calculator", "/usr/bin/gnome-calculator"),
        proc(402, 1, "bash", "/usr/bin/bash"),
        proc(500, 1, "bash", "/usr/bin/bash"),
        proc(1500, 1, "zed-helper", "/usr/libexec/zed-helper", "", owner, 101),
        proc(1501, 1, "calc-search", "/usr/libexec/calc-search", "", owner, 400),
    });
    const Classifier classifier(VornaConfig::builtIn(), readings, 1, {}, context());
    const auto entry = [](std::string_view relative) { return (identityFixture / relative).string(); };
    struct Row {
        std::int32_t pid;
        Category category;
        std::optional<std::string> bundle;
    };
    const Row rows[] = {
        {100, Category::userApp, entry("flatpak/applications/org.mozilla.firefox.desktop")},
        {101, Category::aiAgent, entry("flatpak/applications/dev.zed.Zed.desktop")},
        {200, Category::userApp, entry("snapd/applications/code_code.desktop")},
        {300, Category::aiAgent, entry("home/applications/appimagekit_5f1c-LM_Studio.desktop")},
        {400, Category::userApp, entry("home/applications/org.gnome.Calculator.desktop")},
        {402, Category::userApp, entry("system/applications/org.gnome.Terminal.desktop")},
        {500, Category::system, std::nullopt},
        {1500, Category::aiAgent, entry("flatpak/applications/dev.zed.Zed.desktop")},
        {1501, Category::userApp, entry("home/applications/org.gnome.Calculator.desktop")},
    };
    for (const auto& row : rows) {
        const auto& reading = readings.at(row.pid);
        EXPECT_EQ(classifier.classify(reading).category, row.category) << row.pid;
        EXPECT_EQ(Classifier::owningBundle(reading, readings, context()), row.bundle) << row.pid;
    }
}

TEST(Classifier, ProgramsInAnAIAppsUnitAreNoAgentsOfTheirOwnOnTheClassifyingChain) {
    // 700 leads Zed's app scope; 701 is a shell in Zed's terminal and 702 the classifying program run from it,
    // both in the scope with its leader responsible for them. On this program's own chain only a process's own
    // bundle counts, not the unit it runs in.
    const auto readings = readingsOf({
        proc(700, 1, "zed", "/usr/bin/zed"),
        proc(701, 700, "bash", "/usr/bin/bash", "", owner, 700),
        proc(702, 701, "rureredo", "/usr/local/bin/rureredo", "", owner, 700),
    });
    const Classifier classifier(VornaConfig::builtIn(), readings, 702, {}, context());
    EXPECT_EQ(classifier.classify(readings.at(700)).category, Category::aiAgent);
    EXPECT_EQ(classifier.classify(readings.at(701)).category, Category::aiInfra);
    EXPECT_EQ(classifier.classify(readings.at(702)).category, Category::aiInfra);
    // Off the chain the unit stands for the responsible process, as the rules for AI apps ask.
    const Classifier other(VornaConfig::builtIn(), readings, 1, {}, context());
    EXPECT_EQ(other.classify(readings.at(701)).category, Category::aiAgent);
}

TEST(Classifier, OwningBundleTriesTheResponsibleProcessFirst) {
    const auto readings = readingsOf({
        proc(10, 1, "Outer", "/Applications/Outer.app/Contents/MacOS/Outer"),
        proc(11, 10, "Inner", "/Applications/Outer.app/Contents/Apps/Inner.app/Contents/MacOS/Inner", "", owner, 10),
        proc(12, 1, "worker", "/usr/libexec/worker", "", owner, 10),
        proc(13, 1, "runner", "/usr/bin/runner", "relative/Other.app/x /Applications/Other.app/Contents/x"),
        proc(14, 1, "sim", "/x/CoreSimulator/y", "", owner, 10),
        proc(15, 1, "worker", "/usr/libexec/worker", "", owner, 99),
    });
    const auto bundle = [&](std::int32_t pid) {
        return Classifier::owningBundle(readings.at(pid), readings, context());
    };
    EXPECT_EQ(bundle(11), "/Applications/Outer.app");
    EXPECT_EQ(bundle(12), "/Applications/Outer.app");
    EXPECT_EQ(bundle(13), std::nullopt);
    EXPECT_EQ(bundle(14), std::string(Classifier::simulatorApp));
    EXPECT_EQ(bundle(15), std::nullopt);
}

TEST(Classifier, ExplainsADecision) {
    const Classifier classifier = worldClassifier();
    EXPECT_EQ(classifier.explanation(913),
              "cc1 pid 913 ppid 911 uid 1000\n"
              "path: /usr/libexec/gcc/x86_64-linux-gnu/12/cc1\n"
              "args: cc1 main.c\n"
              "responsible: 913 /usr/libexec/gcc/x86_64-linux-gnu/12/cc1\n"
              "owning bundle: -\n"
              "agent CLI: false, AI app: false, agent ancestor: 903\n"
              "\u2192 ai_task (agent 903); my agent: 903");
    EXPECT_EQ(classifier.explanation(961),
              "helper pid 961 ppid 960 uid 1000\n"
              "path: /usr/lib/chatgpt/helper\n"
              "args: \n"
              "responsible: 960 /Applications/ChatGPT.app/Contents/MacOS/ChatGPT\n"
              "owning bundle: /Applications/ChatGPT.app\n"
              "agent CLI: false, AI app: true, agent ancestor: -\n"
              "\u2192 ai_agent; my agent: 903");
    auto readings = world();
    readings.at(966).responsiblePid = 4444;
    EXPECT_EQ(Classifier(VornaConfig::builtIn(), readings, 4444, {}, context()).explanation(966),
              "kworker/0:1 pid 966 ppid 2 uid 1000\npath: \nargs: \nresponsible: 4444 ?\nowning bundle: -\n"
              "agent CLI: false, AI app: false, agent ancestor: -\n\u2192 system; my agent: -");
    EXPECT_EQ(classifier.explanation(4242), "no such pid");
}

TEST(Classifier, ExplainsALiveProcess) {
    test::TempFolder store;
    ProcessTable::Options options;
    options.store = store.path();
    ProcessTable table(options);
    EXPECT_EQ(Classifier::explain(INT_MAX, &table, store.path()), "no such pid");

    const std::int32_t self = ::getpid();
    const std::string text = Classifier::explain(self, &table, store.path());
    const std::string head = " pid " + std::to_string(self) + " ppid " + std::to_string(::getppid()) + " uid ";
    EXPECT_NE(text.find(head), std::string::npos) << text;
    // This test program is the classifying program: in its own chain, so an agent's infrastructure.
    EXPECT_NE(text.find("\n\u2192 ai_infra; my agent: "), std::string::npos) << text;
}

TEST(Session, KeepsTheAgentOfTheRunningProgram) {
    const auto agent = Session::myAgent();
    EXPECT_EQ(Session::myAgent(), agent);
    ProcessTable& table = ProcessTable::shared();
    const Classifier fresh(VornaConfig::load(), table.read(2.0), ::getpid(), GuestJobs::pids(),
                           Classifier::Context{{}, {}, &table});
    EXPECT_EQ(fresh.myAgent(), agent);
}

}  // namespace
