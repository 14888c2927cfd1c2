// McpPipeClient: `rureredo mcp` as its client sees it: standard input and output as pipes, lines written as a
// test chooses and messages read with a deadline.
#pragma once

#include "tests/cli/CommandLineHome.h"

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace vorna::test {

class McpPipeClient {
public:
    /// Starts the built server in the user's home, its standard error discarded.
    explicit McpPipeClient(const CommandLineHome& user);
    /// Kills the server when it still runs, and reaps it.
    ~McpPipeClient();
    McpPipeClient(const McpPipeClient&) = delete;
    McpPipeClient& operator=(const McpPipeClient&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    /// Writes the bytes as they are (a line break only where they hold one).
    void write(std::string_view bytes);
    void send(const nlohmann::json& message) { write(message.dump() + "\n"); }

    /// The next message the server writes within `seconds`; absent when none came in time or the output
    /// ended. A line that is not JSON comes back as a string.
    std::optional<nlohmann::json> next(double seconds);

    /// Sends "initialize" (id 0) and reads its answer: true when it came, a result.
    bool handshake();

    /// Closes the server's standard input.
    void closeInput();
    /// Its exit status when it exits within `seconds`.
    std::optional<int> exitStatus(double seconds);

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffered_;
};

}  // namespace vorna::test
