// QuitWatch: kill(pid, 0) with the zombie state of /proc, and a pidfd polled up to the deadline.
#include "VornaCore/assessment/QuitWatch.h"

#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace vorna::QuitWatch {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadlineAfter(double timeout) {
    // A century bounds the conversion to clock ticks.
    constexpr double longest = 100.0 * 365 * 24 * 3600;
    const double seconds = std::isnan(timeout) ? 0.0 : std::clamp(timeout, 0.0, longest);
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

/// The loop of signal 0 every 200 ms, for kernels without pidfds.
bool probeUntil(std::int32_t pid, Clock::time_point deadline) {
    for (;;) {
        if (!isAlive(pid)) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

}  // namespace

bool isAlive(std::int32_t pid) {
    if (pid < 1) return false;
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    const auto stat = ProcFs::readStat(pid);
    return !stat || (stat->state != 'Z' && stat->state != 'X');
}

bool waitExit(std::int32_t pid, double timeout) {
    if (pid < 1) return true;
    const auto deadline = deadlineAfter(timeout);
    const UniqueFd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidFd.valid()) {
        if (errno == ESRCH) return true;
        return probeUntil(pid, deadline);
    }
    // A pidfd becomes readable when the process ends, zombie or not.
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd watched{pidFd.get(), POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
        if (ready > 0) return true;
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return probeUntil(pid, deadline);
        if (Clock::now() >= deadline) return false;
    }
}

}  // namespace vorna::QuitWatch
