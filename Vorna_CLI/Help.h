// Help: the help texts of `rureredo` and of each of its commands, and the program's version.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorna::cli {

class CommandTable;

namespace Help {

inline constexpr std::string_view programSummary =
    "the command line of the engine of a machine that runs AI coding agents";

/// The version of the build ("1.0").
std::string_view version();

/// The help of the command `path` names, or of the program for the empty path: usage line, summary,
/// arguments, options and the commands below it, wrapped to `width` columns.
std::string text(const CommandTable& table, const std::vector<std::string>& path, std::size_t width = 80);

}  // namespace Help
}  // namespace vorna::cli
