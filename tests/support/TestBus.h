// TestBus: a private dbus-daemon on a socket in a temporary folder, and fake services this process serves on it.
#pragma once

#include "tests/support/TempFolder.h"

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct sd_bus;
struct sd_bus_message;

namespace vorna::test {

/// The daemon runs from construction to destruction; code under test gets `address()`, never the environment.
class TestBus {
public:
    TestBus();
    ~TestBus();
    TestBus(const TestBus&) = delete;
    TestBus& operator=(const TestBus&) = delete;

    const std::string& address() const { return address_; }

    /// Owns `name` on the bus and hands every method call sent to it to `handler`, on a thread of its own. The
    /// handler answers with `sd_bus_reply_method_return` (and friends) or leaves the call unanswered.
    class Service {
    public:
        using Handler = std::function<void(sd_bus_message* call)>;
        Service(const TestBus& bus, const std::string& name, Handler handler);
        ~Service();
        Service(const Service&) = delete;
        Service& operator=(const Service&) = delete;

        /// Broadcasts the signal `member` of `interface` from `path` with one boolean, from the service's own
        /// thread (which alone uses its connection), and waits until it is sent.
        void emit(const std::string& path, const std::string& interface, const std::string& member, bool value);

    private:
        static int dispatch(sd_bus_message* message, void* self, void* error);
        sd_bus* connection_ = nullptr;
        Handler handler_;
        std::atomic<bool> stop_{false};
        std::thread thread_;
        std::mutex emitting_;
        std::vector<std::function<void()>> emissions_;
    };

private:
    TempFolder folder_;
    std::string address_;
    pid_t daemon_ = -1;
};

}  // namespace vorna::test
