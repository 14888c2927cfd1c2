// SysfsNames: listings and texts of sysfs the drive readers share (numbered entries, blank-trimmed names).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::SysfsNames {

/// The entries of ROOT/sys/<folder> named <prefix><number>, in numeric order ("nvme2" before "nvme10").
std::vector<std::string> numbered(const std::string& root, std::string_view folder, std::string_view prefix);
/// The entries of ROOT/sys/<folder> in byte order; empty when the folder cannot be listed.
std::vector<std::string> sorted(const std::string& root, std::string_view folder);
/// The text without spaces, tabs and line ends at either end; absent stays absent.
std::optional<std::string> blankTrimmed(const std::optional<std::string>& text);
/// The non-empty of two blank-trimmed texts joined with one space.
std::string joined(const std::optional<std::string>& first, const std::optional<std::string>& second);

}  // namespace vorna::SysfsNames
