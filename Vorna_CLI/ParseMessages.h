// ParseMessages: CLI11's own messages about bad words, said the way the rest of rureredo speaks.
#pragma once

#include <string>
#include <vector>

namespace vorna::cli::ParseMessages {

/// The message of a parse error in the project's words: "--boost: Value 95 not in range 30.000000 to 90.000000"
/// becomes "--boost: 30 to 90, not 95", "WHERE: sideways not in {first,up,down,last}" becomes "WHERE: first, up,
/// down or last, not sideways", a missing value and a value that does not convert likewise. Any other message
/// comes back as it is.
std::string reworded(const std::string& message);

/// "unexpected word 'x'", or "unexpected words 'a b c'" in the order they were typed. CLI11's own message lists
/// them backwards, so the words are taken from the parser rather than from its message.
std::string unexpected(const std::vector<std::string>& words);

}  // namespace vorna::cli::ParseMessages
