// Listener: sd_listen_fds, or socket/bind/chmod/chown/listen.
#include "Vorna_Helper/Listener.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vorna::helper::Listener {

namespace {

constexpr int backlog = 64;

Error failure(const std::string& what) { return Error{what + ": " + std::strerror(errno)}; }

}  // namespace

Result<UniqueFd> activated() {
    const int count = sd_listen_fds(1);
    if (count != 1) {
        return Error{"no socket was passed: run it through its systemd socket unit, or give --socket PATH"};
    }
    if (sd_is_socket_unix(SD_LISTEN_FDS_START, SOCK_STREAM, 1, nullptr, 0) <= 0) {
        return Error{"the socket passed is not a listening UNIX stream socket"};
    }
    return UniqueFd(SD_LISTEN_FDS_START);
}

Result<UniqueFd> bind(const std::string& path, const std::string& mode, std::optional<gid_t> group) {
    char* end = nullptr;
    const long bits = std::strtol(mode.c_str(), &end, 8);
    if (mode.empty() || *end != '\0' || bits < 0 || bits > 07777) return Error{"--mode takes an octal mode: " + mode};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return Error{"the socket path is too long: " + path};
    std::memcpy(address.sun_path, path.data(), path.size());

    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) return Error{path + " exists and is not a socket"};
        if (::unlink(path.c_str()) != 0) return failure("cannot replace " + path);
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return failure("cannot make a socket");
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return failure("cannot bind " + path);
    }
    if (::chmod(path.c_str(), static_cast<mode_t>(bits)) != 0) return failure("cannot set the mode of " + path);
    if (group && ::chown(path.c_str(), 0, *group) != 0) return failure("cannot give " + path + " to its group");
    if (::listen(fd.get(), backlog) != 0) return failure("cannot listen on " + path);
    return fd;
}

std::optional<gid_t> groupNamed(const std::string& name) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    return found->gr_gid;
}

}  // namespace vorna::helper::Listener
