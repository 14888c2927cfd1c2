// McpServer: requests read and checked, methods dispatched, tool calls on workers, errors in JSON-RPC's codes.
#include "Vorna_CLI/mcp/McpServer.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/compact/Compact.h"

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <system_error>

namespace vorna::cli::Mcp {

namespace {

using nlohmann::json;

// Turns input bytes into lines, lines into JSON-RPC requests, and each request into at most one
// response. serve passes chunks to feed, which cuts lines for receive; receive checks the envelope
// and calls handle, which returns a result at once or has start run the tool on its own thread.
// The workers_ map has no lock, so input must be fed from one thread; workers touch only their
// Call and send, which locks the output. endInput stops the pauses and joins the workers.
constexpr int parseError = -32700;
constexpr int invalidRequest = -32600;
constexpr int methodNotFound = -32601;
constexpr int invalidParams = -32602;
constexpr int internalError = -32603;

/// Thrown inside a method for an error response.
struct RpcError {
    int code;
    std::string message;
};

std::string line(const json& message) {
    auto text = Json::write(message, {.escapeSlashes = false});
    // If the message cannot be written as JSON, a fixed error line goes out in its place, so the
    // client still gets valid JSON; its id is null.
    return text ? std::move(*text) : std::string(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"Internal error"}})");
}

json errorResponse(const json& id, int code, const std::string& message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

json resultResponse(const json& id, json result) { return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}; }

// Fractions, booleans and null are refused, so 3.5 is not an id.
bool validId(const json& id) { return id.is_string() || id.is_number_integer() || id.is_number_unsigned(); }

/// The request's "_meta" progress token; null when it asked for none or named it with a value no id may have.
json progressToken(const json& params) {
    const auto meta = params.find("_meta");
    if (meta == params.end() || !meta->is_object()) return nullptr;
    const auto token = meta->find("progressToken");
    return token != meta->end() && validId(*token) ? *token : json();
}

}  // namespace

std::string answerText(const json& value) { return Compact::json(value); }

Server::Server(std::vector<Tool> tools, std::string version, Write write, std::size_t lineLimit)
    : tools_(std::move(tools)), version_(std::move(version)), write_(std::move(write)), lineLimit_(lineLimit) {}

// Joins the workers before the members they use are gone; destroying a thread that is still
// joinable would end the process.
Server::~Server() { endInput(); }

void Server::writeStandardOutput(std::string_view text) { (void)Files::writeAll(STDOUT_FILENO, text); }

void Server::send(const json& message) {
    // The newline is part of the same write under the lock, so lines from several workers and the
    // reading thread do not mix.
    const std::string text = line(message) + "\n";
    const std::lock_guard lock(writing_);
    write_(text);
}

