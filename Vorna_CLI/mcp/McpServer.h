// McpServer: the Model Context Protocol over standard input and output (newline-delimited JSON-RPC 2.0), serving
// a table of tools.
#pragma once

#include "Vorna_CLI/mcp/McpCall.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vorna::cli::Mcp {

/// Arguments a tool cannot take: answered as invalid parameters (−32602) with the message.
struct BadArguments : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// What a tool answers: its operation's answer, and whether that answer refuses.
struct ToolAnswer {
    std::string text;
    bool isError = false;
};

struct Tool {
    std::string name;
    std::string description;        ///< for the agent, in English
    nlohmann::json inputSchema;     ///< a JSON Schema object of the arguments
    /// Runs on a worker of its own; may throw `BadArguments`, and `Cancelled` (from `Call::pause`).
    std::function<ToolAnswer(const nlohmann::json& arguments, Call& call)> call;
};

/// The protocol versions answered as asked; any other gets the newest, the last.
inline const std::vector<std::string> protocolVersions = {"2024-11-05", "2025-03-26", "2025-06-18"};

/// The longest line the server reads.
inline constexpr std::size_t maxLine = std::size_t{16} << 20;

/// Reads requests while tools run: each tools/call runs on a worker of its own and is answered when it ends,
/// in any order; everything else is answered at once by the reader. Answers and notifications are written
/// whole, one at a time. "notifications/cancelled" cancels a call (no answer is sent for it); the end of the
/// input ends every wait unanswered, while a call that needs no pause still answers. `feed` and `endInput`
/// belong to one reading thread.
class Server {
public:
    /// Writes one message and its line break.
    using Write = std::function<void(std::string_view line)>;

    /// `lineLimit`: the longest line read (a longer one is skipped and answered with a parse error).
    Server(std::vector<Tool> tools, std::string version, Write write = writeStandardOutput,
           std::size_t lineLimit = maxLine);
    /// Ends the input first when that has not happened, so no worker outlives the server.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    /// Bytes of input as they come; each line is handled as soon as its line break arrives.
    void feed(std::string_view bytes);
    /// The input ended: a last line without a line break is handled, every call still running is interrupted,
    /// and this returns once their workers are done (a tool ends at its next pause, unanswered).
    void endInput();
    /// Feeds `input` until it ends, then ends the input.
    void serve(int input = STDIN_FILENO);

    static void writeStandardOutput(std::string_view line);

private:
    struct Worker {
        std::shared_ptr<Call> call;
        std::thread thread;
    };

    void receive(std::string_view line);
    std::optional<nlohmann::json> handle(const nlohmann::json& request, const nlohmann::json& id, bool hasId);
    void start(const Tool& tool, nlohmann::json arguments, const nlohmann::json& id, nlohmann::json progressToken);
    void cancel(const nlohmann::json& params);
    void reap();
    void send(const nlohmann::json& message);

    std::vector<Tool> tools_;
    std::string version_;
    Write write_;
    std::size_t lineLimit_;
    std::mutex writing_;
    bool initialized_ = false;
    bool ended_ = false;
    std::string pending_;
    bool skipping_ = false;  // inside a line longer than `lineLimit_`, answered already
    std::map<std::string, Worker> workers_;  // by the request id's JSON text
};

/// The text of a tool's answer: the operation's JSON as agents read it.
std::string answerText(const nlohmann::json& value);

}  // namespace vorna::cli::Mcp
