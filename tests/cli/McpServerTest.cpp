// rureredo mcp: a test client talks to the built server over its standard streams, through the protocol's
// handshake, its errors and each tool, on a store of its own.
#include "VornaCore/assessment/QuitSuggestion.h"
#include "VornaCore/assessment/StatusFiles.h"
#include "VornaCore/base/Defaults.h"
#include "VornaCore/cleanup/CleanupSuggestion.h"
#include "VornaCore/cleanup/RequestQueues.h"
#include "VornaCore/compact/Compact.h"
#include "VornaCore/disk/DiskScan.h"
#include "VornaCore/process/AppGroup.h"
#include "VornaCore/queue/JobQueue.h"
#include "VornaCore/queue/QueueHistory.h"
#include "VornaCore/queue/QueueTicket.h"
#include "VornaCore/queue/QueueTurn.h"
#include "VornaCore/queue/QueueTurns.h"
#include "VornaCore/relocation/RelocationSuggestion.h"
#include "VornaCore/store/QueueGuardSettings.h"
#include "VornaCore/uninstall/UninstallSuggestion.h"
#include "tests/cli/CommandLineHome.h"
#include "tests/cli/McpPipeClient.h"
#include "tests/support/FakeTool.h"
#include "tests/support/ShellChild.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <set>

namespace {

using namespace vorna;
namespace fs = std::filesystem;
using nlohmann::json;
using test::CommandLineHome;
using test::runCommandLine;

// Runs the built server as a child process and checks both what it answers and what it leaves in
// the user's store. mcpSession hands over all lines and then the end of input, and returns once
// the server has ended; McpPipeClient keeps the pipes open, so a test can act while a call still
// waits. Afterwards the tests read the queue, the suggestions or the history through the library
// and compare them with the answer. Tool calls sent together run side by side, so a test has to
// sort the answers by id, put the tool call last, or read one answer before it sends the next
// call.
const json mcpInitialize = {{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
                            {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()},
                                        {"clientInfo", {{"name", "test"}, {"version", "1"}}}}}};
// It has no id, which makes it a notification: the server sends nothing back, so tests that count
// answers must leave this line out.
const json mcpInitialized = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};

// Ids are whole numbers here so that answers that come in any order can be sorted by them; 0 is
// taken by the initialize request.
json toolCall(int id, const std::string& tool, json arguments) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
            {"params", {{"name", tool}, {"arguments", std::move(arguments)}}}};
}

/// The server's answers to the lines, given all at once and then the end of input; every line of output must
/// be one JSON-RPC 2.0 message.
std::vector<json> mcpSession(const CommandLineHome& user, const std::vector<std::string>& lines,
                             const std::string& program = test::rureredoProgram().string(),
                             const std::vector<std::string>& words = {"mcp"},
                             const std::map<std::string, std::string>& environment = {}) {
    // Each entry gets its own line break, so text that is not JSON still reaches the server as one
    // message and cannot run into the next one.
    std::string input;
    for (const auto& line : lines) input += line + "\n";
    ChildProcess::Command command{.program = program, .arguments = words};
    // Store, home and configuration all point into the test user's folders, which is where the
    // tests look afterwards for what the server wrote.
    command.environment = {{"RAZEDIRE_ZUDEV_ODI", user.store().string()}, {"HOME", user.home.path().string()},
                           {"XDG_CONFIG_HOME", user.config().string()}};
    // Applied after the three fixed variables, so a caller's value replaces one of the same name.
    for (const auto& [name, value] : environment) command.environment[name] = value;
    // The call returns when the server has ended, so the store can be read right after a session
    // without waiting; the timeout bounds a server that would not end with its input.
    const auto outcome = ChildProcess::run(command, {.input = input, .timeout = 120});
    // A session full of refused requests must still exit with 0: errors travel in the answers, not
    // in the exit status.
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    std::vector<json> answers;
    std::size_t start = 0;
    // `start` moves past each line break found, so it ends at the length of the output only if the
    // last line was closed. With "{a}\n{b}" it stops at 4 while the size is 7, and the check after
    // the loop fails.
    for (std::size_t end; (end = outcome.standardOutput.find('\n', start)) != std::string::npos; start = end + 1) {
        auto message = Json::parse(std::string_view(outcome.standardOutput).substr(start, end - start));
        // The two `contains` differ exactly when one of result and error is there, not both and
        // not neither. The id key must exist but may be null, as in the answer to a line that
        // could not be parsed. A notification from the server would fail here.
        EXPECT_TRUE(message && message->is_object() && (*message)["jsonrpc"] == "2.0" && message->contains("id") &&
                    (message->contains("result") != message->contains("error")))
            << outcome.standardOutput.substr(start, end - start);
        // A line that does not parse is kept as null, so the index of an answer stays the index of
        // its output line.
        answers.push_back(message.value_or(nullptr));
    }
    EXPECT_EQ(start, outcome.standardOutput.size()) << "output ends with a whole line";
    return answers;
}

/// The text item of a tools/call answer, and whether it refused.
std::pair<std::string, bool> toolText(const json& answer) {
    // `at` throws when there is no result, so a protocol error cannot pass for a tool's refusal. A
    // refusing tool still answers with a result, whose isError is true.
    const auto& result = answer.at("result");
    EXPECT_EQ(result.at("content").size(), 1u) << answer;
    EXPECT_EQ(result["content"][0]["type"], "text");
    return {result["content"][0]["text"].get<std::string>(), result["isError"].get<bool>()};
}

// 0 stands for an answer without an error; the codes the tests expect are all negative, so the two
// cannot be confused.
int errorCode(const json& answer) { return answer.contains("error") ? answer["error"]["code"].get<int>() : 0; }

/// A machine with two slots, both taken by running jobs of live holders, so a new turn waits.
struct BusyQueue {
    // `exec` puts the sleep in the shell's place, so the pid used as the ticket's holder is that
    // of the sleeping process itself. Both children must live as long as the test needs the slots
    // to be taken.
    test::ShellChild first{"exec sleep 120"};
    test::ShellChild second{"exec sleep 120"};

