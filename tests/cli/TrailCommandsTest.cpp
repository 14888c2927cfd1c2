// `rureredo trail` end to end over temporary stores: the reads of the trail's files and the shipped owner table,
// on, off and forgetting, the commands and messages over a control socket served here, the self-test's child
// mode, and the name list found beside the built program.
#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/nettrail/AsnTable.h"
#include "VornaCore/nettrail/KnownOwners.h"
#include "VornaCore/nettrail/NameDictionary.h"
#include "VornaCore/nettrail/NetTrailFiles.h"
#include "VornaCore/nettrail/NetTrailHealth.h"
#include "VornaCore/nettrail/NetTrailKey.h"
#include "VornaCore/nettrail/NetTrailMessages.h"
#include "VornaCore/nettrail/TrailControl.h"
#include "VornaCore/nettrail/TrailControlClient.h"
#include "VornaCore/store/QueueGuardSettings.h"
#include "tests/cli/CommandLineHome.h"
#include "tests/cli/CommandRows.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <limits>
#include <mutex>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vorna {
namespace {

namespace fs = std::filesystem;
using test::CommandLineHome;
using test::printedJson;
using test::runCommandLine;

// Runs the trail commands against stores filled beforehand and checks what they print, what they
// keep and what they ask of the collector. A table of rows covers the commands that need only
// files: a row may name one function that prepares the home and another that checks the result.
// Commands that talk to a collector meet one served inside the test, on the control socket of the
// same store. The remaining tests damage files, push counts to their limit, and look at the owner
// table and name list that ship with the program. Stored days and ledgers carry fixed dates, so
// printed text can be compared word for word.
const fs::path trailFixtureDay = fs::path(VORNA_FIXTURES_DIR) / "nettrail/trail/day-2025-03-01.json";
/// The key the ledgers here are signed with; never a real user's.
const std::string trailTestKey(NetTrailKey::size, 'k');
// This is 2025-02-19T21:20:00Z. Learning lasts a day, which is why the expected texts say that it
// ended at 2025-02-20T21:20:00Z.
const Date trailLearningSince{1'740'000'000};

// ---- Preparing a home ----

void trailFillDay(const CommandLineHome& user) {
    const auto day = Files::read(trailFixtureDay);
    // A failed ASSERT leaves only this helper and not the test that called it, so a missing
    // fixture is told here before the row's own check fails as well.
    ASSERT_TRUE(day);
    ASSERT_TRUE(Files::atomicWrite(NetTrailFiles::days(user.store()) / "2025-03-01.json", *day));
}
// Writes the settings straight into the store, as if the trail had been switched on long ago
// without notifications. The fixed start time is what the summary prints as 2025-02-19T21:20:00Z.
void trailSwitchedOn(const CommandLineHome& user) {
    NetTrailSettings{.enabled = true, .notifyMac = false, .enabledAt = Date{1'740'000'000}}.save(user.store());
}
// For commands that must be refused even though there is a day to work on, such as forgetting
// while the trail is on.
void trailFillDayOn(const CommandLineHome& user) {
    trailFillDay(user);
    trailSwitchedOn(user);
}
// A record in which every part reports ok. Its date is cut down to the whole second, so there is
// no fraction to lose on the way through a file or a message.
NetTrailHealth trailHealthyRecord() {
    NetTrailHealth health(Date{std::floor(Date::now().secondsSince1970)});
    health.collector = health.names = health.attribution = NetTrailHealth::State::ok;
    health.detail = {"3 closes of connections never seen (any user)"};
    health.privcheck = 0;
    return health;
}
// Leaves the files of a collector that has run: settings, a healthy record and a ledger without
// owners. No process serves the socket, which is enough for `trail`, since it tells the state from
// the files alone.
void trailRunning(const CommandLineHome& user) {
    trailSwitchedOn(user);
    ASSERT_TRUE(NetTrailFiles::write(trailHealthyRecord(), NetTrailFiles::health(user.store()), user.store()));
    KnownOwners ledger(trailLearningSince);
    ASSERT_TRUE(NetTrailFiles::write(ledger, NetTrailFiles::known(user.store()), user.store()));
}
// Gives an equal ledger at every call, so a check can build a second one and compare it with what
// the program printed.
KnownOwners trailLedger() {
    KnownOwners ledger(trailLearningSince);
    // 100 seconds after learning began, hence `first 2025-02-19T21:21:40Z` in the text for people.
    ledger.owners["Example"] = {Date{1'740'000'100}, "claude"};
    ledger.expected = {"Quiet Co"};
    // Signed last: the signature covers the contents, so an owner added after this line would make
    // it invalid.
    ledger.sign(trailTestKey);
    return ledger;
}
// The key goes into the settings folder and not into the store with the ledger, so a home can hold
// a ledger without the key that signed it. Mode 0600 leaves the file to its owner.
void trailPutKey(const CommandLineHome& user) {
    const auto file = user.suite() / "nettrail.key";
    ASSERT_TRUE(Files::atomicWrite(file, trailTestKey));
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
}
void trailSignedLedger(const CommandLineHome& user) {
    ASSERT_TRUE(NetTrailFiles::write(trailLedger(), NetTrailFiles::known(user.store()), user.store()));
    trailPutKey(user);
}
// The signature in this ledger is right, but the home has no key to check it with, so the program
// must not call it valid.
void trailLedgerWithoutKey(const CommandLineHome& user) {
    ASSERT_TRUE(NetTrailFiles::write(trailLedger(), NetTrailFiles::known(user.store()), user.store()));
}

// ---- Checking what it did ----

void trailSettingsOn(const CommandLineHome& user, const std::string&) {
    // The settings are read back from the store and not from the printed sentence, which shows
    // that the switch outlives the command.
    const auto settings = NetTrailSettings::load(user.store());
    EXPECT_TRUE(settings.enabled);
    EXPECT_TRUE(settings.notifyMac);
    ASSERT_TRUE(settings.enabledAt);
    // The program stamped the time with its own reading of the clock, so a minute of difference
    // either way is allowed.
    EXPECT_NEAR(Date::now() - *settings.enabledAt, 0, 60);
}
void trailSettingsOnQuiet(const CommandLineHome& user, const std::string&) {
    const auto settings = NetTrailSettings::load(user.store());
    EXPECT_TRUE(settings.enabled);
    EXPECT_FALSE(settings.notifyMac);
}
void trailSettingsOff(const CommandLineHome& user, const std::string&) {
    const auto settings = NetTrailSettings::load(user.store());
    EXPECT_FALSE(settings.enabled);
    // The helper that prepares this row had set a start time, so switching off has to clear it and
    // not only the switch.
    EXPECT_FALSE(settings.enabledAt);
}
void trailGone(const CommandLineHome& user, const std::string&) {
    // The trail's whole folder has to be gone, not only the days the row had put into it.
    EXPECT_FALSE(fs::exists(NetTrailFiles::directory(user.store())));
}
void trailDayAsFile(const CommandLineHome&, const std::string& output) {
    // With `--json` the stored file is printed as it stands plus a newline, not read and written
    // anew, so its spacing has to match too.
    EXPECT_EQ(output, *Files::read(trailFixtureDay) + "\n");
}
void trailDayForPeople(const CommandLineHome&, const std::string& output) {
    // The sessions by bytes, their destinations by bytes, then what belongs to no session, alerts and learning.
    const std::vector<std::string> inOrder = {
        "Trail of 2025-03-01 (updated 2025-03-01T10:00:00Z)\n",
        "Claude, pid 42, in proj: 3 connections, 150 B, 1 UDP without address\n",
        "api.example.com   Example (AS64500), 2 connections, rx 100 B, tx 50 B,\n",
        "93.184.216.34, new owner\n",
        "  private           1 connection, rx 0 B, tx 0 B, 10.0.0.1\n",
        "Codex, pid 7: 1 connection, 30 B\n",
        "Other   AS64501, 1 connection, rx 10 B, tx 20 B, 2001:db8::1\n",
        "Without a session: 3 connections, rx 4 B, tx 5 B\n",
        "Alert 2025-03-01T09:00:00Z: A Claude session reached Example (api.example.com) for the first time.",
        "New owners past the day's alerts: Other\n",
        "Learned while learning: Learned Co\n"};
    // Each search starts where the piece before it ended, so the pieces must come in this order
    // without overlapping. Other text may stand between them.
    std::size_t at = 0;
    for (const auto& piece : inOrder) {
        const auto found = output.find(piece, at);
        // This has to end the check: adding the length of the piece to npos would wrap round to a
        // small position, and the searches after it would start in the wrong place.
        ASSERT_NE(found, std::string::npos) << piece << "\nin\n" << output;
        at = found + piece.size();
    }
}
void trailOnForPeople(const CommandLineHome&, const std::string& output) {
    for (const char* piece : {"trail           on\n", "enabled at      2025-02-19T21:20:00Z\n", "notifications   off\n",
                              "health          ok (collector ok, names ok, attribution ok)\n",
                              "                3 closes of connections never seen (any user)\n",
                              "learning        ended 2025-02-20T21:20:00Z\n",
                              "today           0 sessions, 0 connections, 0 alerts\n"}) {
        EXPECT_NE(output.find(piece), std::string::npos) << piece << "\nin\n" << output;
    }
    // The record was dated when this row was prepared, so only the form of the time can be checked
    // and not its value.
    const std::regex updated("updated +\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\n");
    EXPECT_TRUE(std::regex_search(output, updated)) << output;
}
void trailHealthAsFile(const CommandLineHome& user, const std::string& output) {
    EXPECT_EQ(output, *Files::read(NetTrailFiles::health(user.store())) + "\n");
}
void trailOwnersValid(const CommandLineHome&, const std::string& output) {
    const auto printed = printedJson(output);
    EXPECT_EQ(printed["signatureValid"], true);
    // The ledger is compared by value, because the printed object wraps it together with the
    // verdict and is no copy of the file.
    EXPECT_EQ(KnownOwners::fromJson(printed["ledger"]), trailLedger());
}
void trailOwnersUnchecked(const CommandLineHome&, const std::string& output) {
    const auto printed = printedJson(output);
    // A ledger whose signature cannot be checked is still printed in full; only the verdict
    // changes.
    EXPECT_EQ(printed["signatureValid"], false);
    EXPECT_EQ(KnownOwners::fromJson(printed["ledger"]), trailLedger());
}

using TrailRow = test::CommandRow;

// Has to stand above the table: the rows copy this text while the file's globals are set up, which
// happens in the order of their definition.
const std::string trailNotRunning = "rureredo: the network trail is not running\n";

// A row holds the words, the exit status, the expected output, the function that prepares the
// home, the function that checks afterwards and the expected error text. Columns at the end may be
// left out. Where a check judges the text itself, as for `trail` on a running home, the output
// column is left empty. Status 2 marks words that are refused, such as the day 2025-13-01, and
// status 1 a good request that failed, such as a day that is not stored.
const TrailRow trailRows[] = {
    // what the trail is doing
    {{"trail"}, 0,
     "  trail           off\n"
     "  notifications   on this desktop\n"
     "  health          no record: the collector has not run\n"
     "  learning        no ledger yet\n"
     "  today           0 sessions, 0 connections, 0 alerts\n"},
    {{"trail", "--json"}, 0, "null\n"},
    {{"trail"}, 0, "", trailRunning, trailOnForPeople},
    {{"trail", "--json"}, 0, "", trailRunning, trailHealthAsFile},

    // on and off
    {{"trail", "on"}, 0, "The network trail is on.\n", nullptr, trailSettingsOn},
    {{"trail", "on", "--no-notify"}, 0, "The network trail is on.\n", nullptr, trailSettingsOnQuiet},
    {{"trail", "off"}, 0, "The network trail is off.\n", trailSwitchedOn, trailSettingsOff},
    {{"trail", "on", "--yes"}, 2},

    // stored days; day names from outside never leave "days"
    {{"trail", "days"}, 0, "No stored days.\n"},
    {{"trail", "days"}, 0, "2025-03-01\n", trailFillDay},
    {{"trail", "days", "--json"}, 0, "[\"2025-03-01\"]\n", trailFillDay},
    {{"trail", "days", "--all"}, 2},
    {{"trail", "day", "2025-03-01", "--json"}, 0, "", trailFillDay, trailDayAsFile},
    {{"trail", "day", "2025-03-01"}, 0, "", trailFillDay, trailDayForPeople},
    {{"trail", "day", "2025-03-02"}, 1, "", trailFillDay},
    {{"trail", "day", "../x"}, 2, "", trailFillDay},
    {{"trail", "day", "2025-3-1"}, 2},
    {{"trail", "day", "2025-13-01"}, 2},

    // the ledger and its signature under the user's key
    {{"trail", "owners", "--json"}, 0, "{\"ledger\":null,\"signatureValid\":false}\n"},
    {{"trail", "owners", "--json"}, 0, "", trailSignedLedger, trailOwnersValid},
    {{"trail", "owners", "--json"}, 0, "", trailLedgerWithoutKey, trailOwnersUnchecked},
    {{"trail", "owners"}, 0,
     "Learning ended 2025-02-20T21:20:00Z; signature valid\n"
     "  Example   first 2025-02-19T21:21:40Z by Claude\n"
     "Expected: Quiet Co\n",
     trailSignedLedger},

    // the shipped owner table (its answers: TrailOwnerOfTheShippedTable)
    {{"trail", "owner", "10.0.0.1"}, 0, "10.0.0.1 is not a public address\n"},
    {{"trail", "owner", "10.0.0.1", "--json"}, 0, "null\n"},
    {{"trail", "owner", "nonsense"}, 2},
    {{"trail", "owner", "1.0.0.1:80"}, 2},
    {{"trail", "owner", "[2001:4860:4860::8888]:53"}, 2},
    {{"trail", "owner"}, 2},

    // commands need the running collector
    {{"trail", "expect", "X"}, 1, "", nullptr, nullptr, trailNotRunning},
    {{"trail", "unexpect", "X"}, 1, "", trailFillDayOn, nullptr, trailNotRunning},
    {{"trail", "restart-learning"}, 1, "", nullptr, nullptr, trailNotRunning},
    {{"trail", "selftest"}, 1, "", nullptr, nullptr, trailNotRunning},
    {{"trail", "reload"}, 1, "", nullptr, nullptr, trailNotRunning},
    {{"trail", "follow"}, 1, "", nullptr, nullptr, trailNotRunning},
    {{"trail", "expect", ""}, 2},
    {{"trail", "expect", "X "}, 2},
    {{"trail", "expect", "X\nreload"}, 2},
    {{"trail", "expect"}, 2},
    {{"trail", "reload", "now"}, 2},

    // forgetting only while off
    {{"trail", "forget", "--yes"}, 0, "The network trail's records are deleted.\n", trailFillDay, trailGone},
    {{"trail", "forget", "--yes"}, 1, "", trailFillDayOn},
    {{"trail", "forget"}, 2},

    {{"trail", "nonsense"}, 2},
    {{"trail", "--bogus"}, 2},

    // the settings it registers
    {{"settings", "set", "trailPollSeconds", "0.25"}, 0},
    {{"settings", "set", "trailPollSeconds", "0.05"}, 2},
    {{"settings", "set", "trailPollSeconds", "11"}, 2},
    {{"settings", "set", "trailPollSeconds", "nan"}, 2},
    {{"settings", "set", "trailSelfTestTargets", "127.0.0.1:443:0,[::1]:80:1000"}, 0},
    {{"settings", "set", "trailSelfTestTargets", "127.0.0.1:443"}, 2},
    {{"settings", "set", "trailSelfTestTargets", "127.0.0.1:0:1"}, 2},
};

// Googletest makes a new fixture object for every row, so each row starts in a home of its own and
// sees nothing that another one left.
class TrailCommandLine : public testing::TestWithParam<TrailRow> {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(test::rureredoProgram())) << test::rureredoProgram() << " is not built";
    }
    CommandLineHome user;
};

TEST_P(TrailCommandLine, Row) { test::expectRow(user, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Rureredo, TrailCommandLine, testing::ValuesIn(trailRows));

// ---- A collector's control socket, served here ----

/// Serves the control socket of a store as the collector does: each command is kept and answered with `answer`.
class TrailTestCollector {
public:
    // The socket is opened here and not in the thread, so it exists when the constructor returns
    // and a program started right afterwards finds it.
    TrailTestCollector(const fs::path& store, NetTrailHealth answer) : answer_(std::move(answer)) {
        auto control = TrailControl::open(TrailControlClient::socketFile(store));
        // Thrown because an ASSERT cannot be used in a constructor: it returns from the function
        // it stands in with a value of its own.
        if (!control) throw std::runtime_error(control.error().message);
        control_ = std::move(*control);
        // The thread works on this object through its address, so the object must neither move nor
        // go away before stop() has joined it.
        thread_ = std::thread([this] {
            while (!stopping_) {
                // Serving goes on in short steps, so the loop comes back to the stop flag soon and
                // stop() is not held up by a quiet socket.
                control_->step(20, [this](const NetTrailCommand& command) {
                    {
                        // The lock is held only while the command is added and is given back
                        // before the answer is sent, so a test that reads the list never waits for
                        // the socket.
                        const std::lock_guard lock(mutex_);
                        commands_.push_back(command);
                    }
                    // Sent only after the command was kept. A client that has its answer and exits
                    // can therefore count on its command being in the list, and the tests need no
                    // wait before they look.
                    control_->send(NetTrailMessage{.type = NetTrailMessage::Kind::health, .health = answer_}.line());
                });
            }
        });
    }
    // A test may have stopped the collector already; a second stop finds no thread to join and
    // nothing left to close.
    ~TrailTestCollector() { stop(); }
    TrailTestCollector(const TrailTestCollector&) = delete;
    TrailTestCollector& operator=(const TrailTestCollector&) = delete;

    // The reference holds until stop() destroys the control, so nothing may be sent through it
    // afterwards.
    TrailControl& control() { return *control_; }
    // Returns a copy made under the lock, so the caller can go through it while the serving thread
    // adds more.
    std::vector<NetTrailCommand> commands() const {
        const std::lock_guard lock(mutex_);
        return commands_;
    }
    /// Stops serving and closes every client.
    void stop() {
        // The order matters: the flag ends the loop, the join waits for its last step, and only
        // then is the control destroyed. Destroyed any earlier, it would be gone while the thread
        // still used it.
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        control_.reset();
    }

private:
    NetTrailHealth answer_;
    std::unique_ptr<TrailControl> control_;
    // Mutable because commands() is const and still has to lock it.
    mutable std::mutex mutex_;
    std::vector<NetTrailCommand> commands_;
    // Atomic because it is set by the thread that stops the collector and read by the one that
    // serves.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

TEST(TrailCommands, CommandsReachTheRunningCollectorAndWaitForItsAnswer) {
    CommandLineHome user;
    // The same healthy record answers every command, whatever it asked for; the sentences printed
    // below come from the program and not from the collector.
    TrailTestCollector collector(user.store(), trailHealthyRecord());

    struct Case {
        std::vector<std::string> words;
        NetTrailCommand sent;
        std::string printed;
    };
    // Each case pairs the words with the command that must arrive and the sentence that must be
    // printed. An owner's name travels as one argument with its spaces and punctuation untouched,
    // as `GOOGLE - Google Inc.` shows.
    const Case cases[] = {
        {{"trail", "expect", "GOOGLE - Google Inc."}, {NetTrailCommand::Kind::expect, "GOOGLE - Google Inc."},
         "GOOGLE - Google Inc. is expected: reaching it gives no alert.\n"},
        {{"trail", "unexpect", "Example"}, {NetTrailCommand::Kind::unexpect, "Example"},
         "Example is no longer expected.\n"},
        {{"trail", "restart-learning"}, {NetTrailCommand::Kind::restartLearning, {}},
         "The network trail learns again: new owners give no alert for a day.\n"},
        {{"trail", "reload"}, {NetTrailCommand::Kind::reload, {}},
         "The network trail read its settings, ledger, names and owner table again.\n"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.words.back());
        // One collector serves all the cases and its list keeps growing, so the count taken here
        // is what shows that the run sent exactly one command.
        const auto before = collector.commands().size();
        const auto outcome = runCommandLine(user, each.words);
        EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardError;
        EXPECT_EQ(outcome.standardOutput, each.printed);
        const auto commands = collector.commands();
        // Must hold before the next line, since the last element of an empty list may not be read.
        ASSERT_EQ(commands.size(), before + 1);
        EXPECT_EQ(commands.back(), each.sent);
    }
}

TEST(TrailCommands, ExpectingPastTheBoundIsRefusedWithoutBotheringTheCollector) {
    CommandLineHome user;
    TrailTestCollector collector(user.store(), trailHealthyRecord());
    auto ledger = trailLedger();
    ledger.expected.clear();
    // Fills the list to exactly the most it may hold, so the very next new name is the first one
    // too many.
    for (std::size_t n = 0; n < KnownOwners::mostExpected; ++n) ledger.expected.push_back("Owner " + std::to_string(n));
    // The list has changed since trailLedger() signed it, so it is signed again under the key put
    // in place below; the old signature would no longer fit.
    ledger.sign(trailTestKey);
    ASSERT_TRUE(NetTrailFiles::write(ledger, NetTrailFiles::known(user.store()), user.store()));
    trailPutKey(user);

    const auto refused = runCommandLine(user, {"trail", "expect", "One too many"});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(refused.standardError, "rureredo: the network trail expects 1000 owners already, the most it keeps; "
                                     "'rureredo trail unexpect' one first\n");
    // The program has to find the bound in the ledger's file by itself: nothing may have reached
    // the socket.
    EXPECT_TRUE(collector.commands().empty());
    // A full list still takes these two. `Owner 7` is expected already, so expecting it again adds
    // no entry, and taking it off makes room.
    for (const auto& words : {std::vector<std::string>{"trail", "expect", "Owner 7"},
                              std::vector<std::string>{"trail", "unexpect", "Owner 7"}}) {
        const auto sent = runCommandLine(user, words);
        EXPECT_EQ(sent.exitStatus, 0) << sent.standardError;
    }
    // The collector here only notes commands and leaves the ledger as it is, so both runs saw the
    // same full list and both were sent.
    EXPECT_EQ(collector.commands().size(), 2u);
}

TEST(TrailCommands, SelfTestWaitsForTheRecordOfItsRun) {
    CommandLineHome user;
    // A self-test the collector records after the request: dated a minute on, however slowly the program starts.
    const auto testedAfterTheRequest = [](bool passed) {
        auto record = trailHealthyRecord();
        // The program tells the result of its own request from an older one by this time, so the
        // time has to lie after the request. A record without it would leave the program waiting.
        record.lastSelfTest = record.updated + 60;
        record.selfTestOK = passed;
        return record;
    };
    {
        // The block ends this collector and with it the socket, before the second one is opened on
        // the same store.
        TrailTestCollector collector(user.store(), testedAfterTheRequest(true));
        const auto outcome = runCommandLine(user, {"trail", "selftest"});
        EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardError;
        EXPECT_EQ(outcome.standardOutput, "The self-test passed: the trail saw every test connection.\n");
    }
    auto failed = testedAfterTheRequest(false);
    // What was not seen goes to standard output as a result, while the sentence that the test
    // failed goes to standard error.
    failed.detail = {"127.0.0.1:9:0: not seen"};
    TrailTestCollector collector(user.store(), failed);
    const auto outcome = runCommandLine(user, {"trail", "selftest"});
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.standardOutput, "127.0.0.1:9:0: not seen\n");
    EXPECT_EQ(outcome.standardError, "rureredo: the self-test failed\n");
}

TEST(TrailCommands, ACollectorThatNeverAnswersIsNotWaitedForLongerThanFiveSeconds) {
    CommandLineHome user;
    // The socket is open, so the program can connect, but nothing here ever steps the control, so
    // no command is read and no answer sent.
    auto control = TrailControl::open(TrailControlClient::socketFile(user.store()));
    ASSERT_TRUE(control) << control.error().message;
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = runCommandLine(user, {"trail", "expect", "X"});
    // The program itself gives up after 5 seconds. The wider bound leaves room for a slow start
    // and still catches a wait without end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.standardError, "rureredo: the network trail did not answer within 5 s\n");
}

TEST(TrailCommands, FollowPrintsEveryMessageUntilTheCollectorStops) {
    NetTrailAlert alert{.date = Date{1'740'819'600}, .session = "claude-42-99", .agent = "claude", .owner = "Example",
                        .asn = 64500, .name = "api.example.com"};
    // Both forms of output are checked against the same messages: `--json` passes each line on as
    // it was sent, the other form turns it into a sentence.
    const NetTrailMessage messages[] = {
        {.type = NetTrailMessage::Kind::health, .health = trailHealthyRecord()},
        {.type = NetTrailMessage::Kind::alert, .alert = alert},
        {.type = NetTrailMessage::Kind::learned, .owners = std::vector<std::string>{"Learned Co", "Other"}},
        {.type = NetTrailMessage::Kind::tampered},
    };
    for (const bool json : {true, false}) {
        SCOPED_TRACE(json ? "--json" : "for people");
        // A fresh home and collector for each form, because the collector of the first one has
        // stopped by the time the second begins.
        CommandLineHome user;
        TrailTestCollector collector(user.store(), trailHealthyRecord());
        // Running the program blocks this thread until it exits, and it exits only when the
        // collector goes away, so the sending has to happen in another thread.
        std::thread sender([&] {
            // Once the client is there, everything is sent and the collector goes away.
            for (int waited = 0; collector.control().clients() == 0 && waited < 1000; ++waited) {
                // At most 1000 pauses of 20 ms, so 20 seconds. If no client came by then, the
                // collector still stops and the comparison below fails, where a loop without a
                // limit would hang.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            for (const auto& message : messages) collector.control().send(message.line());
            // Comes after the last message, as closing the connection is what ends `follow`.
            collector.stop();
        });
        std::vector<std::string> words = {"trail", "follow"};
        if (json) words.push_back("--json");
        const auto outcome = runCommandLine(user, words);
        // The sender uses the collector and the messages by reference, so it has to be finished
        // before this round of the loop destroys them.
        sender.join();
        // A follower that loses its collector counts as failed, even though every message was
        // printed.
        EXPECT_EQ(outcome.exitStatus, 1);
        EXPECT_EQ(outcome.standardError, "rureredo: the network trail stopped\n");
        std::string expected;
        if (json) {
            // The program prints this first line itself once it is connected: a message with
            // nothing filled in, for which people read `ready`. The collector never sent it.
            expected = NetTrailMessage{}.line() + "\n";
            for (const auto& message : messages) expected += message.line() + "\n";
        } else {
            expected = "ready: following the network trail\n"
                       "health: ok (collector ok, names ok, attribution ok); 3 closes of connections never seen (any "
                       "user)\n"
                       "alert: A Claude session reached Example (api.example.com) for the first time. No AI session "
                       "went there before.\n"
                       "learned: Learned Co, Other\n"
                       "tampered: the known-owners ledger or its key was changed outside the trail\n";
        }
        EXPECT_EQ(outcome.standardOutput, expected);
    }
}

// ---- The self-test's child ----

TEST(TrailCommands, SelfTestChildFeedsAndHoldsItsTargets) {
    CommandLineHome user;
    Defaults suite(std::string(QueueGuardSettings::suite), user.suite());
    ASSERT_TRUE(suite.set("trailPollSeconds", Defaults::Value(0.1)));
    // The handler does nothing, since the listener keeps what each connection sent and the child
    // expects no reply.
    test::LoopbackServer listener([](int) {});
    // A target is an address, a port and a number of bytes: this one asks for 1000 bytes, while
    // the one ending in 0 only connects. Brackets around the address are accepted for IPv4 too.
    const std::string target = "127.0.0.1:" + std::to_string(listener.port()) + ":1000";

    auto outcome = runCommandLine(user, {"trail-selftest-child", target, "[127.0.0.1]:" +
                                                                            std::to_string(listener.port()) + ":0"});
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    EXPECT_EQ(outcome.standardOutput, "");
    // The child can exit before the listener has taken note of both connections, so the test waits
    // for them and does not look just once.
    EXPECT_TRUE(test::waitUntil([&] { return listener.requests().size() == 2; }));
    auto requests = listener.requests();
    // The order of arrival is not fixed. Sorted, the empty request comes before the 1000 zero
    // bytes.
    std::sort(requests.begin(), requests.end());
    EXPECT_EQ(requests, (std::vector<std::string>{"", std::string(1000, '\0')}));

    // A port nobody listens on is a failure of the child; a target that does not read, a usage error.
    outcome = runCommandLine(user, {"trail-selftest-child", "127.0.0.1:1:0"});
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_TRUE(outcome.standardError.starts_with("rureredo: 127.0.0.1:1:0: ")) << outcome.standardError;
    // No target at all, a good target followed by one without its byte count, and a port above
    // 65535. One target that does not read is enough to refuse the whole line.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"trail-selftest-child"}, {"trail-selftest-child", target, "127.0.0.1:80"},
          {"trail-selftest-child", "host:99999:0"}}) {
        outcome = runCommandLine(user, words);
        EXPECT_EQ(outcome.exitStatus, 2) << words.back();
        EXPECT_TRUE(outcome.standardError.starts_with("rureredo: ")) << outcome.standardError;
    }
}

// ---- Damaged and hand-edited files ----

TEST(TrailCommands, DamagedFilesAreToldAsDamagedNotAsMissing) {
    const CommandLineHome user;
    const auto days = NetTrailFiles::days(user.store());
    const std::string today = NetTrailFiles::dayString(Date::now(), Calendar::current());
    // Named for today, because the summary has a row for today and reads this file for it. The
    // JSON breaks off after the key.
    ASSERT_TRUE(Files::atomicWrite(days / (today + ".json"), R"({"date":)"));
    // The plain file of that day is absent; only the copy set aside is there, and its name carries
    // the time it was found damaged.
    ASSERT_TRUE(Files::atomicWrite(days / "2025-03-01.json.damaged-20250301T093000Z", "x"));
    ASSERT_TRUE(Files::atomicWrite(NetTrailFiles::known(user.store()), "not JSON"));
    // This one is well-formed JSON, but the switch is a number where true or false belongs. The
    // health record below is an array where an object belongs. Both have to count as damaged, just
    // like text that does not parse.
    ASSERT_TRUE(Files::atomicWrite(NetTrailSettings::url(user.store()), R"({"enabled":1})"));
    ASSERT_TRUE(Files::atomicWrite(NetTrailFiles::health(user.store()), "[]"));

    const auto shown = runCommandLine(user, {"trail"});
    // Damage is part of what the summary reports, so the command itself still succeeds.
    EXPECT_EQ(shown.exitStatus, 0) << shown.standardError;
    // Long rows wrap at 80 columns: the words are compared, not where the lines break.
    const std::string words = std::regex_replace(shown.standardOutput, std::regex("\\s+"), " ");
    for (const char* told : {"settings file damaged (not readable as a record of the trail): read as off",
                             "record damaged (not readable as a record of the trail)",
                             "ledger damaged (not readable as a record of the trail)",
                             "day file damaged (not readable as a record of the trail)",
                             "2025-03-01.json.damaged-20250301T093000Z kept aside"}) {
        EXPECT_NE(words.find(told), std::string::npos) << told << " in\n" << shown.standardOutput;
    }
    // The words for files that are missing must not appear beside the words for files that are
    // damaged.
    EXPECT_EQ(shown.standardOutput.find("no ledger yet"), std::string::npos) << shown.standardOutput;
    EXPECT_EQ(shown.standardOutput.find("has not run"), std::string::npos) << shown.standardOutput;

    // `owners` fails for people because it has nothing to show, while `--json` succeeds because
    // its object has a field to tell the damage in. A day kept aside is answered with the name of
    // the file that holds it.
    const struct {
        std::vector<std::string> words;
        int exitStatus;
        std::string told;
    } rows[] = {
        {{"trail", "owners"}, 1, "the known-owners ledger is damaged (not readable as a record of the trail)"},
        {{"trail", "owners", "--json"}, 0, R"("damaged":"not readable as a record of the trail")"},
        {{"trail", "day", today}, 1, "the trail of the day " + today + " is damaged"},
        {{"trail", "day", "2025-03-01"}, 1, "its damaged file is kept aside as 2025-03-01.json.damaged-20250301T093000Z"},
    };
    for (const auto& row : rows) {
        const auto outcome = runCommandLine(user, row.words);
        EXPECT_EQ(outcome.exitStatus, row.exitStatus) << row.words.back();
        // Failures tell their reason on standard error and the JSON row on standard output, so the
        // two are joined and searched together.
        EXPECT_NE((outcome.standardOutput + outcome.standardError).find(row.told), std::string::npos)
            << row.words.back() << ": " << outcome.standardOutput << outcome.standardError;
    }
}

TEST(TrailCommands, HandEditedCountsAddUpToTheirBound) {
    const CommandLineHome user;
    const std::string today = NetTrailFiles::dayString(Date::now(), Calendar::current());
    NetTrailDay day(today, Date{1'740'819'600});
    NetTrailSessionDay session(NetTrailSession{"claude", 42, 99, {}, {}, {}});
    for (const char* name : {"a.example.com", "b.example.com"}) {
        NetTrailEntry entry(std::string(name), {}, {}, Date{1'740'819'600});
        // The largest number of 64 bits, given to both entries, so that the first addition already
        // goes past what a count can hold. The total has to stay at 9223372036854775807.
        entry.connections = std::numeric_limits<std::int64_t>::max();
        // The key contains the name, so the two entries stand side by side and neither replaces
        // the other.
        session.entries.emplace(std::string("n:") + name, entry);
    }
    day.sessions.emplace(session.session.key(), session);
    ASSERT_TRUE(NetTrailFiles::write(day, *NetTrailFiles::day(today, NetTrailFiles::days(user.store())), user.store()));
    // Without a date `trail day` shows today, which is why the file above is named for it. The
    // summary adds the counts up as well, so both have to keep to the bound.
    for (const auto& words : {std::vector<std::string>{"trail"}, std::vector<std::string>{"trail", "day"}}) {
        const auto outcome = runCommandLine(user, words);
        EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardError;
        EXPECT_NE(outcome.standardOutput.find("9223372036854775807 connections"), std::string::npos)
            << outcome.standardOutput;
        // This is what a sum that wraps round would print: twice 9223372036854775807 is -2 in 64
        // bits.
        EXPECT_EQ(outcome.standardOutput.find("-2 connections"), std::string::npos) << outcome.standardOutput;
    }
}

// ---- The owner table shipped beside the program ----

TEST(TrailCommands, TrailOwnerOfTheShippedTable) {
    // The fresh data's answers; a build without it made the table from the 2015 fallback, with its own.
    const std::string_view freshDate = VORNA_ASN_FRESH_DATE;
    // A row carries the answers of both tables, because which one was built in is known only from
    // the date the build passes in.
    const struct {
        std::vector<std::string> words;
        std::string fresh;
        std::string fallback;
    } rows[] = {
        {{"trail", "owner", "1.1.1.1"}, "Cloudflare, Inc. (AS13335)\n", "VNPT Corp (AS45899, VN)\n"},
        {{"trail", "owner", "1.1.1.1", "--json"}, "{\"asn\":13335,\"country\":\"\",\"name\":\"Cloudflare, Inc.\"}\n",
         "{\"asn\":45899,\"country\":\"VN\",\"name\":\"VNPT Corp\"}\n"},
        {{"trail", "owner", "1.0.0.1"}, "Cloudflare, Inc. (AS13335)\n", "GOOGLE - Google Inc. (AS15169, US)\n"},
        {{"trail", "owner", "[2001:4860:4860::8888]"}, "Google LLC (AS15169)\n", "GOOGLE - Google Inc. (AS15169, US)\n"},
    };
    // One home is enough for all the rows: the lookups need nothing from the store and leave
    // nothing that could change the next answer.
    const CommandLineHome user;
    for (const auto& row : rows) {
        const auto outcome = runCommandLine(user, row.words);
        EXPECT_EQ(outcome.exitStatus, 0) << row.words[2] << outcome.standardError;
        // An empty date means that the fallback made the table; any other date means the fresh
        // data did.
        EXPECT_EQ(outcome.standardOutput, freshDate.empty() ? row.fallback : row.fresh) << row.words[2];
    }
}

// ---- The name list shipped beside the program ----

TEST(TrailCommands, TheNameListLiesBesideTheBuiltProgramAndReadsWhole) {
    // Looked for from the path of the built program and not of this test, so the list must lie
    // where that program can reach it.
    const auto file = AsnTable::findResource("names.txt", test::rureredoProgram());
    ASSERT_TRUE(file) << "no names.txt found for " << test::rureredoProgram();
    const auto text = Files::read(*file);
    ASSERT_TRUE(text);
    // Every line that is not blank or a comment is one host name, lower-case, listed once.
    std::vector<std::string> lines;
    // The text is split here without the parser, so that its result is measured against something
    // it did not make itself.
    std::istringstream reading(*text);
    for (std::string line; std::getline(reading, line);) {
        if (!line.empty() && !line.starts_with('#')) lines.push_back(line);
    }
    const auto list = NameDictionary::parseList(*text);
    // Any line that the parser dropped, changed, merged or moved makes the two lists differ.
    EXPECT_EQ(list.names, lines);
    EXPECT_TRUE(list.canaries.empty());
    const std::regex hostName("([a-z0-9]([a-z0-9-]*[a-z0-9])?\\.)+[a-z]{2,}");
    for (const auto& name : list.names) EXPECT_TRUE(std::regex_match(name, hostName)) << name;
    for (const char* agentHost : {"api.anthropic.com", "api.openai.com", "registry.npmjs.org", "github.com"}) {
        EXPECT_NE(std::find(list.names.begin(), list.names.end(), agentHost), list.names.end()) << agentHost;
    }
}

}  // namespace
}  // namespace vorna
