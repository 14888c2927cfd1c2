// Output: how the commands of `rureredo` print records and report refusals and bad values.
#pragma once

#include "VornaCore/base/Date.h"

#include <nlohmann/json_fwd.hpp>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::cli::Output {

/// A value the parser could not check by itself (one that depends on another argument): the table prints
/// "rureredo: " and the message with the way to the command's help, and exits 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// Prints "rureredo: " and `reason` as one line on standard error; returns 1, the status of a refusal or failure.
int fail(std::string_view reason);

/// Prints `value` in the store's JSON form and a line break; fails (returns 1) when it holds a number that is
/// not finite, so nothing half-written reaches the reader.
int json(const nlohmann::json& value);

/// Prints `text` and a line break; returns 0.
int line(std::string_view text);

/// The texts one after another, `separator` between each two.
std::string joined(const std::vector<std::string>& texts, std::string_view separator = ", ");

/// A moment as ISO 8601 text, as the store writes it.
std::string isoDate(Date date);

}  // namespace vorna::cli::Output
