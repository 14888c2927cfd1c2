// CaughtSignal: a handler that only notes the signal and wakes a self-pipe, and one thread that turns
// the notes into calls on the subscribers' queues.
#include "VornaCore/base/CaughtSignal.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vorna::CaughtSignal {

struct Subscription {
    Subscription(int signalNumber, Executor::Queue& target, std::function<void()> onSignal)
        : signal(signalNumber), queue(target), handler(std::move(onSignal)) {}

    const int signal;
    Executor::Queue& queue;
    const std::function<void()> handler;
    /// Held while the handler runs, so `cancel` can wait for a call in progress; recursive so the
    /// handler may cancel its own source.
    std::recursive_mutex calling;
    std::atomic<bool> cancelled{false};
    /// A call is submitted and has not started yet: further signals fold into it.
    std::atomic<bool> queued{false};

    void call() {
        queued.store(false);
        const std::lock_guard lock(calling);
        if (!cancelled.load()) {
            handler();
        }
    }
};

namespace {

// A signal handler receives nothing but the signal number, so what it touches must be process-wide:
// a flag per signal and the self-pipe's write end. Both are lock-free atomics, safe in a handler.
constexpr int signalLimit = NSIG;
std::array<std::atomic<bool>, signalLimit> arrived{};
std::atomic<int> wakeFd{-1};

void noteSignal(int signal) {
    const int savedErrno = errno;
    if (signal > 0 && signal < signalLimit) {
        arrived[static_cast<std::size_t>(signal)].store(true);
    }
    const int fd = wakeFd.load();
    if (fd >= 0) {
        // A full pipe already holds a wake-up that has not been read; the flag is what counts.
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

/// The self-pipe and its reader thread, made on first use and kept for the life of the process, as the
/// signal handler that writes to it is.
class Dispatcher {
public:
    static Dispatcher& shared() {
        static Dispatcher* const dispatcher = new Dispatcher;
        return *dispatcher;
    }

    void add(const std::shared_ptr<Subscription>& subscription) {
        if (subscription->signal <= 0 || subscription->signal >= signalLimit) {
            return;
        }
        const std::lock_guard lock(mutex_);
        auto& list = subscribers_[static_cast<std::size_t>(subscription->signal)];
        // A signal noted while nobody watched it (made quiet earlier) came before this watch: not its call.
        if (list.empty()) arrived[static_cast<std::size_t>(subscription->signal)].store(false);
        list.push_back(subscription);
    }

    /// Once this returns the reader submits nothing more for the subscription.
    void remove(const Subscription& subscription) {
        if (subscription.signal <= 0 || subscription.signal >= signalLimit) {
            return;
        }
        const std::lock_guard lock(mutex_);
        auto& list = subscribers_[static_cast<std::size_t>(subscription.signal)];
        std::erase_if(list, [&](const auto& entry) { return entry.get() == &subscription; });
    }

private:
    Dispatcher() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        // The handler must never block on a full pipe; the reader blocks on an empty one.
        ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
        try {
            std::thread([this, readFd = fds[0]] { run(readFd); }).detach();
        } catch (const std::system_error&) {
            ::close(fds[0]);
            ::close(fds[1]);
            return;
        }
        wakeFd.store(fds[1]);
    }

    void run(int readFd) {
        char buffer[256];
        for (;;) {
            const ssize_t count = ::read(readFd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                return;
            }
            deliver();
        }
    }

    void deliver() {
        const std::lock_guard lock(mutex_);
        for (std::size_t signal = 1; signal < subscribers_.size(); ++signal) {
            if (!arrived[signal].exchange(false)) {
                continue;
            }
            for (const auto& subscription : subscribers_[signal]) {
                if (!subscription->queued.exchange(true)) {
                    subscription->queue.submit([subscription] { subscription->call(); });
                }
            }
        }
    }

    std::mutex mutex_;
    std::array<std::vector<std::shared_ptr<Subscription>>, signalLimit> subscribers_;
};

}  // namespace

Source::Source(std::shared_ptr<Subscription> subscription) : subscription_(std::move(subscription)) {}

Source& Source::operator=(Source&& other) noexcept {
    if (this != &other) {
        cancel();
        subscription_ = std::move(other.subscription_);
    }
    return *this;
}

Source::~Source() { cancel(); }

void Source::cancel() {
    if (!subscription_) {
        return;
    }
    Dispatcher::shared().remove(*subscription_);
    {
        const std::lock_guard lock(subscription_->calling);
        subscription_->cancelled.store(true);
    }
    subscription_.reset();
}

bool Source::active() const { return subscription_ && !subscription_->cancelled.load(); }

Source watch(int signal, Executor::Queue& queue, std::function<void()> handler) {
    auto subscription = std::make_shared<Subscription>(signal, queue, std::move(handler));
    // Subscribed before the disposition changes, so no signal falls between the two.
    Dispatcher::shared().add(subscription);
    catchQuietly(signal);
    return Source(std::move(subscription));
}

void catchQuietly(int signal) {
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

}  // namespace vorna::CaughtSignal
