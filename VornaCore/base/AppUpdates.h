// AppUpdates: the version comparison that every update decision of the library goes through.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::AppUpdates {

/// The numbers of a version text in order: its runs of number characters (digits of any script, numerals),
/// each cut to its first nine characters and read as ASCII decimal; a run holding any other number character
/// is dropped. "v2.0-beta3 (512)" gives 2, 0, 3, 512; a text without digits gives nothing.
std::vector<int64_t> versionComponents(std::string_view text);

/// True only when `candidate` is strictly newer than `reference`, comparing components position by position
/// with a missing one counting 0 (1.2 equals 1.2.0, 1.10 is newer than 1.9). False when either has no
/// components. Never fails.
bool isNewer(std::string_view candidate, std::string_view reference);

/// The running system's version written as "major.minor.patch", always three parts ("14.5.0").
std::string osVersionText(int major, int minor, int patch);

}  // namespace vorna::AppUpdates
