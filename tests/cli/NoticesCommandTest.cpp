// rureredo notices over a store whose every source holds something to report, dated by the real clock: the
// notices in level order with the Russian reasons, another language counting as English, the low disk setting,
// a store with nothing to report, and a bad option.
#include "VornaCore/appupdates/TestFlightWatches.h"
#include "VornaCore/assessment/StatusFiles.h"
#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/cleanup/RequestQueues.h"
#include "VornaCore/guard/OverloadGuard.h"
#include "VornaCore/lending/MacsBeacon.h"
#include "VornaCore/netguard/NetGuardFiles.h"
#include "VornaCore/netguard/VPNDrops.h"
#include "VornaCore/notch/NotchActivities.h"
#include "VornaCore/notch/ScreenBeacon.h"
#include "VornaCore/queue/JobQueue.h"
#include "VornaCore/queue/QueueHistory.h"
#include "VornaCore/store/ActionLog.h"
#include "tests/cli/CommandLineHome.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace vorna;
using test::CommandLineHome;
using test::printedJson;
using test::runCommandLine;

// The 64-bit type matters: 100 times this value is 107374182400, too large for a 32-bit integer.
constexpr std::int64_t noticesGiB = 1073741824;

/// A snapshot the command takes as the engine's own for about 15 s.
void writeNoticesStatus(const CommandLineHome& user, const Assessment& assessment,
                        const std::vector<SystemMetrics::Volume>& volumes) {
    VornaSnapshot snapshot;
    // Dated 4.5 s ahead of the clock, so the snapshot's age starts counting later and a slow start
    // of the command is less likely to make it stale.
    snapshot.metrics.timestamp = Date::now() + 4.5;
    snapshot.metrics.volumes = volumes;
    snapshot.assessment = assessment;
    ASSERT_TRUE(VornaStore::saveStatus(snapshot, user.store()));
}

// For sources that are written here as plain JSON files. ASSERT leaves only the function it stands
// in and needs that function to return void, so a failure here does not stop the caller;
// `fillNoticesStore`, which returns a string, uses EXPECT instead.
void writeNoticesJson(const std::filesystem::path& file, const nlohmann::json& value) {
    const auto text = Json::write(value);
    ASSERT_TRUE(text);
    ASSERT_TRUE(Files::atomicWrite(file, *text));
}

/// A critical load with its reasons and a boot volume with 2 GiB free, written afresh before each run.
void writeLoadedStatus(const CommandLineHome& user) {
    // The 7 bytes above 2 GiB show that free space is rounded down to "2", and they keep it above
    // a limit of 2 when the setting is lowered later. The reasons come in two languages, and the
    // notice joins them with a comma.
    writeNoticesStatus(user,
                       {.level = LoadLevel::critical, .reasons = {"memory is full", "swapping"},
                        .reasonsRu = {"память заполнена", "своп"}},
                       {{.path = "/", .name = "root", .totalBytes = 100 * noticesGiB, .freeBytes = 2 * noticesGiB + 7}});
}

