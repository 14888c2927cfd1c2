// McpServer: requests read and checked, methods dispatched, errors in JSON-RPC's codes.
#include "Vorna_CLI/mcp/McpServer.h"

#include "VornaCore/assessment/Compact.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

namespace vorna::cli::Mcp {

namespace {

using nlohmann::json;

constexpr int parseError = -32700;
constexpr int invalidRequest = -32600;
constexpr int methodNotFound = -32601;
constexpr int invalidParams = -32602;

/// Thrown inside a method for an error response.
struct RpcError {
    int code;
    std::string message;
};

std::string line(const json& message) {
    auto text = Json::write(message, {.escapeSlashes = false});
    return text ? std::move(*text) : std::string(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"Internal error"}})");
}

json errorResponse(const json& id, int code, const std::string& message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

bool validId(const json& id) { return id.is_string() || id.is_number_integer() || id.is_number_unsigned(); }

}  // namespace

std::string answerText(const json& value) { return Compact::json(value); }

Server::Server(std::vector<Tool> tools, std::string version) : tools_(std::move(tools)), version_(std::move(version)) {}

json Server::handle(const json& request) {
    const std::string& method = request.at("method").get_ref<const std::string&>();
    const auto found = request.find("params");
    const json params = found == request.end() || found->is_null() ? json::object() : *found;
    if (!params.is_object()) throw RpcError{invalidParams, "params must be an object"};

    if (method == "initialize") {
        const auto asked = params.find("protocolVersion");
        if (asked == params.end() || !asked->is_string()) throw RpcError{invalidParams, "protocolVersion must be a string"};
        const auto& wanted = asked->get_ref<const std::string&>();
        const bool known = std::find(protocolVersions.begin(), protocolVersions.end(), wanted) != protocolVersions.end();
        initialized_ = true;
        return {{"protocolVersion", known ? wanted : protocolVersions.back()},
                {"capabilities", {{"tools", json::object()}}},
                {"serverInfo", {{"name", "velmo-vorna"}, {"version", version_}}}};
    }
    if (method == "ping") return json::object();
    if (method == "notifications/initialized") return json::object();
    if (method != "tools/list" && method != "tools/call") throw RpcError{methodNotFound, "Method not found: " + method};
    if (!initialized_) throw RpcError{invalidRequest, "the server is not initialized: send initialize first"};
    if (method == "tools/list") {
        json list = json::array();
        for (const auto& tool : tools_) {
            list.push_back({{"name", tool.name}, {"description", tool.description}, {"inputSchema", tool.inputSchema}});
        }
        return {{"tools", std::move(list)}};
    }
    const auto name = params.find("name");
    if (name == params.end() || !name->is_string()) throw RpcError{invalidParams, "name must be a string"};
    const auto arguments = params.find("arguments");
    const json given = arguments == params.end() || arguments->is_null() ? json::object() : *arguments;
    if (!given.is_object()) throw RpcError{invalidParams, "arguments must be an object"};
    for (const auto& tool : tools_) {
        if (tool.name != name->get_ref<const std::string&>()) continue;
        try {
            auto answer = tool.call(given);
            return {{"content", json::array({{{"type", "text"}, {"text", std::move(answer.text)}}})},
                    {"isError", answer.isError}};
        } catch (const BadArguments& error) {
            throw RpcError{invalidParams, error.what()};
        }
    }
    throw RpcError{invalidParams, "Unknown tool: " + name->get<std::string>()};
}

std::optional<std::string> Server::answer(std::string_view text) {
    const auto request = Json::parse(text);
    if (!request) return line(errorResponse(nullptr, parseError, "Parse error"));
    if (request->is_array()) return line(errorResponse(nullptr, invalidRequest, "Invalid Request: batches are not taken"));
    if (!request->is_object()) return line(errorResponse(nullptr, invalidRequest, "Invalid Request"));
    const auto idFound = request->find("id");
    const bool hasId = idFound != request->end();
    const json id = hasId && validId(*idFound) ? *idFound : json();
    const auto version = request->find("jsonrpc");
    const auto method = request->find("method");
    if (version == request->end() || *version != "2.0" || method == request->end() || !method->is_string() ||
        (hasId && !validId(*idFound))) {
        return line(errorResponse(id, invalidRequest, "Invalid Request: not a JSON-RPC 2.0 request"));
    }
    try {
        json result = handle(*request);
        if (!hasId) return std::nullopt;
        return line({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
    } catch (const RpcError& error) {
        if (!hasId) return std::nullopt;
        return line(errorResponse(id, error.code, error.message));
    } catch (const std::exception& error) {
        std::cerr << "velmo-vorna: " << error.what() << "\n";
        if (!hasId) return std::nullopt;
        return line(errorResponse(id, -32603, "Internal error"));
    }
}

void Server::serve() {
    std::string pending;
    bool skipping = false;  // inside a line longer than `maxLine`, answered already
    char buffer[65536];
    const auto respond = [](const std::optional<std::string>& text) {
        if (!text) return;
        const std::string out = *text + "\n";
        (void)Files::writeAll(STDOUT_FILENO, out);
    };
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        std::string_view chunk(buffer, static_cast<std::size_t>(got));
        while (!chunk.empty()) {
            const auto end = chunk.find('\n');
            const auto part = chunk.substr(0, end);
            if (!skipping) pending.append(part);
            if (!skipping && pending.size() > maxLine) {
                respond(line(errorResponse(nullptr, parseError, "Parse error: the line is longer than 16 MiB")));
                pending.clear();
                skipping = true;
            }
            if (end == std::string_view::npos) break;
            if (!skipping && pending.find_first_not_of(" \t\r") != std::string::npos) respond(answer(pending));
            pending.clear();
            skipping = false;
            chunk.remove_prefix(end + 1);
        }
    }
    if (!skipping && pending.find_first_not_of(" \t\r") != std::string::npos) respond(answer(pending));
}

}  // namespace vorna::cli::Mcp
