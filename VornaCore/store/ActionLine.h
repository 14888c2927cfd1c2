// ActionLine: decoding one line of the action log, for the log's readers.
#pragma once

#include "VornaCore/store/ActionLog.h"

#include <optional>
#include <string_view>

namespace vorna::VornaStore {

/// The action on one line of the log (without its line feed); absent when it does not decode. A line that is
/// not valid UTF-8 is read with each bad sequence as U+FFFD.
std::optional<Action> decodeActionLine(std::string_view line);

}  // namespace vorna::VornaStore
