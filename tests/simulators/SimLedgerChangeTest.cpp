// SimLedger's locked change and claims: the file written, nested and throwing bodies, many processes at once.
#include "VornaCore/base/Files.h"
#include "VornaCore/process/ProcessSample.h"
#include "VornaCore/queue/SimLedger.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace vorna;
using Claim = SimLedger::Claim;

// One fixed time serves as both the time of the claims and the "now" of most calls here, so ages
// come out exact and the golden text can hold the number 1700000000.
constexpr Date claimed{1700000000};

TEST(SimLedgerChange, AFirstBootClaimWritesTheGoldenFile) {
    test::TempFolder store;
    // An empty key list with boots true still records something: one claim with an empty key,
    // which stands for a boot whose simulator the caller did not name.
    ASSERT_TRUE(SimLedger::claim({}, 7, true, claimed, store.path()));
    // The text is compared byte for byte. "boots" is missing because only a use-only claim writes
    // it, "owners" because none are set, and "updated" still has its default because claim() does
    // not count as an update.
    EXPECT_EQ(*Files::read(store / "simulators.json"),
              R"({"claims":[{"agent":7,"at":1700000000,"key":""}],"devices":{},"updated":-62135769600})");
}

TEST(SimLedgerChange, ClaimsKeepTheirOrderAndGoAfterFifteenMinutes) {
    struct Row {
        std::string name;
        std::vector<std::string> keys;
        std::optional<std::int32_t> agent;
        bool boots;
        // What claim() must append behind the surviving old claim, in the order of the keys.
        std::vector<Claim> added;
    };
    // Without keys a claim is added only when it boots, since a use of an unnamed simulator would
    // tell nothing. With keys there is one claim for each, and a missing agent stays missing.
    const Row rows[] = {
        {"no keys, boots", {}, 7, true, {{.key = "", .agent = 7, .at = claimed}}},
        {"no keys, uses", {}, 7, false, {}},
        {"two keys, no agent",
         {"iPad", "0C1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F"},
         std::nullopt,
         false,
         {{.key = "iPad", .at = claimed, .boots = false},
          {.key = "0C1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F", .at = claimed, .boots = false}}},
    };
    for (const auto& row : rows) {
        test::TempFolder store;
        // Both sides of the age limit: at 900.001 s the first claim is dropped, at exactly 900 s
        // the second one stays.
        const std::vector<Claim> old{{.key = "old", .at = claimed - 900.001}, {.key = "kept", .at = claimed - 900}};
        SimLedger::change([&](SimLedger& ledger) { ledger.claims = old; }, store.path());
        const auto before = Files::read(store / "simulators.json");
        ASSERT_TRUE(SimLedger::claim(row.keys, row.agent, row.boots, claimed, store.path()));
        auto expected = std::vector<Claim>{old[1]};
        expected.insert(expected.end(), row.added.begin(), row.added.end());
        EXPECT_EQ(SimLedger::load(store.path())->claims, expected) << row.name;
        // This holds for the row that adds nothing too: claim() still writes the file, because
        // dropping the expired claim changed it.
        EXPECT_NE(Files::read(store / "simulators.json"), before) << row.name << ": rewritten";
    }
}

TEST(SimLedgerChange, CurrentHoldsForSixtySeconds) {
    test::TempFolder store;
    SimLedger::change([](SimLedger& ledger) { ledger.updated = claimed; }, store.path());
    // The limit is inclusive: an age of exactly 60 s still returns the ledger, a thousandth more
    // returns none.
    EXPECT_TRUE(SimLedger::current(claimed + 60, store.path()));
    EXPECT_FALSE(SimLedger::current(claimed + 60.001, store.path()));
}

