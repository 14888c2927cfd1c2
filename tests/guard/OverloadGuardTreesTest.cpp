// The guard's process trees and simulator devices: own processes, trees and roots with loops, guest owners,
// device identifiers, devices named in command lines, turn devices, and the devices folder.
#include "tests/guard/GuardTestKit.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vorna {
namespace {

using test::guardOther;
using test::guardSimulator;
using test::guardTask;
using PidSet = std::unordered_set<std::int32_t>;

// The shape simulatorUDID accepts: 36 characters, in hexadecimal groups of 8, 4, 4, 4 and 12 with
// hyphens between them.
constexpr const char* treesUdid = "0D1C2B3A-4F5E-6A7B-8C9D-0E1F2A3B4C5D";
constexpr const char* treesOtherUdid = "11111111-2222-3333-4444-555555555555";

TEST(OverloadGuardTrees, OwnProcessesAreAIButNeverActedOn) {
    auto inBundle = guardTask(3, 1);
    inBundle.path = "/opt/Velmo Brisko.app/Contents/MacOS/helper";
    auto formerBundle = guardTask(4, 1);
    formerBundle.path = "/x/Velmo Vorna.app/y";
    auto lookalike = guardTask(5, 1, 0, "rureredo2");
    lookalike.path = "/x/velmo brisko.app/y";
    // Two samples share pid 1; the first one is kept, as the name check below shows. 2 is not an
    // AI task and drops out.
    const std::vector<ProcessSample> samples = {guardTask(1, 0, 0, "rureredo"), guardOther(2, 1), inBundle, formerBundle,
                                                lookalike, guardTask(1, 0, 0, "duplicate")};
    const auto ai = OverloadGuard::aiTasks(samples);
    ASSERT_EQ(ai.size(), 4u);
    EXPECT_EQ(ai[0].name, "rureredo");
    // Own processes are told by the exact name rureredo or by either app folder in the path. 5
    // stays because both are near misses: its name has a 2 at the end, and its path is in small
    // letters.
    const auto mine = OverloadGuard::withoutOwnProcesses(ai);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].pid, 5);
}

TEST(OverloadGuardTrees, TreesRootsAndGuestOwnersSurviveLoops) {
    const std::vector<ProcessSample> samples = {
        guardTask(10, 1), guardTask(11, 10), guardTask(12, 11), guardTask(20, 20),  // 20 is its own parent
        guardTask(30, 31), guardTask(31, 30),                                        // a loop of two
        guardTask(40, 1), guardTask(41, 40), guardTask(42, 99),                      // 99 is not sampled
        guardTask(50, 12),
    };
    // 50 hangs under 12, so the walk has to go down through all levels, and its place at the end
    // of the list does not matter.
    EXPECT_EQ(OverloadGuard::treePids({10}, samples), (PidSet{10, 11, 12, 50}));
    EXPECT_EQ(OverloadGuard::treePids({20, 30}, samples), (PidSet{20, 30, 31}));
    // A pid without a sample yields no tree, even though 42 names 99 as its parent.
    EXPECT_EQ(OverloadGuard::treePids({99}, samples), PidSet{});
    EXPECT_EQ(OverloadGuard::treePids({}, samples), PidSet{});

    const auto index = OverloadGuard::index(samples);
    // The climb goes 50, 12, 11, 10 and stops there, as the parent 1 has no sample.
    EXPECT_EQ(OverloadGuard::rootPid(50, index), 10);
    EXPECT_EQ(OverloadGuard::rootPid(20, index), 20);
    // In a loop the climb ends at the last pid before a repeat: from 30 it reaches 31, whose
    // parent 30 was already seen. The two members of one loop therefore get different roots.
    EXPECT_EQ(OverloadGuard::rootPid(30, index), 31);
    EXPECT_EQ(OverloadGuard::rootPid(31, index), 30);
    EXPECT_EQ(OverloadGuard::rootPid(42, index), 42);
    EXPECT_EQ(OverloadGuard::rootPid(7, index), 7);

    // 12's tree is reachable from guests 10 and 12: the smaller guest owns it.
    const auto owners = OverloadGuard::guestOwners({12, 10, 77}, samples);
    EXPECT_EQ(owners, (std::unordered_map<std::int32_t, std::int32_t>{{10, 10}, {11, 10}, {12, 10}, {50, 10}}));
    EXPECT_EQ(OverloadGuard::guestOwners({30}, samples), (std::unordered_map<std::int32_t, std::int32_t>{{30, 30}, {31, 30}}));
    EXPECT_TRUE(OverloadGuard::guestOwners({}, samples).empty());
}