/// Fills every source of the notices but the snapshot; returns the suggestion's id.
std::string fillNoticesStore(const CommandLineHome& user) {
    const auto store = user.store();
    // All ages below are counted back from this one moment, while the command uses its own later
    // clock. Numbers it derives from these dates may therefore come out a minute higher.
    const Date now = Date::now();

    // The holder is this test's own process, so the ticket belongs to a process that is alive
    // while the command runs. The 330 silent seconds are stored and not measured by the clock, so
    // the expected 5 minutes is exact.
    QueueTicket ticket{.id = "T-1", .holder = static_cast<std::int32_t>(::getpid()), .label = "xcodebuild test",
                       .state = QueueTicket::State::running, .created = now - 400, .started = now - 400, .seen = now,
                       .silentSeconds = 330};
    writeNoticesJson(JobQueue::queuePath(store), nlohmann::json::array({ticket.toJson()}));
    // The status 65 becomes the notice's number and the result its text.
    const QueueRecord failed{.id = "H-1", .label = "archive", .created = now - 900, .started = now - 800,
                             .ended = now - 300, .result = QueueRecord::Result::failed, .status = 65};
    writeNoticesJson(store / JobQueue::recentHistoryFile, nlohmann::json::array({failed.toJson()}));

    OverloadGuard guard;
    // Paused 600 s ago, so the notice says 10 minutes. Its `ref` is the root process id written as
    // text, "4242".
    guard.paused = {{.root = 4242, .name = "node", .pids = {4242}, .bytes = 1 << 20, .since = now - 600}};
    guard.save(store);

    // The id is made at run time, so it is handed back to the test, which expects it as the `ref`
    // of the quit proposal.
    const auto suggestion = QuitSuggestion::make("overload guard", "memory", {{.name = "Slack"}}, now - 60);
    EXPECT_TRUE(VornaStore::addSuggestion(suggestion, store));

    // `active` holds the id of the second link, through which the notice gets the name "Phone". On
    // the backup for 630 s gives 10 minutes.
    NetGuardStatus netGuard{.enabled = true, .active = std::string("nm-phone"), .onBackup = true, .since = now - 630,
                            .date = now};
    // 700 MiB and 5 bytes must be reported as 700. The metered flag gives the notice its text.
    netGuard.links = {{.service = {.id = "nm-wire", .name = "Wired"}, .enabled = true},
                      {.service = {.id = "nm-phone", .name = "Phone"}, .enabled = true, .metered = true,
                       .usage = NetGuardUsage{.month = "2026-12", .episodeBytes = 700 * 1048576ULL + 5}}};
    NetGuardFiles::write(NetGuardFiles::directory(store), NetGuardFiles::statusName, netGuard.toJson());

    // 150 s ago, which gives 2 whole minutes. The notice tells how long ago the drop was, not how
    // long the tunnel had lasted.
    const VPNDrop drop{.name = "notices-test-tunnel", .date = now - 150, .lasted = 3600, .cause = VPNDrop::Cause::network};
    EXPECT_TRUE(VPNDrops::append({}, {drop}, store));

    // The beacon names this test's own process as its writer, which lives while the command reads it.
    ScreenBeacon::opened("portal-1", "Screen share", now - 200, ScreenBeacon::url(store));

    // Three entries give a single notice. It is named after claude's entry from 30 s ago and not
    // the one from 200 s ago; the last entry is newer still, but it is vorna's own action and must
    // not appear.
    VornaStore::log({.date = now - 200, .actor = "claude", .kind = "remote_call", .name = "older"}, store);
    VornaStore::log({.date = now - 30, .actor = "claude", .kind = "remote_read", .name = "okrat/vorna"}, store);
    VornaStore::log({.date = now - 10, .actor = "vorna", .kind = "stop_ai_process", .pid = 1, .name = "node"}, store);

    const auto activities = NotchActivities::url(store);
    // `end` refers to the activity by the id given to `start`, so the order matters. Its text,
    // "exit 1", becomes the text of the notice.
    NotchActivities::start(std::string("deploy"), "Deploy", std::nullopt, std::nullopt, std::nullopt, now - 100, activities);
    NotchActivities::end("deploy", true, std::string("exit 1"), now - 50, activities);

    // Version and build are joined in the notice as "2.4 (118)", and the bundle id becomes its
    // `ref`.
    const TestFlightWatch watch{.bundleID = "com.okrat.VelmoDay", .name = "Velmo Day", .since = now - 1000,
                                .until = now + 2600, .state = TestFlightWatch::State::ready, .version = "2.4",
                                .build = "118", .checked = now - 60, .ended = now - 60};
    writeNoticesJson(TestFlightWatches::url(store), nlohmann::json::array({watch.toJson()}));

    // Only the overloaded Mac may give a notice; the busy one is there to show that it is left
    // out.
    MacsBeacon::write({.at = now,
                       .macs = {{.id = "mac-2", .name = "studio", .reachable = true, .level = std::string("overloaded"),
                                 .reasons = {"cpu"}, .reasonsRu = std::vector<std::string>{"процессор"}},
                                {.id = "mac-3", .name = "mini", .reachable = true, .level = std::string("busy")}}},
                      MacsBeacon::url(store));
    return suggestion.id;
}

// One notice as the JSON should show it. Levels are 0 for info, 1 for warning and 2 for critical.
// A number left empty means that its key must be absent, not zero.
struct ExpectedNotice {
    std::string kind;
    int level;
    std::string name;
    std::optional<std::int64_t> number;
    std::optional<std::int64_t> number2;
    std::string text;
    std::string ref;
    // Marks a number that the command works out from the clock, so it may differ by one minute.
    // Counts, sizes and exit statuses are compared exactly.
    bool numberInMinutes = false;
    bool number2InMinutes = false;
};

