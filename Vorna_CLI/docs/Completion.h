// Completion: the bash completion of `rureredo`, written from the command table.
#pragma once

#include <string>

namespace vorna::cli {

class CommandTable;

namespace Completion {

/// A script for bash that uses builtins only: it completes the command words of every level and the options
/// of the command they name, skips the value after an option that takes one, and offers nothing after a mode
/// (its words belong to the peer), after a first word that names no command, or for an option's value.
std::string render(const CommandTable& table);

}  // namespace Completion
}  // namespace vorna::cli