// Returns the result to send now, or nothing when a worker will answer later; throws RpcError for
// an error response. receive has already checked that method is a string.
std::optional<json> Server::handle(const json& request, const json& id, bool hasId) {
    const std::string& method = request.at("method").get_ref<const std::string&>();
    const auto found = request.find("params");
    const json params = found == request.end() || found->is_null() ? json::object() : *found;
    if (!params.is_object()) throw RpcError{invalidParams, "params must be an object"};

    if (method == "initialize") {
        const auto asked = params.find("protocolVersion");
        if (asked == params.end() || !asked->is_string()) throw RpcError{invalidParams, "protocolVersion must be a string"};
        const auto& wanted = asked->get_ref<const std::string&>();
        const bool known = std::find(protocolVersions.begin(), protocolVersions.end(), wanted) != protocolVersions.end();
        // Set only after the version check, so a refused initialize leaves the tools closed.
        initialized_ = true;
        // A version the server does not know is answered with the last one in protocolVersions, so
        // the order of that list matters.
        return json{{"protocolVersion", known ? wanted : protocolVersions.back()},
                    {"capabilities", {{"tools", json::object()}}},
                    {"serverInfo", {{"name", "velmo-vorna"}, {"version", version_}}}};
    }
    if (method == "ping") return json::object();
    // The empty object goes out only if the message carried an id; for a true notification receive
    // drops it.
    if (method == "notifications/initialized") return json::object();
    if (method == "notifications/cancelled") {
        cancel(params);
        return json::object();
    }
    // Checked before initialized_, so an unknown method gets -32601 even before initialize.
    if (method != "tools/list" && method != "tools/call") throw RpcError{methodNotFound, "Method not found: " + method};
    if (!initialized_) throw RpcError{invalidRequest, "the server is not initialized: send initialize first"};
    if (method == "tools/list") {
        json list = json::array();
        for (const auto& tool : tools_) {
            list.push_back({{"name", tool.name}, {"description", tool.description}, {"inputSchema", tool.inputSchema}});
        }
        return json{{"tools", std::move(list)}};
    }
    const auto name = params.find("name");
    if (name == params.end() || !name->is_string()) throw RpcError{invalidParams, "name must be a string"};
    const auto arguments = params.find("arguments");
    json given = arguments == params.end() || arguments->is_null() ? json::object() : *arguments;
    if (!given.is_object()) throw RpcError{invalidParams, "arguments must be an object"};
    const auto tool = std::find_if(tools_.begin(), tools_.end(),
                                   [&name](const Tool& each) { return each.name == name->get_ref<const std::string&>(); });
    if (tool == tools_.end()) throw RpcError{invalidParams, "Unknown tool: " + name->get<std::string>()};
    // A call without an id could be neither answered nor cancelled: it is not run.
    if (hasId) start(*tool, std::move(given), id, progressToken(params));
    return std::nullopt;
}

void Server::start(const Tool& tool, json arguments, const json& id, json token) {
    // Comes before the duplicate check, so that the id of a finished call can be used again.
    reap();
    // The dumped form keeps types apart: the number 1 gives 1 and the string "1" gives "1" with
    // its quotes, so they are two different calls.
    const std::string key = id.dump();
    if (workers_.contains(key)) throw RpcError{invalidRequest, "Invalid Request: a call with this id is still running"};
    auto call = std::make_shared<Call>(id, std::move(token), [this](const json& message) { send(message); });
    Worker worker{.call = call};
    try {
        // The thread shares ownership of the call and owns its arguments, but holds the tool by
        // reference, so tools_ must not change while a worker runs.
        worker.thread = std::thread([&tool, arguments = std::move(arguments), call] {
            try {
                const auto answer = tool.call(arguments, *call);
                // A tool's own failure is a normal result with isError set; only bad arguments and
                // exceptions become JSON-RPC errors.
                call->answer(resultResponse(call->id(), {{"content", json::array({{{"type", "text"}, {"text", answer.text}}})},
                                                         {"isError", answer.isError}}));
            } catch (const Cancelled&) {
                // Sends nothing, but marks the call over so that reap can join this thread.
                call->end();
            } catch (const BadArguments& error) {
                call->answer(errorResponse(call->id(), invalidParams, error.what()));
            } catch (const std::exception& error) {
                // The details stay on standard error; the client sees only a general message.
                std::cerr << "velmo-vorna: " << error.what() << "\n";
                call->answer(errorResponse(call->id(), internalError, "Internal error"));
            }
        });
    } catch (const std::system_error& error) {
        std::cerr << "velmo-vorna: " << error.what() << "\n";
        // Reaches the client through receive, and nothing is left in workers_ because the entry is
        // added only after the thread has started.
        throw RpcError{internalError, "Internal error: the call could not be started"};
    }
    workers_.emplace(key, std::move(worker));
}

void Server::cancel(const json& params) {
    // A cancel for a call unknown or over is ignored: the call may have ended while the cancel was on its way.
    const auto id = params.find("requestId");
    if (id == params.end() || !validId(*id)) return;
    const auto found = workers_.find(id->dump());
    if (found != workers_.end()) found->second.call->cancel();
}

void Server::reap() {
    for (auto each = workers_.begin(); each != workers_.end();) {
        if (!each->second.call->over()) {
            ++each;
            continue;
        }
        // The call is over, so the join waits only for the thread's last steps and not for the
        // tool.
        each->second.thread.join();
        each = workers_.erase(each);
    }
}

