// Executor: serial queue, self-growing concurrent pool and task groups on std::thread.
#include "VornaCore/base/Executor.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace vorna::Executor {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The kernel keeps 15 characters of a thread's name; enough to tell queues apart in ps and debuggers.
void nameThisThread(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace

// ---- SerialQueue

struct SerialQueue::State {
    std::string name;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> tasks;
    bool stopping = false;
    std::thread thread;

    void run() {
        nameThisThread(name);
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !tasks.empty(); });
            if (tasks.empty()) return;
            Task task = std::move(tasks.front());
            tasks.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
        }
    }
};

SerialQueue::SerialQueue(std::string name) : state_(std::make_unique<State>()) {
    state_->name = std::move(name);
    state_->thread = std::thread([state = state_.get()] { state->run(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_one();
    state_->thread.join();
}

void SerialQueue::submit(Task task) {
    {
        std::lock_guard lock(state_->mutex);
        state_->tasks.push_back(std::move(task));
    }
    state_->wake.notify_one();
}

const std::string& SerialQueue::name() const { return state_->name; }

bool SerialQueue::isCurrent() const { return state_->thread.get_id() == std::this_thread::get_id(); }

// ---- ConcurrentQueue
//
// Workers are started on demand up to `workers`, and the supervisor with the first task, so a queue that is
// never given work holds no thread (a process that forks then has no other thread that could hold a lock at
// the fork). The supervisor watches the queue while tasks wait: when fewer than `workers` threads are free of
// stuck tasks it starts one more, up to `maxWorkers`. It polls only while tasks wait, and sleeps on its
// condition variable otherwise.

struct ConcurrentQueue::State {
    struct Worker {
        std::thread thread;
        std::optional<SteadyClock::time_point> busySince;
        bool finished = false;
    };

    std::string name;
    Options options;
    std::mutex mutex;
    std::condition_variable workAvailable;
    std::condition_variable supervisorWake;
    std::deque<Task> tasks;
    std::list<Worker> workers;  // a list, so a worker's entry stays put while others come and go
    std::size_t alive = 0;
    std::size_t idle = 0;
    bool stopping = false;
    std::thread supervisor;

    // Under the lock.
    void startWorker() {
        Worker& worker = workers.emplace_back();
        ++alive;
        worker.thread = std::thread([this, &worker] { runWorker(worker); });
    }

    void runWorker(Worker& self) {
        nameThisThread(name);
        std::unique_lock lock(mutex);
        for (;;) {
            if (tasks.empty()) {
                if (stopping) break;
                ++idle;
                const auto hasWork = [this] { return stopping || !tasks.empty(); };
                bool woken = true;
                if (alive > options.workers) {
                    woken = workAvailable.wait_for(lock, options.idleRetire, hasWork);
                } else {
                    workAvailable.wait(lock, hasWork);
                }
                --idle;
                if (!woken && alive > options.workers) break;
                continue;
            }
            Task task = std::move(tasks.front());
            tasks.pop_front();
            self.busySince = SteadyClock::now();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
            self.busySince.reset();
        }
        --alive;
        self.finished = true;
        supervisorWake.notify_one();
    }

    void runSupervisor() {
        nameThisThread(name);
        std::unique_lock lock(mutex);
        for (;;) {
            joinFinished(lock);
            if (tasks.empty()) {
                if (stopping) return;
                supervisorWake.wait(lock);
                continue;
            }
            const auto now = SteadyClock::now();
            std::size_t free = 0;
            auto nextStall = SteadyClock::time_point::max();
            for (const Worker& worker : workers) {
                if (worker.finished) continue;
                if (!worker.busySince) {
                    ++free;
                } else if (now - *worker.busySince < options.stallAfter) {
                    ++free;
                    nextStall = std::min(nextStall, *worker.busySince + options.stallAfter);
                }
            }
            if (free < options.workers && alive < options.maxWorkers) {
                startWorker();
                continue;
            }
            // Look again when the next busy worker would count as stuck, or after one stall period when
            // none is busy (an idle worker is about to take the waiting task).
            supervisorWake.wait_until(lock, std::min(nextStall, now + options.stallAfter));
        }
    }

    // Joins outside the lock: a finished worker has already let go of it and only has to return.
    void joinFinished(std::unique_lock<std::mutex>& lock) {
        std::list<Worker> done;
        for (auto it = workers.begin(); it != workers.end();) {
            auto next = std::next(it);
            if (it->finished) done.splice(done.end(), workers, it);
            it = next;
        }
        if (done.empty()) return;
        lock.unlock();
        for (Worker& worker : done) worker.thread.join();
        lock.lock();
    }
};

ConcurrentQueue::ConcurrentQueue(std::string name, Options options) : state_(std::make_unique<State>()) {
    if (options.workers == 0) options.workers = std::max(1u, std::thread::hardware_concurrency());
    options.maxWorkers = std::max(options.maxWorkers, options.workers);
    state_->name = std::move(name);
    state_->options = options;
}

ConcurrentQueue::~ConcurrentQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->workAvailable.notify_all();
    state_->supervisorWake.notify_one();
    // Once stopping is set, no submit starts a supervisor.
    if (state_->supervisor.joinable()) state_->supervisor.join();
    // The supervisor is gone, so nothing else changes the list; workers end once the queue is empty.
    for (State::Worker& worker : state_->workers) worker.thread.join();
}

void ConcurrentQueue::submit(Task task) {
    State& state = *state_;
    {
        std::lock_guard lock(state.mutex);
        const bool wasEmpty = state.tasks.empty();
        state.tasks.push_back(std::move(task));
        if (!state.stopping && !state.supervisor.joinable()) {
            state.supervisor = std::thread([&state] { state.runSupervisor(); });
        }
        // While stopping, the destructor walks the worker list; a task submitted by a running task is
        // taken by that task's own worker.
        if (!state.stopping && state.tasks.size() > state.idle && state.alive < state.options.workers) {
            state.startWorker();
        }
        if (wasEmpty) state.supervisorWake.notify_one();
    }
    state.workAvailable.notify_one();
}

const std::string& ConcurrentQueue::name() const { return state_->name; }

ConcurrentQueue& shared() {
    static ConcurrentQueue* const queue = new ConcurrentQueue("vorna.shared");
    return *queue;
}

// ---- Group

struct Group::State {
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t pending = 0;
    /// Numbers of the tasks still running, in the order submitted.
    std::set<std::uint64_t> running;
    std::uint64_t submitted = 0;
    /// A notification waits for the tasks numbered up to `last`.
    struct Waiter {
        std::uint64_t last;
        Queue* queue;
        Task task;
    };
    std::list<Waiter> waiters;

    /// Under the lock: the waiters whose tasks have all returned, taken out of the list.
    std::list<Waiter> ready() {
        std::list<Waiter> due;
        for (auto it = waiters.begin(); it != waiters.end();) {
            auto next = std::next(it);
            if (running.empty() || *running.begin() > it->last) due.splice(due.end(), waiters, it);
            it = next;
        }
        return due;
    }
};

Group::Group() : state_(std::make_shared<State>()) {}

void Group::submit(Queue& queue, Task task) {
    std::uint64_t number = 0;
    {
        std::lock_guard lock(state_->mutex);
        ++state_->pending;
        number = ++state_->submitted;
        state_->running.insert(number);
    }
    queue.submit([state = state_, number, task = std::move(task)]() mutable {
        task();
        // Release what the task captured before the group reports it finished.
        task = nullptr;
        std::list<State::Waiter> due;
        {
            std::lock_guard lock(state->mutex);
            state->running.erase(number);
            due = state->ready();
            if (--state->pending == 0) state->finished.notify_all();
        }
        for (auto& waiter : due) waiter.queue->submit(std::move(waiter.task));
    });
}

bool Group::wait(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(state_->mutex);
    return state_->finished.wait_until(lock, deadline, [this] { return state_->pending == 0; });
}

void Group::notify(Queue& queue, Task task) {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->running.empty()) {
            state_->waiters.push_back({state_->submitted, &queue, std::move(task)});
            return;
        }
    }
    queue.submit(std::move(task));
}

}  // namespace vorna::Executor
