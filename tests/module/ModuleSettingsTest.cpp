// ModuleSettings: the built-in app roots and cache folder, and the keys of a Defaults domain that replace them.
#include "VornaCore/module/ModuleSettings.h"

#include "VornaCore/base/Defaults.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

using vorna::ModuleSettings;

TEST(ModuleSettingsTest, BuiltInRootsAndCacheFollowTheUsersFolders) {
    const auto settings = ModuleSettings::forUser("/home/ada", "/var/cache/ada");
    EXPECT_EQ(settings.appRoots, (std::vector<std::filesystem::path>{"/Applications", "/home/ada/Applications"}));
    EXPECT_EQ(settings.cacheFolder, "/var/cache/ada/VelmoVorna");
    EXPECT_EQ(settings.makerHost, "velmo.app");
    EXPECT_FALSE(settings.caFile);
    EXPECT_TRUE(settings.makerPublicKey.empty());
    for (const char* unusable : {"", "relative/cache"}) {
        EXPECT_EQ(ModuleSettings::forUser("/home/ada", unusable).cacheFolder, "/home/ada/.cache/VelmoVorna");
    }
}

TEST(ModuleSettingsTest, DefaultsReplaceOnlyTheSettingsTheyHoldInTheRightKind) {
    vorna::test::TempFolder temp;
    vorna::Defaults defaults("com.okrat.VelmoDay", temp.path());
    const ModuleSettings builtIn = ModuleSettings::builtIn();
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
    EXPECT_EQ(set.cacheFolder, builtIn.cacheFolder);

    ASSERT_TRUE(defaults.setString("makerHost", ""));
    ASSERT_TRUE(defaults.setBoolean("makerCAFile", true));
    ASSERT_TRUE(defaults.setStringList("appRoots", {}));
    const ModuleSettings unusable = ModuleSettings::read(defaults);
    EXPECT_EQ(unusable.makerHost, "velmo.app");
    EXPECT_FALSE(unusable.caFile);
    EXPECT_EQ(unusable.appRoots, builtIn.appRoots);
}
