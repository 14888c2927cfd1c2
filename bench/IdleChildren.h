// IdleChildren: child processes that sit idle while a benchmark reads the machine, and trees of them.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace vorna::bench {

/// How the children look: their threads, and whether each roots a tree.
struct IdleShape {
    /// Threads of each child in turn (idle desktop helpers and agents mostly have a handful).
    std::vector<int> threads{1};
    /// Idle children of each child's own, so that each child roots a tree of 1 + `descendants` processes.
    int descendants = 0;
};

/// Each child blocks reading a pipe whose writing end only this program holds: it ends when killed, and on its
/// own should this program die first, so no child outlives a crashed run. Children are killed and reaped when
/// the count changes and at the end. Fork them before any thread of the benchmark exists.
class IdleChildren {
public:
    IdleChildren() = default;
    explicit IdleChildren(std::size_t count, IdleShape shape = {}) : shape_(std::move(shape)) { resize(count); }
    ~IdleChildren() { resize(0); }
    IdleChildren(const IdleChildren&) = delete;
    IdleChildren& operator=(const IdleChildren&) = delete;

    void resize(std::size_t count) {
        if (count == pids_.size()) return;
        for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
        pids_.clear();
        if (writeEnd_ >= 0) ::close(writeEnd_);
        writeEnd_ = -1;
        if (count == 0) return;
        int ends[2];
        if (::pipe(ends) != 0) return;
        for (std::size_t index = 0; index < count; ++index) {
            const pid_t pid = ::fork();
            if (pid == 0) run(ends[0], shape_.threads.empty() ? 1 : shape_.threads[index % shape_.threads.size()]);
            if (pid > 0) pids_.push_back(pid);
        }
        ::close(ends[0]);
        writeEnd_ = ends[1];
    }

    const std::vector<pid_t>& pids() const { return pids_; }
    std::size_t size() const { return pids_.size(); }

private:
    [[noreturn]] void run(int readEnd, int threads) const {
        // Only the pipe stays open, so that no other set of children waits on a writing end held here.
        if (readEnd > 3) ::close_range(3, static_cast<unsigned>(readEnd) - 1, 0);
        ::close_range(static_cast<unsigned>(readEnd) + 1, ~0U, 0);
        if (shape_.descendants > 0) {
            // Never destroyed: they end by themselves once this child has gone.
            new IdleChildren(static_cast<std::size_t>(shape_.descendants));
        }
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, 64 * 1024);
        for (int extra = 1; extra < threads; ++extra) {
            pthread_t thread;
            pthread_create(&thread, &attributes, [](void*) -> void* { for (;;) ::pause(); }, nullptr);
        }
        char byte;
        while (::read(readEnd, &byte, 1) != 0) {
        }
        ::_exit(0);
    }

    IdleShape shape_;
    std::vector<pid_t> pids_;
    int writeEnd_ = -1;
};

}  // namespace vorna::bench
