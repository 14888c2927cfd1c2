// SimulatorUse: the tools, UDIDs in text, unique names and the devices that arguments name.
#include "VornaCore/queue/SimulatorUse.h"
#include "VornaCore/simulators/SimService.h"

#include <gtest/gtest.h>

namespace {

using namespace vorna;
using Names = std::map<std::string, std::string>;

TEST(SimulatorUse, ToolsAndUdids) {
    EXPECT_EQ(SimulatorUse::tools(), (std::set<std::string>{"simctl", "xcodebuild", "xctest"}));
    const std::string lower = "0a1b2c3d-aaaa-bbbb-cccc-ddddeeeeffff";
    // Hits come back in upper case, in text order and with repeats kept, so a UDID mentioned twice
    // in lower case gives two equal entries.
    EXPECT_EQ(SimulatorUse::udids("boot " + lower + " and " + lower),
              (std::vector<std::string>{"0A1B2C3D-AAAA-BBBB-CCCC-DDDDEEEEFFFF", "0A1B2C3D-AAAA-BBBB-CCCC-DDDDEEEEFFFF"}));
    // Ten hex digits stand before the first hyphen. The match starts at the third, because exactly
    // eight must touch the hyphen, and it stops after twelve in the last group, leaving the
    // trailing 00.
    EXPECT_EQ(SimulatorUse::udids("FF0A1B2C3D-AAAA-BBBB-CCCC-DDDDEEEEFFFF00"),
              std::vector<std::string>{"0A1B2C3D-AAAA-BBBB-CCCC-DDDDEEEEFFFF"}) << "no word boundaries";
    // The last group has eleven digits, one short, so nothing matches.
    EXPECT_TRUE(SimulatorUse::udids("0A1B2C3D-AAAA-BBBB-CCCC-DDDDEEEEFFF").empty());
    EXPECT_TRUE(SimulatorUse::udids("\xff\xfe not UTF-8").empty());
}

TEST(SimulatorUse, NamesOnlyUniqueNamesAndUdids) {
    // Keys are device ids and values are names. Two devices share "iPhone 15", so that name cannot
    // pick one and must be ignored.
    const Names names{{"A", "iPhone 15"}, {"B", "iPhone 15"}, {"c", "iPad"}};
    EXPECT_EQ(SimulatorUse::unique(names), std::set<std::string>{"iPad"});
    EXPECT_TRUE(SimulatorUse::devices({"platform=iOS Simulator,name=iPhone 15"}, names).empty());
    // The key "c" comes back as "C": device ids are put in upper case on the way out.
    EXPECT_EQ(SimulatorUse::devices({"platform=iOS Simulator,name=iPad"}, names), (Names{{"C", "iPad"}}));
    // A known name that merely begins a longer one must not match, or a command for "iPad Pro"
    // would count as using "iPad".
    EXPECT_TRUE(SimulatorUse::devices({"name=iPad Pro"}, names).empty());
    // What may follow a name: a comma, either quote, or a space and a dash. The last argument
    // shows that a quoted name counts without "name=".
    for (const char* argument : {"name=iPad,OS=17", "name=iPad'", "name=iPad\"", "name=iPad -quiet", "boot \"iPad\""}) {
        EXPECT_EQ(SimulatorUse::devices({argument}, names), (Names{{"C", "iPad"}})) << argument;
    }
    const std::string unknown = "11111111-2222-3333-4444-555555555555";
    // A UDID missing from the map still counts as a device and stands in as its own name.
    EXPECT_EQ(SimulatorUse::devices({"simctl boot " + unknown}, names), (Names{{unknown, unknown}}));
    const Names lowerKeys{{"aaaaaaaa-2222-3333-4444-555555555555", "Watch"}};
    EXPECT_EQ(SimulatorUse::devices({"AAAAAAAA-2222-3333-4444-555555555555"}, lowerKeys),
              (Names{{"AAAAAAAA-2222-3333-4444-555555555555", "Watch"}}));
    EXPECT_TRUE(SimulatorUse::devices({}, names).empty());
    EXPECT_TRUE(SimulatorUse::unique({}).empty());
}

}  // namespace

