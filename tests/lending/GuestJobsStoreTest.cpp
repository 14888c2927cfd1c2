// GuestJobs writers: adding, removing and pausing jobs with live roots, the file form, and writers of several
// processes at once.
#include "VornaCore/store/GuestJobs.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "tests/support/ShellChild.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

using namespace vorna;
namespace fs = std::filesystem;

// The half second has an exact binary form, so the time survives being written and read and can be
// compared with ==.
const Date jobStart = Date::fromSince1970(1700000000.5);

GuestJob jobOf(std::int32_t pid, std::string label = "build") { return GuestJob{pid, "studio", std::move(label), jobStart}; }

/// A pid whose process has ended and been reaped.
std::int32_t endedPid() {
    // The child leaves through _exit, so it runs none of the exit handlers and flushes none of the
    // buffers it inherited from the test process. The wait matters as well: an ended child that is
    // not reaped keeps its pid and would still look alive to a probe.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

/// A start time that answers pid + 1000 and counts whom it was asked about.
struct CountingStartTime {
    // Shared, because the returned function keeps its own reference: the list stays valid when the
    // CountingStartTime was a temporary, and a test can read it after the call.
    std::shared_ptr<std::vector<std::int32_t>> asked = std::make_shared<std::vector<std::int32_t>>();
    GuestJobs::StartTime function() const {
        return [asked = asked](std::int32_t pid) {
            asked->push_back(pid);
            return static_cast<std::uint64_t>(pid) + 1000;
        };
    }
};

// Keeps the order of the file, which several tests compare.
std::vector<std::int32_t> pidsOf(const std::vector<GuestJob>& jobs) {
    std::vector<std::int32_t> pids;
    for (const auto& job : jobs) pids.push_back(job.pid);
    return pids;
}

// Each test gets its own store folder and two sleeping processes as live roots, since the writers
// drop jobs whose process has ended.
class GuestJobsStore : public testing::Test {
protected:
    test::TempFolder store;
    // With exec the shell turns into sleep, so the child's pid is the sleeping process itself and
    // stays alive for the length of a test.
    test::ShellChild first{"exec sleep 60"};
    test::ShellChild second{"exec sleep 60"};
    const std::filesystem::path& at() const { return store.path(); }
    // Writes the list past the GuestJobs writers, so a test can start from entries they would
    // drop, such as ended, zero or negative pids.
    void writeFile(const std::vector<GuestJob>& jobs) {
        auto list = nlohmann::json::array();
        for (const auto& job : jobs) list.push_back(job.toJson());
        ASSERT_TRUE(Files::atomicWrite(GuestJobs::path(at()), *Json::write(list)));
    }
};

// The list goes from [ended] to [first], then [first, second]. Adding first again takes out its
// old entry and appends the new one, which gives [second, first] with the label "tests".
TEST_F(GuestJobsStore, AddReplacesTheSamePidAtTheEndAndDropsEndedJobs) {
    const std::int32_t ended = endedPid();
    writeFile({jobOf(ended)});
    ASSERT_TRUE(GuestJobs::add(jobOf(first.pid), at()));
    ASSERT_TRUE(GuestJobs::add(jobOf(second.pid), at()));
    ASSERT_TRUE(GuestJobs::add(jobOf(first.pid, "tests"), at()));
    const auto jobs = GuestJobs::all(at());
    ASSERT_EQ(pidsOf(jobs), (std::vector<std::int32_t>{second.pid, first.pid}));
    EXPECT_EQ(jobs[1].label, "tests");
}

TEST_F(GuestJobsStore, AnEndedJobStaysInTheFileUntilTheNextWriterThatDropsIt) {
    const std::int32_t ended = endedPid();
    GuestJob endedJob = jobOf(ended);
    endedJob.paused = std::vector<std::int32_t>{ended};
    writeFile({endedJob, jobOf(first.pid), jobOf(0), jobOf(-4)});
    // `load`, `pids` and `heldPids` leave out the ended job and the pids 0 and -4, but reading
    // changes nothing in the file. The held pids are empty because the only paused list belongs to
    // the ended job.
    EXPECT_EQ(pidsOf(GuestJobs::load(at())), std::vector<std::int32_t>{first.pid});
    EXPECT_EQ(GuestJobs::pids(at()), std::unordered_set<std::int32_t>{first.pid});
    EXPECT_TRUE(GuestJobs::heldPids(at()).empty());

    // The form that takes a set removes just the pids it is given: -4 goes, while the ended job
    // and 0 stay.
    ASSERT_TRUE(GuestJobs::remove(std::unordered_set<std::int32_t>{second.pid, -4}, at()));
    EXPECT_EQ(pidsOf(GuestJobs::all(at())), (std::vector<std::int32_t>{ended, first.pid, 0}));
    // The form that takes one pid also drops whatever is not live. It succeeds although second.pid
    // has no entry, and leaves [first].
    ASSERT_TRUE(GuestJobs::remove(second.pid, at()));
    EXPECT_EQ(pidsOf(GuestJobs::all(at())), std::vector<std::int32_t>{first.pid});
}

TEST_F(GuestJobsStore, RemovingTheLastJobDeletesTheFile) {
    ASSERT_TRUE(GuestJobs::add(jobOf(first.pid), at()));
    ASSERT_TRUE(fs::exists(GuestJobs::path(at())));
    ASSERT_TRUE(GuestJobs::remove(first.pid, at()));
    EXPECT_FALSE(fs::exists(GuestJobs::path(at())));
    EXPECT_TRUE(GuestJobs::all(at()).empty());

    // Pausing with no live job left writes the empty list, which deletes the file too.
    writeFile({jobOf(endedPid())});
    // first.pid is not in the list, so nothing gets paused; the call still succeeds and drops the
    // ended job.
    ASSERT_TRUE(GuestJobs::setPaused(first.pid, std::vector<std::int32_t>{first.pid}, "owner", jobStart,
                                     CountingStartTime().function(), at()));
    EXPECT_FALSE(fs::exists(GuestJobs::path(at())));
}

// Starts from a job already paused with pid 12 stamped 500, then pauses it again with 12 and 13.
TEST_F(GuestJobsStore, SetPausedKeepsTheFirstStampsAndTheFirstSince) {
    GuestJob held = jobOf(first.pid);
    held.paused = std::vector<std::int32_t>{12};
    held.pausedStarts = std::vector<std::uint64_t>{500};
    held.pausedSince = jobStart + 10;
    held.pausedReason = "owner";
    writeFile({held, jobOf(second.pid)});

    CountingStartTime startTime;
    ASSERT_TRUE(GuestJobs::setPaused(first.pid, std::vector<std::int32_t>{12, 13}, "heat", jobStart + 50,
                                     startTime.function(), at()));
    // Pid 12 must not be asked about again. A fresh answer would be 1012 and replace the 500 that
    // identifies the process that was first paused, so a later process with the same pid could
    // pass for it.
    EXPECT_EQ(*startTime.asked, std::vector<std::int32_t>{13});
    const auto jobs = GuestJobs::all(at());
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].paused, (std::vector<std::int32_t>{12, 13}));
    EXPECT_EQ(jobs[0].pausedStarts, (std::vector<std::uint64_t>{500, 1013}));
    // A pause that is extended keeps its beginning, +10 and not +50, while the reason is replaced
    // by the newest one.
    EXPECT_EQ(jobs[0].pausedSince, jobStart + 10);
    EXPECT_EQ(jobs[0].pausedReason, "heat");
    EXPECT_EQ(jobs[1], jobOf(second.pid));

    // A new pause of the other job starts now, with no reason when none is given.
    ASSERT_TRUE(GuestJobs::setPaused(second.pid, std::vector<std::int32_t>{7}, std::nullopt, jobStart + 60,
                                     startTime.function(), at()));
    const auto after = GuestJobs::all(at());
    EXPECT_EQ(after[1].pausedSince, jobStart + 60);
    EXPECT_EQ(after[1].pausedReason, std::nullopt);
    EXPECT_EQ(after[1].pausedStarts, std::vector<std::uint64_t>{1007});

    // An absent list and an empty one both end the pause. Pids, stamps, beginning and reason all
    // go, and the reason passed along is not stored, so the job equals one that was never paused.
    for (const auto& cleared : {std::optional<std::vector<std::int32_t>>{}, std::optional(std::vector<std::int32_t>{})}) {
        ASSERT_TRUE(GuestJobs::setPaused(first.pid, cleared, "ignored", jobStart + 70, startTime.function(), at()));
        EXPECT_EQ(GuestJobs::all(at())[0], jobOf(first.pid));
    }
}

