// NetTrailDayText: a day file of the network trail written and read without a JSON tree, because the trail
// writes its day after every change and a busy day holds thousands of entries.
#pragma once

#include "VornaCore/nettrail/NetTrailRecords.h"

#include <optional>
#include <string>
#include <string_view>

namespace vorna::NetTrailDayText {

/// Byte for byte what the trail's coder (`Json::write`) makes of `day.toJson()`; absent when that fails, as
/// for a date that is not finite.
std::optional<std::string> write(const NetTrailDay& day);

/// The day of `text`, exactly as `NetTrailDay::fromJson` reads the text's JSON value: the form `write` gives
/// is read directly, anything else through the store decoder. Absent when the text holds no day.
std::optional<NetTrailDay> read(std::string_view text);

}  // namespace vorna::NetTrailDayText