void expectNotices(const std::string& output, const std::vector<ExpectedNotice>& expected) {
    const auto printed = printedJson(output);
    ASSERT_TRUE(printed.is_array()) << output;
    // Has to stop here on a difference, since the loop below reads `printed` by the indexes of
    // `expected`.
    ASSERT_EQ(printed.size(), expected.size()) << output;
    const auto close = [](const nlohmann::json& notice, const char* key, std::optional<std::int64_t> want,
                          bool minutes) {
        if (!want) {
            EXPECT_FALSE(notice.contains(key)) << notice.dump();
            return;
        }
        // The default for a missing key is far from every expected number, so an absent key fails
        // the exact and the tolerant comparison alike.
        const auto got = notice.value(key, std::int64_t{-1000});
        if (minutes) {
            EXPECT_LE(std::llabs(got - *want), 1) << key << " of " << notice.dump();
        } else {
            EXPECT_EQ(got, *want) << key << " of " << notice.dump();
        }
    };
    // Notices are compared position by position, so the order is tested along with the content.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& notice = printed[i];
        const auto& want = expected[i];
        EXPECT_EQ(notice.value("kind", ""), want.kind) << i;
        EXPECT_EQ(notice.value("level", -1), want.level) << notice.dump();
        // The default "?" sets a missing key apart from an empty string, which many of the notices
        // are expected to have.
        EXPECT_EQ(notice.value("name", "?"), want.name) << notice.dump();
        EXPECT_EQ(notice.value("text", "?"), want.text) << notice.dump();
        EXPECT_EQ(notice.value("ref", "?"), want.ref) << notice.dump();
        close(notice, "number", want.number, want.numberInMinutes);
        close(notice, "number2", want.number2, want.number2InMinutes);
    }
}

std::vector<ExpectedNotice> filledStoreNotices(const std::string& suggestionId, const std::string& reasons,
                                               const std::string& peerReasons) {
    // Listed in printed order: critical first, then warnings, then info. The trailing flags mark
    // minutes: for the backup link only the second number is one, as the first is 700 MiB. A new
    // source in `fillNoticesStore` needs its row at the right place here.
    return {
        {"overloaded", 2, "", std::nullopt, std::nullopt, reasons, ""},
        {"lowDisk", 2, "", 2, std::nullopt, "", ""},
        {"jobSilent", 1, "xcodebuild test", 5, 0, "", "T-1"},
        {"jobFailed", 1, "archive", 65, std::nullopt, "failed", "H-1"},
        {"aiPaused", 1, "node", 10, std::nullopt, "", "4242", true},
        {"quitProposal", 1, "Slack", 1, std::nullopt, "overload guard", suggestionId},
        {"backupLink", 1, "Phone", 700, 10, "metered", "", false, true},
        {"vpnDropped", 1, "notices-test-tunnel", 2, std::nullopt, "network", "", true},
        {"screenViewed", 1, "Screen share", 3, std::nullopt, "", "portal-1", true},
        {"remoteClaude", 1, "okrat/vorna", std::nullopt, std::nullopt, "", ""},
        {"scriptFailed", 1, "Deploy", std::nullopt, std::nullopt, "exit 1", "deploy"},
        {"buildReady", 0, "Velmo Day", std::nullopt, std::nullopt, "2.4 (118)", "com.okrat.VelmoDay"},
        {"macOverloaded", 0, "studio", std::nullopt, std::nullopt, peerReasons, "mac-2"},
    };
}

/// Runs the command with a fresh snapshot in the store.
ChildProcess::Outcome runNotices(const CommandLineHome& user, std::vector<std::string> words, bool loaded) {
    // The snapshot is written anew for each run, because one from an earlier run could be too old
    // by now. The calm one has a default assessment and no volumes, so neither load nor disk gives
    // a notice.
    if (loaded) {
        writeLoadedStatus(user);
    } else {
        writeNoticesStatus(user, {}, {});
    }
    return runCommandLine(user, std::move(words));
}

