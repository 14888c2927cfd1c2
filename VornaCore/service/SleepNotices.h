// SleepNotices: logind's notices that the machine goes to sleep or woke, read by a thread of their own and handed
// to a queue, each dated by its arrival.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/base/Executor.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace vorna {

/// The thread alone uses its bus connection and waits on it; each `PrepareForSleep` of logind's manager becomes
/// one `notice` on `queue`: true when the machine is about to sleep, false when it woke, with the moment the
/// signal arrived, which is right even when the machine slept before the queue got to it. A signal from any
/// sender but logind's owner is ignored. When the bus or logind cannot be reached, `failed` runs on `queue`
/// once with the reason and the thread ends.
class SleepNotices {
public:
    using Notice = std::function<void(bool sleeping, Date at)>;
    using Failed = std::function<void(const std::string& reason)>;

    /// `address` is the bus logind is on; none: the system bus. `queue` must outlive the watcher.
    SleepNotices(std::optional<std::string> address, Executor::Queue& queue, Notice notice, Failed failed);
    /// Cancels.
    ~SleepNotices();
    SleepNotices(const SleepNotices&) = delete;
    SleepNotices& operator=(const SleepNotices&) = delete;

    /// Ends the thread; no notice runs after it returns when it is called on `queue`.
    void cancel();

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace vorna
