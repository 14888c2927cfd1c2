// SimLedger's update over synthetic samples with a stepped clock, the idle simulators, bootedByJob and bootedNow.
#include "VornaCore/process/ProcessSample.h"
#include "VornaCore/queue/SimLedger.h"
#include "VornaCore/queue/SimulatorUse.h"
#include "tests/support/FakeTool.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace {

using namespace vorna;
using LedgerSamples = std::vector<ProcessSample>;
using Names = std::map<std::string, std::string>;

// Upper case is the form in which the ledger keys its devices; lower-case input is converted to
// it.
const std::string udidA = "8A5C1F2E-3B4D-4E6F-9A1B-2C3D4E5F6A7B";
const std::string udidB = "0C1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F";
constexpr Date start{1700000000};

// The process at the root of one booted simulator. Its UDID is read from the folder after
// "Devices/", and its pid becomes the device's root, by which a later update knows the same boot
// again.
ProcessSample launchdSim(std::int32_t pid, const std::string& udid, std::uint64_t bytes = 1000) {
    return {.pid = pid, .ppid = 1, .name = "launchd_sim", .arguments = "launchd_sim /Users/me/Devices/" + udid + "/data",
            .memoryBytes = bytes};
}

// A process of an AI task. What its arguments name is evidence of who uses a simulator, and
// agentPid says which agent to credit.
ProcessSample aiTask(std::int32_t pid, const std::string& arguments, std::optional<std::int32_t> agent,
                     std::int32_t ppid = 1) {
    return {.pid = pid, .ppid = ppid, .name = "sh", .arguments = arguments, .category = ProcessCategory::aiTask,
            .agentPid = agent};
}

/// A ledger updated just before `start`, so no catching up.
SimLedger freshLedger() { return SimLedger{.updated = start - 2}; }

TEST(SimLedgerUpdate, ANamedBootWithinTwentySecondsIsAiBootedAndLaterOnesAreTheUsers) {
    SimLedger ledger = freshLedger();
    ledger.update(LedgerSamples{launchdSim(100, udidA), launchdSim(200, udidB)}, {{udidA, "iPhone 15"}}, {}, start);
    ASSERT_EQ(ledger.devices.size(), 2u);
    EXPECT_EQ(ledger.devices.at(udidA).name, "iPhone 15");
    EXPECT_EQ(ledger.devices.at(udidB).name, "Simulator");
    EXPECT_EQ(ledger.devices.at(udidA).firstSeen, start);
    EXPECT_FALSE(ledger.owners) << "nothing decided within the window";

    // At 19 s A is still inside the 20 s window, so the process naming it makes it AI-booted for
    // agent 42. B is not named and stays undecided.
    ledger.update(LedgerSamples{launchdSim(100, udidA), launchdSim(200, udidB), aiTask(300, "xcrun simctl boot " + udidA, 42)},
                  {{udidA, "iPhone 15"}}, {}, start + 19);
    EXPECT_TRUE(ledger.devices.at(udidA).ai);
    EXPECT_EQ(ledger.devices.at(udidA).agent, 42);
    EXPECT_EQ(ledger.devices.at(udidA).lastNamed, start + 19);
    EXPECT_FALSE(ledger.devices.at(udidB).ai);

    // At 21 s the window has closed. B gets its owner mark in this update, and the process that
    // names it in the same sample no longer counts.
    ledger.update(LedgerSamples{launchdSim(100, udidA), launchdSim(200, udidB), aiTask(300, "simctl boot " + udidB, 43)}, {}, {},
                  start + 21);
    EXPECT_FALSE(ledger.devices.at(udidB).ai) << "evidence after the window comes too late";
    EXPECT_EQ(ledger.owners->at(udidB), start + 21);
    EXPECT_TRUE(ledger.devices.at(udidA).ai) << "an AI boot stays AI-booted";
    EXPECT_EQ(ledger.devices.at(udidA).name, "Simulator") << "no names given";

    // Pid 101 differs from the stored root 100, so A was shut down and booted again: the AI mark
    // goes and firstSeen starts anew. B has left the sample and loses its device entry.
    ledger.update(LedgerSamples{launchdSim(101, udidA)}, {}, {}, start + 22);
    EXPECT_FALSE(ledger.devices.at(udidA).ai) << "a new root is a new boot";
    EXPECT_EQ(ledger.devices.at(udidA).firstSeen, start + 22);
    EXPECT_FALSE(ledger.devices.contains(udidB));
    EXPECT_TRUE(ledger.owners->contains(udidB)) << "an owner mark outlives its boot";
    // B's mark dates from start + 21 and is now 602 s old. When the last mark goes, owners becomes
    // absent, not an empty map.
    ledger.update(LedgerSamples{}, {}, {}, start + 22 + 601);
    EXPECT_FALSE(ledger.owners) << "marks older than 600 s go";
}

