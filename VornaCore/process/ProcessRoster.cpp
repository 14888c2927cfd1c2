// ProcessRoster: a listing of /proc per call, with pidfds in one epoll set telling which processes ended.
#include "VornaCore/process/ProcessRoster.h"

#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/PseudoFile.h"
#include "VornaCore/process/ProcessFolder.h"
#include "VornaCore/process/ProcessTable.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <optional>

namespace vorna {

namespace {

/// pidfd_open(2) through its system call: Debian 12's header declares the wrapper without C linkage.
int openPidfd(std::int32_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

ProcessRoster::ProcessRoster(const ProcessTable& table) : table_(table) {
    // A pidfd names a live process, never one of a copy of the tree; nor does the kernel's newest pid.
    if (!ProcessFolder::isKernelProcFs(table.root())) return;
    // Within a quarter of the open-file limit, so that the rest of the program keeps the rest of it.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) pidfdLimit_ = static_cast<std::size_t>(limit.rlim_cur / 4);
    epoll_ = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
    loadavg_ = UniqueFd(::open(PseudoFile::below(table.root(), "proc", "loadavg").c_str(), O_RDONLY | O_CLOEXEC));
}

ProcessRoster::~ProcessRoster() = default;

void ProcessRoster::collectEnded() {
    if (!epoll_) return;
    std::array<epoll_event, 64> events{};
    for (;;) {
        const int count = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), 0);
        if (count <= 0) return;
        for (int index = 0; index < count; ++index) {
            const auto found = held_.find(static_cast<std::int32_t>(events[static_cast<std::size_t>(index)].data.u32));
            if (found == held_.end()) continue;
            found->second.ended = true;
            // Closing the pidfd takes it out of the set: an ended process is reported once.
            found->second.pidfd.reset();
        }
        if (count < static_cast<int>(events.size())) return;
    }
}

ProcessRoster::Entry ProcessRoster::take(std::int32_t pid, Entry at) {
    // Entries outnumber pidfds, so a roster of no more entries than the limit holds no more pidfds.
    UniqueFd pidfd(epoll_ && held_.size() < pidfdLimit_ ? openPidfd(pid) : -1);
    auto reading = table_.basic(pid);
    if (!reading) return at != held_.end() && at->first == pid ? held_.erase(at) : at;
    if (pidfd) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u32 = static_cast<std::uint32_t>(pid);
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, pidfd.get(), &event) != 0) pidfd.reset();
    }
    Held entry{std::move(*reading), std::move(pidfd), false};
    if (at != held_.end() && at->first == pid) {
        at->second = std::move(entry);
        return at;
    }
    return held_.emplace_hint(at, pid, std::move(entry));
}

const std::vector<const ProcessReading*>& ProcessRoster::update() {
    // Read before the listing, so that a process started while /proc is listed makes the next call list it again.
    const auto newest = ProcFs::newestPid(loadavg_.get());
    std::vector<int> pids;
    if (newest && newest == newest_) {
        // No pid given since the previous listing: no process has started, and the one listing that could
        // differ from that one would only lack the processes that ended, which their pidfds tell.
        pids.reserve(held_.size());
        for (const auto& [pid, held] : held_) pids.push_back(pid);
    } else if (auto listed = ProcFs::listPids(table_.root())) {
        pids = std::move(*listed);
    } else {
        newest_.reset();
        held_.clear();
        listed_.clear();
        return listed_;
    }
    newest_ = newest;
    // After the listing: a process that ended before it is dropped here, whoever has its pid now.
    collectEnded();
    listed_.clear();
    auto entry = held_.begin();
    for (const std::int32_t pid : pids) {
        while (entry != held_.end() && entry->first < pid) entry = held_.erase(entry);
        if (entry == held_.end() || entry->first != pid) {
            entry = take(pid, entry);
        } else if (entry->second.ended || !entry->second.pidfd) {
            // A zombie, or a process without a pidfd: still the same one while its start time is.
            const auto again = table_.basic(pid);
            if (!again) {
                entry = held_.erase(entry);
            } else if (again->startTime != entry->second.reading.startTime) {
                entry->second.pidfd.reset();
                entry = take(pid, entry);
            }
        }
        if (entry == held_.end() || entry->first != pid) continue;
        listed_.push_back(&entry->second.reading);
        ++entry;
    }
    held_.erase(entry, held_.end());
    return listed_;
}

}  // namespace vorna