TEST(OverloadGuardTrees, DeviceIdentifiers) {
    struct Case {
        const char* name;
        std::string arguments;
        std::optional<std::string> udid;
    };
    const std::string udid = treesUdid;
    for (const auto& [name, arguments, expected] : std::initializer_list<Case>{
             {"launchd_sim", "launchd_sim /a/Devices/" + udid, udid},
             {"launchd_sim", "launchd_sim /a/Devices/" + udid + "/data /b/Devices/" + treesOtherUdid, udid},
             {"launchd_sim", "launchd_sim /a/Devices/" + udid.substr(0, 35), std::nullopt},
             {"launchd_sim", "launchd_sim /a/Devices/0D1C2B3A04F5E-6A7B-8C9D-0E1F2A3B4C5D", std::nullopt},
             {"launchd_sim", "launchd_sim /a/Devices/0D1C2B3A-4F5E-6A7B-8C9D-0E1F2A3B-C5D", std::nullopt},
             {"launchd_sim", "launchd_sim /a/devices/" + udid, std::nullopt},
             {"launchd_simx", "launchd_sim /a/Devices/" + udid, std::nullopt},
         }) {
        // The identifier is read right after the first /Devices/, so a second one later in the
        // line is ignored. The rejected lines are one character short, have a 0 in place of a
        // hyphen or a hyphen in place of a digit, or write the folder with a small d; the last has
        // the wrong process name.
        EXPECT_EQ(OverloadGuard::simulatorUDID(guardOther(5, 1, name, arguments)), expected) << arguments;
    }
}

TEST(OverloadGuardTrees, DevicesNamedInCommandLines) {
    struct Case {
        const char* deviceName;
        std::string arguments;
        bool attached;
    };
    const std::string udid = treesUdid;
    for (const auto& [deviceName, arguments, attached] : std::initializer_list<Case>{
             {"iPhone 15", "xcodebuild -destination platform=iOS Simulator,name=iPhone 15", true},
             {"iPhone 15", "xcodebuild -destination 'name=iPhone 15'", true},
             {"iPhone 15", "xcodebuild -destination \"name=iPhone 15\"", true},
             {"iPhone 15", "xcodebuild -destination name=iPhone 15,OS=17.0", true},
             {"iPhone 15", "xcodebuild -destination name=iPhone 15 -quiet", true},
             {"iPhone 15", "xcodebuild -destination name=iPhone 15 Pro", false},
             {"iPhone 15", "xcodebuild -destination name=iPhone 15-quiet", false},
             {"iPhone 15", "xcodebuild -destination name=iPhone 15Pro", false},
             {"iPhone 15", "xcrun simctl boot \"iPhone 15\"", true},
             {"iPhone 15", "xcrun simctl boot iPhone 15", false},
             {"iPhone 15", "xcrun simctl boot " + udid, true},
             {"iPhone 15", "name=iPhone 15x name=iPhone 15", true},
             {"iPhone 1.5", "name=iPhone 1x5", false},
             {"iPhone 1.5", "name=iPhone 1.5", true},
             {"iPad (10th)", "name=iPad (10th),OS=17", true},
             {"Cost $5", "name=Cost $5", true},
             {"Odd \\E name", "name=Odd \\E name'", true},
             {"Айфон ü", "name=Айфон ü", true},
             {"Айфон ü", "name=Айфон u", false},
         }) {
        const std::map<std::string, std::string> names = {{udid, deviceName}, {treesOtherUdid, "iPad"}};
        const std::vector<ProcessSample> tasks = {guardSimulator(900, 1, udid), guardOther(901, 900),
                                                  guardTask(10, 1, 0, "tool", arguments)};
        // subspan(2) makes the tool 10 the only user, so the command lines of the simulator and
        // its child cannot attach the device themselves.
        const auto found = OverloadGuard::devicesInUse(tasks, std::span(tasks).subspan(2), {}, names);
        // After name= the device name must end at a quote, a comma, a space before a hyphen or the
        // end of the line; iPhone 15 Pro is another device. Without name= the name in double
        // quotes counts and the bare one does not, while the identifier is enough by itself. A
        // failed match does not end the search: iPhone 15x is passed over for the iPhone 15 behind
        // it. Dots, brackets, $ and \E in a name are plain characters.
        EXPECT_EQ(found.devices.contains(udid), attached) << deviceName << " | " << arguments;
        if (attached) {
            EXPECT_EQ(found.names, (std::map<std::int32_t, std::string>{{900, deviceName}}));
            // The whole tree of the device comes along, 900 and its child 901, with the simulator
            // first.
            ASSERT_EQ(found.samples.size(), 2u);
            EXPECT_EQ(found.samples[0].pid, 900);
        }
    }
}

