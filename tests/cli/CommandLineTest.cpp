// rureredo's command line as people and scripts type it: one row per command line, run over the built program
// with a store and a settings folder of its own. A later command adds its rows here.
#include "VornaCore/assessment/AlertRules.h"
#include "VornaCore/assessment/DiskReport.h"
#include "VornaCore/assessment/QuitSuggestion.h"
#include "VornaCore/assessment/StatusFiles.h"
#include "VornaCore/assessment/StopResult.h"
#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/audio/AudioDevices.h"
#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/FileLock.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/cleanup/CleanupSuggestion.h"
#include "VornaCore/cleanup/RequestQueues.h"
#include "VornaCore/compact/Compact.h"
#include "VornaCore/disk/DiskScan.h"
#include "VornaCore/disk/DiskVolumes.h"
#include "VornaCore/drives/MonitorExtras.h"
#include "VornaCore/fans/FanChoices.h"
#include "VornaCore/fans/FanSettings.h"
#include "VornaCore/guard/OverloadGuard.h"
#include "VornaCore/helper/FanHelperClient.h"
#include "VornaCore/helper/FanHelperProtocol.h"
#include "VornaCore/netguard/NetGuardFiles.h"
#include "VornaCore/netguard/NetGuardService.h"
#include "VornaCore/notch/GitHubChecks.h"
#include "VornaCore/notch/NotchActivities.h"
#include "VornaCore/notch/ShelfActions.h"
#include "VornaCore/notch/WidgetSnapshot.h"
#include "VornaCore/power/PowerHistory.h"
#include "VornaCore/power/PowerReading.h"
#include "VornaCore/power/PowerSummary.h"
#include "VornaCore/queue/SimHealth.h"
#include "VornaCore/queue/SimLedger.h"
#include "VornaCore/quota/AIQuota.h"
#include "VornaCore/relocation/RelocationSuggestion.h"
#include "VornaCore/sampling/FanInfo.h"
#include "VornaCore/service/EngineService.h"
#include "VornaCore/store/QueueGuardSettings.h"
#include "VornaCore/store/ScanRequest.h"
#include "VornaCore/store/ToolPaths.h"
#include "VornaCore/store/VornaConfig.h"
#include "VornaCore/uninstall/Leftover.h"
#include "VornaCore/uninstall/UninstallApp.h"
#include "VornaCore/uninstall/UninstallFailure.h"
#include "VornaCore/uninstall/UninstallSuggestion.h"
#include "Vorna_CLI/CommandTable.h"
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/commands/Areas.h"
#include "tests/cli/CommandLineHome.h"
#include "tests/cli/CommandRows.h"
#include "tests/support/FakeTool.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ShellChild.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace vorna;
namespace fs = std::filesystem;

using test::CommandLineHome;
using test::homeFiles;
using test::printedJson;
using test::rureredoProgram;
using test::runCommandLine;

// ---- The fixture store: pending requests in every queue, an answered suggestion, a finished scan ----

const Date fixtureDay = Date::fromSince1970(1767225600);  // 2026-01-01, whole seconds as the store keeps dates

// Builds one pending suggestion whose creation time is `offset` seconds after the fixture day, so
// callers decide the order by age. The item, source and reason are the same for each id, so two of
// these records differ in id and date alone, and a comparison that mixes them up fails on those
// two fields.
QuitSuggestion fixtureQuit(std::string id, double offset) {
    return {.id = std::move(id),
            .created = fixtureDay + offset,
            .source = "overload guard",
            .reason = "memory pressure is high",
            .items = {{.name = "Editor", .bundlePath = "/opt/Editor", .mainPid = 4242, .cpuPercent = 12.5,
                       .memoryBytes = 1u << 30}},
            .status = QuitSuggestion::pendingStatus};
}
// Kept oldest first, at 0 and 60 seconds, because `expectRecords` compares in order and this is
// the order the command must print. The second entry also serves as the target of `requests show`
// through `quitId`.
const std::vector<QuitSuggestion> fixtureQuits = {fixtureQuit("A1000000-0000-4000-8000-000000000001", 0),
                                                  fixtureQuit("A1000000-0000-4000-8000-000000000002", 60)};
// Created at 30 seconds, between the two pending ones, so if it leaked into the pending list it
// would land in the middle and break the comparison with `fixtureQuits`. The lambda lets the
// constant start as a pending record and then take its answer: one app quit, answered at 90
// seconds.
const QuitSuggestion fixtureAnswered = [] {
    QuitSuggestion answered = fixtureQuit("A1000000-0000-4000-8000-000000000003", 30);
    answered.status = "answered";
    answered.quit = {"/opt/Editor"};
    answered.answeredAt = fixtureDay + 90;
    return answered;
}();
// The two item ids are what the text form counts: `allQueuesAsText` expects "clean up 2 items"
// from this record, so adding an id here changes that sentence too.
const std::vector<CleanupSuggestion> fixtureCleanups = {{.id = "C1000000-0000-4000-8000-000000000001",
                                                         .created = fixtureDay,
                                                         .reason = "the disk is almost full",
                                                         .itemIDs = {"caches", "logs"},
                                                         .status = CleanupSuggestion::pendingStatus}};
// The app's name holds a space, and both name and path appear in the text form as "uninstall Old
// Tool (/opt/Old Tool)". The path need not exist, since the rows using this record just list the
// request.
const std::vector<UninstallSuggestion> fixtureUninstalls = {{.id = "D1000000-0000-4000-8000-000000000001",
                                                             .created = fixtureDay,
                                                             .reason = "unused for 90 days",
                                                             .appPath = "/opt/Old Tool",
                                                             .appName = "Old Tool",
                                                             .status = UninstallSuggestion::pendingStatus}};
// The folder is data for the listing and is not scanned by the rows. Its id is used by the text
// form of `requests show`, which must print the queue's name first and the path after it.
const std::vector<VornaStore::ScanRequest> fixtureScans = {
    {.id = "E1000000-0000-4000-8000-000000000001", .created = fixtureDay, .path = "/home/user/Videos"}};
// This scan exists as an id with a result and is never added as a request, so it must stay out of
// `fixtureScans` and out of the pending lists, yet be found by `requests show`.
const std::string fixtureScanDone = "E1000000-0000-4000-8000-000000000002";
// Compared as exact text: the row for the finished scan expects this string plus one line break.
// Keep it compact and with its keys in alphabetical order, so that the row holds whether the
// command passes the text on or writes the JSON anew.
const std::string fixtureScanResult = "{\"bytes\":1234,\"path\":\"/home/user\"}";
// Two items in a fixed order, because the text form joins them as "npm-cache, gradle-cache". The
// queue's list and `requests show` must both give back a record equal to this one in every
// compared field.
const Relocation::Suggestion fixtureMove = {.id = "F1000000-0000-4000-8000-000000000001",
                                            .created = fixtureDay,
                                            .itemIDs = {"npm-cache", "gradle-cache"},
                                            .reason = "the disk is almost full",
                                            .status = "pending"};

// Fills the five queues and adds two finished records, the answered suggestion and the scan
// result. It returns nothing because gtest's ASSERT macros leave the function with a bare return.
// Such a failure ends this function alone and is recorded for the running test.
void fillStore(const CommandLineHome& user) {
    const fs::path store = user.store();
    // Adds the newest first, the reverse of the expected listing. With dates 0 and 60 the store
    // receives 60 and then 0, so a command that printed requests in the order they were added
    // would fail the "oldest first" checks.
    for (auto each = fixtureQuits.rbegin(); each != fixtureQuits.rend(); ++each) {
        ASSERT_TRUE(VornaStore::addSuggestion(*each, store));
    }
    // Stores the answered record directly, without adding it to the pending queue before. It must
    // then be reachable by its id through `requests show` and be absent from the lists.
    ASSERT_TRUE(VornaStore::resolve(fixtureAnswered, store));
    ASSERT_TRUE(VornaStore::addCleanup(fixtureCleanups[0], store));
    ASSERT_TRUE(VornaStore::addUninstall(fixtureUninstalls[0], store));
    ASSERT_TRUE(VornaStore::addScan(fixtureScans[0], store));
    // The finished scan needs no pending request either: the id and the result text are enough for
    // `requests show` to print it.
    ASSERT_TRUE(VornaStore::resolveScan(fixtureScanDone, fixtureScanResult, store));
    ASSERT_TRUE(Relocation::suggest(fixtureMove, store));
}

/// A snapshot of the machine dated `offset` seconds from now, kept as the store's status.
void keepSnapshot(const CommandLineHome& user, double offset) {
    // Sets nothing but the time, leaving the other readings at their defaults. The rows that use
    // it care about whether the status is young enough to be printed as it is, and compare the
    // output with what the store holds.
    VornaSnapshot snapshot;
    snapshot.metrics.timestamp = Date::now() + offset;
    ASSERT_TRUE(VornaStore::saveStatus(snapshot, user.store()));
}

// A day ahead of now, so the status cannot grow old between saving it here and the command reading
// it, however slow the machine is. This works because `status` takes a snapshot dated ahead as
// fresh.
void keepFreshSnapshot(const CommandLineHome& user) { keepSnapshot(user, 86400); }
// An hour old, which is past what `status` accepts, so the command has to measure. The checks rely
// on the hour as well: they demand a snapshot younger than 600 seconds, which this one at 3600
// cannot pass for.
void keepStaleSnapshot(const CommandLineHome& user) { keepSnapshot(user, -3600); }

// Writes values straight into the settings, past the checks of `settings set`, which refuses such
// input. The set covers numbers below their range (0 slots, -5 minutes) and values of the wrong
// type (text for a number, a number for a path). `clampedSettings` holds what each must read as.
void storeOddSettings(const CommandLineHome& user) {
    Defaults suite(std::string(QueueGuardSettings::suite), user.suite());
    ASSERT_TRUE(suite.setInteger(QueueGuardSettings::slotsKey, 0));
    ASSERT_TRUE(suite.setInteger(QueueGuardSettings::silentKey, -5));
    ASSERT_TRUE(suite.setString(QueueGuardSettings::limitKey, "15"));
    ASSERT_TRUE(suite.setInteger(ToolPaths::duKey, 5));
    ASSERT_TRUE(suite.setString(ToolPaths::simulatorKey, ""));
}

// Decodes the whole array at once and compares it with the expected list, order included. A list
// that does not decode gives no value, which is unequal to every vector, so malformed output fails
// here instead of passing as an empty queue. The printed JSON is shown on failure.
template <class Record>
void expectRecords(const nlohmann::json& printed, const std::vector<Record>& expected) {
    EXPECT_EQ(Json::as<std::vector<Record>>(printed), expected) << printed;
}

// ---- Checks of what a row printed ----

void allQueues(const CommandLineHome&, const std::string& output) {
    // Each of the five queues is checked for its exact content, not for containing the fixture.
    // That is how this check also shows that the answered suggestion and the finished scan are
    // left out of the combined answer.
    const auto printed = printedJson(output);
    expectRecords(printed["suggestions"], fixtureQuits);
    expectRecords(printed["cleanups"], fixtureCleanups);
    expectRecords(printed["uninstalls"], fixtureUninstalls);
    expectRecords(printed["scans"], fixtureScans);
    // The size is asserted before the first element is read, since indexing an empty array has no
    // defined result. The move is then decoded on its own, the same way `pendingMove` does it.
    ASSERT_EQ(printed["moves"].size(), 1u) << printed;
    EXPECT_EQ(Relocation::Suggestion::fromJson(printed["moves"][0]), fixtureMove);
}

// Looks for the headings, the sentence of each request and the ids, wherever they stand, so
// spacing and dates in the listing may change without touching this check. Wording may not: each
// sentence is matched letter by letter.
void allQueuesAsText(const CommandLineHome&, const std::string& output) {
    std::vector<std::string> expected = {"suggestions:", "cleanups:", "uninstalls:", "scans:", "moves:",
                                         "quit Editor: memory pressure is high", "clean up 2 items",
                                         "uninstall Old Tool (/opt/Old Tool)", "scan folder /home/user/Videos",
                                         "move npm-cache, gradle-cache to another disk: the disk is almost full"};
    // The ids are taken from the fixtures and not repeated as text, so a changed fixture id needs
    // no change here. A listing without ids would be of no use to `requests show`.
    for (const auto& quit : fixtureQuits) expected.push_back(quit.id);
    for (const auto& text : expected) EXPECT_NE(output.find(text), std::string::npos) << text;
    // Compares positions in the text: the id of the request created at 0 seconds must be found
    // before the id of the one at 60. `fillStore` added them the other way round, so the order has
    // to come from the command or the store.
    EXPECT_LT(output.find(fixtureQuits[0].id), output.find(fixtureQuits[1].id)) << "oldest first";
    EXPECT_EQ(output.find(fixtureAnswered.id), std::string::npos) << "answered requests are not pending";
}

void quitSuggestions(const CommandLineHome&, const std::string& output) { expectRecords(printedJson(output), fixtureQuits); }
void cleanups(const CommandLineHome&, const std::string& output) { expectRecords(printedJson(output), fixtureCleanups); }
void uninstalls(const CommandLineHome&, const std::string& output) {
    expectRecords(printedJson(output), fixtureUninstalls);
}
void scans(const CommandLineHome&, const std::string& output) { expectRecords(printedJson(output), fixtureScans); }
void pendingMove(const CommandLineHome&, const std::string& output) {
    EXPECT_EQ(Relocation::Suggestion::fromJson(printedJson(output)), fixtureMove);
}
// Turns the single element back into text so `pendingMove` can judge it as if it had been printed
// alone. The size is asserted first, because the element is read by index.
void moveSuggestions(const CommandLineHome& user, const std::string& output) {
    const auto printed = printedJson(output);
    ASSERT_EQ(printed.size(), 1u) << printed;
    pendingMove(user, printed[0].dump());
}

// Expects the second of the two suggestions. A command that ignored the id and answered with the
// first pending request would be caught by this.
void pendingQuit(const CommandLineHome&, const std::string& output) {
    EXPECT_EQ(QuitSuggestion::fromJson(printedJson(output)), fixtureQuits[1]);
}
// The answered record must come back whole, with the apps quit and the time of the answer,
// although it is in none of the pending lists.
void answeredQuit(const CommandLineHome&, const std::string& output) {
    EXPECT_EQ(QuitSuggestion::fromJson(printedJson(output)), fixtureAnswered);
}
// The first line must name the queue, since an id alone does not tell a reader which kind of
// request it belongs to. The other fields are checked through the path, and their order is left
// open.
void pendingScanAsText(const CommandLineHome&, const std::string& output) {
    EXPECT_TRUE(output.starts_with("queue: scans\n")) << output;
    EXPECT_NE(output.find("path: /home/user/Videos"), std::string::npos) << output;
}

// The default of this setting depends on the home, so it is worked out for each test's temporary
// home. It is shared by the JSON and the text check to keep both on the same path.
std::string guardDevices(const CommandLineHome& user) {
    return (user.home / "Library/Developer/CoreSimulator/Devices").string();
}

