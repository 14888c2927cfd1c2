// UserLanguage: the language of the library's own texts for people (notifications and the like), chosen from the
// user's locale settings the way the app chooses its interface language, without Qt.
#pragma once

#include <string>
#include <string_view>

namespace vorna::UserLanguage {

/// The language of `languageList` (LANGUAGE's colon list, most preferred first) and then of `locale` (the
/// effective message locale: the first set of LC_ALL, LC_MESSAGES and LANG) that is Russian, Hebrew or English,
/// as "ru", "he" or "en"; "en" when none is. Entries are matched by their language alone ("ru_RU.UTF-8",
/// "he_IL", "en-GB"), and the old Hebrew code "iw" counts as Hebrew.
std::string choose(std::string_view languageList, std::string_view locale);

/// `choose` over this process's environment.
std::string current();

}  // namespace vorna::UserLanguage