    explicit BusyQueue(const CommandLineHome& user) {
        test::keepTwoSlotStatus(user, true);
        VornaSnapshot twoSlots;
        twoSlots.assessment = {.recommendedParallelJobs = 2, .admissionSlots = 2};
        // The starts are stamped 300 s and 150 s before now, so they lie 150 s apart and the later
        // one is 150 s old when the server comes in.
        const Date now = Date::now();
        // Started far enough apart that the spacing between starts holds neither back.
        for (const auto& [holder, at] : {std::pair{first.pid, now - 300}, std::pair{second.pid, now - 150}}) {
            // maxWait 0 asks for an answer without waiting. The store's clock is replaced by one
            // that returns `at`, which puts the start into the past, and the two-slot snapshot is
            // handed in directly.
            const auto turn = QueueTurn::wait("other", {.maxWait = 0, .holder = holder},
                                              JobQueue::Store(user.store(), {}, [at = at] { return at; }),
                                              {.snapshot = [twoSlots] { return twoSlots; }});
            // If either turn had to wait, the machine would not be full and the tests built on
            // this would check something else.
            EXPECT_EQ(turn.state, QueueTurn::Answer::State::go);
        }
    }
};

/// The waiting tickets of the store.
std::size_t waitingTickets(const CommandLineHome& user) {
    // The queue is loaded again at every call, so polling this function shows tickets that the
    // server, another process, adds or finishes.
    const auto tickets = JobQueue::load(user.store());
    return std::count_if(tickets.begin(), tickets.end(),
                         [](const QueueTicket& ticket) { return ticket.state == QueueTicket::State::waiting; });
}

// The id is passed as JSON because a request id may be a number or a string: cancelOf(1) and
// cancelOf("1") name two different calls.
json cancelOf(const json& id) {
    return {{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", id}, {"reason", "t"}}}};
}

json ping(int id) { return {{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}}; }

// The steady clock is used so that a change of the system time cannot bend the limits the tests
// measure.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// Closes the server's input: it must end, well, within 2 s.
void expectEndOnClose(test::McpPipeClient& client) {
    // The clock starts before the input is closed. The exit is awaited for 10 s, longer than the
    // allowed 2 s, so a slow end shows as a late one with its status instead of as no status at
    // all; an absent status does not equal 0 and fails too.
    const auto closed = std::chrono::steady_clock::now();
    client.closeInput();
    EXPECT_EQ(client.exitStatus(10), 0);
    EXPECT_LT(secondsSince(closed), 2);
}

TEST(McpServer, HandshakeListStatusPingAndErrors) {
    const CommandLineHome user;
    test::keepTwoSlotStatus(user);
    // The answers are checked by position, so the order of these lines matters. A line added in
    // the middle moves every index used below.
    const auto answers = mcpSession(
        user, {R"({"jsonrpc":"2.0","id":"early","method":"tools/list"})", mcpInitialize.dump(), mcpInitialized.dump(),
               R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", R"({"jsonrpc":"2.0","id":4,"method":"ping"})",
               R"({"jsonrpc":"2.0","id":5,"method":"resources/list"})", "{not json",
               R"([{"jsonrpc":"2.0","id":6,"method":"ping"}])", R"({"id":7,"method":"ping","params":[]})",
               R"({"jsonrpc":"2.0","method":"notifications/cancelled"})", toolCall(8, "nosuch", json::object()).dump(),
               R"({"id":99,"result":{}})", R"({"jsonrpc":"2.0","id":98,"error":{"code":-1,"message":"no"}})",
               // A tool's answer comes when the tool ends: last, so the others keep their order.
               toolCall(3, "status", json::object()).dump()});
    // Fourteen lines go in and four get no answer: the two notifications and the two responses
    // with ids 99 and 98. That leaves 10.
    ASSERT_EQ(answers.size(), 10u) << "the client's own responses are answered with nothing";
    EXPECT_EQ(answers[0]["id"], "early");
    EXPECT_EQ(errorCode(answers[0]), -32600) << "nothing before initialize";
    // The whole result is compared, so a capability or a server field added later fails here until
    // it is listed.
    EXPECT_EQ(answers[1]["result"], (json{{"protocolVersion", "2025-06-18"},
                                          {"capabilities", {{"tools", json::object()}}},
                                          {"serverInfo", {{"name", "velmo-vorna"}, {"version", "1.0"}}}}));
    std::vector<std::string> names;
    for (const auto& tool : answers[2]["result"]["tools"]) {
        names.push_back(tool["name"]);
        EXPECT_EQ(tool["inputSchema"]["type"], "object");
        const std::string description = tool["description"];
        // The search respects case and looks inside words: "machine" passes, but "Machine" at the
        // start of a sentence would fail.
        EXPECT_EQ(description.find("Mac"), std::string::npos) << description;
    }
    // The vectors are compared in order, so a new tool has to be entered here at the place where
    // the server lists it.
    EXPECT_EQ(names, (std::vector<std::string>{"status", "kill_ai_process", "wait_for_capacity", "suggest_quit_apps",
                                               "suggest_uninstall", "move_preview", "suggest_move",
                                               "disk_usage", "cleanup_preview", "suggest_cleanup"}));

    EXPECT_EQ(answers[3]["result"], json::object());
    EXPECT_EQ(errorCode(answers[4]), -32601);
    // The line could not be parsed, so there was no id to give back and the answer carries null.
    EXPECT_EQ(answers[5]["id"], nullptr);
    EXPECT_EQ(errorCode(answers[5]), -32700);
    EXPECT_EQ(errorCode(answers[6]), -32600) << "batches are refused";
    // The message is refused for its lacking "jsonrpc" field, yet its id could be read and is
    // given back, so the client can tell which request failed.
    EXPECT_EQ(answers[7]["id"], 7);
    EXPECT_EQ(errorCode(answers[7]), -32600) << "JSON-RPC 1.0";
    EXPECT_EQ(errorCode(answers[8]), -32602) << "unknown tool";
    EXPECT_EQ(answers[9]["id"], 3);
    const auto [status, refused] = toolText(answers[9]);
    EXPECT_FALSE(refused);
    // The command runs after the session on the same store, so both read the same saved status.
    // The tool's text has no closing line break, while the command prints one.
    const auto compact = runCommandLine(user, {"status", "--compact"});
    EXPECT_EQ(status + "\n", compact.standardOutput) << "the same answer as `status --compact`";
}

TEST(McpServer, AWordAfterMcpIsRefusedLikeAnyCommandsAndNoServerStarts) {
    const CommandLineHome user;
    // One case has one extra word and the other two: the refusal changes from "word" to "words",
    // joins them with a space and leaves out "mcp" itself.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"mcp", "--bogus"}, "rureredo: unexpected word '--bogus'; see 'rureredo mcp --help'\n"},
        {{"mcp", "serve", "-v"}, "rureredo: unexpected words 'serve -v'; see 'rureredo mcp --help'\n"},
    };
    for (const auto& [words, refusal] : cases) {
        ChildProcess::Command command{.program = test::rureredoProgram().string(), .arguments = words};
        command.environment = {{"RAZEDIRE_ZUDEV_ODI", user.store().string()}, {"HOME", user.home.path().string()},
                               {"XDG_CONFIG_HOME", user.config().string()}};
        // Run directly and not through mcpSession, which demands exit status 0. A valid initialize
        // request is waiting on the input, so a server that started despite the extra word would
        // show itself by an answer.
        const auto outcome = ChildProcess::run(command, {.input = mcpInitialize.dump() + "\n", .timeout = 30});
        EXPECT_EQ(outcome.exitStatus, 2) << words[1];
        EXPECT_EQ(outcome.standardOutput, "") << "no handshake answered";
        EXPECT_EQ(outcome.standardError, refusal);
    }
}

TEST(McpServer, AnOlderProtocolIsAnsweredAsAskedAndAnUnknownOneWithTheNewest) {
    const CommandLineHome user;
    json older = mcpInitialize;
    older["params"]["protocolVersion"] = "2024-11-05";
    json future = mcpInitialize;
    future["id"] = 1;
    // This version is one the server does not know. The second initialize goes into the same
    // session under its own id, so one run shows both cases: a known version is echoed, an unknown
    // one is answered with 2025-06-18.
    future["params"]["protocolVersion"] = "2099-01-01";
    const auto answers = mcpSession(user, {older.dump(), future.dump()});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["result"]["protocolVersion"], "2024-11-05");
    EXPECT_EQ(answers[1]["result"]["protocolVersion"], "2025-06-18");
}

