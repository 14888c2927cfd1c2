// FakeUpsd: a loopback server that answers NUT's protocol as a test scripts it, well or badly.
#pragma once

#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/power/NutProtocol.h"
#include "VornaCore/power/NutServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vorna::test {

/// What a fake upsd sends back to one request: any bytes (a partial line too, or none), then maybe a close.
struct FakeReply {
    // Sent exactly as given, with no newline added. When empty, nothing is sent, and without a
    // close the client is left waiting.
    std::string bytes;
    bool close = false;
};

/// Serves one connection at a time on 127.0.0.1; `respond` gets each request line.
class FakeUpsd {
public:
    using Respond = std::function<FakeReply(const std::string& request)>;

    // The port stays 0 in the zeroed address, so the kernel picks a free one and getsockname reads
    // it back. Listening begins before the constructor returns, so a client may connect at once.
    // The thread starts last because it uses the listener.
    explicit FakeUpsd(Respond respond) : respond_(std::move(respond)) {
        listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_.get(), 16);
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The thread holds this object's address, so the object must stay where it was built.
    FakeUpsd(const FakeUpsd&) = delete;
    FakeUpsd& operator=(const FakeUpsd&) = delete;
    // The write makes stop_ readable. Nothing reads it back, so it stays readable and ends both
    // the inner and the outer wait in serve(). The join comes before any member is destroyed, and
    // it waits for a running respond_ to return.
    ~FakeUpsd() {
        const std::uint64_t one = 1;
        (void)::write(stop_.get(), &one, sizeof one);
        thread_.join();
    }

    NutServer server() const { return {"127.0.0.1", port_}; }
    /// Every request line received so far.
    std::vector<std::string> requests() const {
        // The server thread appends under the same lock; the caller gets a copy that later
        // requests do not change.
        const std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    /// Waits for `fd` or the stop; false on the stop.
    bool ready(int fd) const {
        pollfd watched[2] = {{fd, POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        // The wait has no timeout; a poll that fails, for instance when a signal interrupts it, is
        // simply repeated.
        while (::poll(watched, 2, -1) < 0) {
        }
        // The stop wins when both are readable. A hang-up or error on `fd` also returns true, and
        // the following call on it then reports the trouble.
        return (watched[1].revents & POLLIN) == 0;
    }

    void serve() {
        // A second client waits in the listen queue until the first connection ends.
        while (ready(listener_.get())) {
            UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection) continue;
            // The buffer belongs to one connection, so half a line left by a closed client does
            // not run into the next client's request.
            std::string buffer;
            bool open = true;
            while (open && ready(connection.get())) {
                char chunk[4096];
                const ssize_t got = ::recv(connection.get(), chunk, sizeof chunk, 0);
                if (got <= 0) break;
                buffer.append(chunk, static_cast<std::size_t>(got));
                // A chunk may hold several requests or part of one: "LIST UPS\nLIST V" serves the
                // first and keeps "LIST V" for the next recv. After a closing reply the remaining
                // lines are neither recorded nor answered.
                for (std::size_t end; open && (end = buffer.find('\n')) != std::string::npos;) {
                    const std::string request = buffer.substr(0, end);
                    buffer.erase(0, end + 1);
                    {
                        // The request is recorded before it is answered, so a client that has its
                        // reply can count on finding it in requests(). The lock is released before
                        // respond_ runs, which may therefore call requests() itself.
                        const std::lock_guard lock(mutex_);
                        requests_.push_back(request);
                    }
                    const auto reply = respond_(request);
                    // MSG_NOSIGNAL turns a write to a client that has hung up into an error
                    // instead of a SIGPIPE that would end the test program.
                    if (!reply.bytes.empty()) {
                        (void)::send(connection.get(), reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
                    }
                    open = !reply.close;
                }
            }
        }
    }

    Respond respond_;
    UniqueFd listener_;
    UniqueFd stop_{::eventfd(0, EFD_CLOEXEC)};
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

/// One UPS as a scripted upsd serves it.
struct FakeUps {
    std::string name;
    NutProtocol::Variables variables;
};

/// upsd's answers to "LIST UPS" and "LIST VAR" for `served`, the others answered "ERR UNKNOWN-COMMAND".
inline FakeUpsd::Respond upsdServing(std::function<std::vector<FakeUps>()> served) {
    // `served` is called again for each request, on the server's thread, so a test can change the
    // answers between requests but must guard what it shares.
    return [served = std::move(served)](const std::string& request) -> FakeReply {
        // A line that cannot be split into words becomes an empty list, which matches no command
        // and gets the last answer.
        const auto words = NutProtocol::words(request).value_or(std::vector<std::string>{});
        const auto all = served();
        if (words == std::vector<std::string>{"LIST", "UPS"}) {
            std::string reply = "BEGIN LIST UPS\n";
            for (const auto& ups : all) reply += "UPS " + ups.name + " \"Description unavailable\"\n";
            return {reply + "END LIST UPS\n"};
        }
        if (words.size() == 3 && words[0] == "LIST" && words[1] == "VAR") {
            for (const auto& ups : all) {
                if (ups.name != words[2]) continue;
                // Names and values go out without escaping, so they must not contain quotes or
                // backslashes.
                std::string reply = "BEGIN LIST VAR " + ups.name + "\n";
                for (const auto& [name, value] : ups.variables) reply += "VAR " + ups.name + " " + name + " \"" + value + "\"\n";
                return {reply + "END LIST VAR " + ups.name + "\n"};
            }
            return {"ERR UNKNOWN-UPS\n"};
        }
        return {"ERR UNKNOWN-COMMAND\n"};
    };
}

// The list is held by value, so changing the caller's vector afterwards does not change what this
// server answers.
inline FakeUpsd::Respond upsdServing(std::vector<FakeUps> served) {
    return upsdServing([served = std::move(served)] { return served; });
}

}  // namespace vorna::test
