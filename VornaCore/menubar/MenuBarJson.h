// MenuBarJson: reading the required members of the menu bar's records, each failure with a sentence saying why.
#pragma once

#include "VornaCore/base/Json.h"

#include <optional>
#include <string>
#include <string_view>

namespace vorna::MenuBarJson {

/// The member `key` of `object` read as a T (see `Json::as`), or why not: missing, or not `what`.
template <class T>
Result<T> required(const nlohmann::json& object, std::string_view key, std::string_view what) {
    const auto found = object.find(key);
    if (found == object.end()) return Error{"No value for key \"" + std::string(key) + "\"."};
    auto value = Json::as<T>(*found);
    if (!value) return Error{"Expected " + std::string(what) + " under \"" + std::string(key) + "\"."};
    return std::move(*value);
}

/// `value` when it is an object, else the error naming the record.
Status object(const nlohmann::json& value, std::string_view record);

/// The first key that one object of `text`, a JSON text that `Json::parse` reads, holds twice; absent when none
/// does. The reader would keep only the last of them, so a record that repeats a key is refused rather than read
/// as one of its readings.
std::optional<std::string> repeatedKey(std::string_view text);

/// The record read from JSON text by `read`; text that is no JSON, or repeats a key in one object, fails with a
/// sentence.
template <class Record, class Read>
Result<Record> decodeText(std::string_view text, std::string_view record, Read read) {
    const auto parsed = Json::parse(text);
    if (!parsed) return Error{"The " + std::string(record) + " is not JSON."};
    if (const auto repeated = repeatedKey(text)) {
        return Error{"The " + std::string(record) + " holds the key \"" + *repeated + "\" twice in one object."};
    }
    return read(*parsed);
}

}  // namespace vorna::MenuBarJson