// Compares the complete object, so a setting that is added, removed or given another default fails
// here until the expectation follows. `defaultSettingsAsText` holds the same list for the text
// form and has to be changed together with this one.
void defaultSettings(const CommandLineHome& user, const std::string& output) {
    auto expected = nlohmann::json::parse(R"({"queueSilentMinutes":10,"queueLimitMinutes":0,
        "queueStopSilentMinutes":30,"queueSimulatorCheck":true,"queueSimulatorJobs":0,"queueSlots":2,
        "queueShutDownSimulators":true,"queueShutDownIdleSimulators":true,
        "latencyHosts":["1.1.1.1","8.8.8.8","9.9.9.9","208.67.222.222"],
        "publicAddressService":"https://api.ipify.org?format=json",
        "duToolPath":"/usr/bin/du","simulatorToolPath":"/usr/bin/xcrun","psToolPath":"/bin/ps",
        "cpToolPath":"/usr/bin/cp",
        "alertRules":["memoryPressure","hot","batteryLow","deviceBattery","drive"],"pactlToolPath":"/usr/bin/pactl",
        "fanHelperSocket":"/run/com.okrat.VelmoVorna.FanHelper.sock",
        "overloadGuard":false,"overloadGuardCeilingMB":12288,"overloadGuardSimulators":false,
        "claudeDesktopEntry":"claude-desktop.desktop","netGuardPortalHost":"captive.apple.com",
        "netGuardPortalPort":80,"netGuardProbePort":443,"netGuardProbeTimeout":5,
        "appStoreLookupURL":"https://itunes.apple.com/lookup","appStoreWebURL":"https://apps.apple.com",
        "appStoreConnectURL":"https://api.appstoreconnect.apple.com","testFlightHost":"testflight.apple.com",
        "velmoPage":"https://velmo.app/apps/vorna/","updatesCAFile":"","trailPollSeconds":0.5,
        "trailSelfTestTargets":["1.1.1.1:443:0","8.8.8.8:443:0","9.9.9.9:443:0","208.67.222.222:443:0"]})");
    // From here on come the values that cannot stand in the literal: paths that depend on the
    // temporary home and defaults that the library defines as constants. Taking the constants from
    // the library keeps a single place for their text.
    expected["simulatorDevicesFolder"] = guardDevices(user);
    // The braces matter: nlohmann/json reads them as an array with one element, which is the form
    // of this setting. A plain string on the right would be compared as text and fail.
    expected["appRoots"] = {(user.home / "Applications").string()};
    expected["gitHubWebPrefix"] = "https://github.com/";
    expected["screenshotFolder"] = (user.home / "Desktop").string();
    expected["screenshotAttribute"] = std::string(Shelf::defaultScreenshotAttribute);
    expected["screenshotNames"] = Shelf::defaultScreenshotNames();
    expected["widgetAppGroup"] = std::string(WidgetSnapshot::defaultAppGroup);
    expected["lowDiskGB"] = 15;
    EXPECT_EQ(printedJson(output), expected);
}
// Parses the listing back into a map, so neither the order of the rows nor the width of the
// padding is part of the expectation. The comparison with the complete map below still fails on a
// missing or an additional key.
void defaultSettingsAsText(const CommandLineHome& user, const std::string& output) {
    std::map<std::string, std::string> listed;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream row(line);
        std::string key, value;
        // Skips the padding after the key, then the rest of the line becomes the value. For
        // "queueSlots  2" this gives the key "queueSlots" and the value "2"; a value with spaces
        // in it stays whole because it is read to the end of the line.
        row >> key >> std::ws;
        std::getline(row, value);
        listed[key] = value;
    }
    // In the text form numbers and switches are plain words and lists are compact JSON, as in
    // `["memoryPressure","hot",...]`. The values must agree with those of `defaultSettings`, the
    // same settings in their JSON types.
    EXPECT_EQ(listed, (std::map<std::string, std::string>{
                          {"queueSilentMinutes", "10"}, {"queueLimitMinutes", "0"}, {"queueStopSilentMinutes", "30"},
                          {"queueSimulatorCheck", "true"}, {"queueSimulatorJobs", "0"}, {"queueSlots", "2"},
                          {"queueShutDownSimulators", "true"}, {"queueShutDownIdleSimulators", "true"},
                          {"latencyHosts", R"(["1.1.1.1","8.8.8.8","9.9.9.9","208.67.222.222"])"},
                          {"publicAddressService", "https://api.ipify.org?format=json"},
                          {"duToolPath", "/usr/bin/du"}, {"simulatorToolPath", "/usr/bin/xcrun"},
                          {"psToolPath", "/bin/ps"}, {"cpToolPath", "/usr/bin/cp"},
                          {"alertRules", R"(["memoryPressure","hot","batteryLow","deviceBattery","drive"])"},
                          {"pactlToolPath", "/usr/bin/pactl"},
                          {"fanHelperSocket", "/run/com.okrat.VelmoVorna.FanHelper.sock"},
                          {"overloadGuard", "false"}, {"overloadGuardCeilingMB", "12288"},
                          {"overloadGuardSimulators", "false"}, {"simulatorDevicesFolder", guardDevices(user)},
                          {"claudeDesktopEntry", "claude-desktop.desktop"},
                          {"appRoots", "[\"" + (user.home / "Applications").string() + "\"]"},
                          {"netGuardPortalHost", "captive.apple.com"}, {"netGuardPortalPort", "80"},
                          {"netGuardProbePort", "443"},
                          {"netGuardProbeTimeout", "5"},
                          {"appStoreLookupURL", "https://itunes.apple.com/lookup"},
                          {"appStoreWebURL", "https://apps.apple.com"},
                          {"appStoreConnectURL", "https://api.appstoreconnect.apple.com"},
                          {"testFlightHost", "testflight.apple.com"}, {"velmoPage", "https://velmo.app/apps/vorna/"},
                          {"updatesCAFile", ""}, {"gitHubWebPrefix", "https://github.com/"},
                          {"screenshotFolder", (user.home / "Desktop").string()},
                          {"screenshotAttribute", std::string(Shelf::defaultScreenshotAttribute)},
                          {"screenshotNames", nlohmann::json(Shelf::defaultScreenshotNames()).dump()},
                          {"widgetAppGroup", std::string(WidgetSnapshot::defaultAppGroup)},
                          {"trailPollSeconds", "0.5"},
                          {"trailSelfTestTargets",
                           R"(["1.1.1.1:443:0","8.8.8.8:443:0","9.9.9.9:443:0","208.67.222.222:443:0"])"},
                          {"lowDiskGB", "15"}}));
}
// What `storeOddSettings` wrote must read as usable values: 0 slots are raised to 1 and -5 minutes
// to 0, the lower ends of their ranges, while values of the wrong type fall back to the defaults.
void clampedSettings(const CommandLineHome&, const std::string& output) {
    const auto printed = printedJson(output);
    EXPECT_EQ(printed["queueSlots"], 1);
    EXPECT_EQ(printed["queueSilentMinutes"], 0);
    EXPECT_EQ(printed["queueLimitMinutes"], 0) << "a text where a number belongs reads as the default";
    EXPECT_EQ(printed["duToolPath"], "/usr/bin/du") << "a number where a path belongs reads as the default";
    EXPECT_EQ(printed["simulatorToolPath"], "/usr/bin/xcrun");
}
// Reads the setting through the library and not from the command's output, which shows that the
// command wrote to the place and in the form that the other programs read. The row starts from a
// number stored under this key, so it also shows that a wrong type is replaced.
void otherDu(const CommandLineHome& user, const std::string&) {
    EXPECT_EQ(ToolPaths::du(Defaults(std::string(QueueGuardSettings::suite), user.suite())), "/opt/coreutils/du");
}
// Checks twice on purpose: `current` shows the effective value after clamping, and the direct read
// shows that an integer was stored. Had the command stored the text "3", the second check would
// fail.
void threeSlots(const CommandLineHome& user, const std::string&) {
    const auto settings = QueueGuardSettings::current(user.suite());
    EXPECT_EQ(settings.slotCeiling, 3);
    EXPECT_EQ(Defaults(std::string(QueueGuardSettings::suite), user.suite()).integer(QueueGuardSettings::slotsKey), 3);
}
// The default of this switch is true, so false can only come from what the command stored.
void noSimulatorCheck(const CommandLineHome& user, const std::string&) {
    EXPECT_FALSE(QueueGuardSettings::current(user.suite()).simulatorCheck);
}

// The output must be the file's bytes plus one line break, so no reading may be added, dropped or
// formatted in another way. A missing file reads as empty text, and the output would then have to
// be a lone line break.
void keptSnapshot(const CommandLineHome& user, const std::string& output) {
    EXPECT_EQ(Files::read(user.store() / "status.json").value_or("") + "\n", output);
}
// Tells a real measurement from the stale fixture in two ways: it spans at least 0.9 seconds, and
// its time lies within the last 600 seconds while the fixture is 3600 seconds old. The last call
// then demands that the printed snapshot has replaced the kept one.
void measuredSnapshot(const CommandLineHome& user, const std::string& output) {
    const auto snapshot = VornaSnapshot::fromJson(printedJson(output));
    ASSERT_TRUE(snapshot);
    EXPECT_GE(snapshot->metrics.sampleSeconds, 0.9);
    EXPECT_GT(snapshot->metrics.timestamp.secondsSince1970, Date::now().secondsSince1970 - 600);
    keptSnapshot(user, output);
}

/// The people's line of the kept snapshot, the same sentence the library writes.
void keptLine(const CommandLineHome& user, const std::string& output) {
    // Reads the snapshot back with a limit of two days, which is wider than the one day by which
    // `keepFreshSnapshot` moves the date. The expected sentence is made by the library from that
    // same snapshot, so the check does not repeat its wording.
    const auto kept = VornaStore::cachedStatus(86400 * 2, user.store());
    ASSERT_TRUE(kept);
    EXPECT_TRUE(output.starts_with("Machine load ")) << output;
    EXPECT_EQ(output, Compact::line(*kept) + "\n");
}
// The measured figures are not known in advance, so the sentence is checked by its start and by
// being a single line. The kept status is read with a limit of 600 seconds: the fixture at 3600
// seconds would not be returned, so a value here is the new measurement.
void measuredLine(const CommandLineHome& user, const std::string& output) {
    EXPECT_TRUE(output.starts_with("Machine load ")) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    const auto kept = VornaStore::cachedStatus(600, user.store());
    ASSERT_TRUE(kept) << "a measured status is kept";
    EXPECT_GE(kept->metrics.sampleSeconds, 0.9);
}

/// The compact answer of the kept snapshot on one line, with its twelve keys and, when `lists`, the process part.
void expectCompactStatus(const CommandLineHome& user, const std::string& output, bool lists) {
    // One line break in the whole output means one line of JSON, which is what a program reading
    // line by line needs. `prettyCompactStatus` is the counterpart for the spread-out form.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    const auto printed = printedJson(output);
    for (const char* key : {"time", "level", "reasons", "recommended_parallel_jobs", "recommended_build_threads",
                            "advice", "cpu", "memory", "disks", "thermal", "hung_processes", "low_power_mode"}) {
        EXPECT_TRUE(printed.contains(key)) << key;
    }
    // The three process lists must be there or be gone entirely, following `lists`; an empty list
    // left behind for `--processes 0` would fail, since the check is on the key.
    for (const char* key : {"top_processes", "ai_tasks", "owner_apps_quit_candidates"}) {
        EXPECT_EQ(printed.contains(key), lists) << key;
    }
    // The agent's pid belongs to the process part and has to go with it. With lists it is not
    // checked, because whether it appears is not fixed by the test's input.
    if (!lists) {
        EXPECT_FALSE(printed.contains("your_agent_pid"));
    }
    const auto kept = VornaStore::cachedStatus(86400 * 2, user.store());
    ASSERT_TRUE(kept);
    // Ties the answer to the kept snapshot: the printed time must be that snapshot's own time in
    // ISO 8601 form. A command that measured anew, or printed the time of the call, would differ
    // by about a day.
    EXPECT_EQ(printed.at("time"), Json::encodeDate(kept->metrics.timestamp, Json::DateForm::iso8601));
}
void compactStatus(const CommandLineHome& user, const std::string& output) { expectCompactStatus(user, output, true); }
void compactStatusWithoutProcesses(const CommandLineHome& user, const std::string& output) {
    expectCompactStatus(user, output, false);
}
// Twelve keys on lines of their own, with the braces around them, already give 14 line breaks, so
// more than 12 proves the spread-out form. The one-line form has a single break.
void prettyCompactStatus(const CommandLineHome&, const std::string& output) {
    EXPECT_GT(std::count(output.begin(), output.end(), '\n'), 12) << output;
    EXPECT_TRUE(printedJson(output).contains("top_processes"));
}

/// Probes and the address request that stay on this machine: nothing listens on those loopback ports.
void loopbackExtras(const CommandLineHome& user) {
    // Written directly to the settings before the command runs, so `extras` and `drives` never
    // start with the public default hosts. The list has four entries because the setting takes
    // exactly that many, as the refused row with three shows.
    Defaults suite(std::string(QueueGuardSettings::suite), user.suite());
    ASSERT_TRUE(suite.set("latencyHosts", std::vector<std::string>(4, "127.0.0.1")));
    ASSERT_TRUE(suite.set("publicAddressService", std::string("http://127.0.0.1:9/")));
}
/// The network guard's probes against a port of 127.0.0.1 that nothing serves: refused at once.
void loopbackNetGuard(const CommandLineHome& user) {
    // Both the connect probe and the portal request go to port 9 of this machine, so the rows get
    // the answer "failed" quickly and without a network. The test with a loopback server sets the
    // same keys to a port that does answer.
    Defaults suite(std::string(QueueGuardSettings::suite), user.suite());
    ASSERT_TRUE(suite.set("latencyHosts", std::vector<std::string>(4, "127.0.0.1")));
    ASSERT_TRUE(suite.setString("netGuardPortalHost", "127.0.0.1"));
    ASSERT_TRUE(suite.setInteger("netGuardPortalPort", 9));
    ASSERT_TRUE(suite.setInteger("netGuardProbePort", 9));
}
/// A fresh status of a running guard with one working link, "eth".
void freshGuardStatus(const CommandLineHome& user) {
    // The date is now, so the commands take the guard for running. That lets the rows for a wrong
    // pause length and an unknown link reach their own refusals; without this status they would
    // stop earlier with "off or not running".
    NetGuardStatus status;
    status.enabled = true;
    status.active = "eth";
    status.links = {{{"eth", "Ethernet (enp3s0)", "enp3s0", true, false}, true, false, NetGuardHealth::ok}};
    status.date = Date::now();
    NetGuardFiles::write(NetGuardFiles::directory(user.store()), NetGuardFiles::statusName, status.toJson());
}
// Commands and changes reach the guard as files in its folder, so the absence of both files shows
// that a refusal happened before anything was written. The exit status alone could not tell this.
void nothingSentToTheGuard(const CommandLineHome& user, const std::string&) {
    const auto folder = NetGuardFiles::directory(user.store());
    EXPECT_FALSE(std::filesystem::exists(folder / NetGuardFiles::commandName));
    EXPECT_FALSE(std::filesystem::exists(folder / NetGuardFiles::changeName));
}
// Stores an array with one entry, the form in which the history file is read. The byte count
// 1,234,567 is an uncommon number, so `guardHistoryDecodes` can recognise this entry by it.
void guardHistoryWritten(const CommandLineHome& user) {
    const NetGuardHistoryEntry entry{{NetGuardEvent::Kind::failover, "wifi", "eth", NetGuardResult::failed,
                                      Date::fromSince2001(790'000'000)},
                                     "Wi-Fi (wlp2s0)", "Ethernet (enp3s0)", 1'234'567};
    NetGuardFiles::write(NetGuardFiles::directory(user.store()), NetGuardFiles::historyName,
                         nlohmann::json::array({entry.toJson()}));
}
// Decodes with the library's own type, so the command's JSON has to be readable by the other
// programs. The size is asserted before the first entry is touched.
void guardHistoryDecodes(const CommandLineHome&, const std::string& output) {
    const auto history = Json::as<std::vector<NetGuardHistoryEntry>>(printedJson(output));
    ASSERT_TRUE(history) << output;
    ASSERT_EQ(history->size(), 1U);
    EXPECT_EQ(history->front().bytes, 1'234'567U);
}
// The readings depend on the machine, so the check asks for a record that decodes and says nothing
// about its values. The next checks treat verdicts, services and tunnels the same way.
void extrasRecord(const CommandLineHome&, const std::string& output) {
    EXPECT_TRUE(MonitorExtras::fromJson(printedJson(output))) << output;
}
void verdictArray(const CommandLineHome&, const std::string& output) {
    EXPECT_TRUE(printedJson(output).is_array()) << output;
}
// An empty list passes, since a machine may have no services. Where there are some, each one has
// to decode by itself, so one malformed entry among good ones is found.
void netGuardServices(const CommandLineHome&, const std::string& output) {
    const auto printed = printedJson(output);
    ASSERT_TRUE(printed.is_array()) << output;
    for (const auto& service : printed) EXPECT_TRUE(NetGuardService::fromJson(service)) << output;
}
void vpnReading(const CommandLineHome&, const std::string& output) {
    const auto printed = printedJson(output);
    EXPECT_TRUE(printed["tunnels"].is_array() && printed["underlay"].is_array()) << output;
}
// Four different addresses are used so that a list stored in another order, or with one address
// repeated, is noticed.
void loopbackHosts(const CommandLineHome& user, const std::string&) {
    const auto stored = Defaults(std::string(QueueGuardSettings::suite), user.suite()).stringList("latencyHosts");
    EXPECT_EQ(stored, (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}));
}

// Null is a valid answer: a machine without a battery or meter has nothing to read. Anything else
// must be a complete reading, so a half-filled object fails. `meterReadingOrNull` follows the same
// rule for the meter.
void powerReadingOrNull(const CommandLineHome&, const std::string& output) {
    const auto printed = printedJson(output);
    EXPECT_TRUE(printed.is_null() || PowerReading::fromJson(printed)) << output;
}
void meterReadingOrNull(const CommandLineHome&, const std::string& output) {
    const auto printed = printedJson(output);
    EXPECT_TRUE(printed.is_null() || (printed["watts"].is_number() && printed["measured"].is_boolean())) << output;
}

/// A demo history in "<home>/demo", as `power write-demo --ups` writes it.
void writePowerDemo(const CommandLineHome& user) {
    // Ends the demo at the present moment, because the row that reads it asks for the last 35
    // days. The folder is named "demo" relative to the home, which is the command's working
    // directory, so the row can pass the bare name.
    ASSERT_TRUE(PowerHistory::writeDemo(user.home / "demo", Date::now(), true));
}
// Two outages are part of the demo when it includes the UPS. Finding both shows that the command
// read the given folder, and the totals must have something in them as well.
void demoSummary(const CommandLineHome&, const std::string& output) {
    const auto summary = PowerSummary::fromJson(printedJson(output));
    ASSERT_TRUE(summary) << output;
    EXPECT_EQ(summary->outages.size(), 2u);
    EXPECT_FALSE(summary->totals.empty());
}
// Reads the written files through the library over the whole time from the distant past to now.
// The two outages show that `--ups` took effect, without looking at the command's output.
void demoWritten(const CommandLineHome& user, const std::string&) {
    EXPECT_EQ(PowerHistory::outages(Date::distantPast(), Date::now(), Date::now(), user.home / "demo").size(), 2u);
}
void noPowerHistory(const CommandLineHome&, const std::string& output) {
    EXPECT_TRUE(output.starts_with("No power history from ")) << output;
}
// Just one of the report's folders exists in this home, so the answer must have a single row. The
// byte count has to be present even though the folder is empty: no count would mean that the
// measuring failed, which is different from a size of zero.
void oneNpmCache(const CommandLineHome& user, const std::string& output) {
    const auto printed = printedJson(output);
    ASSERT_TRUE(printed.is_array() && printed.size() == 1) << output;
    const auto entry = DiskReport::Entry::fromJson(printed[0]);
    ASSERT_TRUE(entry) << output;
    EXPECT_EQ(entry->path, (user.home / ".npm/_cacache").string());
    EXPECT_TRUE(entry->bytes) << output;
}

// ---- quota: a fixture "quota.json" with a failed provider, and the fake claude in the home's ".local/bin" ----

const AIQuota quotaFixture{{
    {"claude",
     {{AIQuota::Window::Kind::fiveHour, std::nullopt, 88, fixtureDay + 3600},
      {AIQuota::Window::Kind::week, std::nullopt, 60, std::nullopt}},
     fixtureDay, std::nullopt, fixtureDay},
    {"agy", {}, std::nullopt, "agy exited 1", fixtureDay},
}};

// Puts the two providers into the store as a finished reading. One has windows and no error, the
// other an error and no reading, so the rows see both kinds in a single answer.
void writeQuotaFixture(const CommandLineHome& user) {
    ASSERT_TRUE(VornaStore::writeJSON(quotaFixture.toJson(), user.store() / "quota.json"));
}
void quotaFixtureDecoded(const CommandLineHome&, const std::string& output) {
    const auto value = Json::parse(output);
    ASSERT_TRUE(value) << output;
    EXPECT_EQ(AIQuota::fromJson(*value), quotaFixture);
}

// Counts the runs as line breaks in a log kept in the store, so a repeated run shows even when its
// answer is the same. A missing log counts as zero runs.
std::size_t quotaClaudeRuns(const CommandLineHome& user) {
    const std::string runs = Files::read(user.store() / "claude-runs").value_or("");
    return static_cast<std::size_t>(std::count(runs.begin(), runs.end(), '\n'));
}
/// The fake claude installed and read once through the command line.
void refreshQuotaOnce(const CommandLineHome& user) {
    // Installs the tool where the command finds it in this home, and runs the first refresh as
    // preparation. The row then refreshes a second time in the same home, which is the case it
    // wants to judge.
    fs::create_directories(user.home / ".local/bin");
    fs::copy_file(fs::path(VORNA_FAKES_DIR) / "quota-claude", user.home / ".local/bin/claude");
    const auto outcome = runCommandLine(user, {"quota", "--refresh", "claude"});
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    EXPECT_TRUE(outcome.standardOutput.starts_with("Claude: read ")) << outcome.standardOutput;
    // Fixes the starting point at one run. `quotaNotRunAgain` expects the same number after the
    // row's own command, so a reading that is still young must be reused instead of starting the
    // tool again.
    EXPECT_EQ(quotaClaudeRuns(user), 1u);
}
// Checks both halves of the reuse: the tool was not started a second time, and the windows of the
// first reading are still printed.
void quotaNotRunAgain(const CommandLineHome& user, const std::string& output) {
    EXPECT_EQ(quotaClaudeRuns(user), 1u);
    EXPECT_NE(output.find("  five hours: 88% left\n  week: 60% left\n"), std::string::npos) << output;
}

