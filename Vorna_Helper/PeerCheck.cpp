// PeerCheck: the peer's credentials and groups as the kernel holds them for the socket.
#include "Vorna_Helper/PeerCheck.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace vorna::helper::PeerCheck {

// Root passes before the group is looked at, so with no group configured only root is served.
bool allowed(int connection, std::optional<gid_t> group) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return false;
    if (peer.uid == 0) return true;
    if (!group) return false;
    // SO_PEERGROUPS lists supplementary groups only, so the primary one is compared here.
    if (peer.gid == *group) return true;
    std::vector<gid_t> groups(64);
    for (;;) {
        socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(connection, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
            // Drops the zero-filled slots the kernel left unwritten, which would otherwise match
            // group 0.
            groups.resize(length / sizeof(gid_t));
            return std::find(groups.begin(), groups.end(), *group) != groups.end();
        }
        // On ERANGE the kernel stores the size it needs: 100 groups give 400 bytes against 256, so
        // the next try has 101 slots. A size that did not grow ends the loop.
        if (errno != ERANGE || length <= groups.size() * sizeof(gid_t)) return false;
        groups.resize(length / sizeof(gid_t) + 1);
    }
}

}  // namespace vorna::helper::PeerCheck
