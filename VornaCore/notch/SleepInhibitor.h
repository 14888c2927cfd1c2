// SleepInhibitor: keeps the machine from sleeping and idling into sleep while it holds logind's inhibitor lock.
//
// The lock is a file descriptor that org.freedesktop.login1.Manager.Inhibit hands out on the system bus
// (what "idle:sleep", who "rureredo", mode "block"); logind keeps the machine awake until every copy of it is
// closed. A missing system bus, a missing login1 service or a refusal by polkit makes the lock unavailable,
// with the bus's reason, never a crash.
//
// Threading: one thread at a time (the bus connection is opened per `take` on the caller's thread).
#pragma once

#include "VornaCore/base/Bus.h"
#include "VornaCore/base/Result.h"
#include "VornaCore/base/UniqueFd.h"

#include <functional>
#include <string>
#include <string_view>

namespace vorna {

class SleepInhibitor {
public:
    /// Opens the bus that logind is on; the system bus (DBUS_SYSTEM_BUS_ADDRESS when set) unless a test
    /// passes its own.
    using Connect = std::function<Result<Bus>()>;

    explicit SleepInhibitor(Connect connect = Bus::system);
    /// Releases the lock.
    ~SleepInhibitor() = default;
    SleepInhibitor(SleepInhibitor&&) noexcept = default;
    SleepInhibitor& operator=(SleepInhibitor&&) noexcept = default;

    /// Takes the lock, saying `why` to people who list the inhibitors; nothing to do while it is held. An error
    /// says why the lock is unavailable.
    Status take(std::string_view why);
    /// Closes the lock; the machine may sleep again. Nothing to do without one.
    void release();
    bool held() const { return lock_.valid(); }

    static constexpr std::string_view what = "idle:sleep";
    static constexpr std::string_view who = "rureredo";
    static constexpr std::string_view mode = "block";
    /// How long logind may take to answer.
    static constexpr double answerWithin = 5;

private:
    Connect connect_;
    UniqueFd lock_;
};

}  // namespace vorna
