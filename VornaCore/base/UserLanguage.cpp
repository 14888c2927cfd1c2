// UserLanguage: the user's language among the library's three, from the environment's locale settings.
#include "VornaCore/base/UserLanguage.h"

#include <cstdlib>
#include <optional>

namespace vorna::UserLanguage {

namespace {

/// "ru", "he" or "en" for an entry such as "ru_RU.UTF-8@euro" or "he-IL"; absent for any other language.
std::optional<std::string> userLanguageOf(std::string_view entry) {
    const auto end = entry.find_first_of("_-.@");
    const auto language = entry.substr(0, end);
    if (language == "ru" || language == "he" || language == "en") return std::string(language);
    if (language == "iw") return std::string("he");
    return std::nullopt;
}

std::string_view userLanguageVariable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

}  // namespace

std::string choose(std::string_view languageList, std::string_view locale) {
    while (!languageList.empty()) {
        const auto colon = languageList.find(':');
        if (auto language = userLanguageOf(languageList.substr(0, colon))) return *language;
        if (colon == std::string_view::npos) break;
        languageList.remove_prefix(colon + 1);
    }
    return userLanguageOf(locale).value_or("en");
}

std::string current() {
    std::string_view locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = userLanguageVariable(name);
        if (!locale.empty()) break;
    }
    return choose(userLanguageVariable("LANGUAGE"), locale);
}

}  // namespace vorna::UserLanguage