// A pid counts as held only while its start time equals the stamp beside it, which tells the
// paused process from a later one that got the same pid.
TEST(GuestJobs, StillHeldTakesThePairsWhoseStampStillMatches) {
    const auto startTime = [](std::int32_t pid) -> std::uint64_t { return pid == 40 ? 9 : static_cast<std::uint64_t>(pid) + 1000; };
    struct Row {
        std::optional<std::vector<std::int32_t>> paused;
        std::optional<std::vector<std::uint64_t>> starts;
        std::vector<std::int32_t> expected;
    };
    // In the first row 0 and 1 are left out although their stamps match, 30 has the stamp 0
    // instead of 1030, and 40 now answers 9 instead of 1040, so 20 alone remains. Lists of unequal
    // length are paired up to the shorter one, duplicates stay, and a missing list holds nothing.
    const Row rows[] = {
        {std::vector<std::int32_t>{0, 1, 20, 30, 40}, std::vector<std::uint64_t>{1000, 1001, 1020, 0, 1040},
         {20}},
        {std::vector<std::int32_t>{20, 21, 22}, std::vector<std::uint64_t>{1020, 1021}, {20, 21}},
        {std::vector<std::int32_t>{20}, std::vector<std::uint64_t>{1020, 1021}, {20}},
        {std::vector<std::int32_t>{20, 20}, std::vector<std::uint64_t>{1020, 1020}, {20, 20}},
        {std::vector<std::int32_t>{20}, std::nullopt, {}},
        {std::nullopt, std::vector<std::uint64_t>{1020}, {}},
    };
    for (const auto& row : rows) {
        GuestJob job = jobOf(5);
        job.paused = row.paused;
        job.pausedStarts = row.starts;
        std::vector<std::int32_t> asked;
        const auto held = GuestJobs::stillHeld({job}, [&](std::int32_t pid) {
            asked.push_back(pid);
            return startTime(pid);
        });
        EXPECT_EQ(held, row.expected);
        // Pids below 2 are refused before the start time is looked up, not merely filtered from
        // the answer.
        EXPECT_TRUE(std::none_of(asked.begin(), asked.end(), [](std::int32_t pid) { return pid < 2; }));
    }
    GuestJob other = jobOf(6);
    other.paused = std::vector<std::int32_t>{21};
    other.pausedStarts = std::vector<std::uint64_t>{1021};
    GuestJob held = jobOf(5);
    held.paused = std::vector<std::int32_t>{20};
    held.pausedStarts = std::vector<std::uint64_t>{1020};
    // The result follows the order of the jobs given and is not sorted: 21 comes before 20.
    EXPECT_EQ(GuestJobs::stillHeld({other, held}, startTime), (std::vector<std::int32_t>{21, 20}));
}