TEST(SimLedgerUpdate, OnlyLaunchdSimWithAWholeDeviceFolderIsBooted) {
    // The last group has 11 characters where 12 belong, which makes 35 in all.
    const std::string cut = "8A5C1F2E-3B4D-4E6F-9A1B-2C3D4E5F6A7";
    // Still 36 characters, but a 9 stands where the fourth hyphen belongs, so length alone would
    // let it pass.
    const std::string threeHyphens = "8A5C1F2E-3B4D-4E6F-9A1B92C3D4E5F6A7B";
    // Again 36 characters, now with one hyphen too many.
    const std::string fiveHyphens = "8A5C1F2E-3B4D-4E6F-9A1B-2C3D-E5F6A7B";
    // "é" takes two bytes in UTF-8, so a text built from it tells counting characters from
    // counting bytes.
    const auto run = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += "é";
        return text;
    };
    // 32 letters and 4 hyphens make 36 characters but 68 bytes; a check on the byte length would
    // refuse it.
    const std::string accented = run(8) + "-" + run(4) + "-" + run(4) + "-" + run(4) + "-" + run(12);
    SimLedger ledger = freshLedger();
    std::vector<ProcessSample> sample{
        {.pid = 1, .name = "launchd_sim", .arguments = "launchd_sim /Devices/" + cut},
        launchdSim(2, threeHyphens),
        launchdSim(3, fiveHyphens),
        {.pid = 4, .name = "launchd_sim", .arguments = "launchd_sim no folder"},
        {.pid = 5, .name = "launchd", .arguments = "launchd /Devices/" + udidA + "/x"},
        {.pid = 6, .name = "launchd_sim", .arguments = "launchd_sim /Devices/" + std::string(250, 'x') + "…"},
        {.pid = 7, .name = "launchd_sim", .arguments = "/Devices/" + accented + "/data"},
        launchdSim(8, "8a5c1f2e-3b4d-4e6f-9a1b-2c3d4e5f6a7b"),
    };
    ledger.update(sample, {}, {}, start);
    // The accented folder of pid 7 and the lower-case UDID of pid 8 are the two entries. The cut
    // folder, the wrong hyphen counts, the line without a folder and the 250 letters add none.
    ASSERT_EQ(ledger.devices.size(), 2u);
    EXPECT_TRUE(ledger.devices.contains(udidA)) << "upper-cased";
    EXPECT_TRUE(ledger.devices.contains(accented)) << "36 characters with four hyphens, whatever they are";
}

