// UnixAddress: the address of a UNIX socket by its path.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <optional>
#include <string_view>

namespace vorna {

/// The address of the socket at `path`; absent for an empty path or one too long for the address (107 bytes
/// and the terminating zero).
inline std::optional<sockaddr_un> unixAddress(std::string_view path) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

}  // namespace vorna
