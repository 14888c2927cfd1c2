// LoginItem: the Exec quoting of awkward paths, the entry written, replaced and removed, and what reads as off.
#include "Velmo_Day/ModuleRuntime/LoginItem.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/process/DesktopEntry.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
constexpr const char* appId = "com.okrat.VelmoDay";

// As the cases show, a space, double quote, dollar sign, backtick, backslash, apostrophe or
// newline puts the whole argument in double quotes. A percent sign is doubled but needs no quotes
// by itself.
TEST(LoginItem, ExecArgumentsAreQuotedAsTheDesktopEntryRulesSay) {
    struct Case {
        const char* argument;
        const char* written;  // as it stands in the file
    };
    // The expected strings carry C++ escaping on top of what the file holds. For /opt/a"b the
    // quoting puts one backslash before the inner quote and the key file doubles it, so the file
    // has two. The newline gets only the key file's escape, a single backslash and an n. An empty
    // argument must become a pair of quotes, or it would vanish from the command line.
    const Case cases[] = {
        {"/opt/velmo/velmo-day", "/opt/velmo/velmo-day"},
        {"/Applications/Velmo Day.app/Contents/MacOS/velmo-day",
         "\"/Applications/Velmo Day.app/Contents/MacOS/velmo-day\""},
        {"/opt/a\"b", "\"/opt/a\\\\\"b\""},
        {"/opt/$HOME`x`", "\"/opt/\\\\$HOME\\\\`x\\\\`\""},
        // A backslash is escaped for the quoting and again for the key file: four in all.
        {"/opt/a\\b", "\"/opt/a\\\\\\\\b\""},
        {"/opt/100%", "/opt/100%%"},
        {"/opt/50% off", "\"/opt/50%% off\""},
        {"/opt/it's", "\"/opt/it's\""},
        {"/opt/new\nline", "\"/opt/new\\nline\""},
        {"", "\"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(LoginItem::execArgument(c.argument), c.written);
    }
}

TEST(LoginItem, EntryStartsTheProgramFromLogin) {
    const fs::path program = "/home/user/Applications/Velmo Day.app/Contents/MacOS/velmo-day";
    const std::string text = LoginItem::entryText("Velmo Day", program);
    // The space in the path forces the quotes, and --from-login stays outside them so that it is a
    // separate argument.
    EXPECT_EQ(text, "[Desktop Entry]\nType=Application\nName=Velmo Day\n"
                    "Exec=\"/home/user/Applications/Velmo Day.app/Contents/MacOS/velmo-day\" --from-login\n");
    // A desktop's reader gets the program back whole.
    const auto entry = vorna::DesktopEntry::parse(text);
    // Stops here on a failed parse, because the next line dereferences the result.
    ASSERT_TRUE(entry);
    EXPECT_EQ(vorna::DesktopEntry::program(entry->exec), program.string());
}

TEST(LoginItem, EnableDisableAndWhatReadsAsOff) {
    vorna::test::TempFolder temp;
    // Nothing in the test creates config/autostart, so enable has to make the missing folders
    // itself.
    const fs::path folder = temp / "config" / "autostart";
    const fs::path entry = LoginItem::file(folder, appId);
    EXPECT_EQ(entry, folder / "com.okrat.VelmoDay.desktop");
    EXPECT_FALSE(LoginItem::enabled(folder, appId));

    ASSERT_TRUE(LoginItem::enable(folder, appId, "Velmo Day", "/opt/Velmo Day/velmo-day"));
    EXPECT_TRUE(LoginItem::enabled(folder, appId));
    struct stat info {};
    ASSERT_EQ(::stat(entry.c_str(), &info), 0);
    // The mask drops the file type bits but keeps setuid, setgid and sticky, so the mode must be
    // exactly 0644.
    EXPECT_EQ(info.st_mode & 07777, 0644u);

    ASSERT_TRUE(LoginItem::disable(folder, appId));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(LoginItem::enabled(folder, appId));
    EXPECT_TRUE(LoginItem::disable(folder, appId));  // nothing left to remove

    struct Case {
        const char* name;
        const char* text;
        bool enabled;
    };
    // A file being there is not enough to read as on: it needs a [Desktop Entry] group, and
    // Hidden=true counts only inside that group.
    const Case cases[] = {
        {"hidden", "[Desktop Entry]\nType=Application\nExec=velmo-day\nHidden=true\n", false},
        {"hidden false", "[Desktop Entry]\nType=Application\nExec=velmo-day\nHidden=false\n", true},
        {"hidden in another group", "[Desktop Entry]\nExec=velmo-day\n[Desktop Action x]\nHidden=true\n", true},
        {"no entry group", "[Something]\nExec=velmo-day\n", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass overwrites the same entry file, so no case depends on the one before.
        ASSERT_TRUE(vorna::Files::atomicWrite(entry, c.text));
        EXPECT_EQ(LoginItem::enabled(folder, appId), c.enabled);
    }

    // Enabling again replaces a hidden entry.
    ASSERT_TRUE(LoginItem::enable(folder, appId, "Velmo Day", "/opt/velmo-day"));
    EXPECT_TRUE(LoginItem::enabled(folder, appId));
}

TEST(LoginItem, TheEntryStartsTheInstalledProgramNeverABuildFolder) {
    vorna::test::TempFolder temp;
    // A failed assertion in here returns only from the lambda, and the test goes on. Mode 0755
    // makes the stub executable.
    const auto program = [](const fs::path& path) {
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(vorna::Files::atomicWrite(path, "#!/bin/sh\n", 0755));
    };
    // Canonical paths keep a symlink in the temporary folder's own path from upsetting the
    // comparisons below. The space in the name is deliberate cover for awkward prefixes.
    const fs::path prefix = fs::canonical(temp.path()) / "pre fix";
    const fs::path inPrefix = prefix / "lib/okrat/Velmo Day.app/Contents/MacOS/velmo-day";
    program(inPrefix);
    fs::create_directories(prefix / "bin");
    // The relative target is resolved from the link's own folder, so ../lib leads from bin to the
    // prefix's lib.
    fs::create_symlink("../lib/okrat/Velmo Day.app/Contents/MacOS/velmo-day", prefix / "bin/velmo-day");
    const fs::path inHome = fs::canonical(temp.path()) / "home/Applications/Velmo Day.app/Contents/MacOS/velmo-day";
    program(inHome);
    const fs::path built = temp / "build/Velmo_Day/velmo-day";
    program(built);
    const fs::path onPath = fs::canonical(temp.path()) / "usr/bin/velmo-day";
    program(onPath);
    // The search has to pass over a relative folder and one that doesn't exist before it reaches
    // usr/bin.
    const std::string searchPath = "relative/bin:" + (temp / "empty").string() + ":" + onPath.parent_path().string();

    struct Case {
        const char* name;
        fs::path executable;
        std::string searchPath;
        std::optional<fs::path> started;
    };
    // The first two cases have an empty search path, so the bin link must be found from the
    // executable's own place. The third has another copy on the path, yet the bundle's own program
    // wins.
    const Case cases[] = {
        {"bundle beneath a prefix: its bin link", inPrefix, "", prefix / "bin/velmo-day"},
        {"started through the link", prefix / "bin/velmo-day", "", prefix / "bin/velmo-day"},
        {"bundle in ~/Applications: its own program", inHome, searchPath, inHome},
        {"build folder: the installed one on PATH", built, searchPath, onPath},
        {"build folder, nothing installed", built, "/nonexistent:relative", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Paths compare by their text, so the bin link and its target count as different answers
        // even though both lead to one file.
        EXPECT_EQ(LoginItem::installedProgram(c.executable, "velmo-day", c.searchPath), c.started);
    }
}

TEST(LoginItem, RefusesWhatCannotBeWritten) {
    vorna::test::TempFolder temp;
    EXPECT_FALSE(LoginItem::enable(temp.path(), appId, "Velmo Day", "velmo-day"));  // not an absolute path
    const auto noInstalledCopy = LoginItem::enable(temp.path(), appId, "Velmo Day", fs::path());
    // Must stop if enable succeeded, since error() is read next.
    ASSERT_FALSE(noInstalledCopy);
    EXPECT_NE(noInstalledCopy.error().message.find("no installed copy"), std::string::npos);
    EXPECT_FALSE(LoginItem::enabled(temp.path(), appId));
    // A regular file stands where a parent folder is needed, so autostart can't be created beneath
    // it. Enabling must then report failure, and the state must read as off.
    ASSERT_TRUE(vorna::Files::atomicWrite(temp / "file", "x"));
    EXPECT_FALSE(LoginItem::enable(temp / "file" / "autostart", appId, "Velmo Day", "/opt/velmo-day"));
    EXPECT_FALSE(LoginItem::enabled(temp / "file" / "autostart", appId));
}

}  // namespace
