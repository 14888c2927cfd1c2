// Compact: the number forms, the command cut, the JSON text and the process's own context.
#include "VornaCore/compact/Compact.h"

#include "VornaCore/base/FigureText.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/process/Session.h"
#include "VornaCore/store/VornaStore.h"

#include <charconv>
#include <cmath>
#include <string>

namespace vorna::Compact {
namespace {

// Turns raw figures, dates, command lines and JSON values into the forms that the other answers
// share. Sizes and rates are scaled to binary units and then go through `oneDecimal`, so rounding
// and the null for figures that are not finite are settled in one place.
constexpr std::size_t commandLength = 160;

}  // namespace

Context Context::current() { return {VornaStore::directory(), Date::now(), Session::myAgent()}; }

nlohmann::json oneDecimal(double value) {
    if (!std::isfinite(value)) return nullptr;
    // Read back without the C library's locale: strtod would stop at the "." under a comma-decimal one.
    const std::string text = FigureText::oneDecimal(value);
    double rounded = 0;
    std::from_chars(text.data(), text.data() + text.size(), rounded);
    return Json::number(rounded);
}

nlohmann::json gbValue(std::int64_t bytes) { return oneDecimal(static_cast<double>(bytes) / 1073741824.0); }

nlohmann::json mbRate(double bytesPerSecond) { return oneDecimal(bytesPerSecond / 1048576.0); }

nlohmann::json percent(double fraction) {
    // The test follows the multiplication, so a finite fraction that overflows when multiplied by
    // 100 also becomes null.
    const double value = fraction * 100;
    if (!std::isfinite(value)) return nullptr;
    return FigureText::nearest(value);
}

nlohmann::json truncated(double value) {
    if (!std::isfinite(value)) return nullptr;
    return FigureText::cut(value);
}

nlohmann::json isoDate(Date date) { return Json::encodeDate(date, Json::DateForm::iso8601); }

std::string command(std::string_view arguments) {
    // The mark comes on top of the limit: 160 characters stay as they are, 161 become 160 plus
    // "…".
    if (Text::graphemeCount(arguments) <= commandLength) return std::string(arguments);
    return Text::prefix(arguments, commandLength) + "…";
}

std::string json(const nlohmann::json& value, bool pretty) {
    auto text = Json::write(value, {.escapeSlashes = false, .pretty = pretty});
    if (!text.ok()) return "{}";
    return std::move(*text);
}

}  // namespace vorna::Compact
