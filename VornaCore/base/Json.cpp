// Json: writing and reading the text, whole numbers, optional fields and enumeration cases.
#include "VornaCore/base/Json.h"

namespace vorna::Json {
namespace {

/// nlohmann's own tree builder behind a count of open arrays and objects: the reader stops at the first level
/// past `deepestWritten`, so a hostile document costs what its first levels cost, never its whole depth.
class DepthBoundBuilder {
public:
    using Builder = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;

    explicit DepthBoundBuilder(nlohmann::json& result) : builder_(result, false) {}

    bool null() { return builder_.null(); }
    bool boolean(bool value) { return builder_.boolean(value); }
    bool number_integer(nlohmann::json::number_integer_t value) { return builder_.number_integer(value); }
    bool number_unsigned(nlohmann::json::number_unsigned_t value) { return builder_.number_unsigned(value); }
    bool number_float(nlohmann::json::number_float_t value, const std::string& text) {
        return builder_.number_float(value, text);
    }
    bool string(std::string& value) { return builder_.string(value); }
    bool binary(nlohmann::json::binary_t& value) { return builder_.binary(value); }
    bool start_object(std::size_t count) { return ++depth_ <= deepestWritten && builder_.start_object(count); }
    bool key(std::string& value) { return builder_.key(value); }
    bool end_object() {
        --depth_;
        return builder_.end_object();
    }
    bool start_array(std::size_t count) { return ++depth_ <= deepestWritten && builder_.start_array(count); }
    bool end_array() {
        --depth_;
        return builder_.end_array();
    }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::json::exception& error) {
        return builder_.parse_error(position, token, error);
    }

private:
    Builder builder_;
    std::size_t depth_ = 0;
};

/// The place of the first number that is not finite ("items[2].cpu"; "" for the value itself), or absent.
/// The place is built only for the number found, on the way back up: carried down, each level's copy of it
/// would cost memory growing with the square of the depth. Callers check the depth first, so the recursion
/// stays within `deepestWritten` levels.
template <class J>
std::optional<std::string> firstNonFinite(const J& value) {
    std::vector<std::string> steps;  // the place's parts, innermost first
    const auto search = [&steps](const auto& self, const J& at) -> bool {
        if (at.is_number_float()) return !std::isfinite(at.template get<double>());
        if (at.is_object()) {
            for (const auto& [key, member] : at.items()) {
                if (self(self, member)) {
                    steps.push_back("." + key);
                    return true;
                }
            }
        } else if (at.is_array()) {
            for (std::size_t index = 0; index < at.size(); ++index) {
                if (self(self, at[index])) {
                    steps.push_back("[" + std::to_string(index) + "]");
                    return true;
                }
            }
        }
        return false;
    };
    if (!search(search, value)) return std::nullopt;
    std::string place;
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) place += *step;
    if (place.starts_with('.')) place.erase(0, 1);
    return place;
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

template <class J>
bool deeperThanAny(const J& value, std::size_t limit) {
    // Only arrays and objects are kept to visit: the numbers and texts of a large file are passed over in place.
    if (!value.is_structured()) return false;
    std::vector<std::pair<const J*, std::size_t>> open{{&value, 1}};
    while (!open.empty()) {
        const auto [at, depth] = open.back();
        open.pop_back();
        if (depth > limit) return true;
        for (const auto& child : *at) {
            if (child.is_structured()) open.emplace_back(&child, depth + 1);
        }
    }
    return false;
}

template <class J>
Result<std::string> writeAny(const J& value, WriteOptions options) {
    const std::size_t deepest = options.deepest != 0 ? options.deepest : deepestWritten;
    if (deeperThanAny(value, deepest)) {
        return Error{"cannot write JSON: nested deeper than " + std::to_string(deepest) + " levels"};
    }
    if (const auto place = firstNonFinite(value)) {
        return Error{"cannot write JSON: " + (place->empty() ? std::string("the value") : *place) +
                     " is not a finite number"};
    }
    std::string text = value.dump(options.pretty ? 2 : -1, ' ', false, J::error_handler_t::replace);
    if (options.escapeSlashes) return escapingSlashes(text);
    return text;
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

bool deeperThan(const nlohmann::json& value, std::size_t limit) { return deeperThanAny(value, limit); }

Result<std::string> write(const nlohmann::json& value, WriteOptions options) { return writeAny(value, options); }

template <std::same_as<nlohmann::ordered_json> Ordered>
Result<std::string> write(const Ordered& value, WriteOptions options) {
    return writeAny(value, options);
}
template Result<std::string> write<nlohmann::ordered_json>(const nlohmann::ordered_json&, WriteOptions);

std::optional<nlohmann::json> parse(std::string_view text) {
    nlohmann::json value;
    DepthBoundBuilder builder(value);
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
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

Result<Case> decodeCaseAmong(const nlohmann::json& value, std::span<const std::string_view> names) {
    if (!value.is_object()) return Error{"Expected an object holding one case."};
    const nlohmann::json* found = nullptr;
    std::string_view name;
    std::size_t count = 0;
    for (const auto known : names) {
        const auto member = value.find(known);
        if (member == value.end()) continue;
        ++count;
        found = &*member;
        name = known;
    }
    if (count != 1) return Error{"Invalid number of keys found, expected one."};
    if (!found->is_object()) return Error{"Expected an object under \"" + std::string(name) + "\"."};
    return Case{std::string(name), *found};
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
