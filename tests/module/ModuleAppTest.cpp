// ModuleApp: the built-in descriptors, the host product, and the host-preference rules.
#include "VornaCore/module/ModuleApp.h"

#include <gtest/gtest.h>

#include <unordered_set>

using vorna::ModuleApp;
using vorna::SelfUpdate::Product;

TEST(ModuleAppTest, BuiltInDescriptorsNameTheFourModulesOnTheMakersHost) {
    struct Expected {
        ModuleApp module;
        const char* id;
        const char* name;
        const char* bundleID;
    };
    for (const auto& [module, id, name, bundleID] :
         {Expected{ModuleApp::day(), "day", "Velmo Day", "com.okrat.VelmoDay"},
          Expected{ModuleApp::notch(), "notch", "Velmo Notch", "com.okrat.VelmoNotch"},
          Expected{ModuleApp::dock(), "dock", "Velmo Dock", "com.okrat.VelmoDock"},
          Expected{ModuleApp::bar(), "bar", "Velmo Bar", "com.okrat.VelmoBar"}}) {
        // The four modules share one loop body, so the id in the trace tells which of them a
        // failure belongs to.
        SCOPED_TRACE(id);
        EXPECT_EQ(module.id, id);
        EXPECT_EQ(module.name(), name);
        EXPECT_EQ(module.bundleID(), bundleID);
        EXPECT_EQ(module.product.feed, "https://velmo.app/apps/" + std::string(id) + "/version.json");
        EXPECT_EQ(module.page, "https://velmo.app/apps/" + std::string(id) + "/");
        EXPECT_FALSE(module.product.formerName);
        EXPECT_EQ(module.connectedKey(), "moduleConnected." + std::string(id));
    }
    // The optional argument replaces only the host. The scheme and the path built from the id stay
    // the same.
    EXPECT_EQ(ModuleApp::day("updates.example").product.feed, "https://updates.example/apps/day/version.json");
}

// The order is part of the contract, since the list is compared position by position. The size is
// asserted first, because indexing a shorter list would be undefined.
TEST(ModuleAppTest, AllListsBarFirstAndDayLastAndNothingIsUnreleased) {
    const auto all = ModuleApp::all();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0], ModuleApp::bar());
    EXPECT_EQ(all[1], ModuleApp::dock());
    EXPECT_EQ(all[2], ModuleApp::notch());
    EXPECT_EQ(all[3], ModuleApp::day());
    EXPECT_TRUE(ModuleApp::unreleased().empty());
}

TEST(ModuleAppTest, HostProductKeepsItsFormerNameAndFormerNameCountsForEquality) {
    const Product vorna = Product::vorna();
    EXPECT_EQ(vorna.name, "Velmo Brisko");
    EXPECT_EQ(vorna.bundleID, "com.okrat.VelmoVorna");
    EXPECT_EQ(vorna.feed, "https://velmo.app/apps/vorna/version.json");
    EXPECT_EQ(vorna.formerName, "Velmo Vorna");

    // The copy differs from the host product in a single field. An equality that left out
    // formerName would make the two compare equal.
    Product without = vorna;
    without.formerName.reset();
    EXPECT_NE(without, vorna);
    // Hash and equality have to agree here. The two plain host products collapse into one entry
    // and the copy without a former name keeps its own, so three inserted values leave two.
    const std::unordered_set<Product> products{vorna, without, Product::vorna()};
    EXPECT_EQ(products.size(), 2u);
    // Descriptors can be set members too: day given twice counts once, and with bar that makes
    // two.
    const std::unordered_set<ModuleApp> modules{ModuleApp::day(), ModuleApp::day(), ModuleApp::bar()};
    EXPECT_EQ(modules.size(), 2u);
}

// Bar takes keys that begin with "menuBar", and status item keys only when they also carry one of
// the host's own hidden-section names. Dock takes keys that begin with "tools". Notch and day take
// none of the keys tried, not even "dayShowWeekNumbers", which looks like one of day's.
TEST(ModuleAppTest, ImportedKeysFollowEachModulesRule) {
    struct Case {
        const char* key;
        bool bar, dock, notch, day;
    };
    // The near misses show how strict the match is: an "x" in front of NSStatusItem or a capital T
    // in "ToolsDockEnabled" is enough for a key to belong to no module.
    for (const auto& [key, bar, dock, notch, day] : {
             Case{"menuBarSections", true, false, false, false},
             Case{"menuBar", true, false, false, false},
             Case{"NSStatusItem Preferred Position X", false, false, false, false},
             Case{"NSStatusItem Visible VelmoVornaHidden-3", true, false, false, false},
             Case{"NSStatusItem VelmoVornaAlwaysHidden", true, false, false, false},
             Case{"xNSStatusItem VelmoVornaHidden", false, false, false, false},
             Case{"toolsDockEnabled", false, true, false, false},
             Case{"tools", false, true, false, false},
             Case{"ToolsDockEnabled", false, false, false, false},
             Case{"dayShowWeekNumbers", false, false, false, false},
         }) {
        SCOPED_TRACE(key);
        EXPECT_EQ(ModuleApp::importedKey(key, ModuleApp::bar()), bar);
        EXPECT_EQ(ModuleApp::importedKey(key, ModuleApp::dock()), dock);
        EXPECT_EQ(ModuleApp::importedKey(key, ModuleApp::notch()), notch);
        EXPECT_EQ(ModuleApp::importedKey(key, ModuleApp::day()), day);
    }
}

// A module counts as having been on only when a key of its own holds the boolean true. The text
// "true" and the integer 1 are not converted, and an absent key means off.
TEST(ModuleAppTest, WasOnReadsOnlyBooleans) {
    using Preferences = std::map<std::string, vorna::Defaults::Value>;
    EXPECT_TRUE(ModuleApp::wasOn(ModuleApp::bar(), Preferences{{"menuBarSections", true}}));
    EXPECT_FALSE(ModuleApp::wasOn(ModuleApp::bar(), Preferences{{"menuBarSections", false}}));
    EXPECT_FALSE(ModuleApp::wasOn(ModuleApp::bar(), Preferences{}));
    EXPECT_FALSE(ModuleApp::wasOn(ModuleApp::bar(), Preferences{{"menuBarSections", std::string("true")}}));
    EXPECT_FALSE(ModuleApp::wasOn(ModuleApp::bar(), Preferences{{"menuBarSections", std::int64_t{1}}}));

    // One true among the dock's keys is enough: toolsA is off and toolsB is on, so the answer is
    // yes. Stopping at the first matching key would give no.
    EXPECT_TRUE(ModuleApp::wasOn(ModuleApp::dock(), Preferences{{"toolsA", false}, {"toolsB", true}}));
    EXPECT_FALSE(ModuleApp::wasOn(ModuleApp::dock(), Preferences{{"toolsA", std::string("yes")}}));
    // Neither key starts with lower-case "tools", so their true values don't count for the dock.
    EXPECT_FALSE(ModuleApp::wasOn(ModuleApp::dock(), Preferences{{"ToolsA", true}, {"other", true}}));
    EXPECT_FALSE(ModuleApp::wasOn(ModuleApp::dock(), Preferences{}));

    const Preferences everything{{"menuBarSections", true}, {"toolsA", true}};
    // Day and notch stay off even when the keys that switch on bar and dock are both true.
    EXPECT_FALSE(ModuleApp::wasOn(ModuleApp::day(), everything));
    EXPECT_FALSE(ModuleApp::wasOn(ModuleApp::notch(), everything));
}
