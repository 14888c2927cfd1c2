// Json: the file forms of the system's JSON (dates, writing, lenient reading, enumerations) over nlohmann-json.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/base/Result.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorna::Json {

// ---- Dates ----

/// How a file keeps its dates; the coder that writes a file decides, and its reader must use the same.
enum class DateForm {
    iso8601,    ///< text "yyyy-MM-ddTHH:mm:ssZ", UTC, whole seconds: the store's files
    since1970,  ///< seconds since 1970-01-01 UTC as a number: the job queue's files
    since2001,  ///< seconds since 2001-01-01 UTC as a number: files kept in the platform's default form
};

/// The date in the given form. ISO 8601 drops the fraction of a second (rounding down) and holds the years
/// 0001 to 9999, so a date outside them is written as the nearest end of that range. A date that is not finite
/// gives a number that is not finite, which `write` then refuses, so it is never stored as something else.
/// Numbers are written as integers when whole ("1700000000", not "1700000000.0").
nlohmann::json encodeDate(Date date, DateForm form);
/// The date as the ISO 8601 text `encodeDate` writes, for texts that name a moment.
std::string isoText(Date date);

/// The date held by `value` in the given form, or absent when `value` is not one. ISO 8601 also accepts a
/// fraction of a second (kept) and a zone offset ("+03:00", "+0300", "+03") in place of "Z". The number forms
/// accept any JSON number.
std::optional<Date> decodeDate(const nlohmann::json& value, DateForm form);

/// What an internet date-time (RFC 3339) must do with a fraction of a second.
enum class Fraction { required, forbidden, allowed };
/// An internet date-time read strictly, for texts of outside tools: full date, "T", time with seconds, "Z" or
/// "+hh:mm"/"-hh:mm" only, the fraction as asked (kept when read). Absent for anything else.
std::optional<Date> decodeDateStrict(std::string_view text, Fraction fraction);

// ---- Numbers ----

/// A whole finite value as a JSON integer ("16", not "16.0"), anything else as it is. For answers that people
/// and agents read.
nlohmann::json number(double value);

// ---- Writing ----

struct WriteOptions {
    /// Writes "/" inside strings as "\/", as the store's files have it; plain "/" otherwise.
    bool escapeSlashes = true;
    /// Line breaks and two-space indentation instead of the compact form.
    bool pretty = false;
    /// The most levels the value may hold; 0: `deepestWritten`. Only for values this program built itself,
    /// whose depth it knows to be bounded.
    std::size_t deepest = 0;
};

/// The most levels of arrays and objects a written value may hold: the writer recurses once per level, and
/// far deeper values (a few kilobytes of "[" from another program) would overflow the stack.
inline constexpr std::size_t deepestWritten = 512;

/// Whether `value` nests arrays and objects more than `limit` levels deep (a scalar or an empty array is 1
/// level or none); checked without recursion, so any depth is safe to ask about.
bool deeperThan(const nlohmann::json& value, std::size_t limit);

/// The text of `value`: keys of every object sorted (byte order), compact unless asked otherwise, non-ASCII
/// written as UTF-8, each invalid UTF-8 sequence in a string or key replaced by U+FFFD. Fails, naming the
/// place ("items[2].cpu"), when the value holds a number that is not finite, and when it nests deeper than
/// `deepestWritten` (or the options' `deepest`): such a value is never written.
Result<std::string> write(const nlohmann::json& value, WriteOptions options = {});

/// The same for a file whose form fixes the order of its keys: every object's keys as they were inserted,
/// every other rule as above. A template only so that a braced list still means the sorted form.
template <std::same_as<nlohmann::ordered_json> Ordered>
Result<std::string> write(const Ordered& value, WriteOptions options = {});

// ---- Reading ----

/// The JSON value in `text`; absent when the text is not exactly one JSON value (or is not valid UTF-8), and
/// when it nests deeper than `deepestWritten` levels: no file or answer read here comes near that, and a deeper
/// value could be neither copied nor written back without overflowing the stack. Reading stops at the first level
/// past the limit, so a deeper text costs no more than its first levels. Never throws.
std::optional<nlohmann::json> parse(std::string_view text);