TEST(McpServer, ArgumentsOfTheWrongKindAreInvalidParameters) {
    const CommandLineHome user;
    std::vector<std::string> lines{mcpInitialize.dump()};
    // Each entry names a real tool, so the refusal comes from the arguments. Some sit just past a
    // limit: a wait of 600 s is accepted in another test here and 601 is not. 2^40 is a whole
    // number, but larger than a 32-bit pid can hold. Others lack a required field or give a text
    // or a number where another kind is needed.
    const std::vector<std::pair<std::string, json>> bad = {
        {"kill_ai_process", {{"pid", 0}}},
        {"kill_ai_process", {{"pid", -1}}},
        {"kill_ai_process", {{"pid", std::int64_t{1} << 40}}},
        {"kill_ai_process", {{"pid", "12"}}},
        {"kill_ai_process", {{"pid", 1.5}}},
        {"kill_ai_process", json::object()},
        {"kill_ai_process", {{"pid", 5}, {"force", "yes"}}},
        {"wait_for_capacity", json::object()},
        {"wait_for_capacity", {{"label", ""}}},
        {"wait_for_capacity", {{"label", "b"}, {"lease_seconds", -5}}},
        {"wait_for_capacity", {{"label", "b"}, {"lease_seconds", 1e300}}},
        {"wait_for_capacity", {{"label", "b"}, {"max_wait_seconds", 601}}},
        {"wait_for_capacity", {{"label", "b"}, {"max_wait_seconds", -1}}},
        {"wait_for_capacity", {{"label", "b"}, {"needs", "simulator"}}},
        {"wait_for_capacity", {{"label", std::string(std::size_t{1} << 20, 'x')}}},
        {"status", {{"process_limit", "five"}}},
        {"suggest_quit_apps", {{"apps", "Editor"}, {"reason", "r"}}},
        {"suggest_quit_apps", {{"apps", {"Editor"}}}},
        {"suggest_uninstall", {{"app", 5}, {"reason", "r"}}},
        {"suggest_uninstall", {{"app", "Editor"}}},
        {"suggest_move", {{"items", "npm-cache"}, {"reason", "r"}}},
        {"suggest_move", {{"items", json::array({"npm-cache", 5})}, {"reason", "r"}}},
        {"suggest_move", {{"reason", "r"}}},
        {"suggest_move", {{"items", json::array({"npm-cache"})}}},
        {"disk_usage", {{"depth", 7}}},
        {"disk_usage", {{"depth", -1}}},
        {"disk_usage", {{"depth", "2"}}},
        {"disk_usage", {{"path", "relative/folder"}}},
        {"disk_usage", {{"path", ""}}},
        {"disk_usage", {{"path", 5}}},
        {"suggest_cleanup", {{"items", "npm-cache"}, {"reason", "r"}}},
        {"suggest_cleanup", {{"items", json::array({"npm-cache", 5})}, {"reason", "r"}}},
        {"suggest_cleanup", {{"reason", "r"}}},
        {"suggest_cleanup", {{"items", json::array({"npm-cache"})}}},
        {"suggest_cleanup", {{"items", json::array({"npm-cache"})}, {"reason", 5}}},
    };
    // Counting from 1 gives the call in lines[k] the id k, because the initialize request with id
    // 0 is lines[0].
    int id = 1;
    for (const auto& [tool, arguments] : bad) lines.push_back(toolCall(id++, tool, arguments).dump());
    // Here the arguments as a whole are of the wrong kind, an array where an object is needed,
    // although "status" could be called with no arguments at all.
    lines.push_back(R"({"jsonrpc":"2.0","id":99,"method":"tools/call","params":{"name":"status","arguments":[1]}})");
    const auto answers = mcpSession(user, lines);
    // The two answers on top of the table are those to initialize and to the array call just
    // added.
    ASSERT_EQ(answers.size(), bad.size() + 2);
    for (std::size_t k = 1; k < answers.size(); ++k) EXPECT_EQ(errorCode(answers[k]), -32602) << lines[k];
    // Arguments must be checked before anything is written: after all these calls the store holds
    // no ticket and no pending clean-up.
    EXPECT_TRUE(JobQueue::load(user.store()).empty());
    EXPECT_TRUE(VornaStore::pendingCleanups(user.store()).empty());
}

