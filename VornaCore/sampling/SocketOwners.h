// SocketOwners: which of the user's processes hold which sockets, from the "socket:[INODE]" links in /proc/PID/fd.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorna::SocketOwners {

/// Socket inode to the pids holding it, ascending (a socket inherited across fork has several).
using Map = std::unordered_map<std::uint64_t, std::vector<std::int32_t>>;

/// The sockets of the processes below ROOT/proc whose effective user is `uid`, among `candidates` when given
/// (so that a caller that polls reads the descriptors of a few processes, not of the whole machine). Processes
/// that end during the read, and descriptors that are not sockets, are left out.
Map read(const std::string& root = "/", uid_t uid = ::getuid(),
         const std::optional<std::vector<std::int32_t>>& candidates = std::nullopt);

/// The inode of a descriptor link's text "socket:[INODE]"; absent for any other text.
std::optional<std::uint64_t> socketInode(std::string_view link);

}  // namespace vorna::SocketOwners
