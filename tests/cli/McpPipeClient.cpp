// McpPipeClient: posix_spawn with two pipes, poll for the deadlines, waitpid for the exit.
#include "tests/cli/McpPipeClient.h"

#include "tests/support/BackgroundProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace vorna::test {

// Starts the server with its standard input and output on two pipes and keeps the opposite ends.
// If a pipe cannot be made, it returns with the members at their initial values.
McpPipeClient::McpPipeClient(const CommandLineHome& user) {
    int toServer[2];
    int fromServer[2];
    // O_CLOEXEC keeps the original descriptors out of the server. If it inherited the write end of
    // its own input, it would never see the end of that input. The dup2 copies below do not carry
    // the flag and stay open.
    if (::pipe2(toServer, O_CLOEXEC) != 0) return;
    if (::pipe2(fromServer, O_CLOEXEC) != 0) {
        ::close(toServer[0]);
        ::close(toServer[1]);
        return;
    }
    const std::vector<std::string> words = {rureredoProgram().string(), "mcp"};
    const auto environment = BackgroundProgram::ourEnvironmentWith(
        {"RAZEDIRE_ZUDEV_ODI=" + user.store().string(), "HOME=" + user.home.path().string(),
         "XDG_CONFIG_HOME=" + user.config().string()});
    auto argv = BackgroundProgram::pointers(words);
    auto envp = BackgroundProgram::pointers(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toServer[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromServer[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // After a failed spawn the content of pid_ cannot be relied on, so it is set to -1, which the
    // other methods read as no process.
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(toServer[0]);
    ::close(fromServer[1]);
    // The server's ends were closed just above, so a read here reports the end of output once the
    // server has gone.
    input_ = toServer[1];
    output_ = fromServer[0];
}

McpPipeClient::~McpPipeClient() {
    closeInput();
    if (output_ >= 0) ::close(output_);
    // After exitStatus() has reaped the server pid_ is -1, so a pid that may be reused is not
    // signalled.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void McpPipeClient::write(std::string_view bytes) {
    // A pipe may take only part of the bytes, so the loop drops what was written and sends the
    // rest. An interrupted call is repeated; other errors end the write silently.
    while (input_ >= 0 && !bytes.empty()) {
        const auto wrote = ::write(input_, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

// Returns one line for each call. Whatever was read beyond it stays in buffered_ for the next
// call.
std::optional<nlohmann::json> McpPipeClient::next(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // The buffer is searched before the clock, so a message already received is returned even
        // when no time is left.
        if (const auto end = buffered_.find('\n'); end != std::string::npos) {
            const std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            auto message = nlohmann::json::parse(line, nullptr, false);
            // A line that is not valid JSON comes back as a JSON string, so a test can see the
            // stray text itself.
            return message.is_discarded() ? nlohmann::json(line) : message;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (output_ < 0 || left.count() < 0) return std::nullopt;
        pollfd ready{.fd = output_, .events = POLLIN, .revents = 0};
        // The cast cut off part of a millisecond; adding one avoids spinning with a zero timeout
        // near the end. A timeout or an error goes back to the top, where the deadline decides.
        if (::poll(&ready, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
        char buffer[65536];
        const auto got = ::read(output_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // Zero bytes mean the server closed its output, so there is no point in waiting for the
        // deadline.
        if (got <= 0) return std::nullopt;
        buffered_.append(buffer, static_cast<std::size_t>(got));
    }
}

bool McpPipeClient::handshake() {
    send({{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
          {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", nlohmann::json::object()},
                      {"clientInfo", {{"name", "test"}, {"version", "1"}}}}}});
    const auto answer = next(30);
    // The fallback -1 makes an answer without an id fail, and an error answer fails because it has
    // no "result".
    return answer && answer->value("id", -1) == 0 && answer->contains("result");
}

void McpPipeClient::closeInput() {
    if (input_ >= 0) ::close(input_);
    // Forgetting the descriptor makes a second call harmless and turns later writes into no-ops.
    input_ = -1;
}

// Gives the status once: after the server is reaped pid_ is -1, and further calls return nothing
// at once.
std::optional<int> McpPipeClient::exitStatus(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (pid_ > 0) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // A death by signal is reported the way shells do, so SIGKILL (9) gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // The clock is checked after waitpid, so a server that has already ended is noticed even
        // with a limit of 0 seconds.
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

}  // namespace vorna::test
