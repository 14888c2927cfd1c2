// FakeLogin: a stand-in for logind's Inhibit on a private test bus: it records each call's arguments and hands
// out one end of a pipe as the lock, so a test sees the lock released when the other end reads end of file.
#pragma once

#include "VornaCore/base/UniqueFd.h"
#include "tests/support/TestBus.h"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

namespace vorna::test {

class FakeLogin {
public:
    /// How the fake answers Inhibit: with a lock, with polkit's refusal, or with a reply that holds no lock.
    enum class Answer { lock, refuse, noDescriptor };

    explicit FakeLogin(const TestBus& bus, Answer how = Answer::lock)
        : answer_(how), service_(bus, "org.freedesktop.login1", [this](sd_bus_message* call) { answer(call); }) {}

    /// The arguments (what, who, why, mode) of every Inhibit call so far.
    std::vector<std::vector<std::string>> calls() const {
        const std::lock_guard guard(mutex_);
        return calls_;
    }

    /// How many locks were handed out.
    std::size_t locksHandedOut() const {
        const std::lock_guard guard(mutex_);
        return readEnds_.size();
    }

    /// Whether lock `index` is still held somewhere: false once every copy of it is closed (end of file here).
    bool lockHeld(std::size_t index) const {
        const std::lock_guard guard(mutex_);
        if (index >= readEnds_.size()) return false;
        pollfd watched{readEnds_[index].get(), POLLIN, 0};
        return ::poll(&watched, 1, 0) == 0;
    }

private:
    void answer(sd_bus_message* call) {
        if (!sd_bus_message_is_method_call(call, "org.freedesktop.login1.Manager", "Inhibit") ||
            std::string(sd_bus_message_get_path(call)) != "/org/freedesktop/login1") {
            sd_bus_reply_method_errorf(call, SD_BUS_ERROR_UNKNOWN_METHOD, "no such method");
            return;
        }
        const char* fields[4] = {};
        if (sd_bus_message_read(call, "ssss", &fields[0], &fields[1], &fields[2], &fields[3]) < 0) {
            sd_bus_reply_method_errorf(call, SD_BUS_ERROR_INVALID_ARGS, "expected four texts");
            return;
        }
        const std::lock_guard guard(mutex_);
        calls_.push_back({fields[0], fields[1], fields[2], fields[3]});
        if (answer_ == Answer::refuse) {
            sd_bus_reply_method_errorf(call, SD_BUS_ERROR_ACCESS_DENIED, "Permission denied");
            return;
        }
        if (answer_ == Answer::noDescriptor) {
            sd_bus_reply_method_return(call, "s", "no lock");
            return;
        }
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            sd_bus_reply_method_errorf(call, SD_BUS_ERROR_FAILED, "no pipe");
            return;
        }
        // The reply carries its own copy of the write end; ours goes at once, so only the caller's keeps it open.
        sd_bus_reply_method_return(call, "h", ends[1]);
        ::close(ends[1]);
        readEnds_.emplace_back(ends[0]);
    }

    const Answer answer_;
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> calls_;
    std::vector<UniqueFd> readEnds_;
    TestBus::Service service_;  // last: its thread calls `answer` on the members above
};

}  // namespace vorna::test
