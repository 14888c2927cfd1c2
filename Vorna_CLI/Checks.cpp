// Checks: the shared value checks of the command areas.
#include "Vorna_CLI/Checks.h"

#include <charconv>
#include <cmath>
#include <string>

namespace vorna::cli {

const CLI::Validator& Checks::seconds() {
    static const CLI::Validator check(
        [](const std::string& text) -> std::string {
            double value = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            const bool valid = !text.empty() && error == std::errc() && end == text.data() + text.size() &&
                               std::isfinite(value) && value >= 0;
            return valid ? "" : "takes a number of seconds from 0 up, not '" + text + "'";
        },
        "");
    return check;
}

bool Checks::absolutePath(std::string_view text) { return text.starts_with('/'); }

}  // namespace vorna::cli