TEST_F(GuestJobsStore, TheFileHoldsTheQueueFormWithSortedKeys) {
    GuestJob paused = jobOf(second.pid, "tests/unit");
    paused.repoKey = "repo";
    paused.paused = std::vector<std::int32_t>{second.pid};
    // The largest 64-bit unsigned value. It fits neither a signed integer nor a double exactly, so
    // it shows that stamps are written and read as unsigned whole numbers.
    paused.pausedStarts = std::vector<std::uint64_t>{18446744073709551615u};
    paused.pausedSince = Date::fromSince1970(1700000100);
    paused.pausedReason = "the owner is back";
    ASSERT_TRUE(GuestJobs::add(jobOf(first.pid), at()));
    ASSERT_TRUE(GuestJobs::add(paused, at()));
    const std::string firstPid = std::to_string(first.pid);
    const std::string secondPid = std::to_string(second.pid);
    // Compared as text, since the form itself is the contract: keys sorted, slashes escaped, no
    // blanks, whole seconds without a fraction, and absent fields left out instead of written as
    // null.
    EXPECT_EQ(Files::read(GuestJobs::path(at())).value_or(""),
              R"([{"host":"studio","label":"build","pid":)" + firstPid + R"(,"started":1700000000.5},)" +
                  R"({"host":"studio","label":"tests\/unit","paused":[)" + secondPid +
                  R"(],"pausedReason":"the owner is back","pausedSince":1700000100,)" +
                  R"("pausedStarts":[18446744073709551615],"pid":)" + secondPid +
                  R"(,"repoKey":"repo","started":1700000000.5}])");
    EXPECT_EQ(GuestJobs::all(at())[1], paused);
}

TEST_F(GuestJobsStore, TextsWithLineFeedsRoundTripAndInvalidUtf8IsReplaced) {
    // The byte 0xff never occurs in valid UTF-8 and comes back as the replacement character, EF BF
    // BD. The blank after it also ends the hex escape in the source.
    GuestJob job{first.pid, "host\nname", "a\xff label\n", jobStart};
    ASSERT_TRUE(GuestJobs::add(job, at()));
    const auto jobs = GuestJobs::all(at());
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].host, "host\nname");
    EXPECT_EQ(jobs[0].label, "a\xEF\xBF\xBD label\n");
}

