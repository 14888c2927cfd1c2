// Listener: the helper's listening socket, handed over by systemd or made for a test.
#pragma once

#include "VornaCore/base/Result.h"
#include "VornaCore/base/UniqueFd.h"

#include <sys/types.h>

#include <optional>
#include <string>

namespace vorna::helper::Listener {

/// The one socket systemd passed (sd_listen_fds); an error when there is none.
Result<UniqueFd> activated();

/// A new socket listening at `path` (a stale socket there is replaced, anything else is refused), with the
/// octal `mode` and, when given, owned by `group`.
Result<UniqueFd> bind(const std::string& path, const std::string& mode, std::optional<gid_t> group);

/// The id of the group `name`; absent when there is no such group.
std::optional<gid_t> groupNamed(const std::string& name);

}  // namespace vorna::helper::Listener
