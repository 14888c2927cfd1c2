// CalendarApps: the default calendar app from fixture XDG folders, the Exec= splitting, and starting it.
#include "Velmo_Day/DayPanel/CalendarApps.h"

#include "VornaCore/base/Files.h"
#include "tests/support/TempFolder.h"

#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace {

namespace fs = std::filesystem;
using vorna::ChildProcess::Command;

const fs::path fixtures = fs::path(VORNA_FIXTURES_DIR) / "app" / "xdg";

// Builds lookup roots from folder names below the fixtures. The order given is kept, because it
// decides which folder wins. The search path starts with a folder that does not exist, so each
// lookup that finds a program has also coped with a missing folder.
CalendarApps::Roots roots(std::vector<std::string> config, std::vector<std::string> data,
                          std::vector<std::string> desktops = {}) {
    CalendarApps::Roots made;
    for (const auto& folder : config) made.configFolders.push_back(fixtures / folder);
    for (const auto& folder : data) made.dataFolders.push_back(fixtures / folder);
    made.desktops = std::move(desktops);
    made.searchPath = {fixtures / "no-such-folder", fixtures / "bin"};
    return made;
}

TEST(CalendarAppsTest, TheDefaultFollowsTheAssociationRules) {
    struct Case {
        const char* name;
        CalendarApps::Roots roots;
        // Empty when no app at all should be found.
        std::optional<std::string> id;
    };
    // The cases take away one source at a time. With the config and all three data folders Agenda
    // wins; without "user" it is Zcal; without the config as well it is Beaver; and without "mask"
    // too it is Aardvark.
    const Case cases[] = {
        // The first default that is installed; a later file's defaults never win over it.
        {"user default after one not installed", roots({"config"}, {"user", "mask", "system"}), "org.example.Agenda.desktop"},
        // The desktop's own file comes first; an entry in a subfolder has its folder in its id.
        {"desktop-specific default", roots({"config"}, {"user", "system"}, {"kde", "gnome"}), "vendor-planner.desktop"},
        // No default installed: the added association comes before the entries' own types.
        {"added association", roots({"config"}, {"mask", "system"}), "org.example.Zcal.desktop"},
        // Removed, broken quoting, not an application, a missing program, hidden by a more important folder.
        {"entries listing the type", roots({}, {"mask", "system"}), "org.example.Beaver.desktop"},
        {"no mask", roots({}, {"system"}), "org.example.Aardvark.desktop"},
        {"nothing installed", roots({"config"}, {"mask", "no-such-folder"}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto app = CalendarApps::defaultApp(CalendarApps::calendarType, c.roots);
        // Stops the case on a mismatch, so the id below is read only when both sides hold a value.
        ASSERT_EQ(app.has_value(), c.id.has_value());
        if (app) {
            EXPECT_EQ(app->id, *c.id);
        }
    }
}

// Checks the finished command: the program is the full path found through the search path, and
// each argument is one separate word with its quotes and percent sign already resolved, so nothing
// is left for a shell to interpret.
TEST(CalendarAppsTest, TheCommandComesFromTheEntryWithoutAShell) {
    const auto app = CalendarApps::defaultApp("text/calendar", roots({"config"}, {"user", "system"}));
    ASSERT_TRUE(app);
    EXPECT_EQ(app->entry, fixtures / "user/applications/org.example.Agenda.desktop");
    EXPECT_EQ(app->command.program, (fixtures / "bin/agenda").string());
    EXPECT_EQ(app->command.arguments,
              (std::vector<std::string>{"--view=month", "--title=My \"Agenda\"", "--tag=100%"}));
    EXPECT_EQ(app->command.workingDirectory, "/tmp");
}

// An unclosed quote gives no value, while an empty text gives an empty list, and callers can tell
// the two apart. A field code inside a word vanishes but leaves the rest, so "--file=%f" becomes
// "--file="; a code standing alone drops its whole word. "%%" becomes one percent sign, and a
// quoted empty word is kept as an argument.
TEST(CalendarAppsTest, ExecValuesSplitByTheQuotingRules) {
    struct Case {
        const char* exec;
        std::optional<std::vector<std::string>> words;
    };
    const Case cases[] = {
        {"app", std::vector<std::string>{"app"}},
        {"  app   --a\t--b  ", std::vector<std::string>{"app", "--a", "--b"}},
        {"\"/opt/My App/app\" %U", std::vector<std::string>{"/opt/My App/app"}},
        {"app \"a \\\"b\\\" \\$HOME \\`x\\` \\\\\"", std::vector<std::string>{"app", "a \"b\" $HOME `x` \\"}},
        {"app --file=%f %F %u %i %c %k", std::vector<std::string>{"app", "--file="}},
        {"app 100%% \"\"", std::vector<std::string>{"app", "100%", ""}},
        // Shell syntax is text for the program, never run.
        {"app ; rm -rf ~ $(id) | x", std::vector<std::string>{"app", ";", "rm", "-rf", "~", "$(id)", "|", "x"}},
        {"app \"open", std::nullopt},
        {"", std::vector<std::string>{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec);
        EXPECT_EQ(CalendarApps::arguments(c.exec), c.words);
    }
}

// Swaps the launcher for one that only records, so no process starts. With no app found, the
// launcher must not be called at all; with one found, it is called exactly once.
TEST(CalendarAppsTest, OpeningStartsTheDefaultAppOrNothing) {
    std::vector<Command> started;
    const CalendarApps::Launch record = [&](const Command& command) {
        started.push_back(command);
        return vorna::Status();
    };
    EXPECT_FALSE(CalendarApps::open(roots({"config"}, {"mask", "no-such-folder"}), record));
    EXPECT_TRUE(started.empty());

    EXPECT_TRUE(CalendarApps::open(roots({"config"}, {"user"}), record));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].program, (fixtures / "bin/agenda").string());

    // An app is found here, but the launcher reports an error, and open() must pass that on as
    // false.
    const CalendarApps::Launch failing = [](const Command&) { return vorna::Status(vorna::Error{"cannot start"}); };
    EXPECT_FALSE(CalendarApps::open(roots({"config"}, {"user"}), failing));
}

// Uses the default launcher and a real program, from the association file through to a started
// process.
TEST(CalendarAppsTest, TheAppStartsDetached) {
    vorna::test::TempFolder temp;
    // The space and the apostrophe would split or break the name if a shell read it; the file
    // appears under this exact name only if the path arrives as one argument.
    const fs::path marker = temp / "it's started";
    ASSERT_TRUE(vorna::Files::atomicWrite(temp / "config/mimeapps.list",
                                          "[Default Applications]\ntext/calendar=touch.desktop\n"));
    ASSERT_TRUE(vorna::Files::atomicWrite(temp / "data/applications/touch.desktop",
                                          "[Desktop Entry]\nType=Application\nName=Touch\nExec=touch \"" +
                                              marker.string() + "\"\n"));
    // In order: config folders, data folders, no desktop names, and the system folders where
    // "touch" is looked up.
    CalendarApps::Roots here{{temp / "config"}, {temp / "data"}, {}, {"/usr/bin", "/bin"}};
    ASSERT_TRUE(CalendarApps::open(here));
    // open() does not wait for the program to finish, so the file may appear later; the test polls
    // for up to five seconds instead of checking once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(marker); }, 5000));
}

}  // namespace
