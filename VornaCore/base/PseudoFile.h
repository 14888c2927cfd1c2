// PseudoFile: reading the small text files of the kernel's /proc and /sys, absent on any failure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::PseudoFile {

/// ROOT/FOLDER/RELATIVE with no doubled slash after the root ("/" and "proc" give "/proc/...").
std::string below(const std::string& root, std::string_view folder, std::string_view relative);

/// The whole file. These files report size 0, so it is read to its end rather than by its size.
std::optional<std::string> readFile(const std::string& path);

/// The file's text without leading and trailing white space ("42\n" gives "42").
std::optional<std::string> readValue(const std::string& path);

/// The file as one decimal integer; absent when it holds anything else.
std::optional<std::int64_t> readInteger(const std::string& path);
std::optional<std::uint64_t> readUnsigned(const std::string& path);

/// A "key: value" table such as meminfo or a process's status; absent on a line without a key.
std::optional<std::map<std::string, std::string>> readTable(const std::string& path);

/// `text` without leading and trailing ASCII white space.
std::string_view trim(std::string_view text);

/// The whole of `text` as a decimal number: no sign on the unsigned form, no spaces, no trailing text.
std::optional<std::int64_t> parseInteger(std::string_view text);
std::optional<std::uint64_t> parseUnsigned(std::string_view text);

/// Lines "key: value" (white space around both trimmed, empty lines skipped, the first of a repeated key
/// kept). Absent when a non-empty line has no colon or an empty key.
std::optional<std::map<std::string, std::string>> parseTable(std::string_view text);

}  // namespace vorna::PseudoFile
