// PeerCheck: whether the process at the other end of a connection may call the helper.
#pragma once

#include <sys/types.h>

#include <optional>

namespace vorna::helper::PeerCheck {

/// Root, or a process whose group or supplementary groups (SO_PEERCRED, SO_PEERGROUPS: what the kernel
/// recorded, not what the peer claims) include `group`. False when the kernel does not say.
bool allowed(int connection, std::optional<gid_t> group);

}  // namespace vorna::helper::PeerCheck
