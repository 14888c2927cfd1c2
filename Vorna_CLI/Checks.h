// Checks: value checks that several command areas give their options.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace vorna::cli::Checks {

/// A number of seconds: finite and at least `from`, written as a plain decimal number. Its description is empty,
/// so the option's value name stands alone in the help and the manual page.
CLI::Validator seconds(double from = 0);
/// A number of seconds above 0, as `seconds` reads it.
CLI::Validator positiveSeconds();

/// One of `values`, refused otherwise ("first, up, down or last, not sideways"); the completion offers them.
CLI::Validator oneOf(const std::vector<std::string>& values);
/// Checks nothing (the handler does): only tells the completion what to offer. `settingKeys` stands for the keys
/// of the table's settings, which areas register after the command that takes them may have been set up.
CLI::Validator offers(const std::vector<std::string>& values);
inline constexpr std::string_view settingKeys = "@settings";

/// The values a check of `oneOf` or `offers` tells, from its name; empty for any other check.
std::vector<std::string> offered(const CLI::Validator& check);

}  // namespace vorna::cli::Checks