TEST(SimLedgerUpdate, ClaimsAttributeBootsByTheirTimeAndMoveLastNamed) {
    struct Row {
        std::string name;
        std::vector<SimLedger::Claim> claims;
        // The UDIDs in the sample; the first gets root pid 100, the second 101.
        std::vector<std::string> booted;
        bool ai;
        std::optional<std::int32_t> agent;
    };
    // A boot claim counts from 90 s before the first sighting to 5 s after it, both included; 91
    // and 6 fall just outside. An empty key fits only when a single simulator is new, since with
    // two it could mean either. Among several fitting claims the last decides the agent, even when
    // it has none.
    const Row rows[] = {
        {"boot claim 90 s before", {{.key = udidA, .agent = 7, .at = start - 90}}, {udidA}, true, 7},
        {"91 s before", {{.key = udidA, .agent = 7, .at = start - 91}}, {udidA}, false, std::nullopt},
        {"5 s after", {{.key = udidA, .agent = 7, .at = start + 5}}, {udidA}, true, 7},
        {"6 s after", {{.key = udidA, .agent = 7, .at = start + 6}}, {udidA}, false, std::nullopt},
        {"a use-only claim", {{.key = udidA, .agent = 7, .at = start, .boots = false}}, {udidA}, false, std::nullopt},
        {"by its unique name", {{.key = "iPhone 15", .agent = 8, .at = start}}, {udidA}, true, 8},
        {"lower-case UDID", {{.key = "8a5c1f2e-3b4d-4e6f-9a1b-2c3d4e5f6a7b", .agent = 9, .at = start}}, {udidA}, true, 9},
        {"empty key, one new", {{.key = "", .agent = 10, .at = start}}, {udidA}, true, 10},
        {"empty key, two new", {{.key = "", .agent = 10, .at = start}}, {udidA, udidB}, false, std::nullopt},
        {"last boot claim's agent",
         {{.key = udidA, .agent = 1, .at = start}, {.key = udidA, .at = start + 1}},
         {udidA},
         true,
         std::nullopt},
    };
    for (const auto& row : rows) {
        SimLedger ledger = freshLedger();
        ledger.claims = row.claims;
        std::vector<ProcessSample> sample;
        for (std::size_t i = 0; i < row.booted.size(); ++i) sample.push_back(launchdSim(100 + i, row.booted[i]));
        ledger.update(sample, {{udidA, "iPhone 15"}, {udidB, "iPad"}}, {}, start);
        // The claim's time is still measured from the first sighting: at start + 10 the claim of
        // start + 6 lies in the past, yet it remains one second too late. The root pids are
        // unchanged, so this is no new boot.
        ledger.update(sample, {{udidA, "iPhone 15"}, {udidB, "iPad"}}, {}, start + 10);
        EXPECT_EQ(ledger.devices.at(udidA).ai, row.ai) << row.name;
        EXPECT_EQ(ledger.devices.at(udidA).agent, row.agent) << row.name;
    }

    // A use-only claim moves lastNamed and names the agent of an AI-booted simulator nobody's process names.
    SimLedger ledger = freshLedger();
    // Root 100 matches the sample below, so the update takes this for the same boot and keeps its
    // AI mark. The boot is 5000 s old, far outside the window.
    ledger.devices[udidA] = {.udid = udidA, .ai = true, .agent = 1, .firstSeen = start - 5000,
                             .lastNamed = start - 3000, .root = 100};
    // The claim is newer than lastNamed, which moves to the claim's own time and not to that of
    // the update; the agent changes from 1 to 2.
    ledger.claims = {{.key = udidA, .agent = 2, .at = start - 100, .boots = false}};
    ledger.update(LedgerSamples{launchdSim(100, udidA)}, {}, {}, start);
    EXPECT_EQ(ledger.devices.at(udidA).lastNamed, start - 100);
    EXPECT_EQ(ledger.devices.at(udidA).agent, 2);
    // lastNamed is start - 100, so 900 s without use are reached at start + 800, and that second
    // already counts as idle.
    EXPECT_EQ(ledger.idle(start + 799).size(), 0u);
    EXPECT_EQ(ledger.idle(start + 800).size(), 1u) << "900 s after lastNamed";
}

TEST(SimLedgerUpdate, ALedgerThatFellBehindMarksWhatBootedMeanwhileAsTheUsers) {
    // After a gap of 61 s the ledger cannot tell when a new simulator was booted, so the usual
    // window does not apply.
    SimLedger ledger{.updated = start - 61};
    // B is already known with root 200. Catching up concerns only simulators the ledger has not
    // seen, so B gets no owner mark.
    ledger.devices[udidB] = {.udid = udidB, .ai = true, .firstSeen = start - 100, .lastNamed = start, .root = 200};
    ledger.update(LedgerSamples{launchdSim(100, udidA), launchdSim(200, udidB), aiTask(300, "simctl boot " + udidA, 5)}, {}, {},
                  start);
    EXPECT_FALSE(ledger.devices.at(udidA).ai) << "first seen in this very update, yet marked the user's";
    EXPECT_TRUE(ledger.owners->contains(udidA));
    EXPECT_FALSE(ledger.owners->contains(udidB));
}