// The command gives these settings as phrases for people even in JSON, with the limit of 0 minutes
// told as "none". The numbers come from the defaults: 10 minutes of silence, 2 slots, a stop after
// 30 minutes.
void queueSettingsSpoken(const CommandLineHome&, const std::string& output) {
    const auto printed = printedJson(output);
    EXPECT_EQ(printed["slotCeiling"], 2);
    EXPECT_EQ(printed["silent"], "10 min");
    EXPECT_EQ(printed["limit"], "none");
    EXPECT_EQ(printed["stopSilent"], "30 min");
}

/// The rules `alerts --json` prints as enabled, after checking the seven rows' order, holds and defaults.
std::set<std::string> printedEnabledRules(const std::string& output) {
    // Does two jobs for its callers: it checks everything about the rows that does not change with
    // the settings, and returns the part that does. The callers compare the returned set with what
    // they expect to be enabled.
    const auto printed = printedJson(output);
    const std::vector<std::pair<std::string, int>> holds = {{"cpuBusy", 120},     {"memoryPressure", 30},
                                                            {"hot", 60},          {"batteryLow", 0},
                                                            {"deviceBattery", 0}, {"offline", 0},
                                                            {"drive", 0}};
    std::set<std::string> enabled;
    EXPECT_EQ(printed.size(), holds.size()) << output;
    // Stops at the shorter of the two lists, so an answer with missing rows is reported by the
    // size check above and not by reading past its end.
    for (std::size_t i = 0; i < std::min(printed.size(), holds.size()); ++i) {
        const auto& [rule, hold] = holds[i];
        // The expected "enabled" is copied from the printed row, so this comparison leaves its
        // value open while still requiring the key. If the key is missing, the expected side has
        // false and the printed side nothing, and they differ. A key beyond these four fails too.
        EXPECT_EQ(printed[i], (nlohmann::json{{"rule", rule},
                                              {"hold", hold},
                                              {"offByDefault", rule == "cpuBusy" || rule == "offline"},
                                              {"enabled", printed[i].value("enabled", false)}}))
            << output;
        if (printed[i].value("enabled", false)) enabled.insert(rule);
    }
    return enabled;
}
// Five of the seven rules are on; the other two are those printed as off by default. It also
// judges the row with a number stored in place of the list, which must read as these defaults.
void defaultAlerts(const CommandLineHome&, const std::string& output) {
    EXPECT_EQ(printedEnabledRules(output),
              (std::set<std::string>{"memoryPressure", "hot", "batteryLow", "deviceBattery", "drive"}));
}
// Stores a number where a list of names belongs. Reading it must give the defaults, and a refused
// `alerts disable` on top of it must leave it as it is.
void storeAlertRulesAsNumber(const CommandLineHome& user) {
    ASSERT_TRUE(Defaults(std::string(QueueGuardSettings::suite), user.suite()).setInteger(AlertRules::key, 7));
}
std::set<AlertRule> storedAlertRules(const CommandLineHome& user) {
    return AlertRules::enabled(Defaults(std::string(QueueGuardSettings::suite), user.suite()));
}
// Looks at the result from both sides: the stored set as the library reads it, and the answer of a
// second command in the same home. The four other enabled rules are listed as well, because
// enabling one must write the defaults along with it and not replace them.
void offlineEnabled(const CommandLineHome& user, const std::string&) {
    EXPECT_EQ(storedAlertRules(user), (std::set<AlertRule>{AlertRule::memoryPressure, AlertRule::hot,
                                                           AlertRule::batteryLow, AlertRule::deviceBattery,
                                                           AlertRule::offline, AlertRule::drive}));
    const auto listed = runCommandLine(user, {"alerts", "--json"});
    ASSERT_EQ(listed.exitStatus, 0) << listed.standardError;
    EXPECT_TRUE(printedEnabledRules(listed.standardOutput).contains("offline")) << listed.standardOutput;
}
// Shared by two rows that reach the same set in different ways: by disabling three of the default
// rules, and by setting the list as a whole.
void onlyBatteriesEnabled(const CommandLineHome& user, const std::string&) {
    EXPECT_EQ(storedAlertRules(user), (std::set<AlertRule>{AlertRule::batteryLow, AlertRule::deviceBattery}));
}
// ---- audio: pactl replaying a PulseAudio listing, or a fake in the home that records what it is told ----

void usePactl(const CommandLineHome& user, const std::string& path) {
    // Names the tool by an absolute path in the settings of this home, so the rows do not depend
    // on a sound server or an installed pactl. The other functions here differ in the tool they
    // pass.
    Defaults suite(std::string(QueueGuardSettings::suite), user.suite());
    ASSERT_TRUE(suite.setString(AudioDevices::pactlKey, path));
}
void replayedAudio(const CommandLineHome& user) { usePactl(user, std::string(VORNA_FAKES_DIR) + "/pactl-pulseaudio"); }
// Points at a file that does not exist. Both forms of `audio` must then end with status 1 rather
// than print an empty list of devices.
void noPactl(const CommandLineHome& user) { usePactl(user, (user.home / "no-pactl").string()); }
/// Its set commands succeed and are logged in "pactl-log"; listings are the replay's.
void recordingPactl(const CommandLineHome& user) {
    // The script sorts by its first argument: a word starting with "set-" is written to the log
    // with its arguments and succeeds, and anything else is handed to the replay by `exec`. A
    // choice can thus succeed here, while the plain replay stands for a server that refuses it.
    usePactl(user, test::fakeTool(user.home.path(), "pactl",
                                  "case \"$1\" in set-*) echo \"$*\" >> \"$HOME/pactl-log\"; exit 0 ;; esac\n"
                                  "exec '" VORNA_FAKES_DIR "/pactl-pulseaudio' \"$@\""));
}
/// One source, "desk", whose mute is the file "muted".
void mutingPactl(const CommandLineHome& user) {
    // The file "muted" is the state: setting the mute creates it, and the next listing then
    // reports true. Turning the mute off is not among the cases and ends with status 1, which the
    // row for "off" expects to be told. The source has index 1 and is addressed as 2147483649,
    // that is 2147483648 + 1.
    usePactl(user, test::fakeTool(user.home.path(), "pactl",
                                  "case \"$*\" in\n"
                                  "'-f json list sources') m=false; [ -f \"$HOME/muted\" ] && m=true\n"
                                  "  printf '[{\"index\":1,\"name\":\"desk\",\"description\":\"Desk\",\"channel_map\":"
                                  "\"mono\",\"mute\":%s}]' $m ;;\n"
                                  "'set-source-mute desk 1') touch \"$HOME/muted\" ;;\n"
                                  "*) exit 1 ;;\n"
                                  "esac"));
}
// Nine devices: six outputs, then three inputs. Input ids start at 2147483648, so they cannot meet
// the small ids of the outputs: 2147483654 is the source with index 6. The two devices compared in
// full are a Bluetooth output and the muted USB input, each with the keys that apply to it.
void audioOverview(const CommandLineHome&, const std::string& output) {
    const auto printed = printedJson(output);
    EXPECT_EQ(printed["devices"].size(), 9u) << output;
    EXPECT_EQ(printed["devices"][2], nlohmann::json::parse(R"({"id":2,"name":"WH-1000XM4","hasOutput":true,
        "hasInput":false,"transport":"blue"})"));
    EXPECT_EQ(printed["devices"][8], nlohmann::json::parse(R"({"id":2147483654,"name":"Mic 10","hasOutput":false,
        "hasInput":true,"transport":"usb ","muted":true})"));
    EXPECT_EQ(printed["output"], 2);
    EXPECT_EQ(printed["input"], 2147483654u);
    // This is the Bluetooth input, 2147483648 + 4, and not the default input. The check therefore
    // tells an input that is being recorded from one that is merely selected.
    EXPECT_EQ(printed["inputsInUse"], nlohmann::json::parse("[2147483652]"));
    // The first stream's process is looked up on this machine, so only the rest are certain.
    ASSERT_EQ(printed["microphoneUsers"].size(), 3u) << output;
    EXPECT_EQ(printed["microphoneUsers"][1], "org.telegram.desktop");
    EXPECT_EQ(printed["microphoneUsers"][2], "arecord");
    EXPECT_TRUE(printed["cameraInUse"].is_boolean());
}
// The comparison ends at "Recording: " because the first name after it is looked up among this
// machine's processes and can differ. Everything before comes from the replayed listing and is
// fixed, including the marks for default and muted.
void audioOverviewAsText(const CommandLineHome&, const std::string& output) {
    EXPECT_TRUE(output.starts_with("Outputs:\n"
                                   "  0  Built-in Audio Analog Stereo (built in)\n"
                                   "  1  Built-in Audio Digital Stereo (HDMI) (built in)\n"
                                   "  2  WH-1000XM4 (Bluetooth, default)\n"
                                   "  3  Logitech USB Headset Analog Stereo (USB)\n"
                                   "  4  Null Output (virtual)\n"
                                   "  5  Simultaneous output to Built-in Audio Analog Stereo, WH-1000XM4 (combined)\n"
                                   "Inputs:\n"
                                   "  2147483649  Mic 2 (built in)\n"
                                   "  2147483652  WH-1000XM4 (Bluetooth)\n"
                                   "  2147483654  Mic 10 (USB, default, muted)\n"
                                   "Microphone in use: WH-1000XM4\n"
                                   "Recording: "))
        << output;
}
// The whole log is compared, so exactly one command may have been sent. It shows that the id 3 was
// translated into the sink's name, which is what pactl is told.
void choseUsbHeadset(const CommandLineHome& user, const std::string&) {
    EXPECT_EQ(Files::read(user.home / "pactl-log"),
              "set-default-sink alsa_output.usb-Logitech_Logitech_USB_Headset-00.analog-stereo\n");
}
void deskMuted(const CommandLineHome& user, const std::string&) { EXPECT_TRUE(fs::exists(user.home / "muted")); }

// ---- fans: the helper's socket kept in the home, where nothing listens unless a test serves it ----

void noFanHelper(const CommandLineHome& user) {
    // Moves the socket from its system-wide default into the home. Without this, a row such as
    // `fans reset` on a machine with a helper could reach the real fans.
    Defaults suite(std::string(QueueGuardSettings::suite), user.suite());
    ASSERT_TRUE(suite.setString(FanHelperClient::socketKey, (user.home / "helper.sock").string()));
}
// The list of fans is read from this machine and may be empty, so its type is all that is checked.
// Settings and choices must be the untouched defaults, and the missing helper is reported as data
// with exit status 0, not as a failure of the command.
void fansWithoutHelper(const CommandLineHome&, const std::string& output) {
    const auto printed = printedJson(output);
    EXPECT_TRUE(printed["fans"].is_array()) << output;
    EXPECT_EQ(printed["settings"], FanSettings{}.toJson());
    EXPECT_EQ(printed["choices"], nlohmann::json::object());
    EXPECT_EQ(printed["helper"], nlohmann::json::parse(R"({"available":false,"current":false,
        "error":"privileged helper not available"})"));
}
// One option was given, so the other settings have to keep their defaults; the hot preset stands
// for them here. The output must repeat the new value in its first words.
void boostSeventy(const CommandLineHome& user, const std::string& output) {
    const auto settings = FanSettings::load(Defaults(std::string(QueueGuardSettings::suite), user.suite()));
    EXPECT_EQ(settings.boostPercent, 70);
    EXPECT_EQ(settings.hotPreset, FanPreset::boost);
    EXPECT_TRUE(output.starts_with("Fan settings: boost 70%")) << output;
}
// The values follow the order of the record's fields: boost 30, hot 95, the preset, restore at
// launch off, automatic after sleep on. Comparing the complete record finds an option stored under
// the wrong key.
void everyFanSetting(const CommandLineHome& user, const std::string&) {
    EXPECT_EQ(FanSettings::load(Defaults(std::string(QueueGuardSettings::suite), user.suite())),
              (FanSettings{30, 95, FanPreset::max, false, true}));
}

// ---- The overload guard: a record with a stopped tree and a limited process ----

const OverloadGuard guardFixture = [] {
    // Fills the record so that each part of the text has something to show: two slowed processes,
    // one stopped tree, a cooldown and a limited process. `guardDecoded` compares the whole, so a
    // field lost on the way through the file or the command's JSON is noticed.
    OverloadGuard guard;
    guard.slowing = true;
    // The half second is kept in the record but not in the text form, which prints this moment as
    // 00:00:10Z.
    guard.slowingSince = fixtureDay + 10.5;
    guard.demoted = {4243, 4250};
    guard.demotedAt = std::map<std::int32_t, Date>{{4243, fixtureDay + 10.5}, {4250, fixtureDay + 10.5}};
    // 5368709120 bytes are 5120 MB when divided by 1048576, the figure `guardAsText` and the
    // advice row expect. The tree lists its root and one child, hence "2 process(es)".
    guard.paused = {{4242, "node", {4242, 4243}, 5368709120, fixtureDay + 20}};
    guard.lastPause = fixtureDay + 20;
    guard.cooldowns = {{501, fixtureDay + 3600}};
    guard.ceilingMB = 12288;
    guard.guestCeilingMB = 12288;
    // The name holds a slash because the JSON of the log writes slashes as `\/`, and names have to
    // survive that. 2147483648 bytes appear as 2048 MB in the text.
    guard.limited = {{77, {"cc1/plus", 2147483648, true, std::nullopt, 12288, std::nullopt}}};
    return guard;
}();

// Saving gives no result to assert, so the file's existence is checked instead. The log gets an
// empty line between its two entries on purpose: the rows for `guard log` expect just the two
// entries back.
void keepGuard(const CommandLineHome& user) {
    guardFixture.save(user.store());
    ASSERT_TRUE(fs::exists(user.store() / OverloadGuard::fileName));
    ASSERT_TRUE(Files::atomicWrite(user.store() / OverloadGuard::ceilingLogName,
                                   "2026-01-01T00:00:00Z pid 77 cc1/plus 12288 MB set\n\n"
                                   "2026-01-01T00:01:00Z pid 78 ld 12288 MB refused: gone\n"));
}
void guardDecoded(const CommandLineHome&, const std::string& output) {
    EXPECT_EQ(OverloadGuard::fromJson(printedJson(output)), guardFixture) << output;
}
// The guard is "off" by its setting and still "acting", because the record says it holds processes
// back; the two words come from different sources. The last phrase is cut off after the colon,
// since what follows depends on the machine.
void guardAsText(const CommandLineHome&, const std::string& output) {
    for (const char* text : {"Overload guard: off, acting\n",
                             "Slowing since 2026-01-01T00:00:10Z: 2 process(es) at background priority\n",
                             "Stopped: 4242 node and its children (2 process(es), 5120 MB) since 2026-01-01T00:00:20Z",
                             "Memory ceiling in the guard's record: 12288 MB for processes started by AI, 12288 MB for "
                             "guest jobs\n",
                             "Limited: 77 cc1/plus 2048 MB, ceiling 12288 MB set\n", "Background priority here: "}) {
        EXPECT_NE(output.find(text), std::string::npos) << text << "\n" << output;
    }
}
// The text is compared up to "Memory ceilings here: ", where the answer begins to depend on the
// machine. Exact wording before that point includes the setting's default of 12288 MB and the
// record's "none", which are separate things.
void emptyGuardAsText(const CommandLineHome&, const std::string& output) {
    EXPECT_TRUE(output.starts_with(
        "Overload guard: off, not acting\n"
        "The engine service is not running: nothing watches or acts until it starts (systemctl --user start "
        "rureredo.service).\n"
        "Memory ceiling setting (overloadGuardCeilingMB): 12288 MB\n"
        "Memory ceiling in the guard's record: none for processes started by AI, none for guest jobs\n"
        "Memory ceilings here: "))
        << output;
    // Accepts either answer, since the test may run with or without a user service manager. A
    // third wording would fail. The case without one is forced in its own test further down.
    EXPECT_TRUE(output.find("\nMemory ceilings here: available through the user's service manager\n") != std::string::npos ||
                output.find("\nMemory ceilings here: not available (") != std::string::npos)
        << output;
    EXPECT_NE(output.find("\nBackground priority here: the idle I/O class always"), std::string::npos) << output;
}
// The static list keeps each lock until the program ends. A lock in a local variable would be
// released on return, before the command under test starts. As each test has its own home, the
// locks of earlier rows do not get in the way.
void holdDaemonLock(const CommandLineHome& user) {
    static std::vector<FileLock> held;
    // The lock file lies in the store, and a new home has no store folder yet, so it has to be
    // made first.
    fs::create_directories(user.store());
    auto lock = FileLock::tryAcquire(user.store() / EngineService::lockName);
    // Two checks are needed: the outer one says the attempt itself worked, the inner one that the
    // lock was free and is now held. Only then may `**lock` be moved into the list.
    ASSERT_TRUE(lock && *lock);
    held.push_back(std::move(**lock));
}
// Combines a held lock, which makes the engine look as if it were running, with a ceiling other
// than the default. `guardOfRunningEngine` can then tell the setting's 8192 from the built-in
// 12288.
void runningEngineWithCeiling8192(const CommandLineHome& user) {
    holdDaemonLock(user);
    ASSERT_TRUE(Defaults(std::string(QueueGuardSettings::suite), user.suite())
                    .set(std::string(OverloadGuard::ceilingKey), std::int64_t{8192}));
}
void guardOfRunningEngine(const CommandLineHome&, const std::string& output) {
    EXPECT_EQ(output.find("not running"), std::string::npos) << output;
    EXPECT_NE(output.find("\nMemory ceiling setting (overloadGuardCeilingMB): 8192 MB\n"), std::string::npos) << output;
}
// Reads back through the function the guard itself offers for the owner's ceiling, so the key and
// the number type written by `settings set` are both covered.
void guardCeiling8192(const CommandLineHome& user, const std::string&) {
    EXPECT_EQ(OverloadGuard::ownerCeilingMB(Defaults(std::string(QueueGuardSettings::suite), user.suite())), 8192);
}
void guardOn(const CommandLineHome& user, const std::string&) {
    EXPECT_TRUE(OverloadGuard::enabled(Defaults(std::string(QueueGuardSettings::suite), user.suite())));
}

// ---- simulators: the service's health and users through fake tools named by the settings ----

