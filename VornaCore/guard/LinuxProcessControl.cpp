// LinuxProcessControl: signals through pinned pidfds, per-thread ioprio and SCHED_IDLE with their undo.
#include "VornaCore/guard/LinuxProcessControl.h"

#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/ProcessSignal.h"
#include "VornaCore/guard/IoPriority.h"

#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

namespace vorna {
namespace {

/// Whether `pid` still names the live process the caller means.
bool isProcess(std::int32_t pid, std::uint64_t startTicks) {
    if (pid < 1) return false;
    const auto stat = ProcFs::readStat(pid);
    return stat && stat->state != 'Z' && stat->state != 'X' && stat->startTicks == startTicks;
}

std::vector<pid_t> threadsOf(std::int32_t pid) {
    std::vector<pid_t> threads;
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/task", error);
    if (error) return threads;
    for (const auto& entry : entries) {
        const auto name = entry.path().filename().string();
        pid_t tid = 0;
        const auto [end, failure] = std::from_chars(name.data(), name.data() + name.size(), tid);
        if (failure == std::errc() && end == name.data() + name.size() && tid > 0) threads.push_back(tid);
    }
    return threads;
}

/// The soft "Max nice priority" of /proc/PID/limits; absent when unreadable. "unlimited" is the largest value.
std::optional<std::int64_t> softNiceLimit(std::int32_t pid) {
    const auto limits = ProcFs::readFile(std::to_string(pid) + "/limits");
    if (!limits) return std::nullopt;
    constexpr std::string_view label = "Max nice priority";
    const auto at = limits->find(label);
    if (at == std::string::npos) return std::nullopt;
    std::size_t start = limits->find_first_not_of(' ', at + label.size());
    if (start == std::string::npos) return std::nullopt;
    if (limits->compare(start, 9, "unlimited") == 0) return std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    const auto [end, failure] = std::from_chars(limits->data() + start, limits->data() + limits->size(), value);
    if (failure != std::errc()) return std::nullopt;
    return value;
}

/// The kernel lets a caller without CAP_SYS_NICE take a thread out of SCHED_IDLE only when the thread's soft
/// RLIMIT_NICE is at least 20 minus its nice value.
bool cpuRestorable(bool sysNice, std::optional<std::int64_t> niceLimit, pid_t tid) {
    if (sysNice) return true;
    if (!niceLimit) return false;
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (nice == -1 && errno != 0) return false;
    return *niceLimit >= 20 - nice;
}

}  // namespace

bool LinuxProcessControl::hasSysNice() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_TO_INDEX(CAP_SYS_NICE)].effective & CAP_TO_MASK(CAP_SYS_NICE)) != 0;
}

void LinuxProcessControl::stop(std::int32_t pid, std::uint64_t startTicks) {
    if (pid < 1) return;
    ProcessSignal::send(pid, startTicks, SIGSTOP);
}

void LinuxProcessControl::resume(std::int32_t pid, std::uint64_t startTicks) {
    if (pid < 1) return;
    ProcessSignal::send(pid, startTicks, SIGCONT);
}

void LinuxProcessControl::demote(std::int32_t pid, std::uint64_t startTicks) {
    if (!isProcess(pid, startTicks)) return;
    const bool sysNice = hasSysNice();
    const auto niceLimit = softNiceLimit(pid);
    for (const pid_t tid : threadsOf(pid)) {
        IoPriority::set(tid, IoPriority::idle);
        if (!cpuRestorable(sysNice, niceLimit, tid)) continue;
        // Without SCHED_RESET_ON_FORK: an unprivileged caller could not clear it again. Children a demoted
        // process starts inherit SCHED_IDLE and are restored with their parent's tree.
        const sched_param none{};
        ::sched_setscheduler(tid, SCHED_IDLE, &none);
    }
}

void LinuxProcessControl::restore(std::int32_t pid, std::uint64_t startTicks) {
    if (!isProcess(pid, startTicks)) return;
    for (const pid_t tid : threadsOf(pid)) {
        const int policy = ::sched_getscheduler(tid);
        if (policy >= 0 && (policy & ~SCHED_RESET_ON_FORK) == SCHED_IDLE) {
            // The nice value is kept by the kernel across the change; a reset-on-fork flag set by someone
            // else is kept too (an unprivileged caller may not clear it).
            const sched_param none{};
            ::sched_setscheduler(tid, SCHED_OTHER | (policy & SCHED_RESET_ON_FORK), &none);
        }
        if (IoPriority::classOf(tid) == IoPriority::idle) IoPriority::set(tid, IoPriority::none);
    }
}

bool LinuxProcessControl::canDemoteCpu(std::int32_t pid) const {
    if (pid < 1) return false;
    const bool sysNice = hasSysNice();
    const auto niceLimit = softNiceLimit(pid);
    const auto threads = threadsOf(pid);
    if (threads.empty()) return false;
    for (const pid_t tid : threads) {
        if (!cpuRestorable(sysNice, niceLimit, tid)) return false;
    }
    return true;
}

}  // namespace vorna
