// FanHelperProtocol: line reading and writing on a socket against a deadline.
#include "VornaCore/helper/FanHelperProtocol.h"

#include "VornaCore/base/Json.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace vorna::FanHelperProtocol {

namespace {

/// Milliseconds left until `deadline` for poll(2), at least 0.
int remaining(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // poll takes a negative timeout as "wait forever", so a deadline already passed must become 0,
    // which only looks and returns.
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

/// Waits for `events` on `fd`; false when the deadline passed or poll failed.
bool await(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    pollfd entry{fd, events, 0};
    for (;;) {
        // The time left is worked out anew on each round, so repeated signals cannot stretch the
        // wait.
        const int ready = ::poll(&entry, 1, remaining(deadline));
        // Also true when poll reports only a hang-up or an error; the recv or send that follows
        // then finds out which.
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

Result<std::string> LineReader::next(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // The buffer is searched before waiting, so a line that came along with an earlier one is
        // returned at once, even after the deadline.
        if (const auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        // This also keeps the size passed to recv above 0; a read of 0 bytes would return 0 and
        // look like a closed connection.
        if (buffer_.size() >= maxLine) return Error{"the line is longer than 64 KiB"};
        if (!await(fd_, POLLIN, deadline)) return Error{"no answer in time"};
        char chunk[4096];
        const ssize_t got = ::recv(fd_, chunk, std::min(sizeof chunk, maxLine - buffer_.size()), MSG_DONTWAIT);
        if (got == 0) return Error{"the connection was closed"};
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return Error{std::string("cannot read: ") + std::strerror(errno)};
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

Status writeLine(int fd, const nlohmann::json& message, std::chrono::steady_clock::time_point deadline) {
    const auto text = Json::write(message, {.escapeSlashes = false});
    if (!text) return text.error();
    const std::string line = *text + "\n";
    // The newline counts towards the limit.
    if (line.size() > maxLine) return Error{"the message is longer than 64 KiB"};
    std::size_t sent = 0;
    while (sent < line.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE,
        // which would by default end the process. A send may take only part of the line, hence the
        // offset.
        const ssize_t put = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put > 0) {
            sent += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!await(fd, POLLOUT, deadline)) return Error{"no room to write in time"};
            continue;
        }
        return Error{std::string("cannot write: ") + std::strerror(errno)};
    }
    return {};
}

}  // namespace vorna::FanHelperProtocol
