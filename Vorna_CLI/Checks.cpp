// Checks: the shared value checks of the command areas.
#include "Vorna_CLI/Checks.h"

#include <charconv>
#include <cmath>
#include <string>

namespace vorna::cli {

namespace {

/// A finite plain decimal number of seconds that `fits`; `range` words what fits ("from 0 up").
template <class Fits>
CLI::Validator checkedSeconds(Fits fits, std::string range) {
    // `fits` and `range` are captured by value because the validator is kept by its option long
    // after this call returns. An empty result accepts the text, and any other result is the error
    // message.
    return CLI::Validator(
        [fits, range](const std::string& text) -> std::string {
            double value = 0;
            // `from_chars` ignores the locale and stops at the first character it cannot use, so
            // "5s" parses as 5 and is refused only because `end` is not the end of the text. It
            // also reads "inf" and "nan", hence the finite check.
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            const bool valid = !text.empty() && error == std::errc() && end == text.data() + text.size() &&
                               std::isfinite(value) && fits(value);
            return valid ? "" : "takes a number of seconds " + range + ", not '" + text + "'";
        },
        "");
}

}  // namespace

CLI::Validator Checks::seconds(double from) {
    // The shortest form that reads back as the same double fits well within 32 characters: 0 gives
    // "0" and 0.5 gives "0.5". `to_chars` adds no terminating zero, so the text is cut at
    // `written.ptr`.
    char shortest[32];
    const auto written = std::to_chars(shortest, shortest + sizeof shortest, from);
    return checkedSeconds([from](double value) { return value >= from; },
                          "from " + std::string(shortest, written.ptr) + " up");
}

CLI::Validator Checks::positiveSeconds() {
    return checkedSeconds([](double value) { return value > 0; }, "above 0");
}

namespace {

/// The offered values ride in the check's name, which neither the help nor the messages show.
constexpr std::string_view offerMark = "offers:";

// Ends each value with a line feed, the last one too, which `offered` relies on to split them. A
// value must therefore not contain a line feed itself.
std::string offerName(const std::vector<std::string>& values) {
    std::string name(offerMark);
    for (const auto& value : values) name += value + "\n";
    return name;
}

}  // namespace

CLI::Validator Checks::oneOf(const std::vector<std::string>& values) {
    CLI::Validator check(
        [values](const std::string& text) -> std::string {
            for (const auto& value : values) {
                if (text == value) return "";
            }
            std::string list;
            for (std::size_t k = 0; k < values.size(); ++k) {
                // The last value is joined with "or" and those before it with a comma: a, b, c
                // reads "a, b or c".
                if (k > 0) list += k + 1 == values.size() ? " or " : ", ";
                list += values[k];
            }
            return list + ", not " + text;
        },
        "");
    check.name(offerName(values));
    return check;
}

CLI::Validator Checks::offers(const std::vector<std::string>& values) {
    CLI::Validator check([](const std::string&) { return std::string(); }, "");
    check.name(offerName(values));
    return check;
}

std::vector<std::string> Checks::offered(const CLI::Validator& check) {
    const std::string& name = check.get_name();
    std::vector<std::string> values;
    if (!name.starts_with(offerMark)) return values;
    // For "up" and "down" the first value starts at 7, right after the mark, and its line feed is
    // at 9, so the next starts at 10. A value without a closing line feed would make `end` npos,
    // and `at` would wrap round to 0.
    for (std::size_t at = offerMark.size(); at < name.size();) {
        const std::size_t end = name.find('\n', at);
        values.push_back(name.substr(at, end - at));
        at = end + 1;
    }
    return values;
}

}  // namespace vorna::cli
