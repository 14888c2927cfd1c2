// ManualPage: the manual page rureredo(1), written from the command table.
#pragma once

#include <string>

namespace vorna::cli {

class CommandTable;

namespace ManualPage {

/// The page in man(7) form: NAME, SYNOPSIS, DESCRIPTION, one entry per command under COMMANDS, OPTIONS,
/// SETTINGS, FILES, ENVIRONMENT and EXIT STATUS.
std::string render(const CommandTable& table);

}  // namespace ManualPage
}  // namespace vorna::cli
