// Tests of UserLanguage: the user's language from LANGUAGE, LC_ALL, LC_MESSAGES and LANG.
#include "VornaCore/base/UserLanguage.h"

#include "tests/support/ScopedVariable.h"

#include <gtest/gtest.h>

namespace vorna {
namespace {

TEST(UserLanguageTest, TheFirstKnownLanguageOfTheEnvironmentWins) {
    using Value = std::optional<std::string>;
    struct Case {
        Value language, lcAll, lcMessages, lang;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"he:en", {}, {}, "ru_RU.UTF-8", "he"},
        {"", {}, {}, "ru_RU.UTF-8", "ru"},
        {{}, "C", {}, {}, "en"},
        {{}, {}, {}, "de_DE", "en"},
        {"pt_BR:ru", {}, {}, "de_DE.UTF-8", "ru"},
        {"de:fr", {}, {}, "he_IL.UTF-8", "he"},          // none listed: the locale's own language
        {{}, "en_GB.UTF-8", "ru_RU.UTF-8", "he_IL", "en"},  // LC_ALL overrides the others
        {{}, "", "iw_IL", "ru_RU", "he"},                   // an empty LC_ALL counts as unset; the old Hebrew code
        {"::ru-RU", {}, {}, {}, "ru"},
        {{}, {}, {}, {}, "en"},
        {"russian", {}, {}, "POSIX", "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language.value_or("(unset)") + " " + c.lcAll.value_or("(unset)") + " " +
                     c.lcMessages.value_or("(unset)") + " " + c.lang.value_or("(unset)"));
        const test::ScopedVariable language("LANGUAGE", c.language), lcAll("LC_ALL", c.lcAll),
            lcMessages("LC_MESSAGES", c.lcMessages), lang("LANG", c.lang);
        EXPECT_EQ(UserLanguage::current(), c.expected);
    }
}

}  // namespace
}  // namespace vorna
