// Output: printing records and reporting refusals on the standard streams.
#include "Vorna_CLI/Output.h"

#include "VornaCore/base/Json.h"

#include <iostream>

namespace vorna::cli::Output {

int fail(std::string_view reason) {
    std::cerr << "rureredo: " << reason << "\n";
    return 1;
}

int json(const nlohmann::json& value) {
    const auto text = Json::write(value);
    if (!text) return fail(text.error().message);
    return line(*text);
}

int line(std::string_view text) {
    std::cout << text << "\n";
    return 0;
}

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
    std::string text;
    for (const auto& each : texts) {
        if (!text.empty()) text += separator;
        text += each;
    }
    return text;
}

std::string isoDate(Date date) { return Json::encodeDate(date, Json::DateForm::iso8601).get<std::string>(); }

}  // namespace vorna::cli::Output
