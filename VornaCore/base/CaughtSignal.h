// CaughtSignal: a process signal turned into a call on a queue, or simply kept from ending the process.
#pragma once

#include "VornaCore/base/Executor.h"

#include <functional>
#include <memory>

namespace vorna::CaughtSignal {

struct Subscription;

/// A running subscription to one signal. Cancelling it, or destroying it, stops the calls: once `cancel`
/// returns no call is running on another thread and none starts later. Move-only.
class Source {
public:
    Source() = default;
    Source(Source&&) noexcept = default;
    Source& operator=(Source&& other) noexcept;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source();

    /// Stops the calls. Safe to call more than once and from inside the handler itself.
    void cancel();

    /// Whether calls may still arrive.
    bool active() const;

private:
    friend Source watch(int signal, Executor::Queue& queue, std::function<void()> handler);
    explicit Source(std::shared_ptr<Subscription> subscription);
    std::shared_ptr<Subscription> subscription_;
};

/// Installs the quiet disposition for `signal` (see `catchQuietly`) and calls `handler` on `queue` each
/// time the signal arrives, never inside the signal handler. Signals that arrive before a call has started
/// are answered by that one call. `queue` must outlive the source. A signal that cannot be caught
/// (SIGKILL, SIGSTOP, a number out of range) gives a source that never fires; no failure is reported.
[[nodiscard]] Source watch(int signal, Executor::Queue& queue, std::function<void()> handler);

/// Installs for `signal` a handler that does no work, with an empty mask and SA_RESTART only: the
/// signal no longer ends the process and the system calls it interrupts are restarted. The ignore
/// disposition is not used, so the signal is still delivered (and `watch` sources still fire). The
/// previous disposition is not kept; the quiet one stays for the life of the process.
void catchQuietly(int signal);

}  // namespace vorna::CaughtSignal
