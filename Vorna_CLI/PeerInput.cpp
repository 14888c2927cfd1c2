// PeerInput: polling reads of standard input until its end, the byte limit or the deadline.
#include "Vorna_CLI/PeerInput.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vorna::cli::PeerInput {

// Collects standard input chunk by chunk, polling before each read so that the deadline is checked
// on every turn; only the end of input returns the bytes, and any other exit drops them.
std::optional<std::string> readAll(std::size_t limit, std::chrono::steady_clock::time_point deadline) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd input{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
        // The cap keeps the wait within poll's int; a later deadline simply takes more turns.
        const int ready = ::poll(&input, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (ready < 0 && errno != EINTR) return std::nullopt;
        // A timeout or a signal goes back to measure the remaining time afresh.
        if (ready <= 0) continue;
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0) return bytes;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::nullopt;
        }
        // Checked before appending, so exactly `limit` bytes still pass.
        if (bytes.size() + static_cast<std::size_t>(got) > limit) return std::nullopt;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace vorna::cli::PeerInput
