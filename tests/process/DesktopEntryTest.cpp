// DesktopEntry: the entry group's Name= and Exec=, other groups' keys, escapes and the Exec program.
#include "VornaCore/process/DesktopEntry.h"

#include <gtest/gtest.h>

namespace {

using namespace vorna;

TEST(DesktopEntry, ReadsTheUntranslatedNameAndExecOfTheEntryGroup) {
    // The untranslated key wins over Name[ru], and the first of two Name lines is kept, so
    // "Second" is ignored. Blanks around "=", the trailing space and the carriage return go. In
    // the text itself, \s becomes a space and a doubled backslash becomes one.
    const auto entry = DesktopEntry::parse(
        "# comment\n"
        "[Desktop Entry]\n"
        "Name[ru]=Калькулятор\n"
        "Name = My\\sCalc\\\\ulator \r\n"
        "Exec=calc %U\n"
        "Name=Second\n"
        "[Desktop Action new]\n"
        "Exec=calc --new\n");
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry, (DesktopEntry::Entry{"My Calc\\ulator", "calc %U"}));

    // A group with neither key still parses, into two empty texts. Without the group there is no
    // entry at all.
    EXPECT_EQ(DesktopEntry::parse("[Desktop Entry]\nType=Application\n"), (DesktopEntry::Entry{}));
    EXPECT_FALSE(DesktopEntry::parse("[Desktop Action x]\nName=x\n"));
    EXPECT_FALSE(DesktopEntry::parse("Name=x\n"));
    EXPECT_FALSE(DesktopEntry::parse(""));
    EXPECT_FALSE(DesktopEntry::read("/nonexistent/x.desktop"));
}

TEST(DesktopEntry, ReadsAKeyOfAnyGroup) {
    const std::string_view text = "[Application]\nname=org.example.App\nruntime=x\n\n[Instance]\nname=other\n";
    EXPECT_EQ(DesktopEntry::value(text, "Application", "name"), "org.example.App");
    EXPECT_EQ(DesktopEntry::value(text, "Instance", "name"), "other");
    // Keys match by exact case.
    EXPECT_FALSE(DesktopEntry::value(text, "Application", "Name"));
    EXPECT_FALSE(DesktopEntry::value(text, "Missing", "name"));
    // A header without its closing bracket opens no group, so the key below it belongs to none.
    EXPECT_FALSE(DesktopEntry::value("[Application\nname=x\n", "Application", "name"));
}

TEST(DesktopEntry, TakesTheProgramFromAnExecLine) {
    // Quotes keep the space in "/opt/My App/app", and inside them a backslash escapes a quote or
    // another backslash. An unclosed quote gives no program.
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"gnome-calculator", "gnome-calculator"},
        {"  /usr/bin/firefox %u", "/usr/bin/firefox"},
        {"\"/opt/My App/app\" --flag %U", "/opt/My App/app"},
        {R"("/opt/q\"uote\\d/app" %F)", R"(/opt/q"uote\d/app)"},
        {"\"/opt/unterminated", ""},
        {"", ""},
        {"   ", ""},
    };
    for (const auto& [exec, program] : rows) {
        EXPECT_EQ(DesktopEntry::program(exec), program) << exec;
    }
}

}  // namespace
