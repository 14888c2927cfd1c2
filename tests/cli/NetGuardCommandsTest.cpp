// `rureredo netguard` and `rureredo vpn` end to end over temporary stores: a guard that cannot switch links says
// so and why, a folder in a mailbox's place is named, bounds of the settings and of a probe, a configuration
// kept aside as damaged, and hand-edited drops.
#include "VornaCore/base/Files.h"
#include "VornaCore/netguard/NetGuardFiles.h"
#include "VornaCore/netguard/VPNDrops.h"
#include "tests/cli/CommandLineHome.h"
#include "tests/cli/CommandRows.h"
#include "tests/netguard/FakeNetworkManager.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace vorna {
namespace {

namespace fs = std::filesystem;
using test::CommandLineHome;
using test::CommandRow;
using test::runCommandLine;

// Points the command at a system bus socket in a folder that does not exist, so it finds no
// NetworkManager even when the machine running the tests has one. Without it the expected messages
// would depend on that machine.
const std::map<std::string, std::string> noSystemBus{
    {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vorna-test/system_bus_socket"}};

// The folder where tests and command meet: a test writes a status or configuration here, and reads
// back here the change a command sent.
fs::path guardFolderOf(const CommandLineHome& user) { return NetGuardFiles::directory(user.store()); }

/// A fresh status of a running guard that chose Wi-Fi, whose ranking failed for `why`.
void guardThatCannotSwitch(const CommandLineHome& user) {
    NetGuardStatus status;
    status.enabled = true;
    // This is the id of a link listed below, not an interface name; the printed sentences show
    // that link's display name, "Wi-Fi (wlp2s0)".
    status.active = "wifi";
    status.onBackup = true;
    status.since = Date::now();
    status.ranking = true;
    // The flag and the reason belong together. The expected outputs repeat the reason word for
    // word, so a change of this text must be made in them too.
    status.cannotSwitch = true;
    status.rankFailure = "no interface ranking here: NetworkManager is not running";
    status.links = {{{"eth", "Ethernet (enp3s0)", "enp3s0", true, false}, true, false, NetGuardHealth::down},
                    {{"wifi", "Wi-Fi (wlp2s0)", "wlp2s0", true, true}, true, false, NetGuardHealth::ok}};
    status.date = Date::now();
    NetGuardFiles::write(guardFolderOf(user), NetGuardFiles::statusName, status.toJson());
}

// The newline after the text makes a longer line fail, such as one with another sentence at its
// end. The start is not anchored, so text in front of it on the same line still matches.
bool printedLine(const std::string& output, const std::string& line) {
    return output.find(line + "\n") != std::string::npos;
}

TEST(CommandLineNetGuard, AGuardThatCannotSwitchSaysWhyInsteadOfClaimingARanking) {
    CommandLineHome user;
    guardThatCannotSwitch(user);
    const auto shown = runCommandLine(user, {"netguard"});
    ASSERT_EQ(shown.exitStatus, 0) << shown.standardError;
    EXPECT_TRUE(printedLine(shown.standardOutput,
                            "Cannot switch links: no interface ranking here: NetworkManager is not running. Traffic "
                            "stays on the system's own choice of link."))
        << shown.standardOutput;
    // The status has `ranking` set as well, so this makes sure that the failure wins and no
    // sentence about a ranking is printed beside it.
    EXPECT_EQ(shown.standardOutput.find("ranked below"), std::string::npos) << shown.standardOutput;

    // The JSON form gives the bare reason, without the sentence that the plain form builds around
    // it.
    const auto json = runCommandLine(user, {"netguard", "status", "--json"});
    ASSERT_EQ(json.exitStatus, 0) << json.standardError;
    EXPECT_EQ(test::printedJson(json.standardOutput).value("rankFailure", ""),
              "no interface ranking here: NetworkManager is not running");
}

TEST(CommandLineNetGuard, TrafficThatStaysOnTheSystemsChoiceIsToldWithTheLinkItTakes) {
    struct Case {
        std::string name;
        bool cannotSwitch;
        std::string line;
    };
    // Both cases end in the same statement about the kernel's route. When links cannot be
    // switched, the reason comes first and the statement follows on the same line.
    const std::vector<Case> cases = {
        {"ranking works", false,
         "Traffic stays on the system's own choice of link: the kernel routes through Ethernet (enp3s0), not "
         "through Wi-Fi (wlp2s0)."},
        {"no ranking here", true,
         "Cannot switch links: no interface ranking here: NetworkManager is not running. Traffic stays on the "
         "system's own choice of link: the kernel routes through Ethernet (enp3s0), not through Wi-Fi (wlp2s0)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandLineHome user;
        guardThatCannotSwitch(user);
        // Reads back the status the helper has just written and changes only what the case is
        // about. The dereference relies on that write having succeeded.
        auto status = *NetGuardFiles::status(guardFolderOf(user), Date::now());
        status.cannotSwitch = c.cannotSwitch;
        if (!c.cannotSwitch) status.rankFailure.reset();
        // The kernel's route is given as an interface name. It belongs to the Ethernet link while
        // the active link is Wi-Fi, and that difference is what the sentence reports: enp3s0 is
        // printed as "Ethernet (enp3s0)".
        status.systemRoute = "enp3s0";
        NetGuardFiles::write(guardFolderOf(user), NetGuardFiles::statusName, status.toJson());
        const auto shown = runCommandLine(user, {"netguard"});
        ASSERT_EQ(shown.exitStatus, 0) << shown.standardError;
        EXPECT_TRUE(printedLine(shown.standardOutput, c.line)) << shown.standardOutput;
        EXPECT_EQ(shown.standardOutput.find("ranked below"), std::string::npos) << shown.standardOutput;
        // JSON keeps the interface name as stored and does not turn it into the link's display
        // name.
        const auto json = runCommandLine(user, {"netguard", "status", "--json"});
        EXPECT_EQ(test::printedJson(json.standardOutput).value("systemRoute", ""), "enp3s0");
    }
}

TEST(CommandLineNetGuard, OnSaysAtOnceWhenLinksCannotBeSwitchedHere) {
    CommandLineHome user;
    // With no bus to reach, the command still sends the change and exits with 0. The warning goes
    // to standard error only, so standard output is the same as after any accepted change.
    const auto alone = runCommandLine(user, {"netguard", "on"}, noSystemBus);
    EXPECT_EQ(alone.exitStatus, 0) << alone.standardError;
    EXPECT_EQ(alone.standardOutput, "Sent; the engine service applies it at its next tick.\n");
    EXPECT_EQ(alone.standardError,
              "rureredo: links cannot be switched here (no interface ranking here: NetworkManager is not running): "
              "the network guard probes and reports them, but traffic stays on the system's own choice\n");
    EXPECT_EQ(NetGuardFiles::takeChange(guardFolderOf(user)), (nlohmann::json{{"enabled", true}}));

    // The manager is built on the bus, so the bus is declared first and destroyed last. Both must
    // live until the command below has finished, since it talks to them from another process.
    test::TestBus bus;
    test::FakeNetworkManager manager(bus);
    const auto managed = runCommandLine(user, {"netguard", "on"}, {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}});
    EXPECT_EQ(managed.exitStatus, 0) << managed.standardError;
    EXPECT_EQ(managed.standardError, "") << "NetworkManager answers: links can be switched";
    EXPECT_EQ(NetGuardFiles::takeChange(guardFolderOf(user)), (nlohmann::json{{"enabled", true}}));
}

TEST(CommandLineNetGuard, AFolderInAMailboxsPlaceIsNamedAndNothingIsSent) {
    // The expected wording follows from the file name: names starting with "netguard-command" stop
    // the guard from taking commands, the others stop the engine service from taking changes.
    const struct {
        std::string_view folder;
        std::vector<std::string> words;
    } cases[] = {
        {NetGuardFiles::takenName, {"netguard", "resume"}},
        {NetGuardFiles::commandName, {"netguard", "unpin"}},
        {NetGuardFiles::changeTakenName, {"netguard", "off"}},
        {NetGuardFiles::changeName, {"netguard", "set", "interval", "3"}},
    };
    for (const auto& [folder, words] : cases) {
        SCOPED_TRACE(std::string(folder));
        CommandLineHome user;
        guardThatCannotSwitch(user);
        const fs::path blocking = guardFolderOf(user) / folder;
        // `create_directories` returns true only if it made a new folder, so the row stops here if
        // something already stood at that path.
        ASSERT_TRUE(fs::create_directories(blocking));
        const auto outcome = runCommandLine(user, words, noSystemBus);
        EXPECT_EQ(outcome.exitStatus, 1);
        EXPECT_EQ(outcome.standardOutput, "");
        EXPECT_EQ(outcome.standardError, "rureredo: " + blocking.string() + " is a folder, which keeps the " +
                                             (folder.starts_with("netguard-command") ? "network guard from taking commands"
                                                                                     : "engine service from taking changes") +
                                             ": remove it\n");
        // The command only names the folder and leaves the removal to the user, because the folder
        // could hold something of theirs.
        EXPECT_TRUE(fs::is_directory(blocking));
    }
}

// Checks like this one are put in a `CommandRow` and run after its command. They share one
// signature, so the second parameter stays although it is not used here.
void nothingSent(const CommandLineHome& user, const std::string&) {
    EXPECT_FALSE(fs::exists(guardFolderOf(user) / NetGuardFiles::changeName));
}
// The upper bound itself is allowed. nlohmann::json compares integers and floating-point numbers
// by value, so a stored 86400 would match as well.
void intervalOfADaySent(const CommandLineHome& user, const std::string&) {
    EXPECT_EQ(NetGuardFiles::takeChange(guardFolderOf(user)), (nlohmann::json{{"interval", 86400.0}}));
}
// Zero is accepted for this setting, while `interval` has to be above 0.
void standbyOffSent(const CommandLineHome& user, const std::string&) {
    EXPECT_EQ(NetGuardFiles::takeChange(guardFolderOf(user)), (nlohmann::json{{"meteredStandbyInterval", 0.0}}));
}

TEST(CommandLineNetGuard, SettingsAreBoundedAsTheGuardCanUseThem) {
    const std::string sent = "Sent; the engine service applies it at its next tick.\n";
    // The rows sit on both sides of the limits: 86400 passes and 86400.5 does not. 1e308 is a
    // finite double, so a check for infinity alone would let it through, and 9223372036854775807
    // still fits a signed 64-bit integer, so only a bound of the setting's own refuses it.
    const CommandRow rows[] = {
        {{"netguard", "set", "interval", "1e308"}, 2, "", nullptr, nothingSent},
        {{"netguard", "set", "interval", "86400.5"}, 2, "", nullptr, nothingSent},
        {{"netguard", "set", "grace", "1e9"}, 2, "", nullptr, nothingSent},
        {{"netguard", "set", "meteredStandbyInterval", "1e308"}, 2, "", nullptr, nothingSent},
        {{"netguard", "set", "failuresToLeave", "9223372036854775807"}, 2, "", nullptr, nothingSent},
        {{"netguard", "set", "successesToReturn", "1001"}, 2, "", nullptr, nothingSent},
        {{"netguard", "set", "interval", "86400"}, 0, sent, nullptr, intervalOfADaySent},
        {{"netguard", "set", "meteredStandbyInterval", "0"}, 0, sent, nullptr, standbyOffSent},
    };
    // Each row gets its own home; a change left by an accepted row would otherwise make
    // `nothingSent` fail in a later one.
    for (const auto& row : rows) {
        CommandLineHome user;
        test::expectRow(user, row);
    }
    CommandLineHome user;
    const auto refused = runCommandLine(user, {"netguard", "set", "interval", "1e308"});
    EXPECT_TRUE(refused.standardError.starts_with(
        "rureredo: interval is above 0 and at most 86400 seconds, not 1e308"))
        << refused.standardError;
}

TEST(CommandLineNetGuard, AProbeOfNoInterfaceOrWithABadTimeOutFails) {
    // Status 1 means the probe could not be done, 2 that the words were wrong. "../../etc" must be
    // treated as an unknown interface and not as a path. "nan" has a row of its own because
    // comparisons with NaN are false, so a test for "too small or too large" would miss it.
    const CommandRow rows[] = {
        {{"netguard", "probe", "nosuch0"}, 1, "", nullptr, nullptr, "rureredo: no interface nosuch0\n"},
        {{"netguard", "probe", "nosuch0", "--json"}, 1, "", nullptr, nullptr, "rureredo: no interface nosuch0\n"},
        {{"netguard", "probe", "../../etc", "--portal"}, 1},
        {{"netguard", "probe", "lo", "--timeout", "0"}, 2},
        {{"netguard", "probe", "lo", "--timeout", "3600.5"}, 2},
        {{"netguard", "probe", "lo", "--timeout", "1e308"}, 2},
        {{"netguard", "probe", "lo", "--timeout", "nan"}, 2},
    };
    for (const auto& row : rows) {
        CommandLineHome user;
        test::expectRow(user, row);
    }
}

TEST(CommandLineNetGuard, ADamagedConfigurationKeptAsideIsShownUntilANewOneIsWritten) {
    CommandLineHome user;
    const fs::path folder = guardFolderOf(user);
    const fs::path copy = folder / (std::string(NetGuardFiles::damagedPrefix) + "1766016000");
    // JSON cut off in the middle, under the prefix by which the command finds such copies. No
    // guard runs in this test, so the copy is placed by hand.
    ASSERT_TRUE(Files::atomicWrite(copy, "{\"enabled\": tru"));
    const auto shown = runCommandLine(user, {"netguard"});
    EXPECT_EQ(shown.exitStatus, 0) << shown.standardError;
    EXPECT_EQ(shown.standardOutput, "The network guard is off or not running.\nIts configuration could not be read "
                                    "and is kept as " + copy.string() +
                                        "; the guard started off with the default settings.\n");

    // The damaged copy is not removed by the test; the presence of a new configuration is what
    // ends the message about it.
    NetGuardFiles::write(folder, NetGuardFiles::configName, NetGuardConfig().toJson());
    const auto after = runCommandLine(user, {"netguard"});
    EXPECT_EQ(after.standardOutput, "The network guard is off or not running.\n");
}

TEST(CommandLineVpn, HandEditedDurationsOfDropsSaturate) {
    CommandLineHome user;
    // Dates in this file count seconds from 2001-01-01 UTC: 787305600 + 978307200 = 1765612800 in
    // Unix time, which is 2025-12-13T08:00:00Z. The second drop is 100 s later, at 08:01:40. The
    // durations are out of range on purpose: 1e300 is held at the largest 64-bit integer and -5 at
    // 0.
    ASSERT_TRUE(Files::atomicWrite(
        VPNDrops::url(user.store()),
        R"([{"name":"office","date":787305600,"lasted":1e300,"cause":"unknown","recentBytes":0,"sameLength":0},)"
        R"({"name":"home","date":787305700,"lasted":-5,"cause":"quiet","recentBytes":0,"sameLength":0}])"));
    const auto shown = runCommandLine(user, {"vpn"});
    ASSERT_EQ(shown.exitStatus, 0) << shown.standardError;
    EXPECT_NE(shown.standardOutput.find("office at 2025-12-13T08:00:00Z after 9223372036854775807 s, unknown"),
              std::string::npos)
        << shown.standardOutput;
    EXPECT_NE(shown.standardOutput.find("home at 2025-12-13T08:01:40Z after 0 s, quiet"), std::string::npos)
        << shown.standardOutput;
    // Converting a double that does not fit to an integer is undefined in C++ and often gives this
    // smallest value, so the duration has to be bounded before the conversion.
    EXPECT_EQ(shown.standardOutput.find("-9223372036854775808"), std::string::npos) << shown.standardOutput;
}

}  // namespace
}  // namespace vorna
