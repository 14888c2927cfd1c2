// McpServer: the Model Context Protocol over standard input and output (newline-delimited JSON-RPC 2.0), serving
// a table of tools.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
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
    std::function<ToolAnswer(const nlohmann::json& arguments)> call;  ///< may throw `BadArguments`
};

/// The protocol versions answered as asked; any other gets the newest, the last.
inline const std::vector<std::string> protocolVersions = {"2024-11-05", "2025-03-26", "2025-06-18"};

/// The longest line read; a longer one is skipped and answered with a parse error.
inline constexpr std::size_t maxLine = std::size_t{16} << 20;

class Server {
public:
    Server(std::vector<Tool> tools, std::string version);

    /// The answer to one line of input, without its line break; absent for a notification.
    std::optional<std::string> answer(std::string_view line);

    /// Answers standard input line by line on standard output until the input ends.
    void serve();

private:
    nlohmann::json handle(const nlohmann::json& request);

    std::vector<Tool> tools_;
    std::string version_;
    bool initialized_ = false;
};

/// The text of a tool's answer: the operation's JSON as agents read it.
std::string answerText(const nlohmann::json& value);

}  // namespace vorna::cli::Mcp
