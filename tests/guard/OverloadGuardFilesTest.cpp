// The guard's files and settings: what saving keeps, the locked update, the owner's keys and ceiling choices,
// "ceiling.log", and the guest ceiling in force.
#include "VornaCore/guard/OverloadGuard.h"

#include "VornaCore/assessment/StatusFiles.h"
#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/guard/LinuxProcessControl.h"
#include "tests/guard/GuardTestKit.h"
#include "tests/support/StoppedSleep.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorna {
namespace {

namespace fs = std::filesystem;

// Writes guard records, settings and log lines into temporary folders and checks what is on disk
// and what is read back. save, load, update, undoSaved and resumeSaved share one record file:
// update loads it, lets a callback change it and saves if the callback returns true. When part or
// all of the record cannot be read, the result carries a rescue naming the processes continued
// because of it. Those tests use really stopped sleeps, so a continue can be seen in the process
// state. The log tests read "ceiling.log" back through this helper, for which a missing file has
// no lines.
std::vector<std::string> guardLogLines(const fs::path& store) {
    std::vector<std::string> lines;
    std::ifstream in(store / OverloadGuard::ceilingLogName);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(OverloadGuardFiles, SaveKeepsOnlyWhatIsWorthKeeping) {
    struct Case {
        const char* what;
        std::function<void(OverloadGuard&)> change;
        bool kept;
    };
    const Date day = Date::fromSince2001(3600);
    // Short-lived state alone, such as demotions, cooldowns and spell times, is not worth a file,
    // and neither is a ceiling of 0 or -1. An empty turnDevices still counts, because being set
    // differs from being absent.
    for (const auto& [what, change, kept] : std::initializer_list<Case>{
             {"fresh", [](OverloadGuard&) {}, false},
             {"demoted", [&](OverloadGuard& g) { g.demoted = {5}; g.demotedAt = std::map<std::int32_t, Date>{{5, day}}; }, false},
             {"cooldowns", [&](OverloadGuard& g) { g.cooldowns = {{501, day}}; }, false},
             {"spell times", [&](OverloadGuard& g) { g.hotSince = g.calmSince = g.deadlySince = g.safeSince = g.lastPause = day; g.holdOffUntil = day; }, false},
             {"boosted", [](OverloadGuard& g) { g.boosted = std::set<std::int32_t>{1}; }, false},
             {"aiDevices", [](OverloadGuard& g) { g.aiDevices = {"X"}; }, false},
             {"turnUDIDs", [](OverloadGuard& g) { g.turnUDIDs = std::map<std::int32_t, std::vector<std::string>>{{1, {"X"}}}; }, false},
             {"guest ceiling 0", [](OverloadGuard& g) { g.guestCeilingMB = 0; }, false},
             {"ceiling -1", [](OverloadGuard& g) { g.ceilingMB = -1; }, false},
             {"slowing", [](OverloadGuard& g) { g.slowing = true; }, true},
             {"paused", [&](OverloadGuard& g) { g.paused = {{4, "n", {4}, 1, day}}; }, true},
             {"ceiling", [](OverloadGuard& g) { g.ceilingMB = 1; }, true},
             {"guest ceiling", [](OverloadGuard& g) { g.guestCeilingMB = 4096; }, true},
             {"limited", [](OverloadGuard& g) { g.limited[3] = {"x", 1, {}, {}, {}, {}}; }, true},
             {"turnDevices empty", [](OverloadGuard& g) { g.turnDevices.emplace(); }, true},
         }) {
        test::TempFolder store;
        // An earlier file is in place, so a record not worth keeping must delete it; skipping the
        // write would leave "old" behind.
        std::ofstream(store / OverloadGuard::fileName) << "old";
        OverloadGuard guard;
        change(guard);
        guard.save(store.path());
        EXPECT_EQ(fs::exists(store / OverloadGuard::fileName), kept) << what;
        if (kept) {
            // Compares the whole guard, so a field lost in writing or reading fails here.
            EXPECT_EQ(OverloadGuard::load(store.path()), guard) << what;
        }
    }
}

TEST(OverloadGuardFiles, SaveCreatesTheStoreAndKeepsFractionsOfSeconds) {
    test::TempFolder home;
    // Neither "a" nor "store" exists yet, so save has to create both levels.
    const auto store = home / "a" / "store";
    OverloadGuard guard;
    guard.slowing = true;
    guard.slowingSince = Date::fromSince2001(700000000.123456);
    guard.cooldowns = {{501, Date::fromSince2001(3600)}};
    guard.save(store);
    EXPECT_EQ(OverloadGuard::load(store), guard);
    const auto json = Json::parse(*Files::read(store / OverloadGuard::fileName));
    // The map is stored as one flat list of alternating keys and values, with dates as seconds
    // since 2001: pid 501 at 3600 becomes [501,3600].
    EXPECT_EQ(json->at("cooldowns"), nlohmann::json::parse("[501,3600]"));
}

TEST(OverloadGuardFiles, UpdateSavesOnlyWhenAsked) {
    test::TempFolder store;
    test::RecordingProcessControl control;
    OverloadGuard before;
    before.ceilingMB = 4096;
    before.save(store.path());
    const auto file = store / OverloadGuard::fileName;
    const auto bytes = Files::read(file);
    const auto unchanged = OverloadGuard::update([](OverloadGuard&) { return false; }, control, store.path());
    EXPECT_EQ(unchanged.guard, before);
    EXPECT_FALSE(unchanged.rescue);
    // Byte equality also rules out a rewrite that would load as the same record.
    EXPECT_EQ(Files::read(file), bytes);
    const auto changed = OverloadGuard::update(
        [](OverloadGuard& guard) {
            guard.ceilingMB = 8192;
            return true;
        },
        control, store.path());
    EXPECT_EQ(OverloadGuard::load(store.path()), changed.guard);
    EXPECT_EQ(changed.guard.ceilingMB, 8192);
    // The lock is a file of its own and stays after the update, while the record beside it can be
    // replaced or removed.
    EXPECT_TRUE(fs::exists(store / "guard.json.lock"));
    // The record was readable, so update had no process to continue.
    EXPECT_TRUE(control.calls.empty());
}

TEST(OverloadGuardFiles, TwoProcessesUpdatingAtOnceLoseNothing) {
    test::TempFolder store;
    constexpr int rounds = 40;
    std::vector<pid_t> writers;
    // The writers use separate keys, 1000 to 1039 and 2000 to 2039. Neither can overwrite the
    // other's entry, so a missing one means an update was lost.
    for (const std::int32_t base : {1000, 2000}) {
        const pid_t child = ::fork();
        // The child must end with _exit: returning would run the rest of the test and the
        // destructor of the store both writers share.
        if (child == 0) {
            test::RecordingProcessControl control;
            for (int k = 0; k < rounds; ++k) {
                OverloadGuard::update(
                    [&](OverloadGuard& guard) {
                        guard.limited[base + k] = {"p", 1, {}, {}, {}, {}};
                        // startTicks is optional and absent in a fresh record, so the first writer
                        // has to create the map.
                        if (!guard.startTicks) guard.startTicks.emplace();
                        (*guard.startTicks)[base + k] = 1;
                        return true;
                    },
                    control, store.path());
            }
            ::_exit(0);
        }
        writers.push_back(child);
    }
    for (const pid_t writer : writers) {
        int status = 0;
        ::waitpid(writer, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto guard = OverloadGuard::load(store.path());
    ASSERT_TRUE(guard);
    // Two writers of 40 rounds leave 80 entries. If one saved a record loaded before the other's
    // save, there would be fewer.
    EXPECT_EQ(guard->limited.size(), 2u * rounds);
}

/// Sets the modification time of `file` to `date`.
void filesWrittenAt(const fs::path& file, Date date) {
    // Rounding down keeps the nanosecond part between 0 and 999999999, as utimensat requires, even
    // before 1970: -0.25 becomes -1 s and 750000000 ns.
    const double whole = std::floor(date.secondsSince1970);
    const timespec times[2] = {{static_cast<time_t>(whole), static_cast<long>((date.secondsSince1970 - whole) * 1e9)},
                               {static_cast<time_t>(whole), static_cast<long>((date.secondsSince1970 - whole) * 1e9)}};
    // ASSERT in a helper returns only from the helper; the calling test goes on with the failure
    // recorded.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// A record that cannot be read at all is kept aside, and the processes it names that were there when it was
// written are continued: a process started after it was written is not the one it named.
TEST(OverloadGuardFiles, AnUnreadableRecordIsKeptAsideAndWhatItNamesIsContinued) {
    test::TempFolder store;
    const auto file = store / OverloadGuard::fileName;
    const test::StoppedSleep named;
    // Linux gives process start times in clock ticks, commonly 10 ms long. Gaps of 30 ms on both
    // sides of `written` put the two sleeps clearly before and after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const Date written = Date::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const test::StoppedSleep later;
    // The text breaks off after "cooldowns", so it is not valid JSON and the pids have to be
    // picked out of the damaged text. The demoted ids 1, 2 and 3 must not be among those
    // continued.
    std::ofstream(file) << R"({"slowing":true,"paused":[{"root":)" << named.pid << R"(,"pids":[)" << named.pid << ","
                        << later.pid << R"(],"since":1},"demoted":[1,2,3],"cooldowns":)";
    // The file's modification time stands for when the record was written. Left alone it would be
    // later than the start of both sleeps, and `later` would count as named too.
    filesWrittenAt(file, written);

    // The recorder sends no signal, so `named` is still stopped when the live undo below needs it.
    test::RecordingProcessControl recorded;
    const auto kept = OverloadGuard::update([](OverloadGuard&) { return false; }, recorded, store.path());
    ASSERT_TRUE(kept.rescue);
    EXPECT_TRUE(kept.rescue->unreadable);
    EXPECT_EQ(kept.rescue->continued, std::vector<std::int32_t>{named.pid});
    // The callback and the caller get a fresh guard in place of the unreadable one.
    EXPECT_EQ(kept.guard, OverloadGuard());
    EXPECT_FALSE(fs::exists(file));
    ASSERT_EQ(OverloadGuard::damagedCopies(store.path()), std::vector<fs::path>{kept.rescue->keptAs});
    EXPECT_TRUE(kept.rescue->keptAs.filename().string().starts_with("guard.json.damaged-")) << kept.rescue->keptAs;
    EXPECT_EQ(Files::read(kept.rescue->keptAs).value_or("").substr(0, 15), R"({"slowing":true)");
    EXPECT_NE(kept.rescue->text().find("is kept as guard.json.damaged-"), std::string::npos) << kept.rescue->text();

    // The live undo continues it.
    std::filesystem::copy_file(kept.rescue->keptAs, file);
    // The copy has a new modification time, so it is set back before the undo judges the start
    // times by it.
    filesWrittenAt(file, written);
    LinuxProcessControl control;
    const auto undone = OverloadGuard::undoSaved(control, store.path());
    EXPECT_FALSE(undone.guard);
    ASSERT_TRUE(undone.rescue);
    EXPECT_EQ(undone.rescue->continued, std::vector<std::int32_t>{named.pid});
    EXPECT_TRUE(named.continued());
    // `later` is named in the text but started after it was written, so it stays stopped.
    EXPECT_EQ(later.state(), 'T');
    // The second rescue keeps its own copy under another name and does not replace the first.
    EXPECT_EQ(OverloadGuard::damagedCopies(store.path()).size(), 2u);
}

// One field of another form costs that field: the stopped trees are still read, continued by the owner or the
// undo, and a tree that cannot be read is continued as a damaged file's are.
TEST(OverloadGuardFiles, ADamagedFieldLeavesTheStoppedTreesReadable) {
    test::TempFolder store;
    const auto file = store / OverloadGuard::fileName;
    const test::StoppedSleep tree;
    const test::StoppedSleep brokenTree;
    const auto ticks = ProcFs::readStat(tree.pid).value().startTicks;
    // Two fields have the wrong form: "cooldowns" is an object where a list is written, and the
    // second tree's "since" is a string. The start ticks are a flat list of pid and ticks, here
    // for the first tree only.
    std::ofstream(file) << R"({"slowing":true,"demoted":[],"cooldowns":{},"ceilingMB":0,"limited":[],"aiDevices":[],)"
                        << R"("paused":[{"root":)" << tree.pid << R"(,"name":"sleep","pids":[)" << tree.pid
                        << R"(],"bytes":1,"since":)" << Date::now().since2001() + 1 << R"(},{"root":)" << brokenTree.pid
                        << R"(,"pids":[)" << brokenTree.pid << R"(],"since":"today"}],"startTicks":[)" << tree.pid << ","
                        << ticks << "]}";
    const auto loaded = OverloadGuard::load(store.path());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->isActing());
    // Only the tree with the bad date is dropped; the one before it loads in full.
    ASSERT_EQ(loaded->paused.size(), 1u);
    EXPECT_EQ(loaded->paused[0].root, tree.pid);

    LinuxProcessControl control;
    // Asks for the first tree by its root. The broken tree is no longer in the loaded record, so
    // it comes back through the rescue and not in the Step.
    const auto resumed = OverloadGuard::resumeSaved(tree.pid, control, Date::now(), store.path());
    EXPECT_EQ(resumed.step.resume, std::vector<std::int32_t>{tree.pid});
    ASSERT_TRUE(resumed.rescue);
    // The file as a whole could be parsed, so the rescue is not marked unreadable and no damaged
    // copy is set aside.
    EXPECT_FALSE(resumed.rescue->unreadable);
    EXPECT_EQ(resumed.rescue->continued, std::vector<std::int32_t>{brokenTree.pid});
    EXPECT_TRUE(tree.continued());
    EXPECT_TRUE(brokenTree.continued());
    EXPECT_TRUE(OverloadGuard::damagedCopies(store.path()).empty());
}

TEST(OverloadGuardFiles, OwnerSettings) {
    test::TempFolder folder;
    Defaults suite("com.okrat.VelmoVorna", folder.path());
    // With nothing stored the ceiling is 12288 MB and both switches are off.
    EXPECT_EQ(OverloadGuard::ownerCeilingMB(suite), 12288);
    EXPECT_FALSE(OverloadGuard::enabled(suite));
    EXPECT_FALSE(OverloadGuard::watchesSimulators(suite));
    // A stored 0 is a choice of its own and must not be taken for an unset key.
    ASSERT_TRUE(suite.setInteger(OverloadGuard::ceilingKey, 0));
    EXPECT_EQ(OverloadGuard::ownerCeilingMB(suite), 0);
    // Only a stored integer counts. The text "8192" and the real 6144.5 are neither converted nor
    // rounded, and both give the default.
    ASSERT_TRUE(suite.setString(OverloadGuard::ceilingKey, "8192"));
    EXPECT_EQ(OverloadGuard::ownerCeilingMB(suite), 12288);
    ASSERT_TRUE(suite.setReal(OverloadGuard::ceilingKey, 6144.5));
    EXPECT_EQ(OverloadGuard::ownerCeilingMB(suite), 12288);
    ASSERT_TRUE(suite.setBoolean(OverloadGuard::enabledKey, true));
    EXPECT_TRUE(OverloadGuard::enabled(suite));

    EXPECT_EQ(OverloadGuard::devicesFolder(suite).filename(), "Devices");
    ASSERT_TRUE(suite.setString(OverloadGuard::devicesFolderKey, "/srv/devices"));
    EXPECT_EQ(OverloadGuard::devicesFolder(suite), "/srv/devices");
    // A relative path is ignored in favour of the default folder; only an absolute one replaces
    // it.
    ASSERT_TRUE(suite.setString(OverloadGuard::devicesFolderKey, "relative"));
    EXPECT_EQ(OverloadGuard::devicesFolder(suite).filename(), "Devices");

    using Choices = std::vector<std::int64_t>;
    const Choices five = {0, 4096, 6144, 8192, 12288};
    // 8192, 0 and 12288 are already in the list and -1 is no ceiling to offer, so nothing is
    // added.
    for (const std::int64_t current : {8192L, 0L, -1L, 12288L}) EXPECT_EQ(OverloadGuard::ceilingChoicesWith(current), five);
    // A current value outside the standard ones is inserted in ascending order: 10000 lands
    // between 8192 and 12288, 20480 at the end and 1 right after 0.
    EXPECT_EQ(OverloadGuard::ceilingChoicesWith(10000), (Choices{0, 4096, 6144, 8192, 10000, 12288}));
    EXPECT_EQ(OverloadGuard::ceilingChoicesWith(20480), (Choices{0, 4096, 6144, 8192, 12288, 20480}));
    EXPECT_EQ(OverloadGuard::ceilingChoicesWith(1), (Choices{0, 1, 4096, 6144, 8192, 12288}));
}

TEST(OverloadGuardFiles, CeilingLogKeepsTheLastFiveHundredLines) {
    test::TempFolder store;
    const Date when = Date::fromSince1970(1709647629);  // 2024-03-05T14:07:09Z
    // The message is written only for a refusal, so "ignored" must not appear in the first line.
    OverloadGuard::logCeiling(4242, "node", 12288, true, "ignored", when, store.path());
    OverloadGuard::logCeiling(7, "cc1", 4096, false, "no such process", when, store.path());
    EXPECT_EQ(guardLogLines(store.path()), (std::vector<std::string>{"2024-03-05T14:07:09Z pid 4242 node 12288 MB set",
                                                                     "2024-03-05T14:07:09Z pid 7 cc1 4096 MB refused: no such process"}));

    for (const std::size_t old : {499u, 500u}) {
        std::string text;
        // A blank line follows each entry. Blank lines must be neither counted nor kept, or the
        // 500 would be used up by half as many entries.
        for (std::size_t k = 0; k < old; ++k) text += "line " + std::to_string(k) + "\n\n";
        std::ofstream(store / OverloadGuard::ceilingLogName, std::ios::trunc) << text;
        OverloadGuard::logCeiling(1, "x", 1, true, "", when, store.path());
        const auto lines = guardLogLines(store.path());
        ASSERT_EQ(lines.size(), 500u) << old;
        EXPECT_EQ(lines.front(), old == 499 ? "line 0" : "line 1");
        EXPECT_EQ(lines.back(), "2024-03-05T14:07:09Z pid 1 x 1 MB set");
    }
}

TEST(OverloadGuardFiles, CeilingLogNamesCannotSplitOrBreakTheFile) {
    test::TempFolder store;
    const Date when = Date::fromSince1970(1709647629);
    // The name tries to start a forged second entry with its newline and ends in a byte that is
    // not valid UTF-8. The message holds three more line breaks: a carriage return, U+0085 (c2 85)
    // and U+2028 (e2 80 a8).
    OverloadGuard::logCeiling(5, "evil\n2024-01-01T00:00:00Z pid 1 init 1 MB set\xff", 1, false, "bad\r\xc2\x85why\xe2\x80\xa8",
                              when, store.path());
    OverloadGuard::logCeiling(6, "next", 1, true, "", when, store.path());
    const auto lines = guardLogLines(store.path());
    // Two calls give two lines, so no break inside a name or message survived.
    ASSERT_EQ(lines.size(), 2u);
    // Each line break becomes one space, so "\r" and U+0085 together leave two between "bad" and
    // "why", and U+2028 leaves one at the end. The stray byte becomes U+FFFD, written ef bf bd.
    EXPECT_EQ(lines[0], "2024-03-05T14:07:09Z pid 5 evil 2024-01-01T00:00:00Z pid 1 init 1 MB set\xef\xbf\xbd 1 MB "
                        "refused: bad  why ");
    // Binary garbage reads as an empty log.
    std::ofstream(store / OverloadGuard::ceilingLogName, std::ios::trunc) << "\xff\xfe\x00garbage\n";
    OverloadGuard::logCeiling(7, "x", 1, true, "", when, store.path());
    // The unreadable content is replaced, not appended to: only the new line remains.
    EXPECT_EQ(guardLogLines(store.path()), std::vector<std::string>{"2024-03-05T14:07:09Z pid 7 x 1 MB set"});
}

TEST(OverloadGuardFiles, GuestCeilingInForceNeedsAFreshSnapshot) {
    test::TempFolder store;
    const Date sampled = Date::fromSince1970(1709647629);
    VornaSnapshot snapshot;
    // Freshness is measured from this sample time inside the snapshot, so the test can place "now"
    // freely without waiting.
    snapshot.metrics.timestamp = sampled;
    ASSERT_TRUE(VornaStore::saveStatus(snapshot, store.path()).ok());
    EXPECT_EQ(OverloadGuard::guestCeilingInForce(store.path(), sampled + 10), 0);  // no "guard.json"
    OverloadGuard guard;
    guard.guestCeilingMB = 4096;
    guard.save(store.path());
    // The limit is inclusive: a snapshot 60 s old still counts and one 61 s old does not, although
    // the record keeps its 4096 MB in both cases.
    EXPECT_EQ(OverloadGuard::guestCeilingInForce(store.path(), sampled + 60), 4096);
    EXPECT_EQ(OverloadGuard::guestCeilingInForce(store.path(), sampled + 61), 0);
    // A clock set back a little still finds the snapshot fresh; one stamped an hour ahead of it is not.
    EXPECT_EQ(OverloadGuard::guestCeilingInForce(store.path(), sampled - 5), 4096);
    EXPECT_EQ(OverloadGuard::guestCeilingInForce(store.path(), sampled - 3600), 0);
    // A record without a snapshot is treated like one with a stale snapshot: no guest ceiling is
    // in force.
    fs::remove(store / "status.json");
    EXPECT_EQ(OverloadGuard::guestCeilingInForce(store.path(), sampled), 0);
}

}  // namespace
}  // namespace vorna
