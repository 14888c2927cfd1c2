// ModuleSettings: the built-in app roots and cache folder, and the keys of a Defaults domain that replace them.
#include "VornaCore/module/ModuleSettings.h"

#include "VornaCore/base/Defaults.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

using vorna::ModuleSettings;

namespace {

namespace fs = std::filesystem;

// Checks the three ways ModuleSettings gets its values: forUser derives them from the folders it
// is given, read lays the keys of a Defaults domain over the built-in ones, and installedRoot
// works back from an executable's path to the folder that holds the app. The last needs real files
// and links, which makeModuleSettingsProgram puts into a temporary tree. Its programs only have to
// exist: they get no execute permission and are never started.
void makeModuleSettingsProgram(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
}

}  // namespace

TEST(ModuleSettingsTest, BuiltInRootsAndCacheFollowTheUsersFolders) {
    const auto settings = ModuleSettings::forUser("/home/ada", "/var/cache/ada");
    EXPECT_EQ(settings.appRoots, std::vector<fs::path>{"/home/ada/Applications"});
    // An installed root goes before the user's own Applications folder; when both are the same
    // folder, as in the next check, it is listed once.
    EXPECT_EQ(ModuleSettings::forUser("/home/ada", "", "/usr/lib/okrat").appRoots,
              (std::vector<fs::path>{"/usr/lib/okrat", "/home/ada/Applications"}));
    EXPECT_EQ(ModuleSettings::forUser("/home/ada", "", "/home/ada/Applications").appRoots,
              std::vector<fs::path>{"/home/ada/Applications"});
    EXPECT_EQ(settings.cacheFolder, "/var/cache/ada/VelmoVorna");
    EXPECT_EQ(settings.makerHost, "velmo.app");
    EXPECT_FALSE(settings.caFile);
    EXPECT_TRUE(settings.makerPublicKey.empty());
    // An empty or relative cache folder can't be used, so the path falls back to .cache in the
    // home folder.
    for (const char* unusable : {"", "relative/cache"}) {
        EXPECT_EQ(ModuleSettings::forUser("/home/ada", unusable).cacheFolder, "/home/ada/.cache/VelmoVorna");
    }
}

TEST(ModuleSettingsTest, DefaultsReplaceOnlyTheSettingsTheyHoldInTheRightKind) {
    vorna::test::TempFolder temp;
    vorna::Defaults defaults("com.okrat.VelmoDay", temp.path());
    const ModuleSettings builtIn = ModuleSettings::builtIn();
    // Nothing has been stored yet, so reading must give the built-in values.
    const ModuleSettings untouched = ModuleSettings::read(defaults);
    EXPECT_EQ(untouched.makerHost, builtIn.makerHost);
    EXPECT_EQ(untouched.appRoots, builtIn.appRoots);

    ASSERT_TRUE(defaults.setString("makerHost", "updates.example"));
    ASSERT_TRUE(defaults.setString("makerCAFile", "/etc/velmo/ca.pem"));
    ASSERT_TRUE(defaults.setString("makerPublicKey", "/etc/velmo/maker.pem"));
    ASSERT_TRUE(defaults.setStringList("appRoots", {"/opt/apps"}));
    const ModuleSettings set = ModuleSettings::read(defaults);
    EXPECT_EQ(set.makerHost, "updates.example");
    EXPECT_EQ(set.caFile, "/etc/velmo/ca.pem");
    EXPECT_EQ(set.makerPublicKey, "/etc/velmo/maker.pem");
    EXPECT_EQ(set.appRoots, std::vector<std::filesystem::path>{"/opt/apps"});
    // No key was stored for the cache folder, so it stays built in while its neighbours change.
    EXPECT_EQ(set.cacheFolder, builtIn.cacheFolder);

    // These overwrite the good values above with an empty string, a boolean where a path belongs
    // and an empty list. Each must count as if its key were absent, giving the built-in value and
    // not the one read before.
    ASSERT_TRUE(defaults.setString("makerHost", ""));
    ASSERT_TRUE(defaults.setBoolean("makerCAFile", true));
    ASSERT_TRUE(defaults.setStringList("appRoots", {}));
    const ModuleSettings unusable = ModuleSettings::read(defaults);
    EXPECT_EQ(unusable.makerHost, "velmo.app");
    EXPECT_FALSE(unusable.caFile);
    EXPECT_EQ(unusable.appRoots, builtIn.appRoots);
}

TEST(ModuleSettingsTest, TheInstalledRootIsWhereTheRunningCopyWasInstalled) {
    vorna::test::TempFolder temp;
    // The space makes sure that paths with spaces are handled.
    const fs::path prefix = temp.path() / "pre fix";
    const fs::path root = prefix / "lib/okrat";
    const fs::path inBundle = root / "Velmo Day.app/Contents/MacOS/velmo-day";
    makeModuleSettingsProgram(inBundle);
    makeModuleSettingsProgram(prefix / "bin/rureredo");
    // The target counts from prefix/bin, so bin/links/velmo-day leads to the program inside the
    // bundle, and its root can only be found by resolving the link.
    fs::create_directory_symlink("../lib/okrat/Velmo Day.app/Contents/MacOS", prefix / "bin/links");
    makeModuleSettingsProgram(temp.path() / "other/bin/rureredo");
    makeModuleSettingsProgram(temp.path() / "build/Velmo_Day/velmo-day");
    makeModuleSettingsProgram(temp.path() / "home/Applications/Velmo Day.app/Contents/MacOS/velmo-day");

    // A program inside a bundle gives the folder around the bundle, and one in bin gives lib/okrat
    // beside that bin. The same name in other/bin has no such neighbour, the build folder is no
    // ".app", and a missing file gives nothing.
    const struct {
        fs::path executable;
        std::optional<fs::path> root;
    } cases[] = {
        {inBundle, root},
        {prefix / "bin/links/velmo-day", root},
        {prefix / "bin/rureredo", root},
        {temp.path() / "other/bin/rureredo", std::nullopt},
        {temp.path() / "build/Velmo_Day/velmo-day", std::nullopt},
        {temp.path() / "home/Applications/Velmo Day.app/Contents/MacOS/velmo-day", temp.path() / "home/Applications"},
        {temp.path() / "missing", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        const auto found = ModuleSettings::installedRoot(c.executable);
        // The expected root is made canonical because the temporary folder may itself lie behind a
        // link. canonical throws for a missing path, so each root listed above must exist.
        EXPECT_EQ(found, c.root ? std::optional<fs::path>(fs::canonical(*c.root)) : std::nullopt);
    }
}