TEST(McpServer, ALineOverTheLimitIsAParseErrorAndTheServerGoesOn) {
    const CommandLineHome user;
    // The padding alone is 17 × 1,048,576 = 17,825,792 bytes. Apart from its length the line is a
    // valid ping with id 1, so the parse error can only come from the size.
    const std::string huge = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"pad\":\"" + std::string(17 << 20, 'x') +
                             "\"}";
    const auto answers =
        mcpSession(user, {huge, R"({"jsonrpc":"2.0","id":2,"method":"ping"})", mcpInitialized.dump()});
    // One answer for the long line and one for the ping. If the rest of the long line were read as
    // further messages, there would be more answers, or the ping would be lost in it.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(errorCode(answers[0]), -32700);
    EXPECT_EQ(answers[1]["id"], 2);
    EXPECT_EQ(answers[1]["result"], json::object());
}

TEST(McpServer, KillingAPlainChildIsRefusedAndItLives) {
    const CommandLineHome user;
    test::ShellChild child("exec sleep 60");
    const auto answers = mcpSession(user, {mcpInitialize.dump(), toolCall(1, "kill_ai_process", {{"pid", child.pid}}).dump()});
    ASSERT_EQ(answers.size(), 2u);
    const auto [text, refused] = toolText(answers[1]);
    EXPECT_TRUE(refused);
    // The text of the tool is itself a JSON document, so it is parsed a second time to reach "ok"
    // and "message".
    const auto result = Json::parse(text);
    ASSERT_TRUE(result) << text;
    EXPECT_EQ((*result)["ok"], false);
    EXPECT_TRUE((*result)["message"].get<std::string>().starts_with("Refused to stop ")) << text;
    // Signal 0 delivers nothing; the call only reports whether the process can be signalled.
    EXPECT_EQ(::kill(child.pid, 0), 0) << "the child lives";
}

// The server is always an agent's channel: a caller whose agent is not recognised acts as an agent that owns no
// task, and may not stop another live agent's task as the owner could.
TEST(McpServer, AnUnrecognisedCallerCannotStopAnotherAgentsTask) {
    const CommandLineHome user;
    // Both folders have to exist first: neither the output stream nor copy_file creates a parent
    // folder.
    fs::create_directories(user.store());
    fs::create_directories(user.home / "bin");
    const fs::path agentProgram = user.home / "bin" / "fakeagent95";
    // Linux names a process after the file it executes, so a copy of sleep under this name runs as
    // "fakeagent95". The name has 11 characters and fits into the 15 that /proc keeps.
    fs::copy_file("/bin/sleep", agentProgram);
    std::ofstream(user.store() / "config.json")
        << R"({"agentCommands":["fakeagent95"],"agentArgumentMarkers":[],"aiApps":[],"neverSuggest":[]})";
    const fs::path taskFile = user.home / "task";
    // The shell starts the task in the background, writes down its pid and then turns into the
    // agent program by `exec`. The pid stays the same across `exec`, so the task's parent is now
    // the process that counts as an agent.
    test::ShellChild agent("sleep 60 & echo $! > '" + taskFile.string() + "'; exec '" + agentProgram.string() + "' 120");
    int task = 0;
    // Two things must have happened before the server may look: the task's pid is in the file, and
    // the shell has become the agent. Until the `exec`, the name in brackets in /proc/<pid>/stat
    // is still the shell's, and the task would not belong to an agent.
    ASSERT_TRUE(test::waitUntil([&] {
        std::ifstream in(taskFile);
        std::ifstream stat("/proc/" + std::to_string(agent.pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        return (in >> task) && line.find("(fakeagent95)") != std::string::npos;
    }));

    const auto answers = mcpSession(user, {mcpInitialize.dump(), toolCall(1, "kill_ai_process", {{"pid", task}}).dump()});
    ASSERT_EQ(answers.size(), 2u);
    const auto [text, refused] = toolText(answers[1]);
    EXPECT_TRUE(refused) << text;
    // The wording is checked as well, since a refusal for some other reason, such as the task not
    // being an AI process, would also set isError.
    EXPECT_NE(text.find("another live AI session"), std::string::npos) << text;
    EXPECT_EQ(::kill(task, 0), 0) << "the other agent's task lives";
    // A refused stop must not be recorded as an action, so the file is not even created.
    EXPECT_FALSE(fs::exists(user.store() / "actions.jsonl"));
}

TEST(McpServer, WaitForCapacityGoesThenRenewsAndLeavesNoWaitingTicket) {
    const CommandLineHome user;
    test::keepTwoSlotStatus(user);
    // One call after the other, as an agent makes them: calls sent together run at the same time.
    test::McpPipeClient client(user);
    ASSERT_TRUE(client.handshake());
    // Each turn reads its answer before it returns, so the second call finds the ticket that the
    // first one left in the store.
    const auto turn = [&client](int id) {
        client.send(toolCall(id, "wait_for_capacity", {{"label", "build"}}));
        const auto answer = client.next(30);
        return answer ? Json::parse(toolText(*answer).first).value_or(nullptr) : json();
    };
    const auto first = turn(1);
    const auto second = turn(2);
    EXPECT_EQ(first["state"], "go") << first;
    EXPECT_EQ(second["state"], "go") << second;
    // The same label from the same server must find its earlier ticket. A new one each time would
    // use up both slots after two calls, and the queue checked next would hold two tickets.
    EXPECT_EQ(second["id"], first["id"]) << "the same turn, renewed";
    const auto tickets = JobQueue::load(user.store());
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0].state, QueueTicket::State::running) << "a running turn stays with its lease";
}

TEST(McpServer, WaitForCapacityBehindTwoJobsWaitsAndGivesItsPlaceBackAtTheEnd) {
    const CommandLineHome user;
    // Declared before the client and so destroyed after it: the two holders are still alive while
    // the server is being stopped.
    const BusyQueue busy(user);
    test::McpPipeClient client(user);
    ASSERT_TRUE(client.handshake());
    // With a limit of 2 s the call ends by itself and answers "wait", well inside the 30 s the
    // client allows for reading.
    client.send(toolCall(1, "wait_for_capacity", {{"label", "build"}, {"max_wait_seconds", 2}}));
    const auto answered = client.next(30);
    ASSERT_TRUE(answered);
    const auto answer = Json::parse(toolText(*answered).first).value_or(nullptr);
    EXPECT_EQ(answer["state"], "wait") << answer;
    // The position counts from 1 among the waiting tickets only; the two running jobs are reported
    // apart from it.
    EXPECT_EQ(answer["position"], 1);
    EXPECT_EQ(answer["running"], 2);
    EXPECT_FALSE(answer.value("reason", "").empty());
    // This has to be checked before the input is closed. An answer of "wait" leaves the ticket in
    // line, and it is the end of the input that removes it.
    EXPECT_EQ(waitingTickets(user), 1u) << "the place is kept for the next call";
    expectEndOnClose(client);
    const auto tickets = JobQueue::load(user.store());
    // The two tickets left are those of BusyQueue: the server finishes its own waiting ticket and
    // must not touch running jobs of other holders.
    EXPECT_EQ(tickets.size(), 2u) << "the waiting ticket was finished when the input ended";
    for (const auto& ticket : tickets) EXPECT_EQ(ticket.state, QueueTicket::State::running);
}