void useFakeSimulatorTools(const CommandLineHome& user) {
    // Replaces both the simulator tool and the process listing. The rows need the two together:
    // booted devices, apps and the health answer must not mix replayed data with the processes of
    // this machine.
    Defaults suite(std::string(QueueGuardSettings::suite), user.suite());
    ASSERT_TRUE(suite.setString(ToolPaths::simulatorKey, VORNA_FAKES_DIR "/xcrun-answers"));
    ASSERT_TRUE(suite.setString(ToolPaths::psKey, VORNA_FAKES_DIR "/ps-simulators"));
}
// The start is checked on the raw text because parsing loses the order of the keys, and the order
// is part of what is expected here. The default tool path cannot be started on this system, which
// is where the detail comes from; a first failure counts zero misses.
void simulatorServiceUnavailable(const CommandLineHome& user, const std::string& output) {
    EXPECT_TRUE(output.starts_with(R"({"state":"unavailable","since":)")) << output;
    const auto printed = printedJson(output);
    EXPECT_EQ(printed.value("detail", ""), "cannot start /usr/bin/xcrun");
    EXPECT_EQ(printed.value("misses", -1), 0);
    // The answer must be stored too, in the same text as printed apart from the final line break,
    // so that other readers of the file see the same state.
    EXPECT_EQ(Files::read(user.store() / "sim-health.json").value_or("") + "\n", output) << "as the file holds it";
}
// Prepares the ledger by running the command itself in the same home, so the row for `sim ledger`
// reads a file in the form that `sim claim` writes.
void claimIPhone(const CommandLineHome& user) {
    const auto claimed = runCommandLine(user, {"sim", "claim", "--agent", "7", "iPhone"});
    ASSERT_EQ(claimed.exitStatus, 0) << claimed.standardError;
}
// Each field is read with a fallback that would fail the check, so a missing key is reported and
// does not throw. "boots" must be absent, since the claim was made without `--use`; with it the
// ledger holds false, as the row with two claims checks.
void claimedIPhone(const CommandLineHome&, const std::string& output) {
    const auto claims = printedJson(output).value("claims", nlohmann::json::array());
    ASSERT_EQ(claims.size(), 1u) << output;
    EXPECT_EQ(claims[0].value("key", ""), "iPhone");
    EXPECT_EQ(claims[0].value("agent", 0), 7);
    EXPECT_FALSE(claims[0].contains("boots"));
}
void simulatorServiceOk(const CommandLineHome&, const std::string& output) {
    EXPECT_EQ(printedJson(output).value("state", ""), "ok") << output;
}
// The time of the check follows "checked " and cannot be known, so the text is compared up to
// there. Loading the health from the store then shows that the restart saved its result.
void simulatorServiceOkAsText(const CommandLineHome& user, const std::string& output) {
    EXPECT_TRUE(output.starts_with("Simulator service: ok, checked ")) << output;
    EXPECT_EQ(SimHealth::load(user.store())->state, SimHealth::State::ok);
}

// ---- integration: Claude Code's settings in the home, read and changed by the permission hook's commands ----

std::string permissionHookState(const CommandLineHome& user) {
    // Asks the program for its state in a second run, so the rows for "on" and "off" are judged by
    // what was saved and not by their own message. The two paths are checked each time: the
    // program must name itself by its real path and the settings inside this home.
    const auto shown = runCommandLine(user, {"permission-hook", "--json"});
    EXPECT_EQ(shown.exitStatus, 0) << shown.standardError;
    const auto printed = printedJson(shown.standardOutput);
    EXPECT_EQ(printed.value("executable", ""), fs::canonical(rureredoProgram()).string());
    EXPECT_EQ(printed.value("settings", ""), (user.home / ".claude/settings.json").string());
    return printed.value("state", "");
}
void permissionHookOff(const CommandLineHome& user, const std::string&) { EXPECT_EQ(permissionHookState(user), "off"); }
void permissionHookOn(const CommandLineHome& user, const std::string&) { EXPECT_EQ(permissionHookState(user), "on"); }
// Valid JSON of the wrong shape, a list where an object belongs. Switching the hook on must then
// fail with status 1, as there is no object to put it into.
void claudeSettingsAsList(const CommandLineHome& user) {
    ASSERT_TRUE(Files::atomicWrite(user.home / ".claude/settings.json", "[1]"));
}
// On an empty home each answer has to be false. The fallback is true, so a key that is missing
// from the answer fails in the same way as a wrong value.
void integrationFields(const CommandLineHome&, const std::string& output) {
    const auto printed = printedJson(output);
    for (const char* key : {"cliLinked", "claudeCodeMCP", "claudeCodeHooks", "claudeDesktopInstalled",
                            "claudeDesktopMCP", "connected"}) {
        EXPECT_EQ(printed.value(key, true), false) << key;
    }
}

// ---- Installed apps: Editor in a fixture root, with what it left in the home's Library ----

void installEditor(const CommandLineHome& user) {
    // The bundle is called "Editor.app" while its display name is "Editor Deluxe". The two names
    // lead to different cache folders, which lets the checks tell what was found by the file name
    // or identifier from what was found by the display name.
    const fs::path apps = user.home / "apps";
    ASSERT_TRUE(Files::atomicWrite(apps / "Editor.app/Contents/Info.plist",
                                   "<plist><dict><key>CFBundleIdentifier</key><string>com.example.Editor</string>"
                                   "<key>CFBundleName</key><string>Editor Deluxe</string></dict></plist>"));
    for (const char* file : {"Preferences/com.example.Editor.plist", "Caches/Editor/cache", "Caches/Editor Deluxe/c"}) {
        ASSERT_TRUE(Files::atomicWrite(user.home / "Library" / file, "x"));
    }
    // Limits the search to the fixture's folder, so apps installed on the machine cannot enter the
    // lists and "Editor" names a single app.
    Defaults suite(std::string(QueueGuardSettings::suite), user.suite());
    ASSERT_TRUE(suite.setStringList("appRoots", {apps.string()}));
}
void editorListed(const CommandLineHome& user, const std::string& output) {
    const auto printed = printedJson(output);
    ASSERT_TRUE(printed.is_array() && printed.size() == 1) << output;
    const auto app = Uninstall::App::fromJson(printed[0]);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->path, (user.home / "apps/Editor.app").string());
    EXPECT_EQ(app->bundleID, "com.example.Editor");
}
// The row asks for " com.example.EDITOR ", so the identifier must be matched without regard to
// case and to blanks around it. Paths are made relative to the Library, because the temporary home
// has another name in each run.
void editorLeftovers(const CommandLineHome& user, const std::string& output) {
    const auto printed = printedJson(output);
    std::vector<std::pair<std::string, bool>> found;
    for (const auto& entry : printed) {
        const auto leftover = Uninstall::Leftover::fromJson(entry);
        ASSERT_TRUE(leftover) << entry;
        found.emplace_back(fs::path(leftover->path).lexically_relative(user.home / "Library").string(), leftover->byName);
    }
    // The order is part of the expectation: Caches before Preferences. Just "Caches/Editor Deluxe"
    // is marked as found by name, which is why `editorUninstalled` expects it to be left in place.
    EXPECT_EQ(found, (std::vector<std::pair<std::string, bool>>{
                         {"Caches/Editor", false}, {"Caches/Editor Deluxe", true},
                         {"Preferences/com.example.Editor.plist", false}}));
}
// The Trash lies below "data" because that folder is the home's XDG data folder. Each item needs
// two files there, the thing itself and its ".trashinfo" record, without which a desktop cannot
// put it back.
void editorUninstalled(const CommandLineHome& user, const std::string&) {
    EXPECT_FALSE(fs::exists(user.home / "apps/Editor.app"));
    for (const char* name : {"Editor.app", "com.example.Editor.plist", "Editor"}) {
        EXPECT_TRUE(fs::exists(user.home / "data/Trash/files" / name)) << name;
        EXPECT_TRUE(fs::exists(user.home / "data/Trash/info" / (std::string(name) + ".trashinfo"))) << name;
    }
    EXPECT_TRUE(fs::exists(user.home / "Library/Caches/Editor Deluxe")) << "found by display name: not preselected";
    EXPECT_FALSE(fs::exists(user.store() / "uninstall-leftovers.json"));
}
// Starts from an installed app and adds a record saying that one of its folders could not be
// removed. The folder does exist and can be moved, so a retry succeeds, while a plain listing has
// one failure to show.
void editorCacheFailed(const CommandLineHome& user) {
    installEditor(user);
    const Uninstall::Failure failed{(user.home / "Library/Caches/Editor").string(), "Permission denied",
                                    Uninstall::Failure::Kind::permission, "Editor"};
    ASSERT_TRUE(VornaStore::writeJSON(nlohmann::json::array({failed.toJson()}), user.store() / "uninstall-leftovers.json"));
}
// A successful retry moves the folder to the Trash and deletes the record file, since no failure
// remains. Both must happen, or the next retry would look for a folder that is gone.
void editorCacheRetried(const CommandLineHome& user, const std::string&) {
    EXPECT_TRUE(fs::exists(user.home / "data/Trash/files/Editor"));
    EXPECT_FALSE(fs::exists(user.home / "Library/Caches/Editor"));
    EXPECT_FALSE(fs::exists(user.store() / "uninstall-leftovers.json"));
}
// The fallback for "canAccess" is false, so a missing key cannot pass as true.
void editorCacheKept(const CommandLineHome&, const std::string& output) {
    const auto printed = printedJson(output);
    ASSERT_EQ(printed.size(), 1u) << output;
    EXPECT_EQ(printed[0].value("kind", ""), "permission");
    EXPECT_EQ(printed[0].value("canAccess", false), true);
}

// ---- disk: the live volumes, the sample and kinds in the test's home ----

void diskVolumesDecode(const CommandLineHome&, const std::string& output) {
    // Reads the volumes a second time in the test and compares field by field. Free space is left
    // out of the comparison, because it can change between the two readings; path, format, place
    // and total size stay the same.
    const auto printed = Json::as<std::vector<DiskUsage::Volume>>(printedJson(output));
    ASSERT_TRUE(printed) << output;
    const auto live = DiskUsage::volumes();
    ASSERT_EQ(printed->size(), live.size()) << output;
    for (std::size_t index = 0; index < live.size(); ++index) {
        EXPECT_EQ((*printed)[index].path, live[index].path);
        EXPECT_EQ((*printed)[index].format, live[index].format);
        EXPECT_EQ((*printed)[index].isInternal, live[index].isInternal);
        EXPECT_EQ((*printed)[index].totalBytes, live[index].totalBytes);
    }
    // Asserted before `front()`, which must not be called on an empty list. The startup volume has
    // to come first.
    ASSERT_FALSE(printed->empty());
    EXPECT_TRUE(printed->front().isStartup);
}
// The sample is made for the home in use, so the expected text is put together with this home's
// path. The beginning and one line of advice are checked, and what lies between them is left open.
void diskSampleAsText(const CommandLineHome& user, const std::string& output) {
    EXPECT_TRUE(output.starts_with("Macintosh HD (/): 298.0 GB in /\n  135.0 GB  Linux, system and not counted\n  132.0 GB  " +
                                   user.home.path().string() + "\n"))
        << output;
    EXPECT_NE(output.find("\nAdvice:\n  9.0 GB  " + user.home.path().string() +
                          "/Library/Developer/Xcode/DerivedData: Xcode build data (safe). "),
              std::string::npos)
        << output;
}
// The row passes "./.cache/../Downloads/", which has to be reduced to the Downloads folder of the
// home. The action therefore must carry the full, tidy path, not the words as typed.
void diskKindDownloads(const CommandLineHome& user, const std::string& output) {
    const auto kind = Json::as<DiskUsage::Kind>(printedJson(output));
    ASSERT_TRUE(kind) << output;
    EXPECT_EQ(kind->what, "Downloads");
    EXPECT_EQ(kind->action, DiskUsage::Action::reveal((user.home / "Downloads").string()));
}

void diskScanPrepare(const CommandLineHome& user) {
    // Two files at different depths, one of 3 MiB and one of five bytes. Each stream is a
    // temporary, so it is written out and closed at the end of its line, before the command starts
    // to scan.
    fs::create_directories(user.home / "work/inner");
    std::ofstream(user.home / "work/inner/data") << std::string(3 * 1024 * 1024, 'x');
    std::ofstream(user.home / "work/small") << "small";
}
// Scans the same folder again through the library and compares the tree and the list of big files.
// The reports are not compared as a whole, since each carries the date of its own scan. The number
// of files is checked against 2, so two equally empty scans would not pass.
void diskScanEqualsLibrary(const CommandLineHome& user, const std::string& output) {
    const auto printed = DiskUsage::Report::fromJson(printedJson(output));
    ASSERT_TRUE(printed) << output;
    DiskUsage::Progress progress;
    const auto path = (user.home / "work").string();
    const auto library = DiskUsage::scan(path, std::nullopt, {}, 600, progress, user.home.path().string());
    EXPECT_EQ(printed->root, library.root);
    EXPECT_EQ(printed->bigFiles, library.bigFiles);
    EXPECT_TRUE(printed->complete);
    EXPECT_EQ(printed->root.files, 2);
}

void lendingPrintedNothing(const CommandLineHome&, const std::string& output) { EXPECT_EQ(output, ""); }

// ---- Relocation: a home with a Downloads folder and an npm cache ----

void makeDownloadsAndCache(const CommandLineHome& user) {
    // The cache gets a file so that there is something to move and to find again afterwards.
    // Downloads exists because one row wants it refused as a main folder of the home, not as a
    // missing one.
    fs::create_directories(user.home / "Downloads");
    ASSERT_TRUE(Files::atomicWrite(user.home / ".npm/_cacache/index", "x"));
}

/// The agents' preview: one line of JSON with its four keys.
void previewLine(const CommandLineHome&, const std::string& output) {
    // Judges the call with `--json` and the one without, so both must print the same single line.
    // Nothing has been moved in these homes, so "moved" has to be an empty list and not be left
    // out.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    const auto printed = printedJson(output);
    for (const char* key : {"items", "disks", "moved", "note"}) EXPECT_TRUE(printed.contains(key)) << output;
    EXPECT_EQ(printed["moved"], nlohmann::json::array());
}

// Reads the pending suggestion from the store and then looks for its id in the output, which links
// the two: the id told to the caller must be that of the stored record. The items keep the order
// in which they were typed.
void moveSuggested(const CommandLineHome& user, const std::string& output) {
    const auto pending = Relocation::pendingSuggestions(user.store());
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].itemIDs, (std::vector<std::string>{"npm-cache", "gradle-cache"}));
    EXPECT_EQ(pending[0].reason, "the disk is almost full");
    EXPECT_NE(output.find(pending[0].id), std::string::npos) << output;
}

// ---- The rows ----

using Row = test::CommandRow;

// Objects at namespace scope are set up in the order of their definition within a source file. The
// fixtures therefore have to stay above this line, and this line above the rows, which copy the
// ids while they are being built.
const std::string quitId = fixtureQuits[1].id;

/// Another engine service of the user: its lock held for the rest of the test program.

