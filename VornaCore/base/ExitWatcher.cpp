// ExitWatcher: one pidfd per watched process in an epoll set, a waiter thread, and reports on the queue.
#include "VornaCore/base/ExitWatcher.h"

#include "VornaCore/base/UniqueFd.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vorna {

namespace {

// The epoll mark of the wake-up that ends the waiter; no process is watched under id 0.
constexpr std::uint64_t stopMark = 0;

/// The wait status of an ended child, left unreaped; 0 when the process is not our child.
int exitDetail(int pidFd) {
    siginfo_t info{};
    int result;
    do {
        result = ::waitid(P_PIDFD, static_cast<id_t>(pidFd), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    if (result != 0 || info.si_pid == 0) {
        return 0;
    }
    switch (info.si_code) {
    case CLD_EXITED:
        return W_EXITCODE(info.si_status, 0);
    case CLD_KILLED:
        return W_EXITCODE(0, info.si_status);
    case CLD_DUMPED:
        return W_EXITCODE(0, info.si_status) | WCOREFLAG;
    default:
        return 0;
    }
}

}  // namespace

struct ExitWatcher::State : std::enable_shared_from_this<State> {
    State(Executor::Queue& target, OnExit callback) : queue(target), onExit(std::move(callback)) {}

    Executor::Queue& queue;
    UniqueFd epoll;
    UniqueFd wake;
    std::thread waiter;

    mutable std::mutex mutex;
    /// Processes watched and not yet reported, each pinned by its pidfd.
    std::unordered_map<int, UniqueFd> watched;
    OnExit onExit;
    bool dropped = false;

    void start() {
        epoll = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
        wake = UniqueFd(::eventfd(0, EFD_CLOEXEC));
        if (!epoll || !wake) {
            return;
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = stopMark;
        if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wake.get(), &event) != 0) {
            return;
        }
        try {
            waiter = std::thread([this, weak = weak_from_this()] { waitForExits(weak); });
        } catch (const std::system_error&) {
        }
    }

    void stop() {
        {
            const std::lock_guard lock(mutex);
            dropped = true;
        }
        if (waiter.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(wake.get(), &one, sizeof one);
            waiter.join();
        }
    }

    bool watch(int pid) {
        if (pid <= 0) {
            return false;
        }
        const std::lock_guard lock(mutex);
        if (watched.contains(pid)) {
            return true;
        }
        if (!waiter.joinable()) {
            return false;
        }
        // Debian 12's <sys/pidfd.h> lacks C linkage for C++, so the system call is made directly.
        UniqueFd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        if (!pidFd) {
            return false;
        }
        // One-shot: an ended process is readable for good, and must wake the waiter only once.
        epoll_event event{};
        event.events = EPOLLIN | EPOLLONESHOT;
        event.data.u64 = static_cast<std::uint64_t>(pid);
        if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, pidFd.get(), &event) != 0) {
            return false;
        }
        watched.emplace(pid, std::move(pidFd));
        return true;
    }

    /// Runs on the waiter thread. `this` stays valid: the owner joins the thread before letting go.
    void waitForExits(const std::weak_ptr<State>& weak) {
        epoll_event events[64];
        int timeout = -1;
        std::vector<int> ended;
        for (;;) {
            const int count = ::epoll_wait(epoll.get(), events, 64, timeout);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                return;
            }
            for (int i = 0; i < count; ++i) {
                if (events[i].data.u64 == stopMark) {
                    return;
                }
                ended.push_back(static_cast<int>(events[i].data.u64));
            }
            // Gather every exit already pending before reporting, so exits that come together are
            // reported in one run on the queue.
            if (count > 0) {
                timeout = 0;
                continue;
            }
            queue.submit([weak, ended = std::move(ended)] {
                if (const auto state = weak.lock()) {
                    state->report(ended);
                }
            });
            ended.clear();
            timeout = -1;
        }
    }

    /// Runs on the queue.
    void report(const std::vector<int>& ended) {
        for (const int pid : ended) {
            OnExit callback;
            int detail = 0;
            {
                const std::lock_guard lock(mutex);
                if (dropped) {
                    return;
                }
                const auto entry = watched.find(pid);
                if (entry == watched.end()) {
                    continue;
                }
                detail = exitDetail(entry->second.get());
                // The id leaves `watched` (closing its pidfd, which leaves the epoll set) before the call,
                // so the callback may watch a new process that has reused it.
                watched.erase(entry);
                callback = onExit;
            }
            if (callback) {
                callback(pid, detail);
            }
        }
    }
};

ExitWatcher::ExitWatcher(Executor::Queue& queue, OnExit onExit)
    : state_(std::make_shared<State>(queue, std::move(onExit))) {
    state_->start();
}

ExitWatcher::~ExitWatcher() { state_->stop(); }

bool ExitWatcher::watch(int pid) { return state_->watch(pid); }

ExitWatcher::OnExit ExitWatcher::onExit() const {
    const std::lock_guard lock(state_->mutex);
    return state_->onExit;
}

void ExitWatcher::setOnExit(OnExit onExit) {
    const std::lock_guard lock(state_->mutex);
    state_->onExit = std::move(onExit);
}

}  // namespace vorna
