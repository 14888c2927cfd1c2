// SettingKey: checking command-line texts against a key's type and range.
#include "Vorna_CLI/SettingKey.h"

#include <charconv>
#include <utility>

namespace vorna::cli {

// Builds setting keys of several types, each from a name, a meaning, a range in words, a parser
// and a reader. The parser turns a command-line text into a `Defaults::Value` or an error that
// quotes the range and the refused text; the reader wraps what `effective` finds in a suite into
// the same value type. `absolutePath` is `text` with a fixed range and check.
SettingKey SettingKey::integer(std::string key, std::string meaning, std::int64_t lowest, std::optional<std::int64_t> highest,
                               std::function<std::int64_t(const Defaults&)> effective) {
    std::string range = "a whole number from " + std::to_string(lowest) +
                        (highest ? " to " + std::to_string(*highest) : std::string(" up"));
    // `range` is captured by copy because the original is moved into the key afterwards, while the
    // parser still needs the words for its errors.
    auto parse = [lowest, highest, range](std::string_view text) -> Result<Defaults::Value> {
        std::int64_t value = 0;
        // `from_chars` stops at the first character that is no digit, so the end is compared too:
        // "12x" reads as 12 but is refused. Leading spaces and a plus sign are refused, and a
        // number too large for 64 bits comes back as an error. With bounds 1 and 10, "11" gives
        // "takes a whole number from 1 to 10, not '11'".
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < lowest ||
            (highest && value > *highest)) {
            return Error{"takes " + range + ", not '" + std::string(text) + "'"};
        }
        return Defaults::Value(value);
    };
    return {std::move(key), std::move(meaning), std::move(range), std::move(parse),
            [effective = std::move(effective)](const Defaults& suite) { return Defaults::Value(effective(suite)); }};
}

SettingKey SettingKey::boolean(std::string key, std::string meaning, std::function<bool(const Defaults&)> effective) {
    auto parse = [](std::string_view text) -> Result<Defaults::Value> {
        // Only these exact lower-case words are taken; "True", "1" and "yes" are refused.
        if (text == "true") return Defaults::Value(true);
        if (text == "false") return Defaults::Value(false);
        return Error{"takes true or false, not '" + std::string(text) + "'"};
    };
    return {std::move(key), std::move(meaning), "true or false", std::move(parse),
            [effective = std::move(effective)](const Defaults& suite) { return Defaults::Value(effective(suite)); }};
}

// `range` is only wording and `valid` alone decides, so the two must describe the same rule.
SettingKey SettingKey::text(std::string key, std::string meaning, std::string range,
                            std::function<bool(std::string_view)> valid,
                            std::function<std::string(const Defaults&)> effective) {
    auto parse = [range, valid = std::move(valid)](std::string_view text) -> Result<Defaults::Value> {
        if (!valid(text)) return Error{"takes " + range + ", not '" + std::string(text) + "'"};
        return Defaults::Value(std::string(text));
    };
    return {std::move(key), std::move(meaning), std::move(range), std::move(parse),
            [effective = std::move(effective)](const Defaults& suite) { return Defaults::Value(effective(suite)); }};
}

SettingKey SettingKey::absolutePath(std::string key, std::string meaning,
                                  std::function<std::string(const Defaults&)> effective) {
    return text(std::move(key), std::move(meaning), "an absolute path",
                [](std::string_view path) { return path.starts_with('/'); }, std::move(effective));
}

SettingKey SettingKey::list(std::string key, std::string meaning, std::string range,
                            std::function<bool(const std::vector<std::string>&)> valid,
                            std::function<std::vector<std::string>(const Defaults&)> effective) {
    auto parse = [range, valid = std::move(valid)](std::string_view text) -> Result<Defaults::Value> {
        std::vector<std::string> items;
        // Each comma separates two items, and empty ones are kept: "a,,b" gives three items, "a,"
        // gives two, and an empty text gives one empty item. Spaces are not trimmed, so `valid`
        // has to judge all of these.
        for (std::size_t start = 0;;) {
            const auto comma = text.find(',', start);
            items.emplace_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
        if (!valid(items)) return Error{"takes " + range + ", not '" + std::string(text) + "'"};
        // The items are moved out only after `valid` has seen them; the error above quotes the
        // original text instead.
        return Defaults::Value(std::move(items));
    };
    return {std::move(key), std::move(meaning), std::move(range), std::move(parse),
            [effective = std::move(effective)](const Defaults& suite) { return Defaults::Value(effective(suite)); }};
}

}  // namespace vorna::cli
