// ProcessSignal: pidfd_open, the start-ticks check, then pidfd_send_signal.
#include "VornaCore/base/ProcessSignal.h"

#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/UniqueFd.h"

#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace vorna::ProcessSignal {

namespace {

// Debian 12's <sys/pidfd.h> declares its wrappers without C linkage, so C++ cannot link them; the
// system calls themselves are plain (and the kernel opens every pidfd close-on-exec).
int openPidFd(int pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int sendThroughPidFd(int pidFd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidFd, signal, nullptr, 0));
}

Outcome fromErrno(int error) {
    return error == ESRCH ? Outcome::gone : Outcome::refused;
}

}  // namespace

Outcome send(int pid, std::uint64_t startTicks, int signal, const std::string& root) {
    // Pid 1 is init (or a container's), 0 and negative values address process groups.
    if (pid < 2) {
        return Outcome::refused;
    }
    const UniqueFd pidFd(openPidFd(pid));
    if (!pidFd.valid()) {
        return fromErrno(errno);
    }
    const auto stat = ProcFs::readStat(pid, root);
    // A zombie has finished: signalling it does nothing, and its pid may soon be reused.
    if (!stat || stat->state == 'Z' || stat->state == 'X' || stat->startTicks != startTicks) {
        return Outcome::gone;
    }
    if (sendThroughPidFd(pidFd.get(), signal) != 0) {
        return fromErrno(errno);
    }
    return Outcome::sent;
}

}  // namespace vorna::ProcessSignal