const Row rows[] = {
    // status: the engine's fresh snapshot as it is (one dated ahead counts as fresh), else a measured one.
    {{"status", "--json"}, 0, "", keepFreshSnapshot, keptSnapshot},
    {{"status", "--json"}, 0, "", keepStaleSnapshot, measuredSnapshot},
    {{"status"}, 0, "", keepFreshSnapshot, keptLine},
    {{"status", "--line"}, 0, "", keepFreshSnapshot, keptLine},
    {{"status"}, 0, "", keepStaleSnapshot, measuredLine},
    {{"status", "--compact"}, 0, "", keepFreshSnapshot, compactStatus},
    {{"status", "--compact", "--processes", "0"}, 0, "", keepFreshSnapshot, compactStatusWithoutProcesses},
    {{"status", "--processes=0", "--compact"}, 0, "", keepFreshSnapshot, compactStatusWithoutProcesses},
    {{"status", "--compact", "--processes", "1", "--pretty"}, 0, "", keepFreshSnapshot, prettyCompactStatus},
    {{"status", "--compact", "--processes", "x"}, 2},
    {{"status", "--compact", "--processes", "1.5"}, 2},
    {{"status", "--compact", "--processes", "-1"}, 2},
    {{"status", "--compact", "--processes=-1"}, 2},
    {{"status", "--compact", "--processes", "99999999999999999999"}, 2},
    {{"status", "--compact", "--processes"}, 2},
    {{"status", "--processes", "3"}, 2},
    {{"status", "--pretty"}, 2},
    {{"status", "--line", "--pretty"}, 2},
    {{"status", "--compact", "--line"}, 2},
    {{"status", "--compact", "--json"}, 2, "", keepFreshSnapshot},
    {{"status", "--line", "--json"}, 2, "", keepFreshSnapshot},

    // requests on an empty store
    {{"requests"}, 0, "No pending requests.\n"},
    {{"requests", "--json"}, 0, "{\"cleanups\":[],\"moves\":[],\"scans\":[],\"suggestions\":[],\"uninstalls\":[]}\n"},
    {{"requests", "moves"}, 0, "No pending move suggestions.\n"},
    {{"requests", "suggestions"}, 0, "No pending quit suggestions.\n"},
    {{"requests", "cleanups"}, 0, "No pending clean-up suggestions.\n"},
    {{"requests", "uninstalls"}, 0, "No pending uninstall suggestions.\n"},
    {{"requests", "scans"}, 0, "No pending disk scans.\n"},
    {{"requests", "scans", "--json"}, 0, "[]\n"},
    {{"requests", "show", quitId}, 1},
    {{"requests", "show", quitId, "--json"}, 1},

    // requests on the fixture store
    {{"requests", "--json"}, 0, "", fillStore, allQueues},
    {{"requests"}, 0, "", fillStore, allQueuesAsText},
    {{"requests", "suggestions", "--json"}, 0, "", fillStore, quitSuggestions},
    {{"requests", "cleanups", "--json"}, 0, "", fillStore, cleanups},
    {{"requests", "uninstalls", "--json"}, 0, "", fillStore, uninstalls},
    {{"requests", "scans", "--json"}, 0, "", fillStore, scans},
    {{"requests", "moves", "--json"}, 0, "", fillStore, moveSuggestions},
    {{"requests", "show", fixtureMove.id, "--json"}, 0, "", fillStore, pendingMove},
    {{"requests", "show", quitId, "--json"}, 0, "", fillStore, pendingQuit},
    {{"requests", "show", "--json", fixtureAnswered.id}, 0, "", fillStore, answeredQuit},
    {{"requests", "show", fixtureScans[0].id}, 0, "", fillStore, pendingScanAsText},
    {{"requests", "show", fixtureScanDone, "--json"}, 0, fixtureScanResult + "\n", fillStore},
    {{"requests", "show", "A1000000-0000-4000-8000-00000000000F"}, 1, "", fillStore},
    {{"requests", "show", "../suggestions/pending/" + quitId}, 1, "", fillStore},

    // settings
    {{"settings", "--json"}, 0, "", nullptr, defaultSettings},
    {{"settings"}, 0, "", nullptr, defaultSettingsAsText},
    {{"settings", "--json"}, 0, "", storeOddSettings, clampedSettings},
    {{"settings", "set", "queueSlots", "3"}, 0, "queueSlots  3\n", nullptr, threeSlots},
    {{"settings", "set", "queueSlots", "3"}, 0, "", storeOddSettings, threeSlots},
    {{"settings", "set", "queueSimulatorCheck", "false"}, 0, "", nullptr, noSimulatorCheck},
    {{"settings", "set", "queueSlots", "0"}, 2},
    {{"settings", "set", "queueSlots", "0"}, 2, "", storeOddSettings},
    {{"settings", "set", "queueSlots", "three"}, 2},
    {{"settings", "set", "queueSlots", "1.5"}, 2},
    {{"settings", "set", "queueSlots", "99999999999999999999"}, 2},
    {{"settings", "set", "queueSilentMinutes", "-1"}, 2},
    {{"settings", "set", "queueLimitMinutes", "43201"}, 2},
    {{"settings", "set", "queueSimulatorCheck", "1"}, 2},
    {{"settings", "set", "queueSimulatorCheck", "yes"}, 2},
    {{"settings", "set", "noSuchKey", "1"}, 2},
    {{"settings", "set", "duToolPath", "/opt/coreutils/du"}, 0, "duToolPath  /opt/coreutils/du\n", storeOddSettings,
     otherDu},
    {{"settings", "set", "duToolPath", "du"}, 2},
    {{"settings", "set", "simulatorToolPath", ""}, 2},
    {{"settings", "set", "psToolPath", "ps"}, 2},

    // alerts: the rules and the setting of those enabled; a mistyped rule stores nothing
    {{"alerts", "--json"}, 0, "", nullptr, defaultAlerts},
    {{"alerts", "--json"}, 0, "", storeAlertRulesAsNumber, defaultAlerts},
    {{"alerts"}, 0,
     "  cpuBusy          after 120 s, off by default: disabled\n"
     "  memoryPressure   after 30 s: enabled\n"
     "  hot              after 60 s: enabled\n"
     "  batteryLow       at once: enabled\n"
     "  deviceBattery    at once: enabled\n"
     "  offline          at once, off by default: disabled\n"
     "  drive            on drive-health events: enabled\n"},
    {{"alerts", "enable", "offline"}, 0,
     "Enabled alert rules: memoryPressure, hot, batteryLow, deviceBattery, offline, drive.\n", nullptr,
     offlineEnabled},
    {{"alerts", "disable", "drive", "hot", "memoryPressure"}, 0,
     "Enabled alert rules: batteryLow, deviceBattery.\n", nullptr, onlyBatteriesEnabled},
    {{"alerts", "disable", "cpuBusy", "memoryPressure", "hot", "batteryLow", "deviceBattery", "offline", "drive"}, 0,
     "Enabled alert rules: none.\n"},
    {{"settings", "set", "alertRules", "batteryLow,deviceBattery"}, 0,
     "alertRules  [\"batteryLow\",\"deviceBattery\"]\n", nullptr, onlyBatteriesEnabled},
    {{"alerts", "enable", "nonsense"}, 2},
    {{"alerts", "enable", "offline", "nonsense"}, 2},
    {{"alerts", "disable", "CPUBusy"}, 2, "", storeAlertRulesAsNumber},
    {{"alerts", "enable"}, 2},
    {{"alerts", "extra"}, 2},
    {{"settings", "set", "alertRules", "offline,nonsense"}, 2},
    {{"settings", "set", "alertRules", ""}, 2},

    // queue on an empty store; refused values change nothing
    {{"queue"}, 0, "Nothing in the queue.\n"},
    {{"queue", "--json"}, 0, "[]\n"},
    {{"queue", "history"}, 0, "No finished jobs in the last seven days.\n"},
    {{"queue", "history", "--json"}, 0, "[]\n"},
    {{"queue", "settings", "--json"}, 0, "", nullptr, queueSettingsSpoken},
    {{"queue", "settings"}, 0,
     "silent after: 10 min\ntime limit: none\nstopped after silence of: 30 min\nslots: 2\nsimulator check: yes\n"
     "simulator jobs at once: any\nshut down simulators after a job: yes\nshut down idle simulators: yes\n"},
    {{"queue", "move", "nosuch", "first"}, 1},
    {{"queue", "run-now", "nosuch"}, 1},
    {{"queue", "remove", "nosuch"}, 1},
    {{"queue", "stop", "nosuch"}, 1},
    {{"queue", "finish", "nosuch"}, 1},
    {{"queue", "finish", "--label", "build"}, 1},
    {{"queue", "move", "nosuch", "First"}, 2},
    {{"queue", "stop", "x", "--grace", "-1"}, 2},
    {{"queue", "stop", "x", "--grace", "nan"}, 2},
    {{"queue", "stop", "x", "--grace", "soon"}, 2},
    {{"queue", "join", "--label", ""}, 2},
    {{"queue", "join", "--label", "build", "--lease", "-5"}, 2},
    {{"queue", "join", "--label", "build", "--wait", "inf"}, 2},
    {{"queue", "join", "--label", "build", "--lease", "soon"}, 2},
    {{"queue", "join", "--label", "build", "--wait", "nan"}, 2},
    {{"queue", "join", "--label", "build", "--wait", "-1"}, 2},
    {{"queue", "join", "--label", "build", "--holder", "0"}, 2},
    {{"queue", "join", "--label", "build", "--holder", "1"}, 2},
    {{"queue", "join", "--label", "build", "--holder", "-4"}, 2},
    {{"queue", "finish", "x", "--status", "4294967296"}, 2},
    {{"queue", "finish"}, 2},
    {{"queue", "join", "--label", "build", "--lease", "0"}, 2},
    {{"queue", "run", "--label", "build"}, 2},
    {{"queue", "run", "--label", "", "--", "true"}, 2},
    {{"queue", "run", "--label", "build", "--wait", "soon", "--", "true"}, 2},

    // power: whatever this machine has, in both forms
    {{"power"}, 0},
    {{"power", "--json"}, 0, "", nullptr, powerReadingOrNull},
    {{"power", "meter"}, 0},
    {{"power", "meter", "--json"}, 0, "", nullptr, meterReadingOrNull},

    // power history: the demo written by the command, and read back from the folder
    {{"power", "write-demo", "demo", "--ups"}, 0, "", nullptr, demoWritten},
    {{"power", "history", "--folder", "demo", "--days", "35", "--zone", "Europe/Berlin", "--json"}, 0, "",
     writePowerDemo, demoSummary},
    {{"power", "history", "--folder", ".", "--step", "3600"}, 0, "", nullptr, noPowerHistory},
    {{"power", "history", "--from", "2026-01-01", "--to", "2026-01-02T12:00:00Z", "--zone", "UTC"}, 0, "", nullptr,
     noPowerHistory},
    // extras and drives: one reading of this machine, its network probes kept on loopback
    {{"extras"}, 0, "", loopbackExtras},
    {{"extras", "--json"}, 0, "", loopbackExtras, extrasRecord},
    {{"drives"}, 0, "", loopbackExtras},
    {{"drives", "--json"}, 0, "", loopbackExtras, verdictArray},
    // netguard: a probe through "lo" to loopback ports nothing serves
    {{"netguard", "probe", "lo"}, 0, "failed\n", loopbackNetGuard},
    {{"netguard", "probe", "lo", "--portal", "--timeout", "1", "--json"}, 0, "\"failed\"\n", loopbackNetGuard},
    {{"netguard", "services"}, 0},
    {{"netguard", "services", "--json"}, 0, "", nullptr, netGuardServices},
    // netguard status, history, commands and changes: no engine service runs here
    {{"netguard"}, 0, "The network guard is off or not running.\n"},
    {{"netguard", "status", "--json"}, 0, "null\n"},
    {{"netguard", "pause", "15"}, 1, "", nullptr, nothingSentToTheGuard, "rureredo: off: the network guard is off or not running\n"},
    {{"netguard", "pause", "30"}, 1, "", freshGuardStatus, nothingSentToTheGuard,
     "rureredo: time: a pause or pin lasts 15 or 60 minutes\n"},
    {{"netguard", "pin", "nope", "15"}, 1, "", freshGuardStatus, nothingSentToTheGuard,
     "rureredo: unknown: no enabled link is called nope\n"},
    {{"netguard", "set", "interval", "0"}, 2, "", nullptr, nothingSentToTheGuard},
    {{"netguard", "set", "interval", "abc"}, 2, "", nullptr, nothingSentToTheGuard},
    {{"netguard", "set", "failuresToLeave", "0"}, 2, "", nullptr, nothingSentToTheGuard},
    {{"netguard", "set", "autoReturn", "yes"}, 2, "", nullptr, nothingSentToTheGuard},
    {{"netguard", "set", "speed", "3"}, 2, "", nullptr, nothingSentToTheGuard},
    {{"netguard", "pause", "abc"}, 2, "", nullptr, nothingSentToTheGuard},
    {{"netguard", "link", "nope", "enable"}, 1, "", nullptr, nothingSentToTheGuard},
    {{"netguard", "history", "--json"}, 0, "", guardHistoryWritten, guardHistoryDecodes},
    {{"netguard", "history"}, 0, "", guardHistoryWritten},
    // vpn: this machine's tunnels, whatever it has
    {{"vpn"}, 0},
    {{"vpn", "--json"}, 0, "", nullptr, vpnReading},
    {{"settings", "set", "latencyHosts", "127.0.0.1,127.0.0.2,127.0.0.3,127.0.0.4"}, 0, "", nullptr, loopbackHosts},
    {{"settings", "set", "latencyHosts", "127.0.0.1,127.0.0.2,127.0.0.3"}, 2},
    {{"settings", "set", "latencyHosts", "localhost,127.0.0.2,127.0.0.3,127.0.0.4"}, 2},
    {{"settings", "set", "latencyHosts", "127.0.0.1,127.0.0.2,127.0.0.3,127.0.0.4,"}, 2},
    {{"settings", "set", "publicAddressService", "http://127.0.0.1:9/"}, 0},
    {{"settings", "set", "publicAddressService", "ftp://127.0.0.1/"}, 2},
    {{"settings", "set", "publicAddressService", "https://"}, 2},
    // process actions (a pid above every pid limit is never a process)
    {{"process", "stop", "4194311"}, 1, "", nullptr, nullptr, "rureredo: No process with pid 4194311.\n"},
    {{"process", "stop", "--force", "--children", "--reason", "r", "--", "-3"}, 1, "", nullptr, nullptr,
     "rureredo: No process with pid -3.\n"},
    {{"disk", "places"}, 0, "None of the report's folders exists in this home.\n"},
    {{"disk", "places", "--json", "--timeout", "10"}, 0, "[]\n"},
    {{"disk", "places", "--json"}, 0, "", [](const CommandLineHome& user) {
         // An empty cache folder is enough: it is one of the report's places, and `oneNpmCache`
         // expects it with a byte count.
         fs::create_directories(user.home / ".npm/_cacache");
     }, oneNpmCache},
    {{"disk", "volumes"}, 0},
    {{"disk", "volumes", "--json"}, 0, "", nullptr, diskVolumesDecode},
    {{"disk", "sample"}, 0, "", nullptr, diskSampleAsText},
    {{"disk", "kind", ".cache"}, 0,
     "Tool caches\n  safe: Rebuilt or downloaded again when needed. Remove in Clean up.\n"},
    {{"disk", "kind", "--json", "./.cache/../Downloads/"}, 0, "", nullptr, diskKindDownloads},
    {{"disk", "scan", "--path", "work", "--workers", "0", "--json"}, 0, "", diskScanPrepare, diskScanEqualsLibrary},
    {{"disk", "scan", "--volume", "/nowhere"}, 1, "", nullptr, nullptr, "rureredo: No volume is mounted at /nowhere.\n"},
    {{"sim", "shutdown", "--timeout", "5"}, 1, "", nullptr, nullptr,
     "rureredo: xcrun not available: No such file or directory\n"},
    {{"sim", "stop-devices", "--wait", "0"}, 0, "Killed 0 simulator device process(es); 0 still running.\n"},
    {{"sim", "health", "--json"}, 0, "", nullptr, simulatorServiceUnavailable},
    {{"sim", "health", "--force", "--json"}, 0, "", useFakeSimulatorTools, simulatorServiceOk},
    {{"sim", "health"}, 0, "", nullptr, [](const CommandLineHome&, const std::string& output) {
         // Compared in two pieces around the time of the check, which differs in each run. The
         // line breaks in the second piece make sure that the detail has a line of its own.
         EXPECT_TRUE(output.starts_with("Simulator service: unavailable, checked ")) << output;
         EXPECT_NE(output.find("\nDetail: cannot start /usr/bin/xcrun\n"), std::string::npos) << output;
     }},
    {{"sim", "users", "--json"}, 0,
     "{\"apps\":[\"Claude\",\"Simulator\",\"Xcode\"],\"devices\":[\"0C1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F\","
     "\"11111111-2222-3333-4444-555555555555\",\"8A5C1F2E-3B4D-4E6F-9A1B-2C3D4E5F6A7B\"],\"jobs\":[]}\n",
     useFakeSimulatorTools},
    {{"sim", "users"}, 0, "Booted simulators: none\nQueue jobs that need a simulator: none\nSimulator apps running: none\n"},
    {{"sim", "restart"}, 0, "", useFakeSimulatorTools, simulatorServiceOkAsText},
    {{"sim", "command", "--", "xcrun", "simctl", "shutdown", "all"}, 0,
     "{\"bootTargets\":[],\"killsService\":true,\"usesSimulator\":true}\n"},
    {{"sim", "ledger"}, 0, "No simulator ledger: no simulator has been seen booted or claimed.\n"},
    {{"sim", "ledger", "--json"}, 0, "null\n"},
    {{"sim", "ledger", "--json"}, 0, "", claimIPhone, claimedIPhone},
    {{"sim", "claim", "--agent", "7", "--use", "iPhone", "8A5C1F2E-3B4D-4E6F-9A1B-2C3D4E5F6A7B"}, 0, "", nullptr,
     [](const CommandLineHome& user, const std::string&) {
         // Two names in one command have to give two claims, in the order typed. Both the model
         // name and the device id are kept as keys.
         const auto claims = SimLedger::load(user.store())->claims;
         ASSERT_EQ(claims.size(), 2u);
         EXPECT_EQ(claims[1].key, "8A5C1F2E-3B4D-4E6F-9A1B-2C3D4E5F6A7B");
         // With `--use` the claim says outright that the agent does not boot the device. An absent
         // value would not be equal to false, so this differs from the claim without the option.
         EXPECT_EQ(claims[1].boots, false);
     }},
    {{"sim", "booted", "--json"}, 0,
     "[\"0C1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F\",\"8A5C1F2E-3B4D-4E6F-9A1B-2C3D4E5F6A7B\"]\n", useFakeSimulatorTools},
    {{"sim", "booted"}, 1, "", [](const CommandLineHome& user) {
         // Written directly as an absolute path to a program that does not exist. The command must
         // then report that the listing failed; printing "none" would claim that no simulator is
         // booted, which nobody has found out.
         ASSERT_TRUE(Defaults(std::string(QueueGuardSettings::suite), user.suite())
                         .setString(ToolPaths::psKey, "/no/such/ps"));
     }, nullptr, "rureredo: The process listing (ps) gave no answer.\n"},
    {{"sim", "command", "--json", "--", "simctl", "boot", "iPhone 15", "&&", "make"}, 0,
     "{\"bootTargets\":[\"iPhone\"],\"killsService\":false,\"usesSimulator\":true}\n"},

    // quota: as "quota.json" keeps it, and refreshed only when asked and stale
    {{"quota"}, 0, "No quota readings yet (rureredo quota --refresh reads them).\n"},
    {{"quota", "--json"}, 0, "{\"providers\":[]}\n"},
    {{"quota"}, 0,
     "Claude: read 2026-01-01T00:00:00Z, tried 2026-01-01T00:00:00Z\n"
     "  five hours: reset since the reading, resets 2026-01-01T01:00:00Z\n"
     "  week: 60% left\n"
     "Gemini: never read, tried 2026-01-01T00:00:00Z\n"
     "  error: agy exited 1\n",
     writeQuotaFixture},
    {{"quota", "--json"}, 0, "", writeQuotaFixture, quotaFixtureDecoded},
    {{"quota", "agy", "--json"}, 0,
     "{\"providers\":[{\"error\":\"agy exited 1\",\"id\":\"agy\",\"triedAt\":\"2026-01-01T00:00:00Z\","
     "\"windows\":[]}]}\n",
     writeQuotaFixture},
    {{"quota", "--refresh", "claude"}, 0, "", refreshQuotaOnce, quotaNotRunAgain},
    {{"quota", "--refresh", "claude", "agy"}, 1, "", nullptr, nullptr,
     "rureredo: nothing to refresh: no quota tool is installed (claude, agy)\n"},

    // audio: the replayed listing, choices recorded by a fake, a stateful mute, and what is refused
    {{"audio", "--json"}, 0, "", replayedAudio, audioOverview},
    {{"audio"}, 0, "", replayedAudio, audioOverviewAsText},
    {{"audio"}, 1, "", noPactl},
    {{"audio", "--json"}, 1, "", noPactl},
    {{"audio", "choose", "3", "output"}, 0, "The default output is now 3.\n", recordingPactl, choseUsbHeadset},
    {{"audio", "choose", "2147483654", "input"}, 0, "The default input is now 2147483654.\n", recordingPactl},
    {{"audio", "choose", "3", "input"}, 1, "", replayedAudio, nullptr,
     "rureredo: Logitech USB Headset Analog Stereo is not an input\n"},
    {{"audio", "choose", "77", "output"}, 1, "", replayedAudio, nullptr, "rureredo: no audio device has the id 77\n"},
    {{"audio", "choose", "3", "output"}, 1, "", replayedAudio, nullptr,
     "rureredo: the sound server refused Logitech USB Headset Analog Stereo\n"},
    {{"audio", "mute", "2147483649", "on"}, 0, "The input 2147483649 is muted.\n", mutingPactl, deskMuted},
    {{"audio", "mute", "2147483649", "off"}, 1, "", mutingPactl, nullptr,
     "rureredo: the input 2147483649 did not turn off\n"},
    {{"audio", "mute", "2", "on"}, 1, "", replayedAudio, nullptr, "rureredo: WH-1000XM4 is not an input\n"},
    {{"settings", "set", "pactlToolPath", "pactl"}, 2},

    // daemon: one service per user (the running service is checked in DaemonTest.cpp)
    {{"daemon", "now"}, 2},
    {{"daemon"}, 1, "", holdDaemonLock},

    // fans: without a helper nothing is set or stored; the settings change without one
    {{"fans", "--json"}, 0, "", noFanHelper, fansWithoutHelper},
    {{"fans"}, 0, "", noFanHelper},
    {{"fans", "set", "0", "auto"}, 1, "", noFanHelper, nullptr, "rureredo: privileged helper not available\n"},
    {{"fans", "set", "1", "3000"}, 1, "", noFanHelper},
    {{"fans", "reset"}, 1, "", noFanHelper, nullptr, "rureredo: privileged helper not available\n"},
    {{"fans", "configure", "--boost", "70"}, 0, "", nullptr, boostSeventy},
    {{"fans", "configure", "--boost", "30", "--hot", "95", "--hot-preset", "max", "--restore-at-launch", "off",
      "--auto-after-sleep", "on"}, 0, "", nullptr, everyFanSetting},
    {{"settings", "set", "fanHelperSocket", "/run/other.sock"}, 0, "fanHelperSocket  /run/other.sock\n"},
    {{"settings", "set", "fanHelperSocket", "other.sock"}, 2},

    // the overload guard on an empty store and on a fixture record
    {{"guard", "--json"}, 0, "{\"aiDevices\":[],\"ceilingMB\":0,\"cooldowns\":[],\"demoted\":[],\"limited\":[],"
                             "\"paused\":[],\"slowing\":false}\n"},
    {{"guard"}, 0, "", nullptr, emptyGuardAsText},
    {{"guard", "--json"}, 0, "", keepGuard, guardDecoded},
    {{"guard"}, 0, "", keepGuard, guardAsText},
    {{"guard"}, 0, "", runningEngineWithCeiling8192, guardOfRunningEngine},
    {{"guard", "advice"}, 0, "No advice: the guard holds nothing back.\n"},
    {{"guard", "advice", "--json"}, 0, "{}\n"},
    {{"guard", "advice"}, 0,
     "Every process started by AI has a memory ceiling of 12 GB set by the owner in Velmo Brisko: Linux ends a "
     "process over it (killed, SIGKILL); keep jobs smaller or ask the owner to raise it; Velmo Brisko runs AI "
     "processes at background priority while the machine is overloaded (2 now); paused node (pid 4242 and its "
     "children, 5120 MB) until memory recovers, at most 10 min. Start nothing heavy. A paused command is not hung: "
     "it continues by itself.\n",
     keepGuard},
    {{"guard", "log"}, 0, "No memory ceilings logged.\n"},
    {{"guard", "log"}, 0,
     "2026-01-01T00:00:00Z pid 77 cc1/plus 12288 MB set\n2026-01-01T00:01:00Z pid 78 ld 12288 MB refused: gone\n",
     keepGuard},
    {{"guard", "log", "--json"}, 0,
     "[\"2026-01-01T00:00:00Z pid 77 cc1\\/plus 12288 MB set\",\"2026-01-01T00:01:00Z pid 78 ld 12288 MB refused: "
     "gone\"]\n",
     keepGuard},
    {{"guard", "undo"}, 0, "The guard holds nothing back.\n"},
    {{"guard", "resume", "4194311"}, 1, "", keepGuard, nullptr, "rureredo: No stopped tree has the root 4194311.\n"},
    {{"guard", "resume", "4194311"}, 1},
    {{"guard", "resume", "abc"}, 2, "", keepGuard},
    {{"guard", "resume", "0"}, 2, "", keepGuard},
    {{"guard", "resume", "1"}, 2, "", keepGuard},
    {{"guard", "resume", "--", "-5"}, 2, "", keepGuard},
    {{"guard", "resume", "2147483648"}, 2, "", keepGuard},
    {{"guard", "resume"}, 2},
    {{"guard", "undo", "now"}, 2},
    {{"settings", "set", "overloadGuardCeilingMB", "8192"}, 0, "overloadGuardCeilingMB  8192\n", nullptr,
     guardCeiling8192},
    {{"settings", "set", "overloadGuard", "true"}, 0, "", nullptr, guardOn},
    {{"settings", "set", "overloadGuardCeilingMB", "-1"}, 2},
    {{"settings", "set", "overloadGuardCeilingMB", "17592186044416"}, 2},
    {{"settings", "set", "overloadGuardCeilingMB", "12 GB"}, 2},
    {{"settings", "set", "simulatorDevicesFolder", "Devices"}, 2},

    // permission requests, the permission hook and the agent tools' integration on an empty home
    {{"permission-asks"}, 0, "No permission request waits for an answer.\n"},
    {{"permission-asks", "--json"}, 0, "[]\n"},
    {{"permission-hook"}, 0, "off: Claude Code's permission requests are not kept\n"},
    {{"permission-hook", "--json"}, 0, "", nullptr, permissionHookOff},
    {{"permission-hook", "on"}, 0, "The permission hook is on.\n", nullptr, permissionHookOn},
    {{"permission-hook", "off"}, 0, "The permission hook is off.\n", nullptr, permissionHookOff},
    {{"permission-hook", "on"}, 1, "", claudeSettingsAsList},
    {{"integration", "--json"}, 0, "", nullptr, integrationFields},
    {{"settings", "set", "claudeDesktopEntry", "com.anthropic.Claude.desktop"}, 0,
     "claudeDesktopEntry  com.anthropic.Claude.desktop\n"},
    {{"settings", "set", "claudeDesktopEntry", "../claude.desktop"}, 2},
    {{"settings", "set", "claudeDesktopEntry", "claude"}, 2},
    {{"permission-asks", "extra"}, 2},
    {{"permission-hook", "maybe"}, 2},
    {{"integration", "connect", "now"}, 2},

    // help, version and usage errors
    {{"--version"}, 0},
    {{"requests", "nope", "--help"}, 0},
    {{"requests", "--", "--help"}, 2},
    {{}, 2},
    {{"stat"}, 2},
    {{"--json"}, 2},
    {{"--version", "status"}, 2},
    {{"status", "--bogus"}, 2},
    {{"status", "extra"}, 2},
    {{"requests", "status"}, 2},
    {{"requests", "bogus"}, 2},
    {{"requests", "show"}, 2},
    {{"requests", "show", "a", "b"}, 2},
    {{"settings", "set", "queueSlots"}, 2},
    {{"settings", "set", "queueSlots", "3", "4"}, 2},
    {{"power", "--bogus"}, 2},
    {{"power", "meter", "--bogus"}, 2},
    {{"power", "meter", "extra"}, 2},
    {{"power", "history", "--from", "yesterday", "--to", "2026-01-02"}, 2},
    {{"power", "history", "--from", "2026-02-30", "--to", "2026-03-02"}, 2},
    {{"power", "history", "--from", "2026-01-01"}, 2},
    {{"power", "history", "--days", "3", "--from", "2026-01-01", "--to", "2026-01-02"}, 2},
    {{"power", "history", "--step", "0"}, 2},
    {{"power", "history", "--step", "-5"}, 2},
    {{"power", "history", "--step", "nan"}, 2},
    {{"power", "history", "--zone", "Mars/Olympus"}, 2},
    {{"power", "write-demo"}, 2},
    {{"power", "write-demo", "store/power"}, 1},
    {{"power", "write-demo", "store"}, 1},
    {{"power", "history", "--from", "2026-01-03", "--to", "2026-01-01"}, 2},
    {{"power", "history", "--folder", "missing"}, 1},
    {{"extras", "--bogus"}, 2},
    {{"drives", "extra"}, 2},
    {{"process"}, 2},
    {{"process", "stop"}, 2},
    {{"process", "stop", "12ab"}, 2},
    {{"process", "stop", "1", "--reason"}, 2},
    {{"disk", "places", "--timeout", "-1"}, 2},
    {{"disk", "kind"}, 2},
    {{"disk", "scan", "--workers", "-1"}, 2},
    {{"disk", "scan", "--workers", "x"}, 2},
    {{"disk", "scan", "--path", "a", "--volume", "/"}, 2},
    {{"disk", "scan", "--user-folders", "--no-user-folders"}, 2},
    {{"disk", "kind", ""}, 2},
    {{"disk", "kind", "a", "b"}, 2},
    {{"disk", "volumes", "extra"}, 2},
    {{"disk", "places", "--timeout", "nan"}, 2},
    {{"sim"}, 2},
    {{"netguard", "pause"}, 2},
    {{"netguard", "probe"}, 2},
    {{"netguard", "probe", "lo", "--timeout", "-1"}, 2},
    {{"settings", "set", "netGuardProbePort", "70000"}, 2},
    {{"sim", "shutdown", "--timeout", "soon"}, 2},
    {{"sim", "stop-devices", "--wait", "inf"}, 2},
    {{"sim", "command"}, 2},
    {{"sim", "claim", "--agent", "x"}, 2},
    {{"sim", "ledger", "extra"}, 2},
    {{"sim", "health", "--force", "extra"}, 2},
    {{"sim", "restart", "--json"}, 2},
    {{"quota", "nosuch"}, 2},
    {{"quota", "--max-age", "60"}, 2},
    {{"quota", "--refresh", "--max-age", "soon"}, 2},
    {{"quota", "--refresh", "--max-age", "-5"}, 2},
    {{"quota", "--refresh", "--max-age", "nan"}, 2},
    {{"audio", "extra"}, 2},
    {{"audio", "choose", "3"}, 2},
    {{"audio", "choose", "three", "output"}, 2},
    {{"audio", "choose", "4294967296", "output"}, 2},
    {{"audio", "mute", "2147483649", "maybe"}, 2},
    {{"fans", "extra"}, 2},
    {{"fans", "set", "0"}, 2},
    {{"fans", "set", "x", "auto"}, 2},
    {{"fans", "set", "-1", "auto"}, 2},
    {{"fans", "set", "256", "auto"}, 2},
    {{"fans", "set", "0", "turbo"}, 2, "", noFanHelper},
    {{"fans", "set", "0", "Auto"}, 2, "", noFanHelper},
    {{"fans", "set", "0", "-5"}, 2, "", noFanHelper},
    {{"fans", "set", "0", "0"}, 2, "", noFanHelper},
    {{"fans", "set", "0", "nan"}, 2, "", noFanHelper},
    {{"fans", "set", "0", "inf"}, 2, "", noFanHelper},
    {{"fans", "set", "0", "3000rpm"}, 2, "", noFanHelper},
    {{"fans", "reset", "extra"}, 2},
    {{"fans", "configure"}, 2},
    {{"fans", "configure", "--boost", "95"}, 2, "", nullptr, nullptr,
     "rureredo: --boost: 30 to 90, not 95; see 'rureredo fans configure --help'\n"},
    {{"audio", "choose", "3", "sideways"}, 2, "", nullptr, nullptr,
     "rureredo: DIRECTION: output or input, not sideways; see 'rureredo audio choose --help'\n"},
    // Unexpected words are named in the order they were typed.
    {{"settings", "one", "two", "three"}, 2, "", nullptr, nullptr,
     "rureredo: unexpected words 'one two three'; see 'rureredo settings --help'\n"},
    {{"power", "--json", "x", "y z"}, 2, "", nullptr, nullptr,
     "rureredo: unexpected words 'x y z'; see 'rureredo power --help'\n"},
    {{"queue", "history", "extra"}, 2, "", nullptr, nullptr,
     "rureredo: unexpected word 'extra'; see 'rureredo queue history --help'\n"},
    {{"fans", "configure", "--boost", "nan"}, 2},
    {{"fans", "configure", "--hot", "50"}, 2},
    {{"fans", "configure", "--hot-preset", "auto"}, 2},
    {{"fans", "configure", "--restore-at-launch", "yes"}, 2},
    {{"fans", "configure", "--auto-after-sleep"}, 2},

    // installed apps
    {{"apps", "--json"}, 0, "", installEditor, editorListed},
    {{"apps", "--json"}, 0, "[]\n"},
    {{"apps"}, 0, "No app bundles in the app roots.\n"},
    {{"apps", "leftovers", " com.example.EDITOR ", "--json"}, 0, "", installEditor, editorLeftovers},
    {{"apps", "leftovers", "Nothing"}, 1, "", installEditor},
    {{"apps", "leftovers", " \t"}, 2, "", installEditor},
    {{"apps", "uninstall", "Editor", "--preselected"}, 0, "", installEditor, editorUninstalled},
    {{"apps", "uninstall", "Nothing", "--permanently"}, 1, "", installEditor, nullptr,
     "rureredo: \"Nothing\" names no single installed app; \"rureredo apps\" lists them.\n"},
    {{"apps", "uninstall", ""}, 2, "", installEditor},
    {{"apps", "uninstall", "Editor", "--leftover"}, 2, "", installEditor},
    {{"apps", "failures"}, 0, "No failed removals are kept.\n"},
    {{"apps", "failures", "--json"}, 0, "", editorCacheFailed, editorCacheKept},
    {{"apps", "retry"}, 0, "No failed removals are waiting to be tried again.\n"},
    {{"apps", "retry"}, 0, "", editorCacheFailed, editorCacheRetried},
    {{"settings", "set", "appRoots", "/opt/apps,relative"}, 2},

    // relocation: the records, refusals before anything moves, and the bad values.
    {{"relocation"}, 0, "No folder has been moved to another disk.\n"},
    {{"relocation", "--json"}, 0, "[]\n"},
    {{"relocation", "run", "~/Downloads", "--to", "/tmp"}, 1, "", makeDownloadsAndCache, nullptr,
     "rureredo: ~/Downloads: a main folder of your home: move what is inside it instead.\n"},
    {{"relocation", "run", "npm-cache", "--disk", "/nowhere"}, 1, "", makeDownloadsAndCache, nullptr,
     "rureredo: /nowhere is not a disk \"rureredo relocation disks\" lists.\n"},
    {{"relocation", "run", "npm-cache"}, 2, "", makeDownloadsAndCache},
    {{"relocation", "run", "npm-cache", "--disk", "/a", "--to", "/b"}, 2, "", makeDownloadsAndCache},
    {{"relocation", "restore", "npm-cache"}, 1, "", nullptr, nullptr, "rureredo: no recorded move of npm-cache\n"},
    {{"relocation", "preview"}, 0, "", makeDownloadsAndCache, previewLine},
    {{"relocation", "preview", "--json"}, 0, "", nullptr, previewLine},
    {{"relocation", "check"}, 0, "Every moved folder's disk is connected.\n"},
    {{"relocation", "suggest", "npm-cache", "gradle-cache", "--reason", "the disk is almost full"}, 0, "", nullptr,
     moveSuggested},
    {{"relocation", "suggest", "npm-cache", "nope", "--reason", "r"}, 1, "", nullptr, nullptr,
     "rureredo: no relocatable folder has the id 'nope'\n"},
    {{"relocation", "suggest", "npm-cache", "--reason", " "}, 2},
    {{"relocation", "suggest", "npm-cache"}, 2},
    {{"relocation", "suggest", "--reason", "r"}, 2},
    {{"settings", "set", "cpToolPath", "cp"}, 2},

    // lending: the rule needs its inputs on standard input; guest jobs by their root's pid; refusals; peers.
    {{"lend"}, 2},
    {{"lend", "rule"}, 2},
    {{"guests"}, 0, "No guest jobs.\n"},
    {{"guests", "--json"}, 0, "[]\n"},
    {{"guests", "add", "--pid", "0", "--host", "a", "--label", "b"}, 2},
    {{"guests", "add", "--pid", "1", "--host", "a", "--label", "b"}, 2},
    {{"guests", "add", "--pid=-3", "--host", "a", "--label", "b"}, 2},
    {{"guests", "add", "--pid", "x", "--host", "a", "--label", "b"}, 2},
    {{"guests", "add", "--pid", "2147483647", "--host", "a"}, 2},
    {{"guests", "add", "--pid", "2147483647", "--host", "a", "--label", "b"}, 1, "", nullptr, nullptr,
     "rureredo: no process has the id 2147483647\n"},
    {{"guests", "remove"}, 2},
    {{"guests", "remove", "2147483647"}, 1, "", nullptr, nullptr, "rureredo: no guest job has the root 2147483647\n"},
    {{"guests", "pause", "2147483647", "--reason", "heat"}, 1},
    {{"guests", "resume", "2147483647"}, 1},
    {{"guests", "resume", "1"}, 2},
    {{"remote-refusal", "--", "xcodebuild", "-scheme", "App", "archive"}, 1, "", nullptr, nullptr,
     "rureredo: xcodebuild archive is a release step\n"},
    {{"remote-refusal", "--", "git", "pull"}, 0, "", nullptr, lendingPrintedNothing},
    {{"remote-refusal", "--json", "--", "git", "pull"}, 0, "{}\n"},
    {{"remote-refusal", "--json"}, 0, "{}\n"},
    {{"peers"}, 0, "no fresh peer state\n"},
    {{"peers", "--json"}, 0, "null\n"},
};

