// FakeStreamHelper: a privileged helper of the test's own that serves the connection stream on a temporary
// socket as a test scripts it.
#pragma once

#include "VornaCore/base/UniqueFd.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorna::test {

/// This process's network namespace, by its cookie, as the stream's records name it.
inline std::uint64_t streamNetns() {
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    std::uint64_t cookie = 0;
    socklen_t size = sizeof cookie;
    EXPECT_EQ(::getsockopt(fd.get(), SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &size), 0);
    return cookie;
}

/// A helper of the test's own: it takes each caller on a thread of its own, reads its request and writes what
/// `script` gives for it (callers counted from 0), then holds the connection until the caller goes, or closes it
/// after `closeAfter` seconds.
class FakeStreamHelper {
public:
    using Script = std::function<std::string(int caller)>;

    FakeStreamHelper(std::filesystem::path socket, Script script, std::optional<double> closeAfter = std::nullopt)
        : socket_(std::move(socket)), script_(std::move(script)), closeAfter_(closeAfter),
          listener_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_.get(), 4), 0);
        thread_ = std::thread([this] {
            for (int caller = 0;; ++caller) {
                const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                const std::lock_guard lock(mutex_);
                callers_.emplace_back([this, fd, caller] { serveOne(fd, caller); });
            }
        });
    }
    /// The same lines for every caller.
    FakeStreamHelper(std::filesystem::path socket, std::vector<std::string> lines)
        : FakeStreamHelper(std::move(socket), [lines](int) {
              std::string text;
              for (const auto& line : lines) text += line;
              return text;
          }) {}
    ~FakeStreamHelper() {
        ::shutdown(listener_.get(), SHUT_RDWR);
        thread_.join();
        std::vector<std::thread> callers;
        {
            const std::lock_guard lock(mutex_);
            callers.swap(callers_);
        }
        for (auto& caller : callers) caller.join();
    }
    std::vector<std::string> requests() {
        const std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serveOne(int fd, int caller) {
        char request[256] = {};
        const ssize_t got = ::recv(fd, request, sizeof request - 1, 0);
        {
            const std::lock_guard lock(mutex_);
            if (got > 0) requests_.emplace_back(request, static_cast<std::size_t>(got));
        }
        const std::string text = script_(caller);
        // Written in two parts, so that a line may arrive cut in two.
        const std::size_t half = text.size() / 2;
        (void)::send(fd, text.data(), half, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        (void)::send(fd, text.data() + half, text.size() - half, MSG_NOSIGNAL);
        if (closeAfter_) {
            std::this_thread::sleep_for(std::chrono::duration<double>(*closeAfter_));
        } else {
            char rest[64];
            while (::recv(fd, rest, sizeof rest, 0) > 0) {
            }
        }
        ::close(fd);
    }

    std::filesystem::path socket_;
    Script script_;
    std::optional<double> closeAfter_;
    UniqueFd listener_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::thread> callers_;
    std::thread thread_;
};

}  // namespace vorna::test