TEST_F(GuestJobsStore, ABadFileReadsAsNoJobsAndTheNextWriterReplacesIt) {
    // In turn: no array, a negative stamp, a stamp one above the largest 64-bit value, and a job
    // without "started".
    const std::string files[] = {
        "{}",
        R"([{"pid":1,"host":"a","label":"b","started":1,"pausedStarts":[-1]}])",
        R"([{"pid":1,"host":"a","label":"b","started":1,"pausedStarts":[18446744073709551616]}])",
        R"([{"pid":1,"host":"a","label":"b"}])",
    };
    for (const auto& text : files) {
        ASSERT_TRUE(Files::atomicWrite(GuestJobs::path(at()), text));
        EXPECT_TRUE(GuestJobs::all(at()).empty()) << text;
        ASSERT_TRUE(GuestJobs::add(jobOf(first.pid), at()));
        // The process with pid 1 is alive, yet its entry does not survive, because a file that
        // fails to read contributes nothing to the next write.
        EXPECT_EQ(GuestJobs::all(at()), std::vector<GuestJob>{jobOf(first.pid)}) << text;
    }
}

// Eight processes change the same file for 50 rounds, each with four roots of its own. If a writer
// worked from a list that another had replaced meanwhile, jobs of that other worker would be lost
// or come back.
TEST(GuestJobs, WritersOfManyProcessesAtOnceLoseNothing) {
    constexpr int workers = 8;
    constexpr int rootsEach = 4;
    constexpr int rounds = 50;
    test::TempFolder store;
    std::vector<std::unique_ptr<test::ShellChild>> roots;
    // All roots start before the first fork, so each worker inherits their pids and they are alive
    // for the whole run. An ended root would be dropped by another worker's write.
    for (int index = 0; index < workers * rootsEach; ++index) {
        roots.push_back(std::make_unique<test::ShellChild>("exec sleep 60"));
    }
    // Depends on the pid alone, so the parent can work out the stamps that the workers stored.
    const auto stamp = [](std::int32_t pid) { return static_cast<std::uint64_t>(pid) + 1000; };

    std::vector<pid_t> running;
    for (int worker = 0; worker < workers; ++worker) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // A worker cannot report through the test framework of the parent, so it gathers its
            // failures here and passes them on as its exit status.
            bool ok = true;
            std::int32_t own[rootsEach];
            for (int index = 0; index < rootsEach; ++index) own[index] = roots[worker * rootsEach + index]->pid;
            const std::string host = "w" + std::to_string(worker);
            for (int round = 0; round < rounds; ++round) {
                // The call stands before `&& ok`, so it still runs after an earlier failure.
                // Adding also replaces the entry from the last round, which clears its pause.
                for (const std::int32_t root : own) ok = GuestJobs::add({root, host, "job", jobStart}, store.path()).ok() && ok;
                ok = GuestJobs::setPaused(own[0], std::vector<std::int32_t>{own[0], own[1]}, "heat", jobStart, stamp,
                                          store.path()).ok() && ok;
                ok = GuestJobs::setPaused(own[1], std::vector<std::int32_t>{own[1]}, "owner", jobStart, stamp,
                                          store.path()).ok() && ok;
                // After each round the first root is paused for heat, the second has been paused
                // and released, the third is plain and the fourth is removed.
                ok = GuestJobs::setPaused(own[1], std::nullopt, std::nullopt, jobStart, stamp, store.path()).ok() && ok;
                ok = GuestJobs::remove(own[3], store.path()).ok() && ok;
            }
            ::_exit(ok ? 0 : 1);
        }
        running.push_back(pid);
    }
    for (const pid_t pid : running) {
        int status = 0;
        // The wait comes before any reading, so the list below is the final one.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::map<std::int32_t, GuestJob> found;
    for (const auto& job : GuestJobs::all(store.path())) found.emplace(job.pid, job);
    // Three jobs remain for each worker, 24 in all.
    EXPECT_EQ(found.size(), static_cast<std::size_t>(workers * 3));
    for (int worker = 0; worker < workers; ++worker) {
        const std::string host = "w" + std::to_string(worker);
        const std::int32_t r0 = roots[worker * rootsEach]->pid;
        const std::int32_t r1 = roots[worker * rootsEach + 1]->pid;
        const std::int32_t r2 = roots[worker * rootsEach + 2]->pid;
        GuestJob paused{r0, host, "job", jobStart};
        paused.paused = std::vector<std::int32_t>{r0, r1};
        paused.pausedStarts = std::vector<std::uint64_t>{stamp(r0), stamp(r1)};
        paused.pausedSince = jobStart;
        paused.pausedReason = "heat";
        // A lost job would be read as a default one here and fail the comparison.
        EXPECT_EQ(found[r0], paused);
        EXPECT_EQ(found[r1], (GuestJob{r1, host, "job", jobStart}));
        EXPECT_EQ(found[r2], (GuestJob{r2, host, "job", jobStart}));
        EXPECT_FALSE(found.contains(roots[worker * rootsEach + 3]->pid));
    }
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(store.path())) names.insert(entry.path().filename().string());
    // The exact set of names also shows that no temporary file of the many writes is left behind.
    EXPECT_EQ(names, (std::set<std::string>{"guest-jobs.json", "guest-jobs.lock"}));
}

}  // namespace