TEST(SimLedgerUpdate, JobsTakeTheirSimulatorsAndCountMemoryOnce) {
    SimLedger ledger = freshLedger();
    // Both devices carry the root pids of the sample, so neither is taken for a new boot and their
    // agents stand.
    ledger.devices[udidA] = {.udid = udidA, .ai = true, .agent = 77, .firstSeen = start - 50, .lastNamed = start - 50,
                             .root = 100};
    ledger.devices[udidB] = {.udid = udidB, .ai = true, .agent = 78, .firstSeen = start - 50, .lastNamed = start - 50,
                             .root = 200};
    // Pid 101 is listed twice, 102 and 103 are each other's parents, and 104 is its own. A walk up
    // the parents must end on such samples, and none of these loops belongs to a simulator.
    std::vector<ProcessSample> sample{
        launchdSim(100, udidA, 1000),
        {.pid = 101, .ppid = 100, .name = "SpringBoard", .memoryBytes = 10},
        {.pid = 101, .ppid = 100, .name = "duplicate", .memoryBytes = 99999},
        {.pid = 102, .ppid = 103, .name = "loop", .memoryBytes = 1},
        {.pid = 103, .ppid = 102, .name = "loop", .memoryBytes = 1},
        {.pid = 104, .ppid = 104, .name = "own parent", .memoryBytes = 1},
        launchdSim(200, udidB, 5),
        {.pid = 500, .ppid = 1, .name = "make", .arguments = "make"},
        {.pid = 501, .ppid = 500, .name = "xcodebuild", .arguments = "xcodebuild -destination id=" + udidB},
    };
    // The first job owns the processes under pid 500. The second is turn-only and its holder 900
    // is not in the sample, so it can reach a simulator only through its agent 77.
    ledger.update(sample, {}, {{.holder = 500, .agent = 9, .turnOnly = false}, {.holder = 900, .agent = 77, .turnOnly = true}},
                  start);
    // The root's 1000 plus 10 for SpringBoard. The second entry for pid 101 is ignored, or its
    // 99999 would be added.
    EXPECT_EQ(ledger.devices.at(udidA).bytes, 1010u);
    EXPECT_TRUE(ledger.devices.at(udidA).inJob) << "its agent holds a turn-only job";
    EXPECT_EQ(ledger.devices.at(udidA).lastNamed, start);
    EXPECT_TRUE(ledger.devices.at(udidB).inJob) << "a job's process names it";
    // Pid 501, a child of the holder, names B but has no agentPid, and the job's own agent 9 is
    // not used in its place.
    EXPECT_EQ(ledger.devices.at(udidB).agent, 78) << "a job process without an agent keeps the ledger's";
    // A simulator in a job is not outside the queue, so neither takes a slot there.
    EXPECT_TRUE(ledger.outside().empty());
}

TEST(SimLedgerUpdate, ATurnOnlyJobOfAClaimingAgentTakesItsSimulator) {
    SimLedger ledger = freshLedger();
    // The ledger credits agent 80, so the job of agent 81 below can reach this simulator only
    // through that agent's claim.
    ledger.devices[udidA] = {.udid = udidA, .ai = true, .agent = 80, .firstSeen = start - 50, .lastNamed = start - 50,
                             .root = 100};
    ledger.claims = {{.key = udidA, .agent = 81, .at = start - 10, .boots = false}};
    ledger.update(LedgerSamples{launchdSim(100, udidA)}, {}, {{.holder = 999, .agent = 81, .turnOnly = true}}, start);
    EXPECT_TRUE(ledger.devices.at(udidA).inJob);
    // Being in a job counts as use at this moment, which beats the claim's time of start - 10.
    EXPECT_EQ(ledger.devices.at(udidA).lastNamed, start);
}