// gtest creates a new object of this class for each row, and with it a new temporary home. No row
// can therefore see what another has stored, and rows can be run alone or in another order.
class CommandLine : public testing::TestWithParam<Row> {
protected:
    // A missing program would make each row fail with a puzzling exit status. The fatal check here
    // stops the test before its body and names the path that has to be built.
    void SetUp() override { ASSERT_TRUE(fs::exists(rureredoProgram())) << rureredoProgram() << " is not built"; }
    CommandLineHome user;
};

// The functions in a row come in two shapes: one that takes the home alone prepares it, and one
// that also takes the output judges the result. Keep a new function to one of these shapes so that
// it fits the row's fields.
TEST_P(CommandLine, Row) { test::expectRow(user, GetParam()); }

// With no name generator, gtest numbers the tests by their place in the array. Adding a row in the
// middle shifts the numbers of those after it, which matters to anyone selecting a row by its
// number.
INSTANTIATE_TEST_SUITE_P(Rureredo, CommandLine, testing::ValuesIn(rows));

// Follows one move there and back with the real program. The rows cover the refusals before
// anything is moved; this test covers the move itself, and its second half depends on the record
// that the first command leaves in the home.
TEST(CommandLineRelocation, RunMovesTheCacheBehindALinkAndRestoreBringsItBack) {
    CommandLineHome user;
    makeDownloadsAndCache(user);
    const fs::path to = user.home / "elsewhere";
    fs::create_directories(to);
    auto outcome = runCommandLine(user, {"relocation", "run", "npm-cache", "--to", to.string()});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    // The link replaces ".npm" itself, the parent of the cache folder, so everything in ".npm"
    // travels together. The target must be the new place under the chosen folder.
    EXPECT_EQ(fs::read_symlink(user.home / ".npm"), to / ".npm");
    EXPECT_EQ(*Files::read(to / ".npm/_cacache/index"), "x");
    outcome = runCommandLine(user, {"relocation", "restore", "npm-cache"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    EXPECT_EQ(*Files::read(user.home / ".npm/_cacache/index"), "x");
    // Reading the file alone would also succeed through a link that was left in place, so the
    // link's absence is checked separately. The last check makes sure that the data was moved back
    // and not copied.
    EXPECT_FALSE(fs::is_symlink(user.home / ".npm"));
    EXPECT_FALSE(fs::exists(to / ".npm"));
}

// The sample of the home "/home/owner" is the library's golden report but for its three dates.
TEST(CommandLineDisk, SampleIsTheGoldenReport) {
    // The HOME given here goes on top of the test's environment, so the sample is made for
    // "/home/owner" and matches the paths in the golden file. Store and settings still lie in the
    // temporary home, and "/home/owner" does not have to exist.
    CommandLineHome user;
    const auto outcome = runCommandLine(user, {"disk", "sample", "--json"}, {{"HOME", "/home/owner"}});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    const auto golden = Files::read(fs::path(VORNA_FIXTURES_DIR) / "disk" / "sample-report.json");
    ASSERT_TRUE(golden);
    auto printed = printedJson(outcome.standardOutput);
    auto expected = nlohmann::json::parse(*golden);
    // Goes over both documents by pointer to change them in place. The dates are set to the same
    // text on both sides, so they cannot cause a difference while the rest, including the presence
    // of the big files, is still compared.
    for (auto* report : {&printed, &expected}) {
        (*report)["date"] = "";
        for (auto& file : (*report)["bigFiles"]) file["modified"] = "";
    }
    EXPECT_EQ(printed, expected);
}

TEST(CommandLineDisk, KindOfAnAbsolutePath) {
    // The rows ask with relative names; here the full path of the same folder has to lead to the
    // same kind. The first line is enough, since the explanation is compared in full by the row
    // for ".cache".
    CommandLineHome user;
    const auto outcome = runCommandLine(user, {"disk", "kind", (user.home / ".cache").string()});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    EXPECT_TRUE(outcome.standardOutput.starts_with("Tool caches\n")) << outcome.standardOutput;
}

TEST(CommandLineDiskPlaces, TheCacheHomeOfTheEnvironmentPlacesTheCacheRows) {
    CommandLineHome user;
    // The second folder lies outside the user's home. The rows for caches must then follow the
    // environment's cache folder and not the ".cache" below the home.
    const test::TempFolder elsewhere;
    fs::create_directories(elsewhere / "pip");
    const auto outcome =
        runCommandLine(user, {"disk", "places", "--json"}, {{"XDG_CACHE_HOME", elsewhere.path().string()}});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    const auto printed = printedJson(outcome.standardOutput);
    std::vector<std::string> paths;
    // An entry that does not decode contributes an empty path. It then makes the comparison fail
    // instead of vanishing from the list unnoticed.
    for (const auto& each : printed) paths.push_back(DiskReport::Entry::fromJson(each).value_or(DiskReport::Entry{}).path);
    // Sorted, because the test is about which places are reported and not about their order. The
    // expected list has the cache folder first and "pip" below it second, which is their order as
    // text.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{elsewhere.path().string(), (elsewhere / "pip").string()}))
        << outcome.standardOutput;
}

TEST(CommandLineProcessStop, AnAgentStopsItsOwnTaskAndReadsTheResultAsJson) {
    // The agent is a script named as an agent command: rureredo, its child, acts for it.
    CommandLineHome user;
    // Starts from the built-in configuration and adds the script's name as an agent command. It
    // must be saved before the script runs, because the program reads it from the store when it
    // decides on whose behalf it acts.
    VornaConfig config = VornaConfig::builtIn();
    config.agentCommands.push_back("fakeagent24cli");
    fs::create_directories(user.store());
    ASSERT_TRUE(Files::atomicWrite(user.store() / "config.json", *Json::write(config.toJson())));
    // The script starts a sleeper, writes down its pid and has rureredo, given as its first
    // argument, stop it. The exit status is kept before the clean-up, since `kill` would overwrite
    // it. The clean-up ends the sleeper in case the stop did not work.
    const std::string agent = test::fakeTool(user.home.path(), "fakeagent24cli",
                                             "sleep 60 &\n"
                                             "echo $! > \"$HOME/task\"\n"
                                             "\"$1\" process stop $! --reason 'from the agent' --json\n"
                                             "status=$?\n"
                                             "kill -9 $! 2>/dev/null\n"
                                             "exit $status");
    // Here the script is the program, and the path of rureredo is its only word. The command under
    // test is thus a child of the agent and has to find that out from its parents.
    const auto outcome = runCommandLine(user, {rureredoProgram().string()}, {}, agent);
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError << outcome.standardOutput;
    const int task = std::stoi(Files::read(user.home / "task").value_or("0"));
    const auto result = StopResult::fromJson(printedJson(outcome.standardOutput));
    ASSERT_TRUE(result) << outcome.standardOutput;
    // The stopped pid must be the one the script wrote down, which ties the result to the agent's
    // own task. SIGTERM was enough for it, so the list of those that remained is empty.
    EXPECT_EQ(*result, (StopResult{true, "Sent SIGTERM to 1 process(es); 1 exited.", {task}, {}}));
    // The log has to name an AI as the actor. This is what shows that the configured script was
    // recognised as an agent, because the stop as such would look the same for a person.
    const auto log = Files::read(user.store() / "actions.jsonl").value_or("");
    EXPECT_NE(log.find("\"actor\":\"ai\""), std::string::npos) << log;
    EXPECT_NE(log.find("SIGTERM; from the agent"), std::string::npos) << log;
}

/// A stopped `sleep 60`, killed at the end.
struct GuardStoppedChild {
    // The fork happens in the initialiser, so the constructor's body already runs in both
    // processes: the child sees 0 and turns into the sleeper, and the parent keeps the child's pid
    // for signals and for the clean-up.
    pid_t pid = ::fork();
    GuardStoppedChild() {
        // The stop signal may arrive before the child has become `sleep`. That does no harm: it
        // then stops a little earlier, shows the same state 'T', and goes on to sleep once it is
        // continued.
        if (pid == 0) {
            ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::kill(pid, SIGSTOP);
        // Signals are delivered in their own time, so the constructor waits until the kernel shows
        // the process as stopped. Without this a test could find it still running and take that
        // for the command's work.
        waitFor('T');
    }
    // SIGKILL also ends a stopped process, so there is no need to continue it first. The wait
    // afterwards removes the zombie and keeps the pid from staying in use.
    ~GuardStoppedChild() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // The letter is the state field of the process in /proc: 'T' for stopped, 'S' for sleeping. A
    // process that is gone gives '?', which matches neither and makes the waiting test fail.
    char state() const {
        const auto stat = ProcFs::readStat(pid);
        return stat ? stat->state : '?';
    }
    // Looks up to 2000 times with 5 milliseconds in between, so it gives up after about 10
    // seconds. It returns as soon as the state is seen, which keeps the usual case short.
    bool waitFor(char wanted) const {
        for (int tries = 0; tries < 2000; ++tries) {
            if (state() == wanted) return true;
            ::usleep(5000);
        }
        return false;
    }
};

TEST(CommandLineGuard, ResumeContinuesTheOwnersTreeAndCoolsItDown) {
    CommandLineHome user;
    // Two stopped trees, of which one will be named to the command. Declared after the home, the
    // children are killed before the home and its store are removed.
    GuardStoppedChild first;
    GuardStoppedChild second;
    OverloadGuard guard;
    guard.slowing = true;
    // Each tree consists of its root alone, recorded with the real pid of the child. The guard's
    // record is the link between the command and these processes: `resume` accepts only a root
    // listed here.
    guard.paused = {{first.pid, "sleep", {first.pid}, 1, Date::now()}, {second.pid, "sleep", {second.pid}, 1, Date::now()}};
    guard.save(user.store());
    const Date before = Date::now();
    const auto outcome = runCommandLine(user, {"guard", "resume", std::to_string(second.pid)});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    EXPECT_TRUE(second.waitFor('S')) << second.state();
    // The tree that was not named must still be stopped. This is checked after waiting for the
    // other one, so the command has had its effect by then.
    EXPECT_EQ(first.state(), 'T');
    const auto saved = OverloadGuard::load(user.store());
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->paused.size(), 1u);
    EXPECT_EQ(saved->paused[0].root, first.pid);
    // Continuing a tree has to put its root into the cooldowns, which keep it from being stopped
    // again right away. The entry is found under the pid of the root.
    ASSERT_TRUE(saved->cooldowns.contains(second.pid));
    // The cooldown is 600 seconds from the moment of the command, which lies between `before` and
    // now. The end is therefore at least about 600 seconds after the one and at most about 600
    // after the other, and one second on each side allows for rounding.
    EXPECT_GE(saved->cooldowns.at(second.pid) - before, 599);
    EXPECT_LE(saved->cooldowns.at(second.pid) - Date::now(), 601);
}

TEST(CommandLineGuard, UndoContinuesEveryTreeAndRemovesTheRecord) {
    CommandLineHome user;
    GuardStoppedChild first;
    GuardStoppedChild second;
    OverloadGuard guard;
    // The record holds two stopped trees and no slowed process, which gives the "0 process(es)"
    // and "2 stopped tree(s)" in the expected sentence.
    guard.paused = {{first.pid, "sleep", {first.pid}, 1, Date::now()}, {second.pid, "sleep", {second.pid}, 1, Date::now()}};
    guard.save(user.store());
    const auto outcome = runCommandLine(user, {"guard", "undo"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    EXPECT_EQ(outcome.standardOutput, "Gave back 0 process(es) at background priority and 2 stopped tree(s).\n");
    EXPECT_TRUE(first.waitFor('S')) << first.state();
    EXPECT_TRUE(second.waitFor('S')) << second.state();
    // After an undo nothing is held back, so the record itself has to go. Left in place it would
    // name trees that are running again.
    EXPECT_FALSE(fs::exists(user.store() / OverloadGuard::fileName));
}

TEST(CommandLineGuard, SaysWhyMemoryCeilingsDoNotWorkHere) {
    CommandLineHome user;
    // Points the session bus at a path that does not exist, so the user's service manager cannot
    // be reached even on a machine that has one. That makes this wording testable everywhere,
    // where `emptyGuardAsText` has to accept two answers.
    const auto outcome = runCommandLine(user, {"guard"}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    EXPECT_NE(outcome.standardOutput.find("\nMemory ceilings here: not available (no user service manager answers"),
              std::string::npos)
        << outcome.standardOutput;
}

/// The text with every run of spaces and line breaks as one space: what wrapping does not change.
std::string unwrapped(const std::string& text) {
    // Builds the text character by character. A blank is added only when something precedes it and
    // that is not a blank already, so "a  b\n  c" becomes "a b c". Blanks at the start vanish,
    // while one at the end remains as a single space.
    std::string flat;
    for (const char c : text) {
        const bool blank = c == ' ' || c == '\n';
        if (!blank) flat += c;
        else if (!flat.empty() && flat.back() != ' ') flat += ' ';
    }
    return flat;
}

/// Help that is not shown on a terminal is wrapped to 80 columns, counted in characters.
void expectWithin80Columns(const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Counts the bytes that begin a character: in UTF-8 the following bytes have the form
        // 10xxxxxx. For "é", stored as C3 A9, C3 counts and A9 does not, which gives one column.
        const auto columns = std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; });
        EXPECT_LE(columns, 80) << line;
    }
}

TEST(CommandLineHelp, EveryCommandHasItsOwnHelpWrappedToTheWidth) {
    // Takes the commands from the program's own table, linked into the test. A command added there
    // is covered at once, and its help has to meet the rules below without a new row.
    const cli::CommandTable table(cli::Areas::all);
    CommandLineHome user;
    for (const cli::Command& command : table.commands()) {
        for (const char* flag : {"--help", "-h"}) {
            auto words = command.path;
            words.push_back(flag);
            const auto outcome = runCommandLine(user, words);
            EXPECT_EQ(outcome.exitStatus, 0) << command.synopsis;
            EXPECT_TRUE(outcome.standardOutput.starts_with("usage: rureredo ")) << outcome.standardOutput;
            // Usage and summary are compared after unwrapping, because their line breaks depend on
            // the length of the words. The final blank is meant: it demands that the summary ends
            // there and that more text follows.
            EXPECT_TRUE(unwrapped(outcome.standardOutput)
                            .starts_with("usage: rureredo " + command.synopsis + " " + command.summary + " "))
                << outcome.standardOutput;
            expectWithin80Columns(outcome.standardOutput);
            // Words of the other system a Linux user would look for in vain.
            for (const char* word : {"notch", "defaults suite", "Finder", "Mac ", "macOS", "simctl shutdown all"}) {
                EXPECT_EQ(outcome.standardOutput.find(word), std::string::npos) << word << " in " << outcome.standardOutput;
            }
            // The help of a command with others below it must show the synopsis of each of them.
            // It is again searched in the unwrapped text, since a long synopsis may be broken over
            // two lines.
            for (const cli::Command* below : table.children(command.path)) {
                EXPECT_NE(unwrapped(outcome.standardOutput).find(below->synopsis), std::string::npos) << below->synopsis;
            }
        }
    }
    const auto top = runCommandLine(user, {"--help"});
    EXPECT_EQ(top.exitStatus, 0);
    expectWithin80Columns(top.standardOutput);
    // An empty path stands for the program itself, so these are the commands of the first level.
    // The top help has to list each one.
    for (const cli::Command* command : table.children({})) {
        EXPECT_NE(unwrapped(top.standardOutput).find(command->synopsis), std::string::npos) << command->synopsis;
    }
    // Checked once at the end, after the help of each command has been shown in the same home:
    // asking for help must not create the store.
    EXPECT_FALSE(fs::exists(user.store()));
}

TEST(CommandLineHelp, ColumnsWrapTheirSecondCellAndFilterBoth) {
    // At a width of 40 the long first cell stands on its own line and the second is indented by 6.
    // "seconds between the request to end" has 34 characters, so 6 + 34 fills the line exactly and
    // "and" has to wrap. The escape and bell characters are dropped, while the printable rest of
    // the sequence stays.
    const auto lines = cli::Output::columns({{"--grace SECONDS", "seconds between the request to end and the kill"},
                                             {"-h", "Shows\x1b]0;title\x07 the help."}},
                                            40);
    EXPECT_EQ(lines, (std::vector<std::string>{"  --grace SECONDS",
                                               "      seconds between the request to end",
                                               "      and the kill",
                                               "  -h",
                                               "      Shows ]0;title the help."}));
    // With a short first cell both stand on one line. The text begins in column 6, and "one two
    // three four five six" has 27 characters, 33 in all; " seven" would make it 39, which is over
    // 34.
    EXPECT_EQ(cli::Output::columns({{"a", "one two three four five six seven eight"}}, 34),
              (std::vector<std::string>{"  a   one two three four five six", "      seven eight"}));
    // A word longer than the width is kept whole instead of being cut: here 21 characters on a
    // line of 8. Later lines get the indent of 2.
    EXPECT_EQ(cli::Output::wrapped("averyveryverylongword short", 8, 2),
              (std::vector<std::string>{"averyveryverylongword", "  short"}));
}

/// A stand-in for the privileged helper on the home's socket: three fans (1200 to 6000 rpm), fan 2 refusing
/// manual mode; it keeps the setFan requests it took.
class CommandLineFakeHelper {
public:
    // When the constructor returns the socket is bound and listening, so a command started right
    // afterwards can connect even if the thread has not reached its first accept. The kernel keeps
    // such a connection waiting.
    explicit CommandLineFakeHelper(const fs::path& socket) {
        listening_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies one byte less than the field holds. As the address was zeroed before, the path
        // ends with a zero byte whatever its length.
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(listening_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listening_.get(), 8), 0);
        // Started in the body and not in the initialisers: the lock and the list are declared
        // after the thread, and the thread must not use them before they are constructed.
        thread_ = std::thread([this] { serve(); });
    }
    ~CommandLineFakeHelper() {
        ::shutdown(listening_.get(), SHUT_RDWR);
        // The thread sits in a blocking accept. Shutting the listening socket down makes that call
        // fail on Linux, `serve` returns, and the join can finish. Without the shutdown the join
        // would wait for good.
        thread_.join();
    }
    // Returns a copy made under the lock, because the serving thread may be adding to the list.
    // Callers can therefore index the result freely, but have to call again to see later requests.
    std::vector<nlohmann::json> taken() {
        const std::lock_guard guard(lock_);
        return taken_;
    }

private:
    // Takes one connection after another and answers one request on each. The connection is closed
    // at the end of each round by its own destructor, also when the request could not be read and
    // there is no answer.
    void serve() {
        for (;;) {
            const UniqueFd connection(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection) return;
            // Reading and writing share a limit of ten seconds, so a client that connects and
            // stays silent cannot keep the thread, and with it the destructor's join, waiting for
            // ever.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            FanHelperProtocol::LineReader reader(connection.get());
            const auto line = reader.next(deadline);
            const auto request = line ? Json::parse(*line) : std::nullopt;
            if (!request) continue;
            (void)FanHelperProtocol::writeLine(connection.get(), answer(*request), deadline);
        }
    }
    nlohmann::json answer(const nlohmann::json& request) {
        const auto call = Json::get<std::string>(request, "call").value_or("");
        // Reports three fans with the ids 0 to 2, each from 1200 to 6000 rpm. The program takes
        // its range for "max" and "boost" from here, and a fan outside this list, such as 7, has
        // to be refused as unknown.
        if (call == "status") {
            auto fans = nlohmann::json::array();
            for (int fan = 0; fan < 3; ++fan) {
                fans.push_back(FanInfo{.id = fan, .rpm = 2000, .minRPM = 1200, .maxRPM = 6000}.toJson());
            }
            return {{"version", "1.8"}, {"fans", fans}, {"transport", "hwmon"}, {"held", nlohmann::json::array()}};
        }
        // Resets are confirmed and not noted, so `taken` holds nothing but accepted fan settings.
        if (call == "resetAll") return {{"ok", true}};
        // Refused before anything is noted. The test can then show both that the helper's message
        // reaches the user and that the refused choice is not stored.
        if (request.value("fan", -1) == 2) return {{"ok", false}, {"message", "manual mode refused for fan 2"}};
        const std::lock_guard guard(lock_);
        taken_.push_back(request);
        return {{"ok", true}, {"message", "fan " + std::to_string(request.value("fan", -1)) + ": done"}};
    }

    UniqueFd listening_;
    std::thread thread_;
    std::mutex lock_;
    std::vector<nlohmann::json> taken_;
};

TEST(CommandLineFans, AChoiceIsKeptOnceTheHelperTookItAndResetClearsThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "rureredo talks only to a helper run by root, as this stand-in is when root";
    CommandLineHome user;
    noFanHelper(user);
    CommandLineFakeHelper helper(user.home / "helper.sock");
    // Opens the settings anew on each call, so it sees what the latest command wrote and not an
    // earlier state. It gives no value once the key is gone, which is how the reset is checked at
    // the end.
    const auto choices = [&] {
        return Defaults(std::string(QueueGuardSettings::suite), user.suite()).dictionary(FanChoices::key);
    };

    auto outcome = runCommandLine(user, {"fans", "set", "0", "hot"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    // `taken` is asserted to have one entry before the first is read. The request must have
    // reached the helper, because a choice may be stored only after the helper has taken it.
    ASSERT_EQ(helper.taken().size(), 1u);
    EXPECT_EQ(helper.taken()[0]["fan"], 0);
    outcome = runCommandLine(user, {"fans", "set", "1", "3000"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    // A fixed speed is held just as long as something keeps asking for it. With no engine running
    // here, the command has to tell the user that the fan will go back by itself.
    EXPECT_NE(outcome.standardOutput.find("otherwise back to automatic after 30 s"), std::string::npos)
        << outcome.standardOutput;
    EXPECT_EQ(helper.taken().back(), nlohmann::json::parse(R"({"call":"setFan","fan":1,"mode":"manual","rpm":3000.0})"));
    // The two choices are stored in different forms: a mode by its name and a speed as a number.
    // The second command must add to the first one's entry and not replace it.
    EXPECT_EQ(choices(), nlohmann::json::parse(R"({"0":"hot","1":3000})"));

    // max and boost are the fan's range under the saved settings.
    ASSERT_EQ(runCommandLine(user, {"fans", "configure", "--boost", "50"}).exitStatus, 0);
    ASSERT_EQ(runCommandLine(user, {"fans", "set", "1", "boost"}).exitStatus, 0);
    // Half of the range above the minimum: 1200 + 0.5 x (6000 - 1200) = 3600. The 50 was saved by
    // the command before, so this shows that the saved setting is used and not the default.
    EXPECT_EQ(helper.taken().back()["rpm"], 3600);
    ASSERT_EQ(runCommandLine(user, {"fans", "set", "0", "max"}).exitStatus, 0);
    EXPECT_EQ(helper.taken().back()["rpm"], 6000);
    // Stored as the names and not as the speeds 6000 and 3600, so a later change of the boost
    // setting can still apply. The 3000 from before has been replaced.
    EXPECT_EQ(choices(), nlohmann::json::parse(R"({"0":"max","1":"boost"})"));

    // A refusal is told and nothing is stored; neither is a fan the helper does not have.
    outcome = runCommandLine(user, {"fans", "set", "2", "max"});
    // The refusal comes from the helper, and its own message is what the user sees. After this and
    // the unknown fan 7, the stored choices must be those from before.
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.standardError, "rureredo: manual mode refused for fan 2\n");
    outcome = runCommandLine(user, {"fans", "set", "7", "auto"});
    EXPECT_EQ(outcome.standardError, "rureredo: no fan 7\n");
    EXPECT_EQ(choices(), nlohmann::json::parse(R"({"0":"max","1":"boost"})"));

    outcome = runCommandLine(user, {"fans", "--json"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    const auto shown = printedJson(outcome.standardOutput);
    EXPECT_EQ(shown["helper"]["current"], true);
    EXPECT_EQ(shown["helper"]["status"]["transport"], "hwmon");
    // What the command prints must be the stored choices themselves. At this point the helper
    // answers, so its part holds the status and not an error.
    EXPECT_EQ(shown["choices"], *choices());

    outcome = runCommandLine(user, {"fans", "reset"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    // The reset must remove the key altogether. An empty set of choices left in the settings would
    // still count as a value here.
    EXPECT_FALSE(choices());
}

TEST(CommandLineHelp, StatusListsItsForms) {
    CommandLineHome user;
    const auto outcome = runCommandLine(user, {"status", "--help"});
    EXPECT_EQ(outcome.exitStatus, 0);
    // Each option is searched with a blank after it, so it must stand as an entry with its
    // explanation behind it. A longer option that merely starts in the same way does not count.
    for (const char* text : {"--line ", "--compact ", "--processes N ", "--pretty ", "--json "}) {
        EXPECT_NE(outcome.standardOutput.find(text), std::string::npos) << text;
    }
}

// A script's activity from its start to its failed end, read back in the activities file's own form.
TEST(CommandLineActivity, AScriptStartsUpdatesAndFailsAnActivity) {
    CommandLineHome user;
    auto outcome = runCommandLine(user, {"activity", "start", "Build app", "--percent", "10"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    // Takes the first line as the id, and the next check demands that there is nothing else. A
    // script can then keep the whole output in a variable and hand it to the later commands.
    const std::string id = outcome.standardOutput.substr(0, outcome.standardOutput.find('\n'));
    EXPECT_EQ(outcome.standardOutput, id + "\n");
    ASSERT_EQ(id.size(), 8u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;

    // A duration may have a fraction and a unit. The 1.5 hours given here also matter later: they
    // have to be replaced by the shorter or longer time that applies to ended activities.
    outcome = runCommandLine(user, {"activity", "update", id, "--percent", "50", "--life", "1.5h"});
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    // Gives no percentage, so the 50 from the update has to remain. The detail is new and must
    // appear in both forms of the list.
    outcome = runCommandLine(user, {"activity", "end", id, "--failed", "--detail", "exit 2"});
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardError;

    outcome = runCommandLine(user, {"activity", "list", "--json"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    ASSERT_TRUE(outcome.standardOutput.ends_with("\n"));
    // Uses the decoder of the activities file on the command's output, so the printed JSON has to
    // have the same form as the file.
    const auto items = NotchActivities::decode(outcome.standardOutput);
    ASSERT_TRUE(items) << outcome.standardOutput;
    ASSERT_EQ(items->size(), 1u);
    const auto& item = items->front();
    EXPECT_EQ(item.id, id);
    EXPECT_EQ(item.title, "Build app");
    EXPECT_EQ(item.detail, "exit 2");
    EXPECT_EQ(item.percent, 50);
    EXPECT_EQ(item.state, NotchActivity::State::failed);
    // An ended activity stays for a fixed time counted from its last change. The 1.5 hours of the
    // update must no longer apply.
    EXPECT_EQ(item.expires - item.updated, NotchActivities::endedFor);

    outcome = runCommandLine(user, {"activity", "list"});
    EXPECT_EQ(outcome.standardOutput, id + "  failed 50%  Build app (exit 2)\n");
}

// A start whose item could not be stored names no id: a script would wait on an activity nobody sees.
TEST(CommandLineActivity, AStartThatCannotBeStoredSaysSoAndExitsOne) {
    CommandLineHome user;
    // Asks the library where the file belongs, since the same path is needed for the obstacle and
    // for the expected message.
    const auto file = NotchActivities::url(user.store());
    // A folder where the file belongs stops its replacement, also for root.
    std::filesystem::create_directories(file);
    const auto outcome = runCommandLine(user, {"activity", "start", "Build app"});
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.standardOutput, "");
    EXPECT_EQ(outcome.standardError, "rureredo: the activities file could not be written: " + file.string() + "\n");
    // The failed start must not spoil the list: with a folder in the file's place, listing still
    // answers that there is nothing.
    EXPECT_EQ(runCommandLine(user, {"activity", "list"}).standardOutput, "No activities.\n");
}

TEST(CommandLineActivity, RefusalsExitOneAndBadValuesTwoWithNothingStored) {
    // Each case names the words, the exit status, the complaint and the file's content afterwards.
    // An empty complaint means that its wording is left open, and an absent content means that the
    // file must not exist. Status 1 is for requests that were understood and refused, 2 for values
    // that could not be read.
    const struct {
        std::vector<std::string> words;
        int status;
        std::string complaint;
        std::optional<std::string> written;
    } cases[] = {
        // An unknown id is found out under the lock, and the file is rewritten without what expired.
        {{"activity", "end", "nosuch"}, 1, "rureredo: no running activity has the id nosuch\n", "[]"},
        {{"activity", "update", "nosuch", "--title", "T"}, 1, "rureredo: no running activity has the id nosuch\n", "[]"},
        {{"activity", "start", "x", "--percent", "101"}, 1, "rureredo: the percent must lie between 0 and 100\n"},
        {{"activity", "start", " \t", "--percent", "-1"}, 1, "rureredo: the title is empty\n"},
        {{"activity", "start", "x", "--percent", "abc"}, 2, ""},
        {{"activity", "update", "x", "--percent", "1.5"}, 2, ""},
        {{"activity", "start", "x", "--life", "5x"}, 2, ""},
        {{"activity", "update", "x", "--life", "0"}, 2, ""},
        {{"activity", "start"}, 2, ""},
        {{"activity", "update"}, 2, ""},
        {{"activity", "end"}, 2, ""},
        {{"activity"}, 2, ""},
    };
    for (const auto& c : cases) {
        // A new home for each case, as the first two leave a file behind and the others expect
        // none.
        CommandLineHome user;
        const auto outcome = runCommandLine(user, c.words);
        const std::string shown = cli::Output::joined(c.words, " ");
        EXPECT_EQ(outcome.exitStatus, c.status) << shown << ": " << outcome.standardError;
        EXPECT_EQ(outcome.standardOutput, "") << shown;
        // A complaint is a single line also where its wording is not compared, so no usage text or
        // second message may follow it.
        EXPECT_EQ(std::count(outcome.standardError.begin(), outcome.standardError.end(), '\n'), 1) << shown;
        if (!c.complaint.empty()) {
            EXPECT_EQ(outcome.standardError, c.complaint) << shown;
        }
        // Compares two optional values, so "no file" equals "nothing expected" and differs from an
        // empty file. This is the check that a refused command has stored nothing.
        EXPECT_EQ(Files::read(NotchActivities::url(user.store())), c.written) << shown;
    }
}

TEST(CommandLinePullRequests, TheFixtureAnswerAsJsonAndForPeopleAndSignedOutOnStandardError) {
    CommandLineHome user;
    const std::string fakes = VORNA_FAKES_DIR;
    // Names the tool on the command line, so no account and no network are needed. The replaying
    // tool is used for both forms of the answer, and another one for the signed-out case.
    auto outcome = runCommandLine(user, {"prs", "--gh", fakes + "/gh-answers", "--json"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    const auto answer = Files::read(fs::path(VORNA_FIXTURES_DIR) / "notch" / "pull-requests.json");
    ASSERT_TRUE(answer);
    // The expectation comes from the library's parser applied to the fixture, so this test is
    // about the command passing the checks on in full and in order. The parser is not judged here.
    const auto checks = GitHubChecks::parse(*answer);
    ASSERT_TRUE(checks);
    auto expected = nlohmann::json::array();
    for (const auto& check : *checks) expected.push_back(check.toJson());
    const auto printed = printedJson(outcome.standardOutput);
    EXPECT_EQ(printed.value("checks", nlohmann::json()), expected);
    // The time of the call cannot be compared, so it has to be there and be readable as ISO 8601.
    // The key for an error must be missing and not be empty.
    EXPECT_TRUE(printed.contains("at") && Json::decodeDate(printed["at"], Json::DateForm::iso8601)) << printed;
    EXPECT_FALSE(printed.contains("error"));

    outcome = runCommandLine(user, {"prs", "--gh", fakes + "/gh-answers"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    std::istringstream lines(outcome.standardOutput);
    std::string first;
    std::getline(lines, first);
    EXPECT_EQ(first, "failed  okrat/tool#2  Fails  https://github.com/okrat/tool/pull/2");
    // One line for each check and nothing besides, neither heading nor total, so the text can be
    // cut up by line. The cast is needed because `count` returns a signed number and `size` an
    // unsigned one.
    EXPECT_EQ(std::count(outcome.standardOutput.begin(), outcome.standardOutput.end(), '\n'),
              static_cast<std::ptrdiff_t>(checks->size()));

    outcome = runCommandLine(user, {"prs", "--gh", fakes + "/gh-signed-out"});
    // Being signed out is a failure and not an empty list: status 1, nothing on standard output,
    // and the reason on standard error. A script could otherwise read it as "no open pull
    // requests".
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.standardOutput, "");
    EXPECT_EQ(outcome.standardError, "rureredo: signed-out\n");
    // A relative path counts from the current folder (the home here); an empty one is no path.
    outcome = runCommandLine(user, {"prs", "--gh", "nosuch/gh"});
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.standardError, "rureredo: cannot start " + (user.home / "nosuch/gh").string() + "\n");
    EXPECT_EQ(runCommandLine(user, {"prs", "--gh", ""}).exitStatus, 2);

    // Pull requests on the code host's own server are listed once its web prefix is set.
    outcome = runCommandLine(user, {"settings", "set", std::string(GitHubChecks::webPrefixKey), "https://ghe.example.com/"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    outcome = runCommandLine(user, {"prs", "--gh", fakes + "/gh-answers"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    // The answer is the same as before, but its links do not begin with the new prefix, so none of
    // them is listed. The command still succeeds.
    EXPECT_EQ(outcome.standardOutput, "No open pull requests.\n");
    outcome = runCommandLine(user, {"settings", "set", std::string(GitHubChecks::webPrefixKey), "http://github.com/"});
    // The same host with "http" is refused as a bad value, since the prefix has to use https.
    EXPECT_EQ(outcome.exitStatus, 2);
}

TEST(CommandLineNetGuard, AProbeThroughLoopbackPrintsTheJudgedAnswer) {
    // The answers are complete HTTP responses: a redirect, which a network that wants a login
    // sends, and the page with "Success" that means the way is free. The middle word of the three
    // possible results, "failed", is covered by the rows.
    const struct {
        std::string answer;
        const char* printed;
    } cases[] = {
        {"HTTP/1.1 302 Found\r\nLocation: http://login.test/\r\n\r\n", "portal"},
        {"HTTP/1.1 200 OK\r\n\r\n<HTML><BODY>Success</BODY></HTML>", "ok"},
    };
    for (const auto& each : cases) {
        CommandLineHome user;
        // One server answers both the probe's connect race and the portal's request.
        const test::LoopbackServer server(test::replying(each.answer));
        Defaults suite(std::string(QueueGuardSettings::suite), user.suite());
        ASSERT_TRUE(suite.set("latencyHosts", std::vector<std::string>(4, "127.0.0.1")));
        ASSERT_TRUE(suite.setString("netGuardPortalHost", "127.0.0.1"));
        // The port is chosen by the server when it starts, so it can be written to the settings
        // only after the server exists. Both keys get it, and the home is new for each case.
        ASSERT_TRUE(suite.setInteger("netGuardPortalPort", server.port()));
        ASSERT_TRUE(suite.setInteger("netGuardProbePort", server.port()));
        auto outcome = runCommandLine(user, {"netguard", "probe", "lo", "--portal", "--timeout", "2"});
        EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardError;
        EXPECT_EQ(outcome.standardOutput, std::string(each.printed) + "\n");
        outcome = runCommandLine(user, {"netguard", "probe", "lo", "--portal", "--timeout", "2", "--json"});
        // In JSON the result is a string by itself, so it is printed with quotation marks. The
        // command is run a second time against the same server, which has to answer again.
        EXPECT_EQ(outcome.standardOutput, "\"" + std::string(each.printed) + "\"\n");
    }
}

/// A tree of `folders` folders of `files` empty files each, made with plain system calls: fast enough for a test
/// that needs a walk of some hundred thousand entries.
void diskScanWideTree(const fs::path& root, int folders, int files) {
    fs::create_directories(root);
    for (int folder = 0; folder < folders; ++folder) {
        const auto path = root / ("d" + std::to_string(folder));
        fs::create_directory(path);
        // The folder stays open while its files are made, and each file is created relative to it.
        // The system then does not have to follow the whole path again for each of the many files.
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        for (int file = 0; file < files; ++file) {
            const int made = ::openat(fd.get(), ("f" + std::to_string(file)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_GE(made, 0);
            ::close(made);
        }
    }
}

/// Whether process `pid` holds a descriptor of a folder below `root`: its walk has begun.
bool diskScanHoldsFolderBelow(pid_t pid, const fs::path& root) {
    // With an error object the iteration over a process that has ended simply yields nothing, and
    // the function answers false. A descriptor that is closed between listing and reading gives an
    // error for that one and is passed over.
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const auto target = fs::read_symlink(fd.path(), error);
        // The slash after the root keeps out the root itself and folders whose names merely begin
        // the same way. A match therefore means that the scan has gone at least one level down.
        if (!error && target.string().starts_with(root.string() + "/")) return true;
    }
    return false;
}

TEST(CommandLineDisk, AnInterruptedScanPrintsWhatItCountedAndADeadlineOfZeroStopsAtOnce) {
    const CommandLineHome user;
    const auto root = user.home / "wide";
    // 400 folders with 500 files each make 200,000 files, enough for the scan to be still under
    // way when the signal arrives. The checks below compare with the same product, so change both
    // together.
    diskScanWideTree(root, 400, 500);
    const auto output = user.home / "scan.json";
    // Stopped by either signal, the scan prints what it counted and ends with 128 + the signal's number.
    for (const int signal : {SIGINT, SIGTERM}) {
        // `exec` replaces the shell by the command, and `env` does the same in turn, so the
        // child's pid is that of rureredo. The signal and the look into /proc would otherwise
        // concern a shell. The environment is given here because this run does not go through
        // `runCommandLine`.
        test::ShellChild scan("exec env HOME='" + user.home.path().string() + "' RAZEDIRE_ZUDEV_ODI='" +
                              user.store().string() + "' XDG_CONFIG_HOME='" + user.config().string() + "' '" +
                              test::rureredoProgram().string() + "' disk scan --path '" + root.string() +
                              "' --workers 1 --json > '" + output.string() + "' 2>/dev/null");
        // Waits for proof that the walk has begun instead of a fixed time. A signal sent while the
        // program is still starting would test something else, as there would be no count to
        // print.
        ASSERT_TRUE(test::waitUntil([&] { return diskScanHoldsFolderBelow(scan.pid, root); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto ending = scan.endedBy(signal);
        // The scan has to notice the signal while it is walking and not after finishing a large
        // part of it.
        EXPECT_LT(ending.took, std::chrono::seconds(1));
        // The process must have ended by itself. If the signal had killed it, the report would be
        // missing, and the exit status read below would have no meaning.
        ASSERT_TRUE(WIFEXITED(ending.status));
        // 130 for SIGINT, which is 2, and 143 for SIGTERM, which is 15, the numbers a shell
        // reports for commands ended by these signals.
        EXPECT_EQ(WEXITSTATUS(ending.status), 128 + signal);
        const auto interrupted = DiskUsage::Report::fromJson(printedJson(Files::read(output).value_or("")));
        ASSERT_TRUE(interrupted);
        EXPECT_FALSE(interrupted->complete);
        // Fewer files than the tree holds, together with the report's own statement that it is
        // incomplete, shows that the walk was cut short and that the report says so.
        EXPECT_LT(interrupted->root.files, 400 * 500);
    }

    // A limit of zero seconds is a valid value and means to stop at once. Unlike a signal, a
    // deadline set by the caller is an ordinary end, so the status is 0 and the incomplete result
    // is told in the report alone.
    const auto stopped = runCommandLine(user, {"disk", "scan", "--path", root.string(), "--deadline", "0", "--json"});
    ASSERT_EQ(stopped.exitStatus, 0) << stopped.standardError;
    const auto report = DiskUsage::Report::fromJson(printedJson(stopped.standardOutput));
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->complete);
    EXPECT_LT(report->root.files, 400 * 500);
}

}  // namespace