TEST(SimLedgerChange, ANestedChangeFailsAtOnceAndAThrowingBodyLeavesTheFile) {
    test::TempFolder store;
    ASSERT_TRUE(SimLedger::claim({"iPad"}, 7, true, claimed, store.path()));
    const auto before = *Files::read(store / "simulators.json");
    // The inner change asks for the lock its own caller holds. Waiting for it would never end, so
    // it throws, and the exception passes through the outer change to the test.
    EXPECT_THROW(SimLedger::change([&](SimLedger&) { SimLedger::change([](SimLedger&) {}, store.path()); },
                                   store.path()),
                 std::logic_error);
    EXPECT_THROW(SimLedger::change(
                     [](SimLedger& ledger) {
                         // The body alters the ledger before it throws, so a write on the way out
                         // would show as a file without the claim.
                         ledger.claims.clear();
                         throw std::runtime_error("body failed");
                     },
                     store.path()),
                 std::runtime_error);
    EXPECT_EQ(*Files::read(store / "simulators.json"), before);
    // An empty change needs the lock again, so it could not finish if the throw had left it held.
    // It also shows that reading and writing back gives the same bytes, with "updated" untouched.
    SimLedger::change([](SimLedger&) {}, store.path());
    EXPECT_EQ(*Files::read(store / "simulators.json"), before) << "the lock was released";
}

TEST(SimLedgerChange, ABrokenFileIsReplacedByAGoodOne) {
    // Each text breaks one rule: not JSON, not an object, one of the three required members
    // missing, a numeric name, an agent of 4294967296 that does not fit 32 bits, negative bytes, a
    // numeric claim key.
    const char* const broken[] = {
        "not json",
        "[]",
        R"({"devices":{},"updated":1})",
        R"({"claims":[],"updated":1})",
        R"({"devices":{},"claims":[]})",
        R"({"devices":{"A":{"udid":"A","name":1,"ai":true,"firstSeen":1,"lastNamed":1,"inJob":false,"bytes":0}},"claims":[],"updated":1})",
        R"({"devices":{"A":{"udid":"A","name":"n","ai":true,"agent":4294967296,"firstSeen":1,"lastNamed":1,"inJob":false,"bytes":0}},"claims":[],"updated":1})",
        R"({"devices":{"A":{"udid":"A","name":"n","ai":true,"firstSeen":1,"lastNamed":1,"inJob":false,"bytes":-1}},"claims":[],"updated":1})",
        R"({"devices":{},"claims":[{"key":5,"at":1}],"updated":1})",
    };
    for (const char* text : broken) {
        test::TempFolder store;
        ASSERT_TRUE(Files::atomicWrite(store / "simulators.json", text));
        // A file that breaks a rule anywhere is refused as a whole; no half-read ledger comes
        // back.
        EXPECT_FALSE(SimLedger::load(store.path())) << text;
        // With nothing readable on disk, claim() starts from an empty ledger instead of failing,
        // so the new claim is the only one afterwards.
        ASSERT_TRUE(SimLedger::claim({"x"}, std::nullopt, true, claimed, store.path()));
        const auto healed = SimLedger::load(store.path());
        ASSERT_TRUE(healed) << text;
        EXPECT_EQ(healed->claims.size(), 1u) << text;
    }
    test::TempFolder store;
    // The byte 0xFF never occurs in UTF-8 and JSON text must be UTF-8, so it is stored as U+FFFD,
    // the three bytes EF BF BD. The claim itself is kept.
    ASSERT_TRUE(SimLedger::claim({"bad \xff key"}, std::nullopt, true, claimed, store.path()));
    EXPECT_EQ(SimLedger::load(store.path())->claims.at(0).key, "bad \xEF\xBF\xBD key");
}

/// A sample with one booted simulator whose "launchd_sim" runs under `pid`.
std::vector<ProcessSample> stressSample(std::int32_t pid) {
    return {ProcessSample{.pid = pid,
                          .ppid = 1,
                          .name = "launchd_sim",
                          .arguments = "launchd_sim /Devices/8A5C1F2E-3B4D-4E6F-9A1B-2C3D4E5F6A7B/data",
                          .memoryBytes = 100}};
}

