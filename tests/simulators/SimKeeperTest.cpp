// SimKeeper: when names are read, which idle simulators are shut down, once, and what the log says.
#include "VornaCore/process/ProcessSample.h"
#include "VornaCore/queue/QueueTicket.h"
#include "VornaCore/simulators/SimKeeper.h"
#include "VornaCore/store/ActionLog.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace vorna;
using KeeperSamples = std::vector<ProcessSample>;

const std::string keptA = "8A5C1F2E-3B4D-4E6F-9A1B-2C3D4E5F6A7B";
const std::string keptB = "0C1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F";
constexpr Date keeperNow{1700000000};

// Poses as the root process of a running simulator: the keeper learns the UDID from the device
// path in the arguments.
ProcessSample keeperLaunchd(std::int32_t pid, const std::string& udid) {
    return {.pid = pid, .ppid = 1, .name = "launchd_sim", .arguments = "launchd_sim /Devices/" + udid + "/data"};
}

TEST(SimKeeper, ReadsNamesEveryMinuteWhileSimulatorsRunAndAtOnceForAnUnknownOne) {
    test::TempFolder store;
    int reads = 0;
    SimKeeper keeper(store.path(), [&reads] {
        ++reads;
        return std::map<std::string, std::string>{{keptA, "iPhone 15"}};
    });
    for (int tick = 0; tick < 5; ++tick) keeper.look(KeeperSamples{}, {}, keeperNow + tick);
    EXPECT_EQ(reads, 0) << "no simulator, no reading";
    EXPECT_EQ(keeper.namesRead(), simulatorDistantPast);
    EXPECT_FALSE(SimLedger::load(store.path())->devices.size());

    const std::vector<ProcessSample> one{keeperLaunchd(100, keptA)};
    // No names have been read so far, so the first look that finds a simulator reads them at once.
    EXPECT_EQ(keeper.look(one, {}, keeperNow).devices.at(keptA).name, "iPhone 15");
    // Exactly 60 s is not yet too old; the next look, at 60.5 s, is.
    keeper.look(one, {}, keeperNow + 60);
    EXPECT_EQ(reads, 1);
    keeper.look(one, {}, keeperNow + 60.5);
    EXPECT_EQ(reads, 2) << "older than 60 s";
    const std::vector<ProcessSample> two{keeperLaunchd(100, keptA), keeperLaunchd(200, keptB)};
    // `keptB` is not among the names the reader returns, so the minute does not apply: looks 0.5 s
    // and 1 s later both read, 2 + 2 = 4.
    keeper.look(two, {}, keeperNow + 61);
    keeper.look(two, {}, keeperNow + 62);
    EXPECT_EQ(reads, 4) << "a UDID the names lack is read for at every look";
    EXPECT_EQ(keeper.namesRead(), keeperNow + 62);
    // The names are 438 s old by now, but with no simulator running nobody needs them.
    keeper.look(KeeperSamples{}, {}, keeperNow + 500);
    EXPECT_EQ(reads, 4);
}

/// A ledger with one AI-booted simulator last used 900 s before `keeperNow`.
SimLedger idleLedger() {
    SimLedger ledger{.updated = keeperNow};
    // Idle for 900 s, which is the 15 minutes that the log entry names.
    ledger.devices[keptA] = {.udid = keptA, .name = "iPhone 15", .ai = true, .agent = 5,
                             .firstSeen = keeperNow - 2000, .lastNamed = keeperNow - 900, .root = 100};
    return ledger;
}

struct ShutRow {
    std::string name;
    bool enabled = true;
    std::optional<SimHealth> health;
    // Edits the newest ledger, which is fetched again before shutting down; the ledger handed in
    // stays idle in every row.
    std::function<void(SimLedger& newest)> change;
    bool shutResult = true;
    // A simulator counts as tried once the keeper takes it up, even if the second look at the
    // ledger then calls the shutdown off.
    std::size_t tried = 1;
    int shuts = 1;
    // An entry is logged just for a shutdown that the tool reports as done.
    std::size_t logged = 1;
};

