// Fuzz target: the MCP server's input as an agent's client writes it, one JSON-RPC message per line, read in
// pieces as a pipe hands them over, with the tools called on a scratch store: fake machine state, a fake
// process stop and a clock that each pause of a wait moves on, so no call sleeps or signals a process.
#include "VornaCore/assessment/StopResult.h"
#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/process/AppGroup.h"
#include "VornaCore/process/Session.h"
#include "Vorna_CLI/mcp/McpServer.h"
#include "Vorna_CLI/mcp/McpTools.h"
#include "fuzz/support/Scratch.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace {

using namespace vorna;
using nlohmann::json;

/// The longest line read here. The server's own limit is covered by the ordinary tests: an input of many
/// megabytes makes libFuzzer mutate inputs of a megabyte, whose parsing alone takes a second under the sanitizers.
constexpr std::size_t lineLimit = std::size_t{64} << 10;

/// One slot and one heavy app, so that a first turn goes, a second waits, and a quit may be suggested.
VornaSnapshot machine() {
    VornaSnapshot snapshot;
    snapshot.metrics.timestamp = Date::fromSince1970(1768464000);
    snapshot.assessment.recommendedParallelJobs = 1;
    snapshot.assessment.admissionSlots = 1;
    snapshot.assessment.quitCandidates = {AppGroup{.name = "Editor", .bundlePath = "/usr/share/applications/e.desktop",
                                                   .bundleID = "e", .mainPid = 4242, .processCount = 2,
                                                   .cpuPercent = 50, .memoryBytes = 1u << 30}};
    return snapshot;
}

struct Tools {
    std::filesystem::path store = fuzz::scratch() / "store";
    std::atomic<double> now{1768464000};
    cli::McpTools::Engine engine;

    Tools() {
        engine.store = store;
        engine.snapshot = machine;
        engine.stop = [](std::int32_t pid, bool, bool, const std::string&) {
            return StopResult{.ok = pid % 2 == 0, .message = "stopped", .stopped = {pid}};
        };
        engine.agent = [] { return std::optional<std::int32_t>(4242); };
        engine.installedApps = [] {
            return std::vector<Uninstall::App>{{.name = "Editor", .path = "/opt/apps/Editor.app", .bundleID = "com.example.Editor"}};
        };
        engine.movePreview = [] { return nlohmann::json{{"items", nlohmann::json::array()}}; };
        engine.clock = [this] { return Date::fromSince1970(now.load()); };
        // No walk of the machine's disk: an empty report for every path.
        engine.diskScan = [](const std::optional<std::string>&, double, DiskUsage::Progress&) {
            return DiskUsage::Report{};
        };
        // No measuring of the machine's caches: one offered item.
        engine.cleanupPreview = [] {
            return std::vector<Cleanup::Item>{{.id = "npm-cache", .title = "npm cache", .paths = {"/h/.npm/_cacache"},
                                               .bytes = 1 << 30, .removal = Cleanup::Removal::contents}};
        };
        engine.pause = [this](cli::Mcp::Call& call, double seconds) {
            // Each pause moves the clock on by what it asks, at least 5 s, so a wait soon reaches its first
            // progress notification; after 3 pauses the client cancels, as one that tires of waiting would (each
            // call runs on a thread of its own), so that every input ends within the fuzzer's time limit.
            double was = now.load();
            while (!now.compare_exchange_weak(was, was + std::max(seconds, 5.0))) {
            }
            thread_local int pauses = 0;
            if (++pauses > 3) call.cancel();
            call.pause(0);
        };
    }
};

/// The ids a line's request carries, by their JSON text; a line that is no object carries none.
void countId(std::string_view line, std::map<std::string, int>& ids) {
    const auto message = Json::parse(line);
    if (!message || !message->is_object()) return;
    const auto id = message->find("id");
    if (id != message->end() && !id->is_null()) ++ids[id->dump()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Tools tools;
    std::error_code error;
    std::filesystem::remove_all(tools.store, error);
    tools.now = 1768464000;

    std::mutex written;
    std::map<std::string, int> answered;
    {
        cli::Mcp::Server server(cli::McpTools::all(tools.engine), "1.0", [&](std::string_view line) {
            // Every message is one whole line of one JSON-RPC 2.0 object.
            if (line.empty() || line.back() != '\n') std::abort();
            const auto message = Json::parse(line.substr(0, line.size() - 1));
            if (!message || !message->is_object() || message->value("jsonrpc", "") != "2.0") std::abort();
            const std::lock_guard lock(written);
            const auto id = message->find("id");
            if (id != message->end() && !id->is_null()) ++answered[id->dump()];
        }, lineLimit);
        std::string_view input(reinterpret_cast<const char*>(data), size);
        // In pieces that split lines anywhere, as reads from a pipe do.
        const std::size_t piece = 1 + size % 4093;
        for (std::string_view rest = input; !rest.empty(); rest.remove_prefix(std::min(piece, rest.size()))) {
            server.feed(rest.substr(0, piece));
        }
        server.endInput();
    }
    cli::McpTools::atEnd(tools.engine);

    // No request is answered twice: an id is answered at most as often as lines carried it.
    std::map<std::string, int> asked;
    for (std::string_view rest(reinterpret_cast<const char*>(data), size); !rest.empty();) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        if (end <= lineLimit) countId(rest.substr(0, end), asked);
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    for (const auto& [id, count] : answered) {
        if (count > asked[id]) std::abort();
    }
    return 0;
}

// What a process does once (the status answer asks which agent the program works for, reading the live process
// table, seconds on a busy machine; the tools' first calls load their settings) is done here, outside the time
// limit of the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static_cast<void>(Session::myAgent());
    const std::string_view warmUp =
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})" "\n"
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"status"}})" "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"wait_for_capacity","arguments":{"label":"a"}}})" "\n"
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"wait_for_capacity","arguments":{"label":"b"}}})" "\n";
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(warmUp.data()), warmUp.size());
    return 0;
}