TEST(OverloadGuardTrees, DuplicateNamesKnownDevicesAndLoops) {
    const std::string udid = treesUdid;
    const std::map<std::string, std::string> twins = {{udid, "iPhone"}, {treesOtherUdid, "iPhone"}};
    auto loopy = guardOther(902, 903);
    const std::vector<ProcessSample> tasks = {guardSimulator(900, 1, udid), guardOther(903, 902), loopy,
                                              guardOther(901, 900), guardTask(10, 1, 0, "tool", "name=iPhone")};
    const auto users = std::span(tasks).subspan(4);
    // Two devices share the name, so name=iPhone cannot tell which is meant, and neither is
    // attached.
    EXPECT_TRUE(OverloadGuard::devicesInUse(tasks, users, {}, twins).devices.empty());
    // A known device stays while booted, named "Simulator" when its name is unknown; a shut one leaves.
    const auto known = OverloadGuard::devicesInUse(tasks, users, {udid, treesOtherUdid}, {});
    EXPECT_EQ(known.devices, std::set<std::string>{udid});
    EXPECT_EQ(known.names, (std::map<std::int32_t, std::string>{{900, "Simulator"}}));
    // The loop 902 <-> 903 hangs below nobody sampled as a device; the device tree itself has each process once.
    ASSERT_EQ(known.samples.size(), 2u);
    // A simulator that is its own parent would be met again below itself; each process must be
    // taken once, or the walk down would not end.
    auto selfParented = guardSimulator(950, 950, udid);
    const std::vector<ProcessSample> own = {selfParented, guardOther(951, 950)};
    const auto looped = OverloadGuard::devicesInUse(own, {}, {udid}, {});
    EXPECT_EQ(looped.samples.size(), 2u);
}

TEST(OverloadGuardTrees, TurnHoldersKeepTheirDeviceWhileItIsBooted) {
    test::GuardRun run;
    run.readings.simulators = true;
    run.readings.running = {800};
    run.tasks = {guardOther(800, 1, "claude", "", ProcessCategory::aiAgent),
                 guardTask(801, 800, 0, "xcrun", std::string("xcrun simctl boot ") + treesUdid),
                 guardSimulator(900, 1, treesUdid)};
    // The command line is that of 801, but the device is booked under 800, the turn holder whose
    // tree 801 belongs to.
    run.at(0);
    EXPECT_EQ(run.guard.turnUDIDs, (std::map<std::int32_t, std::vector<std::string>>{{800, {treesUdid}}}));
    // No command names the device any more. It stays with 800 because it was remembered at 0 s and
    // its simulator 900 is still sampled.
    run.tasks[1].arguments = "sleep 5";
    run.at(2);
    EXPECT_EQ(run.guard.turnDevices, (std::map<std::int32_t, std::vector<std::int32_t>>{{800, {900}}}));
    // The simulator is the last sample, so removing it means the device is no longer booted. Both
    // maps then become unset rather than empty.
    run.tasks.pop_back();
    run.at(4);
    EXPECT_FALSE(run.guard.turnUDIDs);
    EXPECT_FALSE(run.guard.turnDevices);
    // Simulators not watched: nothing about devices is kept.
    run.guard.aiDevices = {treesUdid};
    run.readings.simulators = false;
    run.at(6);
    EXPECT_TRUE(run.guard.aiDevices.empty());
}

TEST(OverloadGuardTrees, SimulatorNamesFromXmlPropertyLists) {
    test::TempFolder folder;
    const auto write = [&](const std::string& device, const std::string& text) {
        std::filesystem::create_directories(folder / "Devices" / device);
        std::ofstream(folder / "Devices" / device / "device.plist", std::ios::binary) << text;
    };
    const auto plist = [](const std::string& value) {
        // The UDID inside these files is x, so the key A in the result can only come from the
        // folder name.
        return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>name</key>" + value +
               "<key>UDID</key><string>x</string></dict></plist>";
    };
    write("A", plist("<string>iPhone 15</string>"));
    write("B", plist("<integer>15</integer>"));
    write("C", "bplist00\xd1\x01\x02Tname");
    write("D", "<plist><dict><key>name</key><string>broken");
    std::filesystem::create_directories(folder / "Devices" / "E");
    // The folder is read through a symbolic link, which has to be followed. Of the five entries
    // only A counts: B has a number for a name, C is a binary property list, D is cut off and E
    // has no file. Each is skipped without spoiling the others.
    std::filesystem::create_directory_symlink(folder / "Devices", folder / "Link");
    const std::map<std::string, std::string> expected = {{"A", "iPhone 15"}};
    EXPECT_EQ(OverloadGuard::simulatorNames(folder / "Link"), expected);
    EXPECT_TRUE(OverloadGuard::simulatorNames(folder / "absent").empty());
}

}  // namespace
}  // namespace vorna
