// Listener: the helper's listening socket, handed over by systemd or made for a test.
#pragma once

#include "VornaCore/base/Result.h"
#include "VornaCore/base/UniqueFd.h"

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace vorna::helper::Listener {

/// The one socket systemd passed (sd_listen_fds); an error when there is none.
Result<UniqueFd> activated();

/// A new socket listening at `path` (a stale socket there is replaced, anything else is refused), with the
/// octal `mode` and, when given, owned by `group`. Refused in a folder that users other than root (or this
/// program's own user) could change, or that lies in one whose entries they could rename. The socket is bound
/// and given its mode and group in a private folder beside `path`, then renamed into place, so nothing at
/// `path` is followed. `bound` runs once the socket is bound, before its mode and group are set: tests swap
/// the path there.
Result<UniqueFd> bind(const std::string& path, const std::string& mode, std::optional<gid_t> group,
                      const std::function<void()>& bound = {});

/// The id of the group `name`; absent when there is no such group.
std::optional<gid_t> groupNamed(const std::string& name);

}  // namespace vorna::helper::Listener
