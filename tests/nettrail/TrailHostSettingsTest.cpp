// Tests of TrailHostSettings: the poll interval and the self-test targets from the host app's suite.
#include "VornaCore/nettrail/TrailHostSettings.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace vorna {
namespace {

using TrailHostSettings::Target;

// The text is host, port and byte count, with the last two colons as separators: "::1:8443:5"
// therefore leaves "::1" as the host, with or without brackets. Ports run from 1 to 65535, signs
// are refused, and a number too large to hold gives nullopt instead of wrapping round.
TEST(TrailHostSettingsTest, TargetsReadFromTheirText) {
    const std::vector<std::pair<std::string, std::optional<Target>>> cases = {
        {"1.1.1.1:443:0", Target{"1.1.1.1", 443, 0}},
        {"example.org:80:1000", Target{"example.org", 80, 1000}},
        {"::1:8443:5", Target{"::1", 8443, 5}},
        {"[::1]:8443:5", Target{"::1", 8443, 5}},
        {":443:0", std::nullopt},
        {"host:0:0", std::nullopt},
        {"host:65536:0", std::nullopt},
        {"host:443", std::nullopt},
        {"host:443:-1", std::nullopt},
        {"host:+443:1", std::nullopt},
        {"host:443:99999999999999999999", std::nullopt},
        {"bad host:443:0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(TrailHostSettings::parseTarget(text), expected) << text;
        if (expected) {
            // What text() writes must read back as the same target, which matters most for IPv6
            // hosts with colons of their own.
            EXPECT_EQ(TrailHostSettings::parseTarget(expected->text()), expected) << expected->text();
        }
    }
}

TEST(TrailHostSettingsTest, StoredValuesOrTheDefaults) {
    test::TempFolder folder;
    Defaults settings("com.okrat.VelmoVorna", folder.path());
    const std::vector<std::string> hosts = {"1.1.1.1", "8.8.8.8"};
    // Without usable stored targets, each given host is tried on port 443 with no bytes sent.
    const std::vector<Target> defaults = {{"1.1.1.1", 443, 0}, {"8.8.8.8", 443, 0}};
    EXPECT_EQ(TrailHostSettings::pollSeconds(nullptr), 0.5);
    EXPECT_EQ(TrailHostSettings::pollSeconds(&settings), 0.5);
    EXPECT_EQ(TrailHostSettings::selfTestTargets(&settings, hosts), defaults);
    // Both ends of the range 0.1 to 10 are allowed. A value outside it is not moved to the nearest
    // end: 10.5 gives the default 0.5, not 10.
    for (const auto& [stored, expected] : std::vector<std::pair<double, double>>{
             {0.1, 0.1}, {10, 10}, {2.5, 2.5}, {0.05, 0.5}, {10.5, 0.5}, {-1, 0.5}}) {
        ASSERT_TRUE(settings.setReal(TrailHostSettings::pollKey, stored));
        EXPECT_EQ(TrailHostSettings::pollSeconds(&settings), expected) << stored;
    }
    ASSERT_TRUE(settings.setStringList(TrailHostSettings::targetsKey, {"127.0.0.1:5000:1000", "::1:5001:0"}));
    EXPECT_EQ(TrailHostSettings::selfTestTargets(&settings, hosts),
              (std::vector<Target>{{"127.0.0.1", 5000, 1000}, {"::1", 5001, 0}}));
    // One unreadable entry discards the whole list, including the good target before it.
    ASSERT_TRUE(settings.setStringList(TrailHostSettings::targetsKey, {"127.0.0.1:5000:1000", "nonsense"}));
    EXPECT_EQ(TrailHostSettings::selfTestTargets(&settings, hosts), defaults);
    // An empty list counts as none stored, so it cannot switch the self-test targets off.
    ASSERT_TRUE(settings.setStringList(TrailHostSettings::targetsKey, {}));
    EXPECT_EQ(TrailHostSettings::selfTestTargets(&settings, hosts), defaults);
}

}  // namespace
}  // namespace vorna