TEST(SimLedgerUpdate, AClockSetBackFollowsTheComparisonsAsWritten) {
    // The clock went back by 1000 s. The ledger's age is then negative, so it is below the limit
    // for catching up.
    SimLedger ledger{.updated = start + 1000};
    ledger.claims = {{.key = udidA, .agent = 3, .at = start + 500}, {.key = std::string(10000, 'k'), .at = start}};
    ledger.update(LedgerSamples{launchdSim(100, udidA)}, {}, {}, start);
    EXPECT_FALSE(ledger.devices.at(udidA).ai) << "a claim 500 s after the sighting is no boot claim";
    EXPECT_FALSE(ledger.owners) << "a ledger from the future does not catch up";
    EXPECT_EQ(ledger.updated, start);
    // Neither claim is older than 900 s, one being dated 500 s ahead, so both stay. The key of
    // 10000 characters fits no simulator and is kept as it is.
    EXPECT_EQ(ledger.claims.size(), 2u);
    // Nothing is idle here because the simulator is not AI-booted.
    EXPECT_TRUE(ledger.idle(start).empty());
}

TEST(SimLedgerUpdate, TwoSimulatorsOfOneNameAreFoundByUdidOnly) {
    const Names twins{{udidA, "iPhone 15"}, {udidB, "iPhone 15"}};
    SimLedger ledger = freshLedger();
    // The claim would fit if the name were unique. With two simulators of that name it decides
    // nothing, and neither does the process below that names it in its arguments.
    ledger.claims = {{.key = "iPhone 15", .agent = 3, .at = start}};
    const std::vector<ProcessSample> sample{launchdSim(100, udidA), launchdSim(200, udidB),
                                            aiTask(300, "xcodebuild test -destination name=iPhone 15", 4)};
    ledger.update(sample, twins, {}, start);
    EXPECT_FALSE(ledger.devices.at(udidA).ai);
    EXPECT_FALSE(ledger.devices.at(udidB).ai);
}

TEST(SimLedgerUpdate, ThePreparedNamerAnswersAsDevices) {
    // The names include a shared one, an empty one, a very long one, and some with characters that
    // mean something in a regular expression.
    const Names names{{udidA, "iPhone 15"},  {udidB, "iPhone 15"},          {"C", "iPad"},
                      {"d", "Watch (45mm)"}, {"E", "a.b$c\\Ed"},             {"F", ""},
                      {"G", std::string(10000, 'n')}, {"h", "iPad"}};
    // "axb$c\Ed" differs from E's name only where the dot stands, so a matcher that reads the dot
    // as a wildcard would find it. Other rows try quotes, a trailing ",OS=10", an empty name and
    // no words at all.
    const std::vector<std::string> arguments[] = {
        {"platform=iOS Simulator,name=iPhone 15"},
        {"name=iPad", "-destination", "name=Watch (45mm),OS=10"},
        {"\"a.b$c\\Ed\" boot", "name=a.b$c\\Ed -x"},
        {"name=", "\"\"", "name=" + std::string(10000, 'n')},
        {"simctl boot " + udidA + " " + udidB},
        {},
        {"axb$c\\Ed", "name=Watch (45mm)x"},
    };
    // Built once from the names and then asked repeatedly; each answer must equal that of
    // devices(), which gets the names with every call.
    const SimulatorUse::Prepared prepared(names);
    for (const auto& words : arguments) EXPECT_EQ(prepared.devices(words), SimulatorUse::devices(words, names));
    // Equality alone would hold if both found nothing, so one answer is checked outright: the long
    // name gives G alone.
    EXPECT_EQ(prepared.devices({"name=" + std::string(10000, 'n')}), (Names{{"G", std::string(10000, 'n')}}));
}

