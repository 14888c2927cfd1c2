// CLIHelp: whether a command line asks for help.
#pragma once

#include <string>
#include <vector>

namespace vorna::CLIHelp {

/// True when `words` (the command's words without the program path, the first being the command) holds
/// "--help" or "-h" as a whole word before the first "--". After the prefixes "term send" and
/// "term external send" only the one word that follows the prefix counts: the words after it belong to
/// the text being sent, not to this program. An empty list gives false.
bool wanted(const std::vector<std::string>& words);

}  // namespace vorna::CLIHelp
