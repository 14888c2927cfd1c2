// Listener: sd_listen_fds, or a socket bound in a private folder of its own, given its mode and group there and
// then moved into place.
#include "Vorna_Helper/Listener.h"

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace vorna::helper::Listener {

namespace {

constexpr int backlog = 64;

Error failure(const std::string& what) { return Error{what + ": " + std::strerror(errno)}; }

/// The first folder on the way to `folder` (itself included) whose entries users other than root, or this
/// program's own user, could change; none when there is none. Above `folder`, a sticky folder is safe: its
/// entries can be renamed only by their owners, which are checked in turn.
std::optional<std::filesystem::path> openToOthers(const std::filesystem::path& folder) {
    const uid_t self = ::geteuid();
    std::filesystem::path walked;
    for (auto part = folder.begin(); part != folder.end(); ++part) {
        walked /= *part;
        struct stat status {};
        if (::lstat(walked.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return walked;
        const bool owned = status.st_uid == 0 || status.st_uid == self;
        const bool writable = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        const bool last = std::next(part) == folder.end();
        if (!owned || (writable && (last || (status.st_mode & S_ISVTX) == 0))) return walked;
    }
    return std::nullopt;
}

/// A folder of this program's own beside the socket's place, removed with what is left in it.
class PrivateFolder {
public:
    explicit PrivateFolder(const std::filesystem::path& beside) {
        std::string pattern = (beside / ".helper-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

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

Result<UniqueFd> bind(const std::string& path, const std::string& mode, std::optional<gid_t> group,
                      const std::function<void()>& bound) {
    char* end = nullptr;
    const long bits = std::strtol(mode.c_str(), &end, 8);
    if (mode.empty() || *end != '\0' || bits < 0 || bits > 07777) return Error{"--mode takes an octal mode: " + mode};
    if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path)) return Error{"the socket path is too long: " + path};
    std::error_code error;
    const auto folder = std::filesystem::canonical(std::filesystem::absolute(path).parent_path(), error);
    if (error) return Error{"cannot find the folder of " + path + ": " + error.message()};
    // Root sets the socket's mode and group: in a folder others can change, they could put a link of theirs in
    // its place and have root change what it points at.
    if (const auto open = openToOthers(folder)) {
        return Error{"refusing " + path + ": its folder " + open->string() + " can be changed by users other than root"};
    }
    const auto place = folder / std::filesystem::path(path).filename();

    struct stat existing {};
    if (::lstat(place.c_str(), &existing) == 0 && !S_ISSOCK(existing.st_mode)) {
        return Error{path + " exists and is not a socket"};
    }
    // Bound, given its mode and group where no one else can reach it, then moved into place whole.
    const PrivateFolder own(folder);
    if (own.path().empty()) return failure("cannot make a folder beside " + path);
    const auto inside = own.path() / "s";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (inside.native().size() >= sizeof address.sun_path) return Error{"the socket path is too long: " + path};
    std::memcpy(address.sun_path, inside.c_str(), inside.native().size());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return failure("cannot make a socket");
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return failure("cannot bind " + path);
    }
    if (bound) bound();
    if (::fchmodat(AT_FDCWD, inside.c_str(), static_cast<mode_t>(bits), 0) != 0) {
        return failure("cannot set the mode of " + path);
    }
    if (group && ::fchownat(AT_FDCWD, inside.c_str(), 0, *group, AT_SYMLINK_NOFOLLOW) != 0) {
        return failure("cannot give " + path + " to its group");
    }
    if (::listen(fd.get(), backlog) != 0) return failure("cannot listen on " + path);
    if (::rename(inside.c_str(), place.c_str()) != 0) return failure("cannot put the socket at " + path);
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