void Server::receive(std::string_view text) {
    const auto request = Json::parse(text);
    if (!request) return send(errorResponse(nullptr, parseError, "Parse error"));
    if (request->is_array()) return send(errorResponse(nullptr, invalidRequest, "Invalid Request: batches are not taken"));
    if (!request->is_object()) return send(errorResponse(nullptr, invalidRequest, "Invalid Request"));
    const auto method = request->find("method");
    // A response (we send no requests) gets none, or a client could take our error for its own request's answer.
    if (method == request->end() && (request->contains("result") || request->contains("error"))) return;
    const auto idFound = request->find("id");
    const bool hasId = idFound != request->end();
    // An id of a wrong type is answered with null, as it cannot be echoed.
    const json id = hasId && validId(*idFound) ? *idFound : json();
    const auto version = request->find("jsonrpc");
    // The version must be the string "2.0", not the number. A malformed message is answered even
    // without an id: {"method":"ping"} gets -32600 with a null id.
    if (version == request->end() || *version != "2.0" || method == request->end() || !method->is_string() ||
        (hasId && !validId(*idFound))) {
        return send(errorResponse(id, invalidRequest, "Invalid Request: not a JSON-RPC 2.0 request"));
    }
    try {
        auto result = handle(*request, id, hasId);
        if (hasId && result) send(resultResponse(id, std::move(*result)));
    } catch (const RpcError& error) {
        // Without an id the message is a notification, which gets no response even when it fails.
        if (hasId) send(errorResponse(id, error.code, error.message));
    } catch (const std::exception& error) {
        std::cerr << "velmo-vorna: " << error.what() << "\n";
        if (hasId) send(errorResponse(id, internalError, "Internal error"));
    }
}

// A chunk may hold several lines or only part of one; pending_ and skipping_ carry the unfinished
// line over to the next call.
void Server::feed(std::string_view chunk) {
    while (!chunk.empty()) {
        const auto end = chunk.find('\n');
        const auto part = chunk.substr(0, end);
        // Keeps at most one byte more than the limit, enough to see that the line is too long.
        // With a limit of 10, 8 bytes pending and 7 arriving, 3 are taken and 11 exceeds 10.
        // pending_ is never above the limit here, so the subtraction cannot wrap.
        if (!skipping_) pending_.append(part.substr(0, lineLimit_ + 1 - pending_.size()));
        if (!skipping_ && pending_.size() > lineLimit_) {
            send(errorResponse(nullptr, parseError,
                               "Parse error: the line is longer than " + std::to_string(lineLimit_) + " bytes"));
            pending_.clear();
            // clear alone keeps the capacity; this asks for the memory of the long line to be
            // given back.
            pending_.shrink_to_fit();
            // The rest of the line is dropped up to its newline, so a long line gets one error
            // however many chunks it spans.
            skipping_ = true;
        }
        if (end == std::string_view::npos) return;
        if (!skipping_ && pending_.find_first_not_of(" \t\r") != std::string::npos) receive(pending_);
        pending_.clear();
        skipping_ = false;
        chunk.remove_prefix(end + 1);
    }
}

void Server::endInput() {
    if (ended_) return;
    ended_ = true;
    // A last line without a newline still counts as a request.
    if (!skipping_ && pending_.find_first_not_of(" \t\r") != std::string::npos) receive(pending_);
    pending_.clear();
    // Every call is interrupted before the first join, so all pauses end together. Interrupting
    // and not cancelling lets a tool that finishes without pausing still send its answer; the
    // joins wait for it.
    for (auto& [key, worker] : workers_) worker.call->interrupt();
    for (auto& [key, worker] : workers_) worker.thread.join();
    workers_.clear();
}

void Server::serve(int input) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(input, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // A read error ends the input just as its end does; only a read interrupted by a signal is
        // tried again.
        if (got <= 0) break;
        feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
    endInput();
}

}  // namespace vorna::cli::Mcp