namespace {

using namespace vorna;

// Rows leave out trailing fields, so an omitted flag means false and an omitted list means no boot
// targets.
struct CommandRow {
    std::vector<std::string> words;
    bool uses = false;
    std::vector<std::string> targets;
    bool kills = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CommandRow. Failures then show the command.
void PrintTo(const CommandRow& row, std::ostream* out) {
    for (const auto& word : row.words) *out << word << ' ';
}

class CommandReading : public testing::TestWithParam<CommandRow> {};

std::string joinedCommand(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

TEST_P(CommandReading, ReadsUseBootsAndKills) {
    const auto& row = GetParam();
    const std::string text = joinedCommand(row.words);
    // This check takes the separate words, while the next two take the joined text.
    EXPECT_EQ(SimulatorUse::inCommand(row.words), row.uses);
    EXPECT_EQ(SimulatorUse::bootTargets(text), row.targets);
    EXPECT_EQ(SimService::killsService(text), row.kills);
}

// Some rows hold a whole shell line in one word, to cover separators and quotes. "make test" after
// a semicolon does not turn "xcodebuild build" into a test run, an unclosed quote yields no
// target, and a kill counts only when CoreSimulator stands in the same command. Bytes that are not
// UTF-8 become U+FFFD, so \xff\xfe gives a target of two such characters.
INSTANTIATE_TEST_SUITE_P(
    SimulatorUse, CommandReading,
    testing::Values(
        CommandRow{{"xcrun", "simctl", "list"}, true},
        CommandRow{{"xcodebuild", "build"}, false},
        CommandRow{{"xcodebuild", "test", "-scheme", "App"}, true},
        CommandRow{{"xcodebuild", "test-without-building"}, true},
        CommandRow{{"xcodebuild", "-destination", "platform=iOS Simulator,name=iPhone 15", "build"}, true},
        CommandRow{{"xcodebuild", "build", ";", "make", "test"}, false},
        CommandRow{{"-destination", "PLATFORM=IOS SIMULATOR"}, true},
        CommandRow{{"xcodebuild", "-sdk", "iphonesimulator"}, true},
        CommandRow{{"xcrun simctl boot \"iPhone 15 Pro\" && xcrun simctl boot 'iPad Air'"},
                   true,
                   {"iPhone 15 Pro", "iPad Air"}},
        CommandRow{{"simctl boot $DEV; echo"}, true, {"$DEV"}},
        CommandRow{{"simctl  boot\tA1|simctl boot \"B\""}, true, {"A1", "B"}},
        CommandRow{{"simctl boot \"iPhone"}, true},
        CommandRow{{"sudo killall -9 com.apple.CoreSimulator.CoreSimulatorService"}, false, {}, true},
        CommandRow{{"launchctl kickstart -k gui/501/com.apple.CoreSimulator.CoreSimulatorService"}, false, {}, true},
        CommandRow{{"kill $(pgrep CoreSimulator)"}, false, {}, true},
        CommandRow{{"cd x && xcrun simctl shutdown all"}, true, {}, true},
        CommandRow{{"xcrun", "simctl", "shutdown", "all"}, true, {}, true},
        CommandRow{{"(/usr/bin/pkill -f CoreSimulator)"}, false, {}, true},
        CommandRow{{"xcrun simctl shutdown booted"}, true},
        CommandRow{{"echo killall"}, false},
        CommandRow{{"ls | grep CoreSimulator"}, false},
        CommandRow{{"killall Finder; echo CoreSimulator"}, false},
        CommandRow{{}, false},
        CommandRow{{"simctl boot \xff\xfe; killall \xc3 CoreSimulator"}, true, {"\xEF\xBF\xBD\xEF\xBF\xBD"}, true}));

TEST(SimulatorUse, HugeCommandsEndWithinTheMatchLimit) {
    std::string kills;
    while (kills.size() < (1 << 20)) kills += "kill x ";
    std::string boots;
    while (boots.size() < (1 << 20)) boots += "simctl boot A ";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(SimService::killsService(kills));
    // "simctl boot A " is 14 bytes, so the text ends at 1,048,586 bytes and must give 74,899
    // targets, repeats included.
    EXPECT_EQ(SimulatorUse::bootTargets(boots).size(), boots.size() / 14);
    // The tool name comes after a word of a million letters, which must not stop the search.
    EXPECT_TRUE(SimulatorUse::inCommand({std::string(1 << 20, 'x'), "simctl"}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
