// OutsideJson: outside programs' JSON read and written back with every number as its program wrote it.
#pragma once

#include "VornaCore/base/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vorna::OutsideJson {

/// The JSON value in `text`, read as `Json::parse` reads it, except that a number with a fraction or an
/// exponent, or one too large for 64 bits, is held as its text in a string only `write` knows: a double would
/// turn 24 digits into "1.2345678901234568e+23" and "1.10" into "1.1". Such a string compares equal only to
/// the same text, so a change that leaves the value alone leaves it equal.
std::optional<nlohmann::json> read(std::string_view text);

/// `value` indented, with sorted keys, "/" as it is and a final line break; each number `read` held as text
/// is written as that text again. Fails as `Json::write` does.
Result<std::string> write(const nlohmann::json& value);

}  // namespace vorna::OutsideJson
