// Files::openBeneath: opening a path below a folder held open without ever leaving it, for every walk and removal
// that must not be led outside the tree it was given (disk scans, clean-ups, bundle checks, manifests).
#pragma once

#include "VornaCore/base/UniqueFd.h"

#include <string_view>

namespace vorna::Files {

struct BeneathOptions {
    /// Links whose targets stay beneath the root are followed; otherwise every link on the way is refused.
    bool linksBeneath = false;
    /// Refuses to cross into another file system (a mount point on the way).
    bool sameDevice = false;
    /// The last component is opened as a folder; otherwise as a file that is no link.
    bool folder = false;
    /// Walks one component at a time, as where openat2 is refused (ENOSYS, or EPERM under seccomp); for tests.
    bool componentWalk = false;
};

/// An open descriptor, or the errno of the refusal.
struct Opened {
    UniqueFd fd;
    int error = 0;
};

/// Opens `relative` below the folder `rootFd` read-only. Through openat2 with RESOLVE_BENEATH and
/// RESOLVE_NO_MAGICLINKS (plus RESOLVE_NO_SYMLINKS unless `linksBeneath`, RESOLVE_NO_XDEV with `sameDevice`);
/// where openat2 is refused, one component at a time with openat and O_NOFOLLOW, refusing every link (so a link
/// beneath the root fails too, the safe side) and comparing devices when asked. An empty or absolute path, and
/// ".." that would leave the root, are refused (EINVAL, EXDEV).
Opened openBeneath(int rootFd, std::string_view relative, const BeneathOptions& options = {});

}  // namespace vorna::Files
