// SysFs: readers of /sys below an injectable root, absent on any read or parse failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::SysFs {

// `relative` names a file below ROOT/sys ("class/hwmon/hwmon0/temp1_input"); `root` is "/" on a live
// system and a fixture folder in tests. Attributes that a driver cannot answer fail their read, which
// reads as absent like a missing file.

std::optional<std::string> readFile(std::string_view relative, const std::string& root = "/");
/// The attribute without surrounding white space.
std::optional<std::string> readValue(std::string_view relative, const std::string& root = "/");
std::optional<std::int64_t> readInteger(std::string_view relative, const std::string& root = "/");
std::optional<std::uint64_t> readUnsigned(std::string_view relative, const std::string& root = "/");

}  // namespace vorna::SysFs
