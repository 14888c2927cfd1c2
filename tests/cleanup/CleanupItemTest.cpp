// Tests of Cleanup::Item and Cleanup::Removal: names and the JSON form.
#include "VornaCore/cleanup/CleanupItem.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace vorna {
namespace {

// An item is written to JSON and read back unchanged, and damaged forms of that JSON are refused.
TEST(CleanupItem, RoundTripAndRemovalNames) {
    Cleanup::Item item{"xcode", "Xcode", "Xcode", {"/a"}, 5, Cleanup::Removal::remove, "after", "после", true,
                       std::nullopt, std::nullopt, "sudo rm"};
    const auto json = item.toJson();
    EXPECT_EQ(json.at("removal"), "delete");
    EXPECT_FALSE(json.contains("skipped"));
    EXPECT_EQ(Cleanup::Item::fromJson(json), item);
    for (const char* name : {"contents", "delete", "trash", "command", "admin"}) {
        const auto removal = Cleanup::removalNamed(name);
        ASSERT_TRUE(removal) << name;
        EXPECT_EQ(Cleanup::name(*removal), name);
    }
    // "remove" is the enumerator's name in the code; the stored name is "delete".
    EXPECT_FALSE(Cleanup::removalNamed("remove"));
    auto bad = json;
    bad["removal"] = "shred";
    EXPECT_FALSE(Cleanup::Item::fromJson(bad));
    bad = json;
    // One missing text makes the whole item unreadable; it is not filled with a default.
    bad.erase("afterRu");
    EXPECT_FALSE(Cleanup::Item::fromJson(bad));
}

}  // namespace
}  // namespace vorna
