// CeilingExit: watched memory.events files of ceiling scopes, their "oom_kill" counts, and the exit detail.
#include "VornaCore/guard/CeilingExit.h"

#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/guard/OverloadGuard.h"
#include "VornaCore/process/ProcessFolder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace vorna {
namespace {

/// The whole file read from its start through a descriptor held open: while the scope exists this is the
/// live count; a regular file stays readable after it is removed.
std::optional<std::string> readFrom(int fd) {
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
        // Passing the offset to pread leaves the descriptor's own position alone, so the same open
        // file can be read from its start again and again.
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) continue;
        // A failure midway discards the text gathered so far, so a caller never parses half a
        // file.
        if (got < 0) return std::nullopt;
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
}

}  // namespace

// Shared by the callers and the waiter thread. The mutex guards `scopes`; the roots and
// descriptors are set before the thread starts and stay as they are.
struct CeilingExit::State {
    struct Scope {
        UniqueFd file;
        // -1 means no inotify watch: such a scope is reread only by `tick` and `exitDetail`.
        int watch = -1;
        std::uint64_t atConfirmation = 0;
        // Only rises. The process counts as killed when this is above `atConfirmation`.
        std::uint64_t highest = 0;
    };

    std::filesystem::path cgroupRoot;
    std::string procRoot;
    UniqueFd inotify;
    UniqueFd wake;
    std::thread waiter;
    std::mutex mutex;
    std::unordered_map<std::int32_t, Scope> scopes;

    /// Reads the count of `scope` again; call with the mutex held.
    static void reread(Scope& scope) {
        if (const auto text = readFrom(scope.file.get())) {
            // A failed read or parse leaves `highest` alone, so a kill already seen is not lost
            // when the cgroup disappears.
            if (const auto count = oomKills(*text)) scope.highest = std::max(scope.highest, *count);
        }
    }

    /// Reads the pending inotify events without waiting and rereads the scopes they name; call with the mutex held.
    void drain() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(inotify.get(), buffer, sizeof buffer);
            // The descriptor is non-blocking, so an empty queue ends the loop here with an error
            // instead of stalling while the mutex is held.
            if (got <= 0) return;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // No stop at the first match: inotify returns the same watch number for the same
                // file, so pids of one cgroup share it.
                for (auto& [pid, scope] : scopes) {
                    if (scope.watch == event->wd) reread(scope);
                }
                // Events vary in size: `len` bytes of name follow the fixed part, and the next
                // event begins after them.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    void drop(std::unordered_map<std::int32_t, Scope>::iterator scope) {
        // Call with the mutex held. The watch number lives in the entry, so the watch is removed
        // before the entry is erased.
        if (scope->second.watch >= 0) ::inotify_rm_watch(inotify.get(), scope->second.watch);
        scopes.erase(scope);
    }

    void run() {
        pollfd fds[2] = {{inotify.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // The wake descriptor is tested first, so a stop request wins over events still
            // queued.
            if (fds[1].revents != 0) return;
            // Locked only after the wait, so a sleeping waiter does not hold up callers. If one of
            // them has drained the queue meanwhile, `drain` simply finds it empty.
            const std::lock_guard lock(mutex);
            drain();
        }
    }
};

CeilingExit::CeilingExit(std::filesystem::path cgroupRoot, std::string procRoot) : state_(std::make_shared<State>()) {
    state_->cgroupRoot = std::move(cgroupRoot);
    state_->procRoot = std::move(procRoot);
    state_->inotify = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    state_->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    if (state_->inotify && state_->wake) {
        try {
            // The thread gets a plain pointer and does not own the state; the join in the
            // destructor keeps the state alive until `run` has returned.
            state_->waiter = std::thread([state = state_.get()] { state->run(); });
        } catch (const std::system_error&) {
            // Without the thread the counts are still read at every tick and at the exit.
        }
    }
}

CeilingExit::~CeilingExit() {
    if (state_->waiter.joinable()) {
        const std::uint64_t one = 1;
        // Adding to the eventfd counter makes it readable, which ends the endless poll; without
        // this the join would wait forever.
        [[maybe_unused]] const ssize_t written = ::write(state_->wake.get(), &one, sizeof one);
        state_->waiter.join();
    }
}

bool CeilingExit::confirmed(std::int32_t pid) {
    // Dropping the old entry first means that a failed confirmation leaves no outdated count
    // behind.
    forget(pid);
    if (pid < 1) return false;
    const auto cgroup = ProcessFolder(pid, state_->procRoot).cgroupPath();
    if (!cgroup || cgroup->empty() || cgroup->front() != '/') return false;
    // The leading slash is cut off because joining an absolute path would replace `cgroupRoot`:
    // "/a/b.scope" becomes a/b.scope/memory.events below the root.
    const auto events = state_->cgroupRoot / cgroup->substr(1) / "memory.events";
    State::Scope scope;
    scope.file = UniqueFd(::open(events.c_str(), O_RDONLY | O_CLOEXEC));
    if (!scope.file) return false;
    const auto text = readFrom(scope.file.get());
    const auto count = text ? oomKills(*text) : std::nullopt;
    if (!count) return false;
    scope.atConfirmation = scope.highest = *count;
    const std::lock_guard lock(state_->mutex);
    // The baseline is read before the watch is set; a kill between the two sends no event but
    // still shows at the next reread.
    if (state_->inotify) scope.watch = ::inotify_add_watch(state_->inotify.get(), events.c_str(), IN_MODIFY);
    state_->scopes.insert_or_assign(pid, std::move(scope));
    return true;
}

void CeilingExit::tick() {
    const std::lock_guard lock(state_->mutex);
    if (state_->inotify) state_->drain();
    for (auto& [pid, scope] : state_->scopes) State::reread(scope);
}

std::optional<std::int64_t> CeilingExit::exitDetail(std::int32_t pid) {
    const std::lock_guard lock(state_->mutex);
    const auto found = state_->scopes.find(pid);
    if (found == state_->scopes.end()) return std::nullopt;
    if (state_->inotify) state_->drain();
    State::reread(found->second);
    // With 2 at the confirmation, a later 3 means killed and a 2 means not. This is worked out
    // before `drop` erases the entry.
    const bool killed = found->second.highest > found->second.atConfirmation;
    state_->drop(found);
    return killed ? OverloadGuard::noteExitMemory : 0;
}

void CeilingExit::forget(std::int32_t pid) {
    const std::lock_guard lock(state_->mutex);
    if (const auto found = state_->scopes.find(pid); found != state_->scopes.end()) state_->drop(found);
}

std::optional<std::uint64_t> CeilingExit::oomKills(std::string_view events) {
    for (std::size_t start = 0; start < events.size();) {
        auto end = events.find('\n', start);
        if (end == std::string_view::npos) end = events.size();
        const auto line = events.substr(start, end - start);
        // The trailing space belongs to the key, so a longer key that begins with "oom_kill" does
        // not match.
        constexpr std::string_view key = "oom_kill ";
        if (line.starts_with(key)) {
            const auto number = line.substr(key.size());
            std::uint64_t count = 0;
            const auto [last, failure] = std::from_chars(number.data(), number.data() + number.size(), count);
            // The digits must fill the rest of the line: "3x", an empty value or one beyond 64
            // bits gives no count.
            if (failure != std::errc() || last != number.data() + number.size()) return std::nullopt;
            return count;
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace vorna
