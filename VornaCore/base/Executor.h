// Executor: the engine's work queues (serial, a concurrent pool that outgrows stuck workers) and task groups.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace vorna::Executor {

/// A unit of work. Tasks must not throw: an exception leaving a task ends the program, as on any thread.
using Task = std::function<void()>;

/// Where tasks run. Destroying a queue runs every task already submitted and joins its threads, so a task
/// that never returns keeps the destructor waiting; give such work a queue that lives as long as the process.
class Queue {
public:
    virtual ~Queue() = default;
    virtual void submit(Task task) = 0;
    virtual const std::string& name() const = 0;
};

/// Runs its tasks one at a time, in the order submitted, on a thread of its own named after the queue.
class SerialQueue final : public Queue {
public:
    explicit SerialQueue(std::string name);
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void submit(Task task) override;
    const std::string& name() const override;
    /// Whether the caller runs on this queue's thread, that is inside one of its tasks: a task that waits for
    /// its own queue would wait for ever, and a caller can refuse that instead.
    bool isCurrent() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// Runs tasks in parallel on a pool of threads.
///
/// A worker whose current task has run longer than `stallAfter` counts as stuck (in practice: blocked in a
/// read that does not return, such as /proc of a process hung in the kernel). While tasks wait and fewer
/// than `workers` threads are free of stuck tasks, the pool starts another thread, up to `maxWorkers`.
/// No task has to declare that it may block. Threads above `workers` end after `idleRetire` without work.
class ConcurrentQueue final : public Queue {
public:
    struct Options {
        /// Threads kept running; 0 means one per processor.
        std::size_t workers = 0;
        /// Upper bound on threads, counting stuck ones.
        std::size_t maxWorkers = 64;
        std::chrono::milliseconds stallAfter{200};
        std::chrono::milliseconds idleRetire{30'000};
    };

    explicit ConcurrentQueue(std::string name) : ConcurrentQueue(std::move(name), Options{}) {}
    ConcurrentQueue(std::string name, Options options);
    ~ConcurrentQueue() override;
    ConcurrentQueue(const ConcurrentQueue&) = delete;
    ConcurrentQueue& operator=(const ConcurrentQueue&) = delete;

    void submit(Task task) override;
    const std::string& name() const override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// The process-wide concurrent queue "vorna.shared", created on first use and never destroyed, so a task
/// stuck for good cannot hold up the process's exit.
ConcurrentQueue& shared();

/// Tracks a set of tasks so a caller can wait for all of them up to a deadline. Tasks keep the group's
/// count alive on their own: a group may be destroyed while tasks it submitted still run.
class Group {
public:
    Group();

    /// Submits the task to the queue, counted by this group until it returns.
    void submit(Queue& queue, Task task);

    /// Waits until every task submitted so far has returned (true) or the deadline has passed (false).
    [[nodiscard]] bool wait(std::chrono::steady_clock::time_point deadline) const;

    /// Submits `task` to `queue` once every task submitted to this group so far has returned; at once when
    /// none is running. Tasks submitted after this call do not hold it back.
    void notify(Queue& queue, Task task);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace vorna::Executor
