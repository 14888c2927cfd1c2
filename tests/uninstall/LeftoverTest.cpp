// Tests of Uninstall::Leftover's JSON form and the kept bundle identifiers.
#include "VornaCore/uninstall/KeptBundles.h"
#include "VornaCore/uninstall/Leftover.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace vorna {
namespace {

TEST(UninstallLeftover, JsonForm) {
    Uninstall::Leftover measured{"/h/Library/Caches/x", "Caches", 1024, false};
    EXPECT_EQ(Uninstall::Leftover::fromJson(measured.toJson()), measured);
    // No size at all rather than zero: the key is left out of the JSON, and reading it back gives
    // an empty size again.
    Uninstall::Leftover unmeasured{"/h/Library/Containers/x", "Containers", std::nullopt, true};
    EXPECT_FALSE(unmeasured.toJson().contains("bytes"));
    EXPECT_EQ(Uninstall::Leftover::fromJson(unmeasured.toJson()), unmeasured);
    auto missing = measured.toJson();
    // A record without byName is rejected as a whole; the flag is not taken to be false.
    missing.erase("byName");
    EXPECT_FALSE(Uninstall::Leftover::fromJson(missing));
}

TEST(UninstallLeftover, KeptBundles) {
    EXPECT_TRUE(Uninstall::keptBundleIDs().contains("com.apple.Safari"));
    EXPECT_TRUE(Uninstall::keptBundleIDs().contains("com.okrat.VelmoVorna"));
    // An app with an empty identifier must not count as kept.
    EXPECT_FALSE(Uninstall::keptBundleIDs().contains(""));
}

}  // namespace
}  // namespace vorna