/// `value` read as a T, or absent when it does not hold one; null is always absent. T is one of:
/// - bool: only true/false (a number is no Boolean);
/// - an integer type: an integer in T's range, or a whole floating-point number in range ("3.0");
/// - a floating-point type: any number;
/// - std::string: only a string;
/// - nlohmann::json: any value but null;
/// - std::vector<U>: an array whose every element reads as U;
/// - std::map<std::string, U>: an object whose every member reads as U;
/// - a record with `static std::optional<T> fromJson(const nlohmann::json&)`: what that gives.
/// Dates need their form: see `decodeDate`/`getDate`.
template <class T>
std::optional<T> as(const nlohmann::json& value);

/// The member `key` of `object` read as a T (see `as`). A missing key, null and a value of another type are
/// all absent, as is anything when `object` is not an object. Members not asked for are simply ignored.
template <class T>
std::optional<T> get(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    return as<T>(*found);
}

/// Reads an optional member strictly, as a record's decoder must: a missing key or null leaves `into` absent
/// and gives true; a value that is not a T gives false, which fails the whole record.
template <class T>
bool readOptional(const nlohmann::json& object, std::string_view key, std::optional<T>& into) {
    into.reset();
    if (!object.is_object()) return false;
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return true;
    into = as<T>(*found);
    return into.has_value();
}
/// The same for a date in the given form.
bool readOptionalDate(const nlohmann::json& object, std::string_view key, DateForm form, std::optional<Date>& into);

/// The member `key` of `object` as a date in the given form; absent as in `get`.
std::optional<Date> getDate(const nlohmann::json& object, std::string_view key, DateForm form);

/// Sets `object[key]` to the value, or leaves the key out when there is none: an absent optional is not
/// written as null.
template <class T>
void put(nlohmann::json& object, std::string_view key, const std::optional<T>& value) {
    if (value) object[std::string(key)] = *value;
}
void put(nlohmann::json& object, std::string_view key, const std::optional<Date>& value, DateForm form);

/// An array of each item's own `toJson()`, in order.
template <class T>
nlohmann::json records(const std::vector<T>& items) {
    auto result = nlohmann::json::array();
    for (const auto& item : items) result.push_back(item.toJson());
    return result;
}

// ---- Maps keyed by process ids ----

/// A map keyed by 32-bit integers in the platform's default form: one array alternating key and value
/// ([key, value, key, value, ...]), each value through `encode`.
template <class V, class Encode>
nlohmann::json encodePidMap(const std::map<std::int32_t, V>& map, Encode encode) {
    auto array = nlohmann::json::array();
    for (const auto& [key, value] : map) {
        array.push_back(key);
        array.push_back(encode(value));
    }
    return array;
}

/// The map held by such an array, each value through `decode` (giving an optional); absent when `value` is
/// not an array, has an odd number of elements, or holds a key that is not a 32-bit integer or a value that
/// does not decode.
template <class V, class Decode>
std::optional<std::map<std::int32_t, V>> decodePidMap(const nlohmann::json& value, Decode decode) {
    if (!value.is_array() || value.size() % 2 != 0) return std::nullopt;
    std::map<std::int32_t, V> map;
    for (std::size_t index = 0; index < value.size(); index += 2) {
        if (!value[index].is_number_integer()) return std::nullopt;
        const auto key = as<std::int32_t>(value[index]);
        std::optional<V> item = decode(value[index + 1]);
        if (!key || !item) return std::nullopt;
        map.insert_or_assign(*key, std::move(*item));
    }
    return map;
}

// ---- Enumerations ----

/// The case names of an enumeration stored as plain text; the table lists every case.
template <class E, std::size_t N>
using CaseNames = std::array<std::pair<E, std::string_view>, N>;

/// The case name of `value`; empty for a value the table does not list.
template <class E, std::size_t N>
constexpr std::string_view caseName(E value, const CaseNames<E, N>& names) {
    for (const auto& [known, name] : names) {
        if (known == value) return name;
    }
    return {};
}

/// The case whose name is exactly `text` (case-sensitive); absent for any other text.
template <class E, std::size_t N>
constexpr std::optional<E> caseNamed(std::string_view text, const CaseNames<E, N>& names) {
    for (const auto& [known, name] : names) {
        if (name == text) return known;
    }
    return std::nullopt;
}