// Over real pipes, as a client that keeps talking while a call waits: pings are answered at once, progress
// comes every 10 s, a cancel ends the wait at once with no answer, and the end of input ends the server.
TEST(McpServer, AWaitingCallLeavesTheServerListeningAndEndsWhenCancelled) {
    const CommandLineHome user;
    const BusyQueue busy(user);
    test::McpPipeClient client(user);
    ASSERT_TRUE(client.handshake());
    json wait = toolCall(1, "wait_for_capacity", {{"label", "build"}, {"max_wait_seconds", 20}});
    // The token asks for progress messages and comes back in each, which lets the client match
    // them to this call.
    wait["params"]["_meta"] = {{"progressToken", "p1"}};
    const auto called = std::chrono::steady_clock::now();
    client.send(wait);
    // The ping below proves something only once the call is really waiting, so the test first
    // looks for its ticket in the store.
    ASSERT_TRUE(test::waitUntil([&] { return waitingTickets(user) == 1; })) << "the call joined the line";

    const auto pinged = std::chrono::steady_clock::now();
    client.send(ping(2));
    const auto pong = client.next(5);
    EXPECT_LT(secondsSince(pinged), 0.1) << "answered while the call waits";
    ASSERT_TRUE(pong);
    EXPECT_EQ(*pong, (json{{"jsonrpc", "2.0"}, {"id", 2}, {"result", json::object()}}));

    // A flood of pings, responses of the client's own, cancels of calls that never were and a second call
    // under the waiting call's id: each ping is answered once, the second call is refused, nothing else is
    // answered.
    std::string flood;
    // Ids 100 to 399 make 300 pings, and none of them meets an id used elsewhere in this test.
    for (int id = 100; id < 400; ++id) flood += ping(id).dump() + "\n";
    flood += R"({"jsonrpc":"2.0","id":99,"result":{}})" "\n" R"({"jsonrpc":"2.0","id":98,"error":{"code":1,"message":"m"}})" "\n";
    // No call has the id 77, and the text "1" is not the number 1, so neither cancel may end the
    // waiting call. The last line repeats that call under an id still in use.
    flood += cancelOf(77).dump() + "\n" + cancelOf("1").dump() + "\n" + wait.dump() + "\n";
    // All lines go out in one write, so the server has to split many messages out of what it reads
    // at once.
    client.write(flood);
    std::multiset<int> answered;
    // 301 messages are due: 300 pongs and one refusal. The order between them is left open, since
    // the refusal is recognised by its id.
    for (int k = 0; k < 301; ++k) {
        const auto message = client.next(10);
        ASSERT_TRUE(message) << k;
        // Under id 1 only the refusal may come. A result here would mean that the waiting call
        // itself had ended, and its error code would read as 0.
        if ((*message)["id"] == 1) {
            EXPECT_EQ(errorCode(*message), -32600) << *message;
            continue;
        }
        ASSERT_TRUE(message->contains("result")) << *message;
        answered.insert((*message)["id"].get<int>());
    }
    // The multiset keeps duplicates and the set drops them, so 300 in both means 300 different
    // ids, each answered once.
    EXPECT_EQ(answered.size(), 300u);
    EXPECT_EQ(std::set<int>(answered.begin(), answered.end()).size(), 300u) << "no ping answered twice";
    EXPECT_EQ(waitingTickets(user), 1u);

    const auto progress = client.next(15);
    ASSERT_TRUE(progress);
    EXPECT_EQ((*progress)["method"], "notifications/progress") << *progress;
    EXPECT_EQ((*progress)["params"]["progressToken"], "p1");
    // Progress counts the seconds waited, and the total is the call's max_wait_seconds, so the
    // first message reads 10 of 20.
    EXPECT_EQ((*progress)["params"]["progress"], 10);
    EXPECT_EQ((*progress)["params"]["total"], 20);
    const std::string message = (*progress)["params"]["message"];
    EXPECT_TRUE(message.starts_with("Waiting: 1 of 1 in line, 2 running; 2 jobs running (ticket ")) << message;
    EXPECT_GE(secondsSince(called), 9.9);
    EXPECT_LT(secondsSince(called), 15) << "at the step after 10 s";

    const auto cancelled = std::chrono::steady_clock::now();
    client.send(cancelOf(1));
    // The 3 s only bound the polling; the real limit is the next line's, one poll interval of the
    // queue.
    EXPECT_TRUE(test::waitUntil([&] { return waitingTickets(user) == 0; }, std::chrono::seconds(3)));
    EXPECT_LT(secondsSince(cancelled), QueueTurn::pollInterval) << "ended within one step";
    // The two jobs of BusyQueue are still running and have no record yet, so the single entry is
    // the cancelled ticket.
    const auto history = JobQueue::history(Date::now(), user.store());
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].label, "build");
    EXPECT_EQ(history[0].result, QueueRecord::Result::gaveUp) << "the ticket left as a holder that gives up";
    // This cancel names a call that is already gone. The ping sent after it works as a marker: if
    // its answer is the next message, neither the cancel nor the ended call wrote anything before
    // it.
    client.send(cancelOf(1));
    client.send(ping(3));
    EXPECT_EQ(client.next(5).value_or(nullptr)["id"], 3) << "nothing was answered for the cancelled call";

    expectEndOnClose(client);
    EXPECT_FALSE(client.next(1)) << "nothing more was written";
}

