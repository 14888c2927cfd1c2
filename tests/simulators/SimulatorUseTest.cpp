// SimulatorUse: the tools, UDIDs in text, unique names and the devices that arguments name.
#include "VornaCore/simulators/SimulatorUse.h"

#include <gtest/gtest.h>

namespace {

using namespace vorna;
using Names = std::map<std::string, std::string>;

TEST(SimulatorUse, ToolsAndUdids) {
    EXPECT_EQ(SimulatorUse::tools(), (std::set<std::string>{"simctl", "xcodebuild", "xctest"}));
    const std::string lower = "0a1b2c3d-aaaa-bbbb-cccc-ddddeeeeffff";
    EXPECT_EQ(SimulatorUse::udids("boot " + lower + " and " + lower),
              (std::vector<std::string>{"0A1B2C3D-AAAA-BBBB-CCCC-DDDDEEEEFFFF", "0A1B2C3D-AAAA-BBBB-CCCC-DDDDEEEEFFFF"}));
    EXPECT_EQ(SimulatorUse::udids("FF0A1B2C3D-AAAA-BBBB-CCCC-DDDDEEEEFFFF00"),
              std::vector<std::string>{"0A1B2C3D-AAAA-BBBB-CCCC-DDDDEEEEFFFF"}) << "no word boundaries";
    EXPECT_TRUE(SimulatorUse::udids("0A1B2C3D-AAAA-BBBB-CCCC-DDDDEEEEFFF").empty());
    EXPECT_TRUE(SimulatorUse::udids("\xff\xfe not UTF-8").empty());
}

TEST(SimulatorUse, NamesOnlyUniqueNamesAndUdids) {
    const Names names{{"A", "iPhone 15"}, {"B", "iPhone 15"}, {"c", "iPad"}};
    EXPECT_EQ(SimulatorUse::unique(names), std::set<std::string>{"iPad"});
    EXPECT_TRUE(SimulatorUse::devices({"platform=iOS Simulator,name=iPhone 15"}, names).empty());
    EXPECT_EQ(SimulatorUse::devices({"platform=iOS Simulator,name=iPad"}, names), (Names{{"C", "iPad"}}));
    EXPECT_TRUE(SimulatorUse::devices({"name=iPad Pro"}, names).empty());
    for (const char* argument : {"name=iPad,OS=17", "name=iPad'", "name=iPad\"", "name=iPad -quiet", "boot \"iPad\""}) {
        EXPECT_EQ(SimulatorUse::devices({argument}, names), (Names{{"C", "iPad"}})) << argument;
    }
    const std::string unknown = "11111111-2222-3333-4444-555555555555";
    EXPECT_EQ(SimulatorUse::devices({"simctl boot " + unknown}, names), (Names{{unknown, unknown}}));
    const Names lowerKeys{{"aaaaaaaa-2222-3333-4444-555555555555", "Watch"}};
    EXPECT_EQ(SimulatorUse::devices({"AAAAAAAA-2222-3333-4444-555555555555"}, lowerKeys),
              (Names{{"AAAAAAAA-2222-3333-4444-555555555555", "Watch"}}));
    EXPECT_TRUE(SimulatorUse::devices({}, names).empty());
    EXPECT_TRUE(SimulatorUse::unique({}).empty());
}

}  // namespace
