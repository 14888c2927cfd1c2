// Tests of LoadTrace: recording levels, rewinding, folding, retention, snapshots, job starts, windows, the demo.
#include "VornaCore/sampler/LoadTrace.h"

#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/queue/QueueTicket.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ostream>

namespace vorna {

// GoogleTest finds this printer through the namespace of the type, so it must stay in vorna and
// outside the unnamed namespace below. Without it a failed comparison would not show runs in this
// readable form. A missing reason prints as a dash.
void PrintTo(const LoadTrace::Run& run, std::ostream* out) {
    *out << "{" << run.start.secondsSince1970 << "…" << run.end.secondsSince1970 << " " << rawValue(run.level) << " "
         << run.reason.value_or("-") << "/" << run.reasonRu.value_or("-") << "/" << run.reasonHe.value_or("-") << "}";
}

namespace {

// Not "Run": inside a test body that name is testing::Test::Run.
using TraceRun = LoadTrace::Run;
using JobStart = LoadTrace::JobStart;
using Sample = LoadTrace::Sample;

// A fixed origin keeps the tests independent of the clock. Times in the tables are seconds after
// it, and they are small enough to add without rounding.
constexpr Date t0{1'700'000'000};
constexpr auto ok = LoadLevel::ok;
constexpr auto busy = LoadLevel::busy;
constexpr auto overloaded = LoadLevel::overloaded;
constexpr auto critical = LoadLevel::critical;

/// A run between two times after t0 whose reasons are "<reason>", "<reason>-ru" and "<reason>-he".
TraceRun run(double start, double end, LoadLevel level, const char* reason = nullptr) {
    // Without a reason all three languages stay empty, which is how a run at ok usually looks.
    TraceRun result{.start = t0 + start, .end = t0 + end, .level = level};
    if (reason) {
        result.reason = reason;
        result.reasonRu = std::string(reason) + "-ru";
        result.reasonHe = std::string(reason) + "-he";
    }
    return result;
}

// Builds the three reasons the same way as run(), so a table can name one short word for both the
// reading and the run it should produce.
void addReading(LoadTrace& trace, LoadLevel level, const char* reason, double at) {
    if (reason) {
        trace.add(level, reason, std::string(reason) + "-ru", std::string(reason) + "-he", t0 + at);
    } else {
        trace.add(level, std::nullopt, std::nullopt, std::nullopt, t0 + at);
    }
}

// Only the required figures are set; temperature, GPU and disk stay empty.
Sample sample(double at) { return Sample{.date = t0 + at, .cpu = 0.5f, .memory = 0.5f}; }
JobStart jobStart(const char* id, double at) { return JobStart{id, t0 + at, std::string("job ") + id}; }

TEST(LoadTraceRecording, ExtendsStartsAndDropsReadings) {
    // The limit between two readings is 30 s: one at 30 extends the run, one at 31 starts a new
    // run and leaves a gap. A change of level within the limit stretches the old run to the new
    // start, so 0 to 50 becomes 0 to 60. Forty seconds after the end it stays as it was. A reading
    // at the end of the last run, or up to 30 s before it, changes nothing, not even when it is
    // critical.
    const struct {
        const char* label;
        std::vector<TraceRun> before;
        LoadLevel level;
        const char* reason;
        double at;
        std::vector<TraceRun> after;
    } cases[] = {
        {"first reading", {}, busy, "a", 0, {run(0, 0, busy, "a")}},
        {"first reading at ok drops its reasons", {}, ok, "a", 0, {run(0, 0, ok)}},
        {"same level 30 s on extends", {run(0, 0, ok)}, ok, nullptr, 30, {run(0, 30, ok)}},
        {"31 s on leaves a gap", {run(0, 0, ok)}, ok, nullptr, 31, {run(0, 0, ok), run(31, 31, ok)}},
        {"a change ends the old run where the new starts", {run(0, 50, ok)}, busy, "b", 60,
         {run(0, 60, ok), run(60, 60, busy, "b")}},
        {"a change after a gap", {run(0, 50, busy, "a")}, ok, nullptr, 90, {run(0, 50, busy, "a"), run(90, 90, ok)}},
        {"extending busy takes the new reasons", {run(0, 10, busy, "a")}, busy, "b", 20, {run(0, 20, busy, "b")}},
        {"extending busy without reasons clears them", {run(0, 10, busy, "a")}, busy, nullptr, 20, {run(0, 20, busy)}},
        {"extending ok keeps its reasons", {run(0, 10, ok, "kept")}, ok, "b", 20, {run(0, 20, ok, "kept")}},
        {"a reading at the end is dropped", {run(0, 50, busy, "a")}, busy, "b", 50, {run(0, 50, busy, "a")}},
        {"a reading 30 s before the end is dropped", {run(0, 50, busy, "a")}, critical, "b", 20,
         {run(0, 50, busy, "a")}},
    };
    for (const auto& c : cases) {
        // The braces fill runs, job starts and samples in that order; here only the runs matter.
        LoadTrace trace{c.before, {}, {}};
        addReading(trace, c.level, c.reason, c.at);
        EXPECT_EQ(trace.runs, c.after) << c.label;
    }
}

TEST(LoadTraceRecording, AReadingFromBeforeTheClockWentBackOnlyRewinds) {
    // These readings lie more than 30 s before the last end: 169 against 200 is 31 s, just past
    // the limit. The trace is first cut back to the reading's time. If a run then ends exactly
    // there, the reading itself is not recorded, so the critical level at 169 leaves no run. In a
    // gap, or before every run, nothing touches the reading and it starts a run of its own.
    const struct {
        const char* label;
        std::vector<TraceRun> before;
        LoadLevel level;
        double at;
        std::vector<TraceRun> after;
    } cases[] = {
        {"cuts the run it falls in", {run(0, 100, busy, "a"), run(100, 200, ok)}, critical, 169,
         {run(0, 100, busy, "a"), run(100, 169, ok)}},
        {"drops the later runs", {run(0, 100, busy, "a"), run(100, 200, ok)}, ok, 60, {run(0, 60, busy, "a")}},
        {"a reading in a gap starts a run there", {run(0, 100, ok), run(200, 300, busy, "a")}, busy, 150,
         {run(0, 100, ok), run(150, 150, busy, "r")}},
        {"a reading before every run starts afresh", {run(100, 200, busy, "a")}, busy, 50, {run(50, 50, busy, "r")}},
    };
    for (const auto& c : cases) {
        // One job start and one sample lie at the reading's time and one of each a second later,
        // so the cut must be inclusive and must reach all three lists.
        LoadTrace trace{c.before, {jobStart("1", c.at), jobStart("2", c.at + 1)}, {sample(c.at), sample(c.at + 1)}};
        addReading(trace, c.level, "r", c.at);
        EXPECT_EQ(trace.runs, c.after) << c.label;
        EXPECT_EQ(trace.jobStarts, std::vector{jobStart("1", c.at)}) << c.label;
        EXPECT_EQ(trace.samples, std::vector{sample(c.at)}) << c.label;
    }
}

TEST(LoadTraceSteps, Rewind) {
    // A run that starts exactly at the time is kept with no length, as 10 to 10, while one that
    // starts later is removed. A time inside a gap leaves the run before it whole.
    const struct {
        const char* label;
        std::vector<TraceRun> before;
        double to;
        std::vector<TraceRun> after;
    } cases[] = {
        {"empty", {}, 10, {}},
        {"a run ending at the time stays whole", {run(0, 10, ok)}, 10, {run(0, 10, ok)}},
        {"the last run is cut back", {run(0, 10, ok), run(10, 50, busy, "a")}, 30,
         {run(0, 10, ok), run(10, 30, busy, "a")}},
        {"a run starting at the time stays", {run(0, 10, ok), run(10, 50, busy, "a")}, 10,
         {run(0, 10, ok), run(10, 10, busy, "a")}},
        {"runs starting later go", {run(0, 10, ok), run(20, 50, busy, "a")}, 15, {run(0, 10, ok)}},
        {"all runs go", {run(20, 50, busy, "a")}, 15, {}},
    };
    for (const auto& c : cases) {
        // Entries on both sides of the time and exactly on it pin the boundary: what lies at the
        // time stays, and half a second later is already too late.
        LoadTrace trace{c.before, {jobStart("1", c.to - 1), jobStart("2", c.to), jobStart("3", c.to + 1)},
                        {sample(c.to), sample(c.to + 0.5)}};
        trace.rewind(t0 + c.to);
        EXPECT_EQ(trace.runs, c.after) << c.label;
        EXPECT_EQ(trace.jobStarts, (std::vector{jobStart("1", c.to - 1), jobStart("2", c.to)})) << c.label;
        EXPECT_EQ(trace.samples, std::vector{sample(c.to)}) << c.label;
    }
}

TEST(LoadTraceSteps, CompactFoldsShortTouchingRuns) {
    constexpr double bound = 1000;
    // Has a Russian reason but no English one. The English reason decides which run supplies the
    // texts, so the folded run must keep all three of its own and not pick up this one.
    TraceRun equalWithoutEnglish = run(20, 40, busy);
    equalWithoutEnglish.reasonRu = "only-ru";
    // Short means under 60 s, and runs touch if at most one second lies between them. A short run
    // joins a short one before it at the higher level, but joins a long one only if its level is
    // not higher, so a brief peak after a long calm stays visible. In the chain, 0 to 20 grows to
    // 40, 50 and 55 s and is still short each time. The 60 s run after it is left alone. In the
    // last case the gathered run reaches 60 s and counts as long from then on.
    const struct {
        const char* label;
        std::vector<TraceRun> before;
        std::vector<TraceRun> after;
    } cases[] = {
        {"one run", {run(0, 10, ok)}, {run(0, 10, ok)}},
        {"short higher after a long run stays visible", {run(0, 300, ok), run(300, 320, busy, "b")},
         {run(0, 300, ok), run(300, 320, busy, "b")}},
        {"short lower after a long run is absorbed", {run(0, 300, busy, "a"), run(300, 320, ok)},
         {run(0, 320, busy, "a")}},
        {"short equal after a long run is absorbed", {run(0, 300, busy, "a"), run(300, 320, busy, "b")},
         {run(0, 320, busy, "b")}},
        {"two short runs take the higher level", {run(0, 20, ok), run(20, 40, busy, "b")}, {run(0, 40, busy, "b")}},
        {"short lower after a short run", {run(0, 20, busy, "a"), run(20, 40, ok)}, {run(0, 40, busy, "a")}},
        {"equal levels take the later English reason", {run(0, 20, busy, "a"), run(20, 40, busy, "b")},
         {run(0, 40, busy, "b")}},
        {"equal levels without an English reason keep theirs", {run(0, 20, busy, "a"), equalWithoutEnglish},
         {run(0, 40, busy, "a")}},
        {"touching within a second", {run(0, 20, ok), run(21, 40, busy, "b")}, {run(0, 40, busy, "b")}},
        {"two seconds apart", {run(0, 20, ok), run(22, 42, busy, "b")}, {run(0, 20, ok), run(22, 42, busy, "b")}},
        {"a run of a minute is not folded", {run(0, 300, busy, "a"), run(300, 360, ok)},
         {run(0, 300, busy, "a"), run(300, 360, ok)}},
        {"a run ending at the bound is not folded", {run(950, 980, ok), run(980, bound, busy, "b")},
         {run(950, 980, ok), run(980, bound, busy, "b")}},
        {"a chain gathers while short",
         {run(0, 20, ok), run(20, 40, busy, "b"), run(40, 50, overloaded, "c"), run(50, 55, ok), run(55, 115, ok)},
         {run(0, 55, overloaded, "c"), run(55, 115, ok)}},
        {"a gathered run of a minute keeps higher runs apart",
         {run(0, 45, ok), run(45, 60, busy, "b"), run(60, 70, critical, "c")},
         {run(0, 60, busy, "b"), run(60, 70, critical, "c")}},
    };
    for (const auto& c : cases) {
        LoadTrace trace{c.before, {}, {}};
        // Only runs that end before this time may be folded, so the one ending exactly at 1000 is
        // untouched.
        trace.compact(t0 + bound);
        EXPECT_EQ(trace.runs, c.after) << c.label;
    }
}

TEST(LoadTraceSteps, ANewRunFoldsWhatEndedTenMinutesBefore) {
    // Folding works up to 600 s before the new reading. At 641 that bound is 41, so the run ending
    // at 40 is folded. At 640 the bound is 40 and the run does not end before it.
    for (const auto& [at, folded] : {std::pair{641.0, true}, std::pair{640.0, false}}) {
        LoadTrace trace{{run(0, 20, ok), run(20, 40, busy, "b")}, {}, {}};
        addReading(trace, critical, "c", at);
        const std::vector<TraceRun> expected = folded ? std::vector{run(0, 40, busy, "b"), run(at, at, critical, "c")}
                                                 : std::vector{run(0, 20, ok), run(20, 40, busy, "b"),
                                                               run(at, at, critical, "c")};
        EXPECT_EQ(trace.runs, expected) << at;
    }
    // Extending a run does not fold.
    LoadTrace trace{{run(0, 20, ok), run(20, 40, busy, "b"), run(700, 700, critical, "c")}, {}, {}};
    // The first two runs are old and short enough to fold, but folding happens only when a run is
    // started. This reading extends the last run, so all three remain.
    addReading(trace, critical, "c", 710);
    EXPECT_EQ(trace.runs.size(), 3u);
}

TEST(LoadTraceSteps, TrimKeepsADayOfRunsAndTwoHoursOfSamples) {
    constexpr double now = 100'000;
    // The limits are 86400 s for runs and job starts and 7200 s for samples. Each list has an
    // entry exactly on its limit, which stays, and one a second older, which goes. A run is judged
    // by its end and is not cut: the second one began before the limit and is kept whole.
    LoadTrace trace{{run(0, now - 86401, ok), run(now - 86401, now - 86400, busy, "a"), run(now - 50, now, ok)},
                    {jobStart("1", now - 86401), jobStart("2", now - 86400), jobStart("3", now)},
                    {sample(now - 7201), sample(now - 7200), sample(now)}};
    trace.trim(t0 + now);
    EXPECT_EQ(trace.runs, (std::vector{run(now - 86401, now - 86400, busy, "a"), run(now - 50, now, ok)}));
    EXPECT_EQ(trace.jobStarts, (std::vector{jobStart("2", now - 86400), jobStart("3", now)}));
    EXPECT_EQ(trace.samples, (std::vector{sample(now - 7200), sample(now)}));

    // The newest entries lie at now, one second beyond the day that is kept, so nothing survives.
    trace.trim(t0 + now + 86401);
    EXPECT_EQ(trace, LoadTrace{});
}

// Gives a CPU share of 0.3 and a memory share of 250 / 1000 = 0.25. It has no volumes and no
// sensor report, so a test that needs a disk, temperature or GPU figure must add it.
VornaSnapshot snapshot(double at, LoadLevel level = busy) {
    VornaSnapshot snapshot;
    snapshot.metrics.timestamp = t0 + at;
    snapshot.metrics.cpu.usage = 0.3;
    snapshot.metrics.memory.totalBytes = 1000;
    snapshot.metrics.memory.usedBytes = 250;
    snapshot.assessment.level = level;
    return snapshot;
}

TEST(LoadTraceSnapshot, TakesTheFirstReasonOfEachLanguage) {
    // The short English list comes first and the plain reasons are the fallback, also when the
    // short list is present but empty. Russian and Hebrew have no fallback: an empty list leaves
    // that language without a reason.
    const struct {
        const char* label;
        std::vector<std::string> reasons;
        std::vector<std::string> reasonsRu;
        std::optional<std::vector<std::string>> reasonsHe;
        std::optional<std::vector<std::string>> reasonsEn;
        TraceRun expected;
    } cases[] = {
        {"short English first", {"Long a", "Long b"}, {"ру"}, {{"he", "he2"}}, {{"short"}},
         TraceRun{t0, t0, busy, "short", "ру", "he"}},
        {"empty short list falls back", {"Long a"}, {}, {{}}, {{}}, TraceRun{t0, t0, busy, "Long a"}},
        {"no lists at all", {}, {}, std::nullopt, std::nullopt, TraceRun{t0, t0, busy}},
    };
    for (const auto& c : cases) {
        auto taken = snapshot(0);
        taken.assessment.reasons = c.reasons;
        taken.assessment.reasonsRu = c.reasonsRu;
        taken.assessment.reasonsHe = c.reasonsHe;
        taken.assessment.reasonsEn = c.reasonsEn;
        LoadTrace trace;
        trace.add(taken);
        EXPECT_EQ(trace.runs, std::vector{c.expected}) << c.label;
    }
}

TEST(LoadTraceSnapshot, SamplesAtMostEveryThirtySeconds) {
    // The root volume is listed second on purpose. It must still be chosen, giving 1 - 750 / 1000
    // = 0.25, where the first volume would give 0.9.
    auto first = snapshot(0);
    SensorReport report;
    report.cpuCelsius = 61.25;
    report.gpuPercent = 37;
    first.sensors = report;
    first.metrics.volumes = {{.path = "/home", .totalBytes = 1000, .freeBytes = 100},
                             {.path = "/", .totalBytes = 1000, .freeBytes = 750}};
    // Comes 29 s after the first sample, one second too soon, so it extends the run but gives no
    // sample.
    auto noVolumes = snapshot(29);
    // Without a root volume the first one listed counts: 900 of 1000 free gives 0.1. The second
    // volume would give 0.9.
    auto withoutRoot = snapshot(30);
    withoutRoot.metrics.volumes = {{.path = "/data", .totalBytes = 1000, .freeBytes = 900},
                                   {.path = "/home", .totalBytes = 1000, .freeBytes = 100}};
    // More free than total space would give a negative share, 1 - 5 / 1 = -4, and must come out as
    // 0. The memory total of 0 below must give 0 as well, not a division by zero.
    auto freeAboveTotal = snapshot(60);
    freeAboveTotal.metrics.volumes = {{.path = "/", .totalBytes = 1, .freeBytes = 5}};
    freeAboveTotal.metrics.memory.totalBytes = 0;
    freeAboveTotal.metrics.memory.usedBytes = 0;

    LoadTrace trace;
    for (const auto& taken : {first, noVolumes, withoutRoot, freeAboveTotal}) trace.add(taken);

    // The readings are never more than 30 s apart and have the same level, so all four share one
    // run although only three gave samples.
    EXPECT_EQ(trace.runs, std::vector{run(0, 60, busy)});
    // Samples are compared exactly, so the GPU share is written as the division of floats that
    // yields the same bits. The later snapshots have no sensor report and leave temperature and
    // GPU empty.
    EXPECT_EQ(trace.samples, (std::vector<Sample>{
                                 {t0, 0.3f, 0.25f, 61.25f, 37.0f / 100.0f, 0.25f},
                                 {t0 + 30, 0.3f, 0.25f, std::nullopt, std::nullopt, 0.1f},
                                 {t0 + 60, 0.3f, 0.0f, std::nullopt, std::nullopt, 0.0f},
                             }));

    auto noDisk = snapshot(90);
    trace.add(noDisk);
    // With no volumes at all the disk share is missing, which differs from the 0 of the sample
    // before.
    EXPECT_FALSE(trace.samples.back().disk);
}

TEST(LoadTraceSnapshot, ADroppedReadingMayStillGiveASample) {
    // The reading at 80 falls within 30 s before the run's end and is dropped from the runs.
    // Samples keep their own clock: the last one is at 50, exactly 30 s earlier, so a new one is
    // due.
    LoadTrace trace{{run(0, 100, busy)}, {}, {sample(50)}};
    trace.add(snapshot(80));
    EXPECT_EQ(trace.runs, std::vector{run(0, 100, busy)});
    ASSERT_EQ(trace.samples.size(), 2u);
    EXPECT_EQ(trace.samples.back().date, t0 + 80);
}

// Without a start time the ticket's field stays empty, which note() must cope with for a running
// ticket.
QueueTicket ticket(const char* id, QueueTicket::State state, std::optional<double> started) {
    QueueTicket ticket;
    ticket.id = id;
    ticket.label = std::string("job ") + id;
    ticket.state = state;
    if (started) ticket.started = t0 + *started;
    return ticket;
}

TEST(LoadTraceJobStarts, NoteAddsEachRunningTicketOnce) {
    using enum QueueTicket::State;
    LoadTrace trace{{}, {jobStart("old", 5)}, {}};
    // Ticket 1 appears twice and the first entry wins, so its start is 10 and not 99. The waiting
    // ticket is ignored. Ticket 3 has no start of its own and takes the time of the call, 20.
    trace.note({ticket("1", running, 10), ticket("1", running, 99), ticket("w", waiting, 1), ticket("2", running, 2),
                ticket("3", running, std::nullopt), ticket("4", running, 10)},
               t0 + 20);
    // Both ids are known by now, one from the first call and one from the trace itself. Neither is
    // added again, and the earlier start given for old does not replace its 5.
    trace.note({ticket("1", running, 10), ticket("old", running, 0)}, t0 + 30);
    // The list is ordered by start, not by arrival: 2 comes before old although it was noted
    // later. Tickets 1 and 4 both start at 10 and keep the order in which they were noted.
    EXPECT_EQ(trace.jobStarts, (std::vector{jobStart("2", 2), jobStart("old", 5), jobStart("1", 10),
                                            jobStart("4", 10), jobStart("3", 20)}));
}

TEST(LoadTraceReading, WindowCurrentAndLevelSince) {
    constexpr double now = 10'000;
    // An hour's window starts at now - 3600. The first run ended before that, the second reaches
    // across it and the third lies inside. Job starts and samples sit exactly on the edge and one
    // second outside it.
    const LoadTrace trace{{run(now - 8000, now - 5001, ok), run(now - 5000, now - 3000, busy, "a"),
                           run(now - 3000, now + 5, ok)},
                          {jobStart("1", now - 3601), jobStart("2", now - 3600)},
                          {sample(now - 3601), sample(now - 3600)}};
    const auto window = trace.window(3600, t0 + now);
    // The run across the edge is cut to begin there, while entries exactly on it stay. The end of
    // the last run is left alone even though it lies 5 s after now.
    EXPECT_EQ(window, (LoadTrace{{run(now - 3600, now - 3000, busy, "a"), run(now - 3000, now + 5, ok)},
                                 {jobStart("2", now - 3600)},
                                 {sample(now - 3600)}}));
    EXPECT_EQ(trace.runs.size(), 3u);
    // This run ends one second before the window opens, so it is left out entirely instead of
    // being cut to nothing.
    EXPECT_EQ(LoadTrace({{run(now - 8000, now - 3601, ok)}, {}, {}}).window(3600, t0 + now), LoadTrace{});
    EXPECT_EQ(trace.current(), run(now - 3000, now + 5, ok));
    EXPECT_EQ(LoadTrace().current(), std::nullopt);

    // The walk goes back from the last run while the level stays the same and returns the earliest
    // start it reached. Time between runs does not matter: the 600 s gap is crossed and the answer
    // is 10. In the last case the run at ok ends the walk, so the busy run at 0 is not reached.
    const struct {
        const char* label;
        std::vector<TraceRun> runs;
        std::optional<double> since;
    } cases[] = {
        {"no runs", {}, std::nullopt},
        {"one run", {run(5, 10, ok)}, 5},
        {"another level before", {run(0, 10, ok), run(10, 20, busy)}, 10},
        {"a gap does not stop the walk", {run(0, 10, ok), run(10, 20, busy), run(620, 630, busy)}, 10},
        {"stops at the first other level", {run(0, 5, busy), run(5, 10, ok), run(10, 20, busy), run(20, 30, busy)},
         10},
    };
    for (const auto& c : cases) {
        const auto since = LoadTrace{c.runs, {}, {}}.levelSince();
        EXPECT_EQ(since, c.since ? std::optional(t0 + *c.since) : std::nullopt) << c.label;
    }
}

TEST(LoadTraceJson, RequiresItsKeysAndKnownLevels) {
    // One run and one sample have all their optional fields and the others have none, so the round
    // trip covers both forms.
    const LoadTrace trace{{run(0, 10, busy, "a/b"), run(10, 20, ok)},
                          {jobStart("1", 3)},
                          {Sample{t0, 0.1902f, 0.5051f, 48.0f, 0.05f, 0.16f}, sample(30)}};
    const auto json = trace.toJson();
    EXPECT_EQ(LoadTrace::fromJson(json), trace);
    // An absent optional value leaves its key out altogether; it is not written as null.
    EXPECT_FALSE(json["runs"][1].contains("reason"));
    EXPECT_FALSE(json["samples"][1].contains("celsius"));
    // Floats are written as the short decimals they stand for.
    EXPECT_EQ(json["samples"][0]["cpu"].get<double>(), 0.1902);

    // Each list is required by name. A missing key makes the whole trace unreadable and is not
    // taken for an empty list.
    for (const char* key : {"runs", "jobStarts", "samples"}) {
        auto missing = json;
        missing.erase(key);
        EXPECT_FALSE(LoadTrace::fromJson(missing)) << key;
    }
    // A null value marks a key to be erased, anything else is written in its place. Level names
    // are case-sensitive, so Busy is unknown, and a number given as text is refused even in an
    // optional field. One bad entry is enough to reject the whole trace.
    const struct {
        const char* label;
        const char* list;
        const char* key;
        nlohmann::json value;
    } broken[] = {
        {"unknown level", "runs", "level", "Busy"},
        {"run without end", "runs", "end", nullptr},
        {"job start without label", "jobStarts", "label", nullptr},
        {"sample without memory", "samples", "memory", nullptr},
        {"sample with a text", "samples", "gpu", "0.5"},
    };
    for (const auto& b : broken) {
        auto changed = json;
        if (b.value.is_null()) changed[b.list][0].erase(b.key);
        else changed[b.list][0][b.key] = b.value;
        EXPECT_FALSE(LoadTrace::fromJson(changed)) << b.label;
    }
    auto nulls = json;
    // For optional fields an explicit null must read the same as a missing key, although toJson()
    // does not write it.
    nulls["runs"][0]["reasonHe"] = nullptr;
    nulls["samples"][0]["disk"] = nullptr;
    const auto read = LoadTrace::fromJson(nulls);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->runs[0].reasonHe);
    EXPECT_FALSE(read->samples[0].disk);
}

TEST(LoadTraceDemo, RunsAndJobStarts) {
    const Date now{1'700'000'000};
    // The demo's three reason texts are the same at any raised level, so only the times and the
    // level vary.
    const auto withReasons = [&](double start, double end, LoadLevel level) {
        return TraceRun{now + start, now + end, level, "CPU 84%", "процессор 84%", "מעבד 84%"};
    };
    const auto settled = LoadTrace::demo(now, ok);
    // Asked for ok, the demo still shows a busy stretch, from 480 to 120 s before now, and then
    // settles. The empty 600 s between 2820 and 2220 s before now belong to the demo and are not
    // filled.
    EXPECT_EQ(settled.runs, (std::vector{TraceRun{now - 7200, now - 2820, ok}, TraceRun{now - 2220, now - 480, ok},
                                         withReasons(-480, -120, busy), TraceRun{now - 120, now, ok}}));
    const auto peaking = LoadTrace::demo(now, critical);
    // At a raised level the last stretch takes that level and runs on to now, with no ok run after
    // it.
    EXPECT_EQ(peaking.runs, (std::vector{TraceRun{now - 7200, now - 2820, ok}, TraceRun{now - 2220, now - 480, ok},
                                         withReasons(-480, 0, critical)}));
    EXPECT_EQ(LoadTrace::demo(now, overloaded).runs.back().level, overloaded);
    EXPECT_EQ(settled.jobStarts, (std::vector{JobStart{"1", now - 3300, "xcodebuild"},
                                              JobStart{"2", now - 540, "xcodebuild test"},
                                              JobStart{"3", now - 180, "swift test"}}));
    // Only the runs follow the requested level; the samples are the same for each.
    EXPECT_EQ(peaking.samples, settled.samples);
}

TEST(LoadTraceDemo, Samples) {
    // The half second shows that sample times are counted back from now and not rounded to whole
    // seconds. It is exact in binary, so the differences below can be compared with ==.
    const Date now{1'700'000'000.5};
    const auto samples = LoadTrace::demo(now, busy).samples;
    // From 7200 to 2820 s before now there are 4380 / 30 + 1 = 147 samples, and from 2220 s to now
    // 2220 / 30 + 1 = 75, together 222.
    ASSERT_EQ(samples.size(), 222u);
    EXPECT_EQ(samples.front().date, now - 7200);
    EXPECT_EQ(samples.back().date, now);
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const double gap = samples[i].date - samples[i - 1].date;
        const double before = samples[i - 1].date - now;
        // Every step is 30 s but one: the 600 s step that begins at 2820 s before now, the same
        // gap as between the demo's runs.
        EXPECT_TRUE(gap == 30 || (gap == 600 && before == -2820)) << i << ": " << gap;
        EXPECT_FALSE(samples[i].date > now - 2820 && samples[i].date < now - 2220) << i;
    }
    // The stated values of the first sample, to their four decimals, and of the last one exactly.
    const Sample& first = samples.front();
    EXPECT_NEAR(first.cpu, 0.1902, 0.00005);
    EXPECT_NEAR(first.memory, 0.5051, 0.00005);
    EXPECT_EQ(first.celsius, 48.0f);
    EXPECT_EQ(first.gpu, 0.05f);
    EXPECT_EQ(first.disk, 0.16f);
    EXPECT_EQ(samples.back(), (Sample{now, 0.84f, 0.67f, 78.0f, 0.3f, 0.16f}));
    // Flat until ten minutes before now, then rising to the peak.
    for (std::size_t i = 1; i < samples.size(); ++i) {
        // The loop starts at 1 because a sample is compared with the one before it. The sample at
        // exactly 600 s before now is still flat at 48, and each one after it must be strictly
        // warmer than the last.
        if (samples[i].date <= now - 600) {
            EXPECT_EQ(samples[i].celsius, 48.0f) << i;
        } else {
            EXPECT_GT(samples[i].celsius, samples[i - 1].celsius) << i;
        }
    }
}

}  // namespace
}  // namespace vorna