TEST(McpServer, InputClosedInTheMiddleOfALineEndsEveryWaitUnanswered) {
    const CommandLineHome user;
    const BusyQueue busy(user);
    test::McpPipeClient client(user);
    ASSERT_TRUE(client.handshake());
    // 600 s is far longer than the test runs, so neither wait can end by its own limit. The
    // different labels give the two calls a ticket each.
    client.send(toolCall(1, "wait_for_capacity", {{"label", "build"}, {"max_wait_seconds", 600}}));
    client.send(toolCall(2, "wait_for_capacity", {{"label", "test"}, {"max_wait_seconds", 600}}));
    ASSERT_TRUE(test::waitUntil([&] { return waitingTickets(user) == 2; }));
    // The text stops inside a string and has no line break, so the server learns that the line is
    // over only from the end of the input.
    client.write(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"wait_for)");
    expectEndOnClose(client);
    // The server has exited by now, but what it wrote stays in the pipe until it is read.
    const auto cut = client.next(1);
    ASSERT_TRUE(cut);
    EXPECT_EQ(errorCode(*cut), -32700) << "the cut line is a parse error";
    EXPECT_FALSE(client.next(1)) << "the waits were answered with nothing";
    EXPECT_EQ(waitingTickets(user), 0u);
    EXPECT_EQ(JobQueue::load(user.store()).size(), 2u) << "the running jobs stay";
}

TEST(McpServer, SuggestQuitAppsKeepsOnePendingSuggestionOfACandidate) {
    const CommandLineHome user;
    VornaSnapshot snapshot;
    // Ahead of the clock by all the skew a reader allows, so that it stays fresh through the session.
    snapshot.metrics.timestamp = Date::now() + VornaStore::statusSkew - 0.5;
    // Editor is the only candidate, so it alone can be suggested and Browser is refused below. The
    // suffix on 3ull matters: 3 << 30 is 3,221,225,472, more than a 32-bit int holds.
    snapshot.assessment.quitCandidates = {AppGroup{.name = "Editor", .bundlePath = "/usr/share/applications/editor.desktop",
                                                   .bundleID = "editor", .mainPid = 4242, .processCount = 3,
                                                   .cpuPercent = 80, .memoryBytes = 3ull << 30,
                                                   .category = ProcessCategory::userApp}};
    ASSERT_TRUE(VornaStore::saveStatus(snapshot, user.store()));
    // Call 1 is in order. The others have arguments of the right kind but fail on their content:
    // an app that is no candidate, an empty list and a blank reason.
    auto answers = mcpSession(
        user, {mcpInitialize.dump(),
               toolCall(1, "suggest_quit_apps", {{"apps", {"Editor"}}, {"reason", "memory is short"}}).dump(),
               toolCall(2, "suggest_quit_apps", {{"apps", {"Browser"}}, {"reason", "memory is short"}}).dump(),
               toolCall(3, "suggest_quit_apps", {{"apps", json::array()}, {"reason", "r"}}).dump(),
               toolCall(4, "suggest_quit_apps", {{"apps", {"Editor"}}, {"reason", " "}}).dump()});
    // The calls ran at the same time, so their answers came in any order.
    std::sort(answers.begin(), answers.end(), [](const json& a, const json& b) { return a["id"] < b["id"]; });
    ASSERT_EQ(answers.size(), 5u);
    const auto [text, refused] = toolText(answers[1]);
    EXPECT_FALSE(refused) << text;
    const auto pending = VornaStore::pendingSuggestions(user.store());
    ASSERT_EQ(pending.size(), 1u);
    // The tool answers with the very suggestion it saved, so the text read back must equal the
    // stored one in every compared field.
    EXPECT_EQ(QuitSuggestion::fromJson(Json::parse(text).value_or(nullptr)), pending[0]);
    ASSERT_EQ(pending[0].items.size(), 1u);
    EXPECT_EQ(pending[0].items[0], QuitSuggestion::Item::from(snapshot.assessment.quitCandidates[0]));
    EXPECT_EQ(pending[0].reason, "memory is short");
    EXPECT_TRUE(pending[0].source.starts_with("agent")) << pending[0].source;
    // These refusals must be tool results with isError set. A protocol error would have no result,
    // and toolText would throw.
    for (std::size_t k = 2; k < answers.size(); ++k) EXPECT_TRUE(toolText(answers[k]).second) << answers[k];
}

TEST(McpServer, SuggestUninstallKeepsOnePendingSuggestionOfAnInstalledApp) {
    const CommandLineHome user;
    const fs::path apps = user.home / "apps";
    // The plist gives an identifier and no name, so the "Editor" expected below is not read from a
    // name key.
    ASSERT_TRUE(Files::atomicWrite(apps / "Editor.app/Contents/Info.plist",
                                   "<plist><dict><key>CFBundleIdentifier</key><string>com.example.Editor</string>"
                                   "</dict></plist>"));
    // Has to be set before the session starts: it names the test's folder as the place where apps
    // are looked for.
    Defaults suite(std::string(QueueGuardSettings::suite), user.suite());
    ASSERT_TRUE(suite.setStringList("appRoots", {apps.string()}));
    // The identifier is asked for in lower case while the plist writes "Editor" with a capital, so
    // a match has to ignore case. The second call names an app that is not there.
    auto answers = mcpSession(
        user, {mcpInitialize.dump(),
               toolCall(1, "suggest_uninstall", {{"app", "com.example.editor"}, {"reason", "unused for a year"}}).dump(),
               toolCall(2, "suggest_uninstall", {{"app", "Browser"}, {"reason", "r"}}).dump()});
    std::sort(answers.begin(), answers.end(), [](const json& a, const json& b) { return a["id"] < b["id"]; });
    ASSERT_EQ(answers.size(), 3u);
    const auto [text, refused] = toolText(answers[1]);
    EXPECT_FALSE(refused) << text;
    const auto pending = VornaStore::pendingUninstalls(user.store());
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(UninstallSuggestion::fromJson(Json::parse(text).value_or(nullptr)), pending[0]);
    EXPECT_EQ(pending[0].appPath, (apps / "Editor.app").string());
    EXPECT_EQ(pending[0].appName, "Editor");
    EXPECT_EQ(pending[0].reason, "unused for a year");
    const auto [unknown, unknownRefused] = toolText(answers[2]);
    EXPECT_TRUE(unknownRefused);
    // The wording covers both no match and several matches; here the folder holds one app and
    // "Browser" is not it.
    EXPECT_NE(unknown.find("\"Browser\" names no single installed app"), std::string::npos) << unknown;
}

