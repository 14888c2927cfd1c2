// Completion: the bash completion of `rureredo`, written from the command table.
#pragma once

#include <string>

namespace vorna::cli {

class CommandTable;

namespace Completion {

/// A script for bash that uses builtins only: it completes the command words of every level and the options
/// of the command they name, the values an option or argument offers (its fixed choices, the settings keys),
/// file names for a PATH or FOLDER, and offers nothing after a mode (its words belong to the peer), after a
/// first word that names no command, or for a value with nothing to offer.
std::string render(const CommandTable& table);

}  // namespace Completion
}  // namespace vorna::cli
