// RemoteRun: which commands must never run on another of the owner's machines (release, signing, install).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorna::RemoteRun {

/// Why `command` (program and arguments, or a shell and its script) may not run remotely; absent when it may.
/// A plain, case-insensitive text match on the joined command line: advisory, not a security boundary
/// ("git -C x push" passes). Linear in the command's length.
std::optional<std::string> refusal(const std::vector<std::string>& command);

}  // namespace vorna::RemoteRun
