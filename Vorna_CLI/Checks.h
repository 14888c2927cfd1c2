// Checks: value checks that several command areas give their options.
#pragma once

#include <CLI/CLI.hpp>

#include <string_view>

namespace vorna::cli::Checks {

/// A number of seconds: finite and at least 0, written as a plain decimal number. Its description is empty, so
/// the option's value name stands alone in the help and the manual page.
const CLI::Validator& seconds();

/// A program's or socket's path for a settings key: absolute, as it is used without a search.
bool absolutePath(std::string_view text);

}  // namespace vorna::cli::Checks