TEST(McpServer, SuggestMoveKeepsOnePendingSuggestionOfKnownFolders) {
    const CommandLineHome user;
    // Calls 1 and 5 must succeed. Calls 2 to 4 carry an unknown id, an empty list and a blank
    // reason, and none of them may leave a second pending suggestion.
    auto answers = mcpSession(
        user, {mcpInitialize.dump(),
               toolCall(1, "suggest_move", {{"items", json::array({"npm-cache"})}, {"reason", "the disk is almost full"}}).dump(),
               toolCall(2, "suggest_move", {{"items", json::array({"nope"})}, {"reason", "r"}}).dump(),
               toolCall(3, "suggest_move", {{"items", json::array()}, {"reason", "r"}}).dump(),
               toolCall(4, "suggest_move", {{"items", json::array({"npm-cache"})}, {"reason", " "}}).dump(),
               toolCall(5, "move_preview", json::object()).dump()});
    std::sort(answers.begin(), answers.end(), [](const json& a, const json& b) { return a["id"] < b["id"]; });
    ASSERT_EQ(answers.size(), 6u);
    const auto [text, refused] = toolText(answers[1]);
    EXPECT_FALSE(refused) << text;
    const auto pending = Relocation::pendingSuggestions(user.store());
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(Relocation::Suggestion::fromJson(Json::parse(text).value_or(nullptr)), pending[0]);
    EXPECT_EQ(pending[0].itemIDs, std::vector<std::string>{"npm-cache"});
    EXPECT_EQ(pending[0].status, "pending");
    for (std::size_t k = 2; k <= 4; ++k) EXPECT_TRUE(toolText(answers[k]).second) << answers[k];
    EXPECT_NE(toolText(answers[2]).first.find("\"nope\""), std::string::npos) << answers[2];
    const auto [preview, previewRefused] = toolText(answers[5]);
    EXPECT_FALSE(previewRefused);
    const auto printed = Json::parse(preview).value_or(nullptr);
    // Only the presence of the keys is checked, since the disks listed depend on the machine that
    // runs the test.
    for (const char* key : {"items", "disks", "moved", "note"}) EXPECT_TRUE(printed.contains(key)) << preview;
}