TEST(CommandLineNotices, EverySourceGivesItsNoticesInLevelOrder) {
    CommandLineHome user;
    const auto suggestionId = fillNoticesStore(user);

    auto outcome = runNotices(user, {"notices", "--json", "--language", "ru"}, true);
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    expectNotices(outcome.standardOutput, filledStoreNotices(suggestionId, "память заполнена, своп", "процессор"));

    // No reasons are stored for "de", so the English ones are expected. The options also come in
    // another order than in the run above.
    outcome = runNotices(user, {"notices", "--language", "de", "--json"}, true);
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    expectNotices(outcome.standardOutput, filledStoreNotices(suggestionId, "memory is full, swapping", "cpu"));

    outcome = runNotices(user, {"notices", "--language", "ru"}, true);
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    // Only the first lines and the last are compared, as lines between them hold minutes that
    // depend on the clock. Empty fields are left out, and two numbers are printed as "5 / 0".
    EXPECT_TRUE(outcome.standardOutput.starts_with("critical  overloaded  память заполнена, своп\n"
                                                   "critical  lowDisk  2\n"
                                                   "warning  jobSilent  xcodebuild test  5 / 0\n"))
        << outcome.standardOutput;
    EXPECT_TRUE(outcome.standardOutput.ends_with("info  macOverloaded  studio  процессор\n")) << outcome.standardOutput;

    // A setting below the free space takes the low disk away.
    ASSERT_EQ(runCommandLine(user, {"settings", "set", "lowDiskGB", "2"}).exitStatus, 0);
    outcome = runNotices(user, {"notices", "--json", "--language", "en"}, true);
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    EXPECT_EQ(outcome.standardOutput.find("lowDisk"), std::string::npos) << outcome.standardOutput;
    EXPECT_EQ(runCommandLine(user, {"settings", "set", "lowDiskGB", "-1"}).exitStatus, 2);
}

// Pull requests asked for but not read: the notices still come, and standard error says why in one line.
TEST(CommandLineNotices, PullRequestsThatCannotBeReadAreSaidOnce) {
    CommandLineHome user;
    std::filesystem::create_directories(user.home / ".local/bin");
    std::filesystem::copy_file(std::filesystem::path(VORNA_FAKES_DIR) / "gh-signed-out", user.home / ".local/bin/gh");
    // In both forms the reason goes to standard error and the exit status stays 0, so standard
    // output can still be parsed as JSON.
    for (const bool json : {true, false}) {
        std::vector<std::string> words{"notices", "--prs"};
        if (json) words.push_back("--json");
        const auto outcome = runNotices(user, words, false);
        EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardError;
        EXPECT_EQ(outcome.standardOutput, json ? "[]\n" : "no notices\n");
        EXPECT_EQ(outcome.standardError, "rureredo: pull requests not read: signed-out\n");
    }
}

TEST(CommandLineNotices, AStoreWithNothingToReportPrintsAnEmptyListAndBadOptionsAreRefused) {
    CommandLineHome user;
    // The store holds a calm snapshot of the engine's own: without one the command measures this machine, whose
    // disk and load are whatever they are.
    auto outcome = runNotices(user, {"notices", "--json"}, false);
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    EXPECT_EQ(outcome.standardOutput, "[]\n");
    outcome = runNotices(user, {"notices"}, false);
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    EXPECT_EQ(outcome.standardOutput, "no notices\n");

    // Damaged sources count as empty; the others still give their notices.
    ASSERT_TRUE(Files::atomicWrite(user.store() / "queue.json", "[{"));
    ASSERT_TRUE(Files::atomicWrite(user.store() / "vpn-drops.json", "{}"));
    ASSERT_TRUE(Files::atomicWrite(user.store() / "macs-state.json", "[]"));
    ASSERT_TRUE(Files::atomicWrite(user.store() / "guard.json", "{\"version\":9}"));
    // The one good source. Its notice shows that the command went on past the damaged files
    // instead of giving up with an empty list.
    VornaStore::log({.date = Date::now() - 5, .actor = "claude", .kind = "remote_call", .name = "repo"}, user.store());
    outcome = runNotices(user, {"notices", "--json"}, false);
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    expectNotices(outcome.standardOutput, {{"remoteClaude", 1, "repo", std::nullopt, std::nullopt, "", ""}});

    // An unknown option, a word too many, and an option without its value; all three are errors of
    // usage and give status 2.
    for (const auto& words : {std::vector<std::string>{"notices", "--bogus"}, {"notices", "extra"},
                              {"notices", "--language"}}) {
        EXPECT_EQ(runCommandLine(user, words).exitStatus, 2) << words.back();
    }
}

}  // namespace
