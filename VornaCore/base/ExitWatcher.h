// ExitWatcher: reports on a queue when watched processes end, with their exit detail.
#pragma once

#include "VornaCore/base/Executor.h"

#include <functional>
#include <memory>

namespace vorna {

/// Watches processes by id and calls `onExit` once per watched process that ends, on the queue given at
/// creation. Each process is held by a pidfd from the moment it is watched, so a pid reused after the
/// watch is never mistaken for it.
///
/// The detail passed to `onExit` is a wait status (read with WIFEXITED, WEXITSTATUS, WTERMSIG) for a child
/// of this process, read without reaping it: the child stays for its owner to reap. It is 0 for a process
/// that is not our child (the kernel tells only that it ended) and for a child someone else reaped first.
///
/// `watch`, `onExit` and `setOnExit` may be called from any thread. The queue must outlive the watcher.
/// Dropping the watcher stops the reports: exits still pending are not reported.
class ExitWatcher {
public:
    using OnExit = std::function<void(int pid, int detail)>;

    ExitWatcher(Executor::Queue& queue, OnExit onExit);
    ~ExitWatcher();
    ExitWatcher(const ExitWatcher&) = delete;
    ExitWatcher& operator=(const ExitWatcher&) = delete;

    /// Whether process `pid` is watched after the call. A process already watched stays watched once;
    /// 0, negative ids, processes that no longer exist and a refusal of the kernel (no descriptor left)
    /// give false. A child that has ended but is not reaped yet still exists: it is watched and reported
    /// at once, so a child that ends before its watch is not lost.
    bool watch(int pid);

    OnExit onExit() const;
    void setOnExit(OnExit onExit);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace vorna
