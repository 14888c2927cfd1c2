// ParseMessages: CLI11's own messages about bad words, said the way the rest of rureredo speaks.
#pragma once

#include <string>

namespace vorna::cli::ParseMessages {

/// The message of a parse error in the project's words: "--boost: Value 95 not in range 30.000000 to 90.000000"
/// becomes "--boost: 30 to 90, not 95", "WHERE: sideways not in {first,up,down,last}" becomes "WHERE: first, up,
/// down or last, not sideways", a missing value, a value that does not convert and unexpected words likewise.
/// Any other message comes back as it is.
std::string reworded(const std::string& message);

}  // namespace vorna::cli::ParseMessages
