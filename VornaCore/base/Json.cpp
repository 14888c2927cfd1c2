// Json: writing and reading the text, whole numbers, optional fields and enumeration cases.
#include "VornaCore/base/Json.h"

namespace vorna::Json {
namespace {

/// The place of the first number that is not finite ("items[2].cpu"; "" for the value itself), or absent.
std::optional<std::string> firstNonFinite(const nlohmann::json& value, const std::string& place) {
    if (value.is_number_float()) {
        if (std::isfinite(value.get<double>())) return std::nullopt;
        return place;
    }
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            if (auto found = firstNonFinite(member, place.empty() ? key : place + "." + key)) return found;
        }
    } else if (value.is_array()) {
        for (std::size_t index = 0; index < value.size(); ++index) {
            if (auto found = firstNonFinite(value[index], place + "[" + std::to_string(index) + "]")) return found;
        }
    }
    return std::nullopt;
}

/// "/" only occurs inside strings in JSON text (numbers, literals and escapes never hold one), so each one
/// can be escaped without parsing the text again.
std::string escapingSlashes(const std::string& text) {
    std::string result;
    result.reserve(text.size() + 16);
    for (const char c : text) {
        if (c == '/') result += '\\';
        result += c;
    }
    return result;
}

}  // namespace

nlohmann::json number(double value) {
    // Whole values within the signed 64-bit range; 2^63 itself is already out of it.
    constexpr double limit = 9223372036854775808.0;
    if (std::isfinite(value) && std::trunc(value) == value && value >= -limit && value < limit) {
        return static_cast<std::int64_t>(value);
    }
    return value;
}

Result<std::string> write(const nlohmann::json& value, WriteOptions options) {
    if (const auto place = firstNonFinite(value, "")) {
        return Error{"cannot write JSON: " + (place->empty() ? std::string("the value") : *place) +
                     " is not a finite number"};
    }
    std::string text = value.dump(options.pretty ? 2 : -1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (options.escapeSlashes) return escapingSlashes(text);
    return text;
}

std::optional<nlohmann::json> parse(std::string_view text) {
    auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<Date> getDate(const nlohmann::json& object, std::string_view key, DateForm form) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    return decodeDate(*found, form);
}

void put(nlohmann::json& object, std::string_view key, const std::optional<Date>& value, DateForm form) {
    if (value) object[std::string(key)] = encodeDate(*value, form);
}

nlohmann::json encodeCase(std::string_view name, nlohmann::json fields) {
    nlohmann::json result = nlohmann::json::object();
    result[std::string(name)] = std::move(fields);
    return result;
}

nlohmann::json encodeCaseValue(std::string_view name, nlohmann::json payload) {
    nlohmann::json fields = nlohmann::json::object();
    fields[std::string(payloadKey)] = std::move(payload);
    return encodeCase(name, std::move(fields));
}

std::optional<Case> decodeCase(const nlohmann::json& value) {
    if (!value.is_object() || value.size() != 1) return std::nullopt;
    const auto only = value.begin();
    if (!only->is_object()) return std::nullopt;
    return Case{only.key(), *only};
}

bool readOptionalDate(const nlohmann::json& object, std::string_view key, DateForm form, std::optional<Date>& into) {
    into.reset();
    if (!object.is_object()) return false;
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return true;
    into = decodeDate(*found, form);
    return into.has_value();
}

}  // namespace vorna::Json