TEST(SimKeeper, ShutsDownOnlyWhatIsStillIdleAndLogsWhatWent) {
    const auto downAt = [](double ago) {
        return SimHealth{.state = SimHealth::State::notResponding, .checked = keeperNow - ago};
    };
    // The claims are measured against the last use 900 s ago. One made 899 s ago came later and
    // holds the simulator; one made 901 s ago came before it and does not. The claim with an empty
    // key holds it without naming it.
    const ShutRow rows[] = {
        {.name = "idle"},
        {.name = "disabled", .enabled = false, .tried = 0, .shuts = 0, .logged = 0},
        {.name = "service down 599 s ago", .health = downAt(599), .tried = 0, .shuts = 0, .logged = 0},
        {.name = "service down 600 s ago", .health = downAt(600)},
        {.name = "used meanwhile",
         .change = [](SimLedger& newest) { newest.devices.at(keptA).lastNamed = keeperNow - 10; },
         .shuts = 0,
         .logged = 0},
        {.name = "claimed by name meanwhile",
         .change = [](SimLedger& newest) { newest.claims.push_back({.key = "iPhone 15", .at = keeperNow - 5}); },
         .shuts = 0,
         .logged = 0},
        {.name = "an empty-key claim meanwhile",
         .change = [](SimLedger& newest) { newest.claims.push_back({.key = "", .at = keeperNow - 899}); },
         .shuts = 0,
         .logged = 0},
        {.name = "a claim before it was last used",
         .change = [](SimLedger& newest) { newest.claims.push_back({.key = "", .at = keeperNow - 901}); }},
        {.name = "gone from the newest",
         .change = [](SimLedger& newest) { newest.devices.clear(); },
         .shuts = 0,
         .logged = 0},
        {.name = "the tool failed", .shutResult = false, .logged = 0},
    };
    for (const auto& row : rows) {
        test::TempFolder store;
        // Atomic because the shutdown is called on a thread other than the test's. Like `newest`,
        // it is declared outside the inner block and so outlives the keeper that uses it.
        std::atomic<int> shuts = 0;
        SimLedger newest = idleLedger();
        if (row.change) row.change(newest);
        std::map<std::string, Date> tried;
        {
            SimKeeper keeper(store.path(), [] { return std::map<std::string, std::string>{}; });
            keeper.shutDownIdle(idleLedger(), row.enabled, keeperNow, row.health, [&newest] { return newest; },
                                [&](const std::string& udid) {
                                    EXPECT_EQ(udid, keptA);
                                    ++shuts;
                                    return row.shutResult;
                                });
            // Read while the pass may still be running, so the attempt has to be noted before
            // `shutDownIdle` returns. The end of the block then destroys the keeper, which waits
            // for the pass; after that the count and the log are final.
            tried = keeper.tried();
        }
        EXPECT_EQ(tried.size(), row.tried) << row.name;
        EXPECT_EQ(shuts, row.shuts) << row.name;
        const auto actions = VornaStore::recentActions(10, store.path());
        // An ASSERT, so that a wrong number of entries ends the test before the first one is
        // looked at.
        ASSERT_EQ(actions.size(), row.logged) << row.name;
        if (!actions.empty()) {
            EXPECT_EQ(actions[0].actor, "vorna");
            EXPECT_EQ(actions[0].kind, "simulator_shutdown");
            EXPECT_EQ(actions[0].pid, 0);
            EXPECT_EQ(actions[0].name, "iPhone 15");
            EXPECT_EQ(actions[0].detail, "unused for 15 min");
        }
    }
}

TEST(SimKeeper, TriesASimulatorOnceInTenMinutesWhateverTheThreads) {
    test::TempFolder store;
    std::atomic<int> shuts = 0;
    {
        SimKeeper keeper(store.path(), [] { return std::map<std::string, std::string>{}; });
        const auto call = [&](Date now) {
            keeper.shutDownIdle(idleLedger(), true, now, std::nullopt, [] { return idleLedger(); },
                                [&shuts](const std::string&) {
                                    ++shuts;
                                    // The tool reports failure here, and yet the attempt holds off
                                    // the next one for the full ten minutes.
                                    return false;
                                });
        };
        std::vector<std::thread> threads;
        // All eight threads find the same idle simulator at the same time, and one shutdown may
        // come of it: looking up the last attempt and noting the new one must be a single step.
        for (int i = 0; i < 8; ++i) threads.emplace_back([&] { call(keeperNow); });
        for (auto& thread : threads) thread.join();
        // 599 s after the first attempt is too early; 600 s is enough, and that attempt becomes
        // the one on record.
        call(keeperNow + 599);
        call(keeperNow + 600);
        EXPECT_EQ(keeper.tried().at(keptA), keeperNow + 600);
    }
    EXPECT_EQ(shuts, 2) << "once at first, once 600 s later; the keeper's end waited for both passes";
}

TEST(SimKeeper, ASimulatorOfAnAgentHoldingATurnIsNeverACandidate) {
    test::TempFolder store;
    // The ledger is put in the store first, since `look` starts from what is stored there.
    SimLedger::change(
        [](SimLedger& ledger) {
            ledger = idleLedger();
            ledger.updated = keeperNow - 1;
        },
        store.path());
    QueueTicket turn;
    turn.state = QueueTicket::State::running;
    turn.holder = 999;
    // The same agent as in the ledger, which is the link between turn and simulator. The holder's
    // pid, 999, is not among the processes given to `look`.
    turn.agent = 5;
    SimKeeper keeper(store.path(), [] { return std::map<std::string, std::string>{{keptA, "iPhone 15"}}; });
    // By now the stored last use is 5900 s ago, far more than the 900 s that made it a candidate
    // before, so the running turn is what keeps it off the idle list.
    const auto ledger = keeper.look(KeeperSamples{keeperLaunchd(100, keptA)}, {turn}, keeperNow + 5000);
    EXPECT_TRUE(ledger.devices.at(keptA).inJob);
    EXPECT_TRUE(ledger.idle(keeperNow + 5000).empty());
}

}  // namespace
