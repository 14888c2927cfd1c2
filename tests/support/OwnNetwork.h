// OwnNetwork: a child moved into a network namespace of its own before it runs the engine, so the probes and
// name look-ups of a whole running service meet only that namespace's loopback, never the machine's network.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace vorna::test::OwnNetwork {

/// In a child about to exec: a new network namespace with its loopback up; false when the kernel refuses
/// (without CAP_SYS_ADMIN).
inline bool enter() {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    ::close(fd);
    return up;
}

/// Whether this process may give a child a namespace of its own; asked once, of a throwaway child.
inline bool available() {
    static const bool result = [] {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(enter() ? 0 : 1);
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return result;
}

}  // namespace vorna::test::OwnNetwork
