// GuestJobs: reading the jobs file, the live root pids and the trees below the roots.
#include "VornaCore/store/GuestJobs.h"

#include "VornaCore/base/Files.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <climits>

namespace {

using namespace vorna;
using Pids = std::unordered_set<std::int32_t>;

// Writes raw text, so a test can use forms that the writers would not produce.
void writeJobs(const test::TempFolder& store, std::string_view text) {
    ASSERT_TRUE(Files::atomicWrite(GuestJobs::path(store.path()), text));
}

// The order of the keys does not matter, an unknown key is passed over, and a "repoKey" of null
// reads like an absent one.
TEST(GuestJobs, ReadsEveryFieldAndLeavesOutAbsentOnes) {
    test::TempFolder store;
    writeJobs(store, R"([
        {"pid": 4242, "host": "studio", "label": "build", "started": 1700000000.5, "repoKey": "r1",
         "paused": [12, 13], "pausedSince": 1700000100, "pausedReason": "heat", "pausedStarts": [500, 0],
         "unknown": true},
        {"label": "tests", "host": "air", "started": 1700000200, "pid": 7, "repoKey": null}
    ])");

    const auto jobs = GuestJobs::all(store.path());
    ASSERT_EQ(jobs.size(), 2u);
    GuestJob full{4242, "studio", "build", Date{1700000000.5}, "r1", std::vector<std::int32_t>{12, 13},
                  Date{1700000100}, "heat", std::vector<std::uint64_t>{500, 0}};
    EXPECT_EQ(jobs[0], full);
    EXPECT_EQ(jobs[1], (GuestJob{7, "air", "tests", Date{1700000200}}));
}

TEST(GuestJobs, AFileThatDoesNotDecodeWholeReadsAsNoJobs) {
    // One bad entry empties the whole result: in the fourth text the first job is valid and is
    // still not returned. The last pid is 2^32, one more than 32 bits can hold, and must be
    // refused, not cut down to 0.
    const std::string_view files[] = {
        "",
        "not json",
        R"({"pid": 1})",
        R"([{"pid": 1, "host": "a", "label": "b", "started": 1}, {"pid": 2, "host": "a", "label": "b"}])",
        R"([{"pid": 1, "host": "a", "label": "b", "started": "2024-01-01T00:00:00Z"}])",
        R"([{"pid": 1, "host": "a", "label": "b", "started": 1, "paused": [1.5]}])",
        R"([{"pid": 4294967296, "host": "a", "label": "b", "started": 1}])",
    };
    for (const auto text : files) {
        test::TempFolder store;
        writeJobs(store, text);
        EXPECT_TRUE(GuestJobs::all(store.path()).empty()) << text;
        EXPECT_TRUE(GuestJobs::pids(store.path()).empty()) << text;
    }
    // No file at all gives the same answer as a bad one.
    test::TempFolder empty;
    EXPECT_TRUE(GuestJobs::all(empty.path()).empty());
    EXPECT_TRUE(GuestJobs::pids(empty.path()).empty());
}

TEST(GuestJobs, PidsKeepsOnlyJobsWhoseProcessExists) {
    test::TempFolder store;
    const std::int32_t self = ::getpid();
    // Pid 1 always exists; as another user's process it refuses the probe, which still proves it exists.
    // No pid reaches INT_MAX, so that process never exists.
    const auto job = [](std::int64_t pid) {
        return R"({"pid": )" + std::to_string(pid) + R"(, "host": "a", "label": "b", "started": 1})";
    };
    // To the system's kill call, 0 and -1 stand for groups of processes, so probing them would say
    // nothing about a single one. They must be left out by their value.
    writeJobs(store, "[" + job(self) + "," + job(1) + "," + job(INT_MAX) + "," + job(0) + "," + job(-1) + "]");
    // `all` returns the entries as they stand; the check for a living process belongs to `pids`.
    EXPECT_EQ(GuestJobs::all(store.path()).size(), 5u);
    EXPECT_EQ(GuestJobs::pids(store.path()), (Pids{self, 1}));
}

TEST(GuestJobs, TreesHoldTheRootsAndEveryDescendant) {
    struct Row {
        Pids roots;
        // Maps each process to its parent.
        std::unordered_map<std::int32_t, std::int32_t> parents;
        Pids expected;
    };
    // In the first row 12 is reached through 11, while 13 hangs below 1 and stays out. A root
    // belongs to its tree even when the map does not know it, as with 99, and no roots give no
    // tree.
    const Row rows[] = {
        {{10}, {{11, 10}, {12, 11}, {13, 1}}, {10, 11, 12}},
        {{99}, {}, {99}},
        {{}, {{11, 10}}, {}},
        {{10, 20}, {{11, 10}, {21, 20}, {22, 21}, {30, 1}}, {10, 11, 20, 21, 22}},
        // A loop in the map ends: 5 and 6 are each other's parent, and 5 is a root.
        {{5}, {{5, 6}, {6, 5}, {7, 6}}, {5, 6, 7}},
        // A loop that no root reaches stays out.
        {{1}, {{5, 6}, {6, 5}}, {1}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(GuestJobs::trees(row.roots, row.parents), row.expected);
    }
}

TEST(GuestJobs, HeldPidsAreThePausedListsOfLiveJobsOnly) {
    test::TempFolder store;
    pid_t ended = ::fork();
    // The child must leave here, before the assertions, or it would go on running the tests as a
    // second process.
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string live = std::to_string(::getpid());
    // Two jobs share the live pid and their lists overlap in 21, so the result is the union. The
    // third has no list, and 30 goes with its ended root. No stamps are given: unlike `stillHeld`,
    // this answer does not compare start times.
    writeJobs(store, "[{\"pid\": " + live + R"(, "host": "a", "label": "b", "started": 1, "paused": [20, 21]},
        {"pid": )" + live + R"(, "host": "a", "label": "c", "started": 1, "paused": [21, 22]},
        {"pid": )" + live + R"(, "host": "a", "label": "d", "started": 1},
        {"pid": )" + std::to_string(ended) + R"(, "host": "a", "label": "e", "started": 1, "paused": [30]}])");
    EXPECT_EQ(GuestJobs::heldPids(store.path()), (Pids{20, 21, 22}));
    writeJobs(store, "not json");
    EXPECT_TRUE(GuestJobs::heldPids(store.path()).empty());
}

}  // namespace
