// Output: how the commands of `rureredo` print records and report refusals and bad values.
//
// People's text passes one display filter here, whatever command prints it: labels, commands, session ids,
// process names and tool messages come from agents and other programs, and a terminal would obey the escape
// sequences, carriage returns and line breaks they may hold. Every printed line is therefore made one line
// (`Text::oneLine`: controls as spaces, invalid UTF-8 as U+FFFD, bidirectional controls and zero-width characters
// dropped); a command that prints several lines hands them over one by one. JSON is printed as its coder wrote
// it: control characters are escaped there already.
#pragma once

#include "VornaCore/base/Date.h"

#include <nlohmann/json_fwd.hpp>

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorna::cli::Output {

/// A value the parser could not check by itself (one that depends on another argument): the table prints
/// "rureredo: " and the message with the way to the command's help, and exits 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// Prints "rureredo: " and `reason` as one filtered line on standard error; returns 1, the status of a refusal
/// or failure.
int fail(std::string_view reason);

/// Prints "rureredo: " and `warning` as one filtered line on standard error, for a command that still answers.
void warn(std::string_view warning);

/// Prints `value` in the store's JSON form and a line break; fails (returns 1) when it holds a number that is
/// not finite, so nothing half-written reaches the reader.
int json(const nlohmann::json& value);

/// Prints `text` unfiltered and a line break: only for JSON written elsewhere (an agent's compact answer) and a
/// record's own file form under "--json" (a scan's result text).
int verbatim(std::string_view text);

/// Prints `text` as one filtered line; returns 0.
int line(std::string_view text);
/// Prints each text as one filtered line; returns 0.
int lines(const std::vector<std::string>& texts);

/// Rows of two columns, the first padded to its widest cell, each row indented by two spaces. With a `width`,
/// the second column wraps at spaces so no line runs past it; when the first column leaves it too little room,
/// each first cell stands on lines of its own and the second follows beneath, indented by six. The cells are
/// filtered before they are measured, so the padding holds on the screen.
std::vector<std::string> columns(const std::vector<std::pair<std::string, std::string>>& rows, std::size_t width = 0);

/// `text` broken at spaces into lines of at most `width` columns (a word longer than that stands alone);
/// every line after the first starts with `indent` spaces.
std::vector<std::string> wrapped(std::string_view text, std::size_t width, std::size_t indent = 0);

/// The columns of the terminal on standard output; 80 when it is no terminal.
std::size_t terminalWidth();

/// The texts one after another, `separator` between each two.
std::string joined(const std::vector<std::string>& texts, std::string_view separator = ", ");

/// A moment as ISO 8601 text, as the store writes it.
std::string isoDate(Date date);

}  // namespace vorna::cli::Output