TEST(SimLedgerUpdate, BootedByJobNeedsAFreshLedgerAndNamesOrTheAgent) {
    SimLedger ledger{.updated = start};
    ledger.devices[udidA] = {.udid = udidA, .ai = true, .agent = 5};
    ledger.devices[udidB] = {.udid = udidB, .ai = false};
    ledger.devices["C"] = {.udid = "C", .ai = true, .agent = 6};
    // All four are booted afterwards, but "D" is unknown to the ledger and appears in no answer.
    const std::set<std::string> after{udidA, udidB, "C", "D"};
    // Nothing was booted before, and A and B are named. B is not AI-booted and drops out. A ledger
    // aged 30 s still serves, one of 31 s gives nothing.
    EXPECT_EQ(SimLedger::bootedByJob({}, after, {udidA, udidB}, ledger, {}, std::nullopt, start + 30),
              std::vector<std::string>{udidA});
    EXPECT_TRUE(SimLedger::bootedByJob({}, after, {udidA}, ledger, {}, std::nullopt, start + 31).empty());
    EXPECT_TRUE(SimLedger::bootedByJob({}, after, {udidA}, std::nullopt, {}, 5, start).empty());
    EXPECT_TRUE(SimLedger::bootedByJob({}, after, {}, ledger, {}, std::nullopt, start).empty());
    // Without names the agent decides: A has agent 5, C has agent 6. With neither names nor agent,
    // as in the call before, nothing is attributed.
    EXPECT_EQ(SimLedger::bootedByJob({}, after, {}, ledger, {}, 5, start), std::vector<std::string>{udidA});
    EXPECT_TRUE(SimLedger::bootedByJob({}, after, {}, ledger, {}, 99, start).empty());
    // A simulator that was already booted before cannot have been booted by this job, even if both
    // its name and its agent fit.
    EXPECT_TRUE(SimLedger::bootedByJob({udidA}, after, {udidA}, ledger, {}, 5, start).empty());
    // A UDID in the fifth argument is left out, although everything else fits.
    EXPECT_TRUE(SimLedger::bootedByJob({}, after, {udidA}, ledger, {udidA}, 5, start).empty());
    // C belongs to agent 6 but is named, and either reason is enough. The answer follows the order
    // of the UDIDs, not that of the braces.
    EXPECT_EQ(SimLedger::bootedByJob({}, after, {"C", udidA}, ledger, {}, 5, start),
              (std::vector<std::string>{udidA, "C"}));
}

TEST(SimLedgerUpdate, BootedNowReadsLaunchdSimLinesAndTellsAFailedListing) {
    test::TempFolder folder;
    // The second line counts by its path ending in /launchd_sim, though the command is zsh; a bare
    // launchd_sim behind bash does not. The cut UDID and the line without a folder give nothing,
    // and the last two bytes, which are not UTF-8, must not spoil the rest.
    const std::string listing =
        "launchd_sim     launchd_sim /Users/me/Devices/" + udidA + "/data\n"
        "zsh             /opt/sim/launchd_sim /x/Devices/" + udidB + "\n"
        "launchd_sim     /Devices/8A5C1F2E-3B4D-4E6F-9A1B-2C3D4E5F6A7\n"
        "bash            launchd_sim /Devices/11111111-2222-3333-4444-555555555555\n"
        "launchd_sim     no devices\n\xff\xfe";
    JobQueue::ProcessAccess access;
    {
        // The block closes the stream, so the whole text is on disk before the fake ps prints it.
        std::ofstream(folder / "out") << listing;
    }
    access.psProgram = test::fakeTool(folder.path(), "ps", "cat '" + (folder / "out").string() + "'");
    EXPECT_EQ(SimLedger::bootedNow(access), (std::set<std::string>{udidA, udidB}));
    EXPECT_EQ(SimLedger::bootedIn("garbage\n\n"), std::set<std::string>{});
    access.psProgram = "/no/such/ps";
    // An empty set would say that nothing is booted; no value says that the listing could not be
    // read.
    EXPECT_FALSE(SimLedger::bootedNow(access)) << "absent, not empty";
}

TEST(SimLedgerUpdate, ShutDownSaysWhetherTheToolDid) {
    test::TempFolder folder;
    const auto tool = [&](const std::string& body) { return test::fakeTool(folder.path(), "xcrun", body); };
    // The script succeeds only if its arguments are exactly "simctl shutdown" and the UDID, so a
    // true result proves the command line as well.
    EXPECT_TRUE(SimLedger::shutDown(udidA, tool("[ \"$*\" = \"simctl shutdown " + udidA + "\" ]")));
    EXPECT_FALSE(SimLedger::shutDown(udidA, tool("exit 1")));
    // The tool would run for 30 s; after the limit of 0.5 s it counts as failed. With exec the
    // sleep is the tool's own process and not a child of its shell.
    EXPECT_FALSE(SimLedger::shutDown(udidA, tool("exec sleep 30"), 0.5));
    EXPECT_FALSE(SimLedger::shutDown(udidA, "/no/such/xcrun"));
}

}  // namespace