TEST(SimLedgerChange, ProcessesClaimingAndUpdatingAtOnceLoseNothing) {
    test::TempFolder store;
    std::vector<pid_t> claimers;
    for (int process = 0; process < 8; ++process) {
        // Separate processes are used, not threads, because the lock has to hold between programs
        // that share a store.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child leaves by _exit on both paths, so it runs neither the destructors of the
            // objects fork copied, such as the store, nor the rest of the test program.
            for (int n = 0; n < 50; ++n) {
                if (!SimLedger::claim({std::to_string(process) + "-" + std::to_string(n)}, process, false, claimed,
                                      store.path())) {
                    ::_exit(1);
                }
            }
            ::_exit(0);
        }
        claimers.push_back(child);
    }
    const pid_t updater = ::fork();
    ASSERT_GE(updater, 0);
    if (updater == 0) {
        for (int n = 0; n < 100; ++n) {
            // The updates rewrite the same file between the claims. They use the same time as the
            // claims, so none of those grows old and disappears during the run.
            SimLedger::change([](SimLedger& ledger) { ledger.update(stressSample(4242), {}, {}, claimed); },
                              store.path());
            ::usleep(10000);
        }
        ::_exit(0);
    }
    for (const pid_t child : claimers) {
        int status = 0;
        ::waitpid(child, &status, 0);
        // Zero means a normal exit with code 0; a refused claim (code 1) or death by a signal
        // gives another status.
        EXPECT_EQ(status, 0);
    }
    int status = 0;
    ::waitpid(updater, &status, 0);
    EXPECT_EQ(status, 0);

    const auto ledger = SimLedger::load(store.path());
    ASSERT_TRUE(ledger);
    // 8 processes times 50 claims. Two writers that read the same old file would overwrite each
    // other and leave fewer.
    ASSERT_EQ(ledger->claims.size(), 400u);
    // The number expected next from each process; a missing entry starts at 0.
    std::map<std::int32_t, int> next;
    for (const auto& claim : ledger->claims) {
        const int process = *claim.agent;
        // Processes may interleave, but each one's claims must stay in order: 3-0, 5-0, 3-1 passes
        // and takes next[3] from 0 to 2.
        EXPECT_EQ(claim.key, std::to_string(process) + "-" + std::to_string(next[process]++));
    }
    EXPECT_TRUE(ledger->devices.contains("8A5C1F2E-3B4D-4E6F-9A1B-2C3D4E5F6A7B"));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(store.path())) ++files;
    EXPECT_EQ(files, 2u) << "the ledger and its lock, no temporary file";
}

// A lock file of another user (a run as root on the same store) is locked read-only: changes stay serialised.
TEST(SimLedgerChange, ALockFileOfRootStillSerialisesOtherUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a lock file other users cannot write";
    // The folder is opened to everyone below, since the children must create and replace the
    // ledger in it under another user.
    test::TempFolder store;
    ::chmod(store.path().c_str(), 0777);
    {
        // The stream closes at the end of the block and leaves an empty file owned by root; mode
        // 0644 then lets others read it but not open it for writing.
        std::ofstream(store / "simulators.lock");
    }
    ::chmod((store / "simulators.lock").c_str(), 0644);
    std::vector<pid_t> children;
    for (int process = 0; process < 2; ++process) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group goes first, because after setuid the process no longer has the right to
            // change it. Code 2 tells a failed switch from a failed claim.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            for (int n = 0; n < 50; ++n) {
                if (!SimLedger::claim({std::to_string(process) + "-" + std::to_string(n)}, process, false, claimed,
                                      store.path())) {
                    ::_exit(1);
                }
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(status, 0);
    }
    const auto ledger = SimLedger::load(store.path());
    ASSERT_TRUE(ledger);
    // 2 processes times 50 claims; without a common lock one would overwrite some of the other's.
    EXPECT_EQ(ledger->claims.size(), 100u) << "both sets survive";
}

// A claim that cannot be written is not kept, and the caller hears why.
TEST(SimLedgerChange, AClaimThatCannotBeWrittenFails) {
    test::TempFolder folder;
    ASSERT_TRUE(Files::atomicWrite(folder / "file", "x"));
    // The store path runs through a regular file, so its folder cannot be created, not even by
    // root.
    const auto kept = SimLedger::claim({"iPhone"}, 7, true, claimed, folder / "file" / "store");
    ASSERT_FALSE(kept);
    EXPECT_FALSE(kept.error().message.empty());
    // The same claim succeeds in a folder that does not exist yet, so claim() creates it, and the
    // failure above came from the path alone.
    EXPECT_TRUE(SimLedger::claim({"iPhone"}, 7, true, claimed, folder / "store"));
}

}  // namespace