/// The case name of `value` as a JSON string.
template <class E, std::size_t N>
nlohmann::json encodeEnum(E value, const CaseNames<E, N>& names) {
    return std::string(caseName(value, names));
}

/// The case whose name is exactly the string `value`; absent for any other text or type.
template <class E, std::size_t N>
std::optional<E> decodeEnum(const nlohmann::json& value, const CaseNames<E, N>& names) {
    if (!value.is_string()) return std::nullopt;
    return caseNamed(value.get_ref<const std::string&>(), names);
}

/// The key under which a case keeps its single unlabelled payload.
inline constexpr std::string_view payloadKey = "_0";

/// An enumeration case that may carry a payload: an object with exactly one key, the case name, whose value
/// is an object of the payload's fields: empty for a case without one, {"_0": value} for a single unlabelled
/// payload, labelled payloads under their labels ({"paused":{"_0":"heat","since":...}}).
struct Case {
    std::string name;
    nlohmann::json fields = nlohmann::json::object();

    /// The unlabelled payload read as a T (see `as`).
    template <class T>
    std::optional<T> value() const {
        return get<T>(fields, payloadKey);
    }
};

/// {"name": fields}; `fields` must be an object.
nlohmann::json encodeCase(std::string_view name, nlohmann::json fields = nlohmann::json::object());
/// {"name": {"_0": payload}}.
nlohmann::json encodeCaseValue(std::string_view name, nlohmann::json payload);
/// The case held by `value`; absent unless it is an object with exactly one key whose value is an object.
/// Which names are known is the caller's to check.
std::optional<Case> decodeCase(const nlohmann::json& value);
/// The case held by `value` when only the keys in `names` count as cases and every other key is ignored: exactly
/// one of them must be present ("Invalid number of keys found, expected one." otherwise) and hold an object.
/// For enumerations whose stored objects may carry keys beside the case.
Result<Case> decodeCaseAmong(const nlohmann::json& value, std::span<const std::string_view> names);

// ---- Implementation of `as` ----

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class U, class A>
struct IsVector<std::vector<U, A>> : std::true_type {};

template <class T>
struct IsStringMap : std::false_type {};
template <class U, class C, class A>
struct IsStringMap<std::map<std::string, U, C, A>> : std::true_type {};

template <class T>
concept Record = requires(const nlohmann::json& value) {
    { T::fromJson(value) } -> std::same_as<std::optional<T>>;
};

template <class T>
std::optional<T> integer(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (std::in_range<T>(number)) return static_cast<T>(number);
    } else if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (std::in_range<T>(number)) return static_cast<T>(number);
    } else if (value.is_number_float()) {
        const double number = value.get<double>();
        // Bounds as doubles: the lowest is exact (a power of two or 0), max()+1 is exact as well.
        constexpr double lowest = static_cast<double>(std::numeric_limits<T>::lowest());
        constexpr double beyond = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
        if (std::trunc(number) == number && number >= lowest && number < beyond) return static_cast<T>(number);
    }
    return std::nullopt;
}

}  // namespace detail

template <class T>
std::optional<T> as(const nlohmann::json& value) {
    if (value.is_null()) return std::nullopt;
    if constexpr (std::is_same_v<T, bool>) {
        if (value.is_boolean()) return value.get<bool>();
        return std::nullopt;
    } else if constexpr (std::is_integral_v<T>) {
        return detail::integer<T>(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (value.is_number()) return value.get<T>();
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (value.is_string()) return value.get_ref<const std::string&>();
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        return value;
    } else if constexpr (detail::IsVector<T>::value) {
        if (!value.is_array()) return std::nullopt;
        T result;
        result.reserve(value.size());
        for (const auto& element : value) {
            auto item = as<typename T::value_type>(element);
            if (!item) return std::nullopt;
            result.push_back(std::move(*item));
        }
        return result;
    } else if constexpr (detail::IsStringMap<T>::value) {
        if (!value.is_object()) return std::nullopt;
        T result;
        for (const auto& [key, member] : value.items()) {
            auto item = as<typename T::mapped_type>(member);
            if (!item) return std::nullopt;
            result.emplace(key, std::move(*item));
        }
        return result;
    } else {
        static_assert(detail::Record<T>, "Json::as reads bool, numbers, strings, json, vectors, maps and records");
        return T::fromJson(value);
    }
}

}  // namespace vorna::Json