// Over a home whose npm cache holds 21 MiB, measured by the real du: the preview offers it, an agent's suggestion
// of it is kept pending for the owner and removes nothing, and suggestions the owner could not answer are refused.
TEST(McpServer, CleanupPreviewOffersTheCacheAndSuggestCleanupKeepsOnePendingSuggestion) {
    const CommandLineHome user;
    const fs::path cache = user.home / ".npm/_cacache";
    fs::create_directories(cache);
    const int fd = ::open((cache / "content").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Blocks are really reserved for 21 × 1,048,576 = 22,020,096 bytes. A file merely stretched to
    // that length would take up almost no space, and du would measure nearly nothing. The function
    // returns an error number and not -1, hence the comparison with 0.
    ASSERT_EQ(::posix_fallocate(fd, 0, 21 << 20), 0);
    ::close(fd);
    fs::create_directories(user.home / "tmp");
    // Temporary, data and cache folders are led into the test's home as well, so the preview does
    // not measure those of the account that runs the tests.
    const std::map<std::string, std::string> environment = {{"TMPDIR", (user.home / "tmp").string()},
                                                            {"XDG_DATA_HOME", (user.home / "data").string()},
                                                            {"XDG_CACHE_HOME", (user.home / ".cache").string()}};
    auto answers = mcpSession(
        user,
        {mcpInitialize.dump(), toolCall(1, "cleanup_preview", json::object()).dump(),
         toolCall(2, "suggest_cleanup", {{"items", json::array({"npm-cache"})}, {"reason", "the disk is nearly full"}})
             .dump(),
         toolCall(3, "suggest_cleanup", {{"items", json::array({"nope"})}, {"reason", "r"}}).dump(),
         toolCall(4, "suggest_cleanup", {{"items", json::array()}, {"reason", "r"}}).dump(),
         toolCall(5, "suggest_cleanup", {{"items", json::array({"npm-cache"})}, {"reason", " "}}).dump()},
        test::rureredoProgram().string(), {"mcp"}, environment);
    std::sort(answers.begin(), answers.end(), [](const json& a, const json& b) { return a["id"] < b["id"]; });
    ASSERT_EQ(answers.size(), 6u);

    const auto [preview, previewRefused] = toolText(answers[1]);
    EXPECT_FALSE(previewRefused) << preview;
    const auto items = Json::parse(preview).value_or(nullptr);
    ASSERT_TRUE(items.is_array()) << preview;
    // Looked up by id because the preview may list other items too, in an order this test does not
    // depend on.
    const auto npm = std::find_if(items.begin(), items.end(), [](const json& item) { return item["id"] == "npm-cache"; });
    ASSERT_NE(npm, items.end()) << preview;
    EXPECT_EQ((*npm)["removal"], "contents");
    // The path is the cache folder itself while the removal is "contents": the folder would stay
    // and what lies in it would go.
    EXPECT_EQ((*npm)["path_list"], json::array({cache.string()}));
    EXPECT_TRUE((*npm)["size_gb"].is_number()) << "measured";

    const auto [text, refused] = toolText(answers[2]);
    EXPECT_FALSE(refused) << text;
    const auto pending = VornaStore::pendingCleanups(user.store());
    ASSERT_EQ(pending.size(), 1u);
    // The directory entries are counted besides the loaded suggestions, so a file that the loader
    // would pass over still shows up.
    EXPECT_EQ(std::distance(fs::directory_iterator(user.store() / "cleanups/pending"), fs::directory_iterator()), 1);
    EXPECT_EQ(CleanupSuggestion::fromJson(Json::parse(text).value_or(nullptr)), pending[0]);
    EXPECT_EQ(pending[0].itemIDs, std::vector<std::string>{"npm-cache"});
    EXPECT_EQ(pending[0].reason, "the disk is nearly full");
    EXPECT_EQ(pending[0].status, "pending");
    EXPECT_EQ(fs::file_size(cache / "content"), std::uintmax_t{21} << 20) << "a suggestion removes nothing";

    for (std::size_t k = 3; k <= 5; ++k) EXPECT_TRUE(toolText(answers[k]).second) << answers[k];
    // The refusal quotes the unknown id, so an agent that sent several can tell which one to drop.
    EXPECT_NE(toolText(answers[3]).first.find("\"nope\" is not the id of a clean-up item"), std::string::npos)
        << answers[3];
}

/// The parts of a "disk_usage" answer that two scans of one unchanged folder share: not the time and length of
/// the scan, nor the volume's free space, which the machine's other work moves.
json diskUsageSteady(json answer) {
    for (const char* moving : {"seconds", "scanned_at", "volume", "free_change_gb", "free_change_since"}) {
        // Erasing a key that is not there does nothing, so answers lacking some of these fields
        // pass through as well. The parameter is a copy, and the caller's answer keeps them.
        answer.erase(moving);
    }
    return answer;
}

TEST(McpServer, DiskUsageAnswersTheCompactReportOfTheLibrarysScan) {
    const CommandLineHome user;
    const auto work = user.home / "work";
    ASSERT_TRUE(Files::atomicWrite(work / "inner/data", std::string(3 * 1024 * 1024, 'x')));
    ASSERT_TRUE(Files::atomicWrite(work / "deeper/still/more", std::string(2 * 1024 * 1024, 'y')));
    const auto missing = user.home / "missing";
    // The first call gives no depth and is compared with a report of depth 2 below, which pins
    // down the default. The second asks for depth 0, the lowest accepted value.
    auto answers = mcpSession(user, {mcpInitialize.dump(), toolCall(1, "disk_usage", {{"path", work.string()}}).dump(),
                                     toolCall(2, "disk_usage", {{"path", missing.string()}, {"depth", 0}}).dump()});
    std::sort(answers.begin(), answers.end(), [](const json& a, const json& b) { return a["id"] < b["id"]; });
    ASSERT_EQ(answers.size(), 3u);

    // These places must be the ones the server works out from the same HOME, or the two reports
    // would differ although the folder is the same.
    const Compact::DiskPlaces places{user.home.path().string(), {}, user.home / ".local/share/Trash"};
    const Compact::Context context{user.store(), Date::now(), {}};
    // The library scans the folder again in the test's own process and builds the report with the
    // same functions, so the expected values need not be written out here.
    const auto expected = [&](const fs::path& path, int depth) {
        DiskUsage::Progress progress;
        const auto report = DiskUsage::scan(path.string(), std::nullopt, {}, 60, progress, user.home.path().string());
        return diskUsageSteady(Compact::diskReport(report, depth, places, context));
    };
    const auto [text, refused] = toolText(answers[1]);
    EXPECT_FALSE(refused) << text;
    const auto scanned = Json::parse(text).value_or(nullptr);
    EXPECT_EQ(diskUsageSteady(scanned), expected(work, 2));
    EXPECT_EQ(scanned["complete"], true);
    EXPECT_EQ(scanned["scanned"]["path"], work.string()) << text;

    const auto [missingText, missingRefused] = toolText(answers[2]);
    // A path that does not exist is no refusal: the tool answers with a report whose "not_counted"
    // says why nothing was measured.
    EXPECT_FALSE(missingRefused) << missingText;
    const auto nothing = Json::parse(missingText).value_or(nullptr);
    EXPECT_EQ(diskUsageSteady(nothing), expected(missing, 0));
    EXPECT_EQ(nothing["scanned"]["not_counted"], "could not be read") << missingText;
}

TEST(McpServer, TheServerThatConnectRegistersAnswersTheHandshake) {
    const CommandLineHome user;
    fs::create_directories(user.home / ".local/bin");
    test::fakeTool(user.home / ".local/bin", "claude",
                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$HOME/claude-$2\"\nexit 0");
    const auto connected = runCommandLine(user, {"integration", "connect"});
    ASSERT_EQ(connected.exitStatus, 0) << connected.standardError;
    EXPECT_NE(connected.standardOutput.find("Claude Code: MCP server velmo-vorna added (user scope)\n"),
              std::string::npos)
        << connected.standardOutput;
    // A missing file reads as empty text, and the search for the dashes then stops the test with a
    // clear message.
    const auto recorded = Files::read(user.home / "claude-add").value_or("");
    const auto dashes = recorded.find("\n--\n");
    ASSERT_NE(dashes, std::string::npos) << recorded;
    // The separator "\n--\n" is 4 characters long. If it is found at 20, the program starts at 24;
    // with the next line break at 28 the length is 28 - 20 - 4 = 4.
    const std::string program = recorded.substr(dashes + 4, recorded.find('\n', dashes + 4) - dashes - 4);
    // After the program comes the single word "mcp" and nothing more, which is also what
    // mcpSession passes by default.
    EXPECT_EQ(recorded.substr(dashes + 4 + program.size()), "\nmcp\n");
    // The recorded path is started just as it was registered, so the test fails if it leads
    // nowhere or to another program.
    const auto answers = mcpSession(user, {mcpInitialize.dump()}, program);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["result"]["serverInfo"]["name"], "velmo-vorna");

    const auto status = runCommandLine(user, {"integration", "--json"});
    const auto printed = test::printedJson(status.standardOutput);
    EXPECT_EQ(printed["cliLinked"], true);
    EXPECT_EQ(printed["claudeCodeHooks"], true);
    const auto disconnected = runCommandLine(user, {"integration", "disconnect"});
    EXPECT_EQ(disconnected.exitStatus, 0);
    // symlink_status looks at the link and does not follow it, so a link left behind with a broken
    // target would still be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(user.home / ".local/bin/rureredo")));
    EXPECT_TRUE(fs::exists(test::rureredoProgram())) << "the program itself stays";
}

TEST(McpServer, ConnectFailsWhenAFolderStandsAtTheLinkPathAndKeepsIt) {
    const CommandLineHome user;
    // The inner folder makes the obstacle non-empty; it is looked for again at the end to show
    // that nothing was removed or replaced.
    fs::create_directories(user.home / ".local/bin/rureredo/mine");
    const auto connected = runCommandLine(user, {"integration", "connect"});
    // Status 1 reports a step that failed, unlike the 2 that a wrong word on the command line
    // gives.
    EXPECT_EQ(connected.exitStatus, 1);
    EXPECT_TRUE(connected.standardOutput.starts_with("CLI link failed: " + (user.home / ".local/bin/rureredo").string() +
                                                     " exists and is not a link\n"))
        << connected.standardOutput;
    EXPECT_EQ(connected.standardError, "rureredo: a step failed; its line says why\n");
    EXPECT_TRUE(fs::is_directory(user.home / ".local/bin/rureredo/mine"));
    EXPECT_TRUE(fs::exists(user.home / ".claude/settings.json")) << "the other steps still ran";
}

}  // namespace
