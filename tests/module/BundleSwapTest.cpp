// BundleSwap: a replacement killed at every step leaves one whole, signed bundle installed and the next start
// settles the rest; what an earlier updater left half done is put back; folders no update recorded survive and
// are named; a copy cut short changes nothing; a folder others may write is refused.
#include "VornaCore/module/BundleSwap.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/InfoPlist.h"
#include "VornaCore/module/BundleSignature.h"
#include "tests/module/ModuleFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>

namespace BundleSwap = vorna::BundleSwap;
using SwapStep = vorna::BundleSwap::Step;

namespace {

namespace fs = std::filesystem;

const std::string swapBundleName = "Velmo Day.app";

std::string versionIn(const fs::path& bundle) {
    const auto plist = vorna::InfoPlist::readBundle(bundle);
    return plist ? vorna::InfoPlist::string(*plist, "CFBundleShortVersionString").value_or("") : "";
}

std::vector<std::string> hiddenIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with('.')) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `work` in a forked child: its exit status, or 128 and the signal that ended it.
int inChild(const std::function<int()>& work) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(work());
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

const char* stepName(SwapStep step) {
    switch (step) {
        case SwapStep::locked: return "locked";
        case SwapStep::settled: return "settled";
        case SwapStep::recorded: return "recorded";
        case SwapStep::copying: return "copying";
        case SwapStep::incoming: return "incoming";
        case SwapStep::exchanged: return "exchanged";
        case SwapStep::removed: return "removed";
    }
    return "?";
}

class BundleSwapTest : public testing::Test {
protected:
    BundleSwapTest() { makeSigned(installed, "1.0"); }

    // A bundle of `version` signed with the test key, with a second folder of files so that a copy can stop
    // between files.
    void makeSigned(const fs::path& bundle, const std::string& version) {
        fs::remove_all(bundle);
        vorna::test::makeBundle(bundle, id, version, "20");
        vorna::test::writeFile(bundle / "Contents/Resources/more/data.bin", std::string(10'000, 'd'));
        const auto signedNow = vorna::BundleSignature::sign(bundle, id, keys.privatePem);
        ASSERT_TRUE(signedNow) << signedNow.error().message;
    }

    // Replaces the installed bundle with `staged` in a child killed once it reaches `step`.
    void killedAt(SwapStep step, const fs::path& staged) {
        const int ended = inChild([&] {
            static_cast<void>(BundleSwap::replace(installed, staged, vorna::ModuleScript::isWritable,
                                                  [step](SwapStep reached) {
                                                      if (reached == step) ::raise(SIGKILL);
                                                  }));
            return 0;
        });
        ASSERT_EQ(ended, 128 + SIGKILL);
    }

    // The installed bundle's version when it is whole and the maker's; else what is wrong with it.
    std::string wholeVersion() const {
        const auto verified = vorna::BundleSignature::verify(installed, id, keys.publicPem);
        if (!verified) return "broken: " + verified.error().message;
        return versionIn(installed);
    }

    vorna::test::TempFolder temp;
    vorna::test::KeyPair keys = vorna::test::makeKeyPair();
    std::string id = "com.okrat.VelmoDay";
    fs::path root = temp / "Applications";
    fs::path installed = root / swapBundleName;
};

}  // namespace

TEST_F(BundleSwapTest, KilledAtEveryStepItLeavesOneWholeSignedBundleAndTheNextStartSettlesTheRest) {
    // Staged on the app root's file system the bundle is renamed in; on another one it is copied file by file.
    const vorna::test::TempFolder memory("/dev/shm");
    struct stat disk {}, shm {};
    const bool otherFileSystem = ::stat(temp.path().c_str(), &disk) == 0 &&
                                 ::stat(memory.path().c_str(), &shm) == 0 && disk.st_dev != shm.st_dev;
    std::vector<fs::path> stagings{temp / "cache/new" / swapBundleName};
    if (otherFileSystem) stagings.push_back(memory / "new" / swapBundleName);

    for (const fs::path& staged : stagings) {
        for (const SwapStep step : {SwapStep::locked, SwapStep::settled, SwapStep::recorded, SwapStep::copying,
                                    SwapStep::incoming, SwapStep::exchanged, SwapStep::removed}) {
            const bool copied = staged.string().starts_with(memory.path().string());
            if (step == SwapStep::copying && !copied) continue;
            SCOPED_TRACE(std::string(copied ? "copied" : "renamed") + ", killed once " + stepName(step));
            makeSigned(installed, "1.0");
            makeSigned(staged, "2.0");
            killedAt(step, staged);
            const bool exchanged = step == SwapStep::exchanged || step == SwapStep::removed;
            const std::string expected = exchanged ? "2.0" : "1.0";
            EXPECT_EQ(wholeVersion(), expected);

            // Whatever is left comes with the record that names it.
            ASSERT_TRUE(BundleSwap::needsSettling(root, swapBundleName) || hiddenIn(root).empty());
            const auto settled = BundleSwap::settle(root, swapBundleName);
            ASSERT_TRUE(settled) << settled.error().message;
            EXPECT_EQ(hiddenIn(root), std::vector<std::string>{});
            EXPECT_FALSE(BundleSwap::needsSettling(root, swapBundleName));
            EXPECT_EQ(wholeVersion(), expected);

            // Whatever was left, the next replacement goes through.
            makeSigned(staged, "3.0");
            const auto replaced = BundleSwap::replace(installed, staged);
            ASSERT_TRUE(replaced) << replaced.error().message;
            EXPECT_EQ(wholeVersion(), "3.0");
            EXPECT_EQ(hiddenIn(root), std::vector<std::string>{});
        }
    }
}

TEST_F(BundleSwapTest, WhatAnEarlierUpdaterLeftWithNoBundleInPlaceIsPutBack) {
    const fs::path staged = temp / "cache/new" / swapBundleName;
    const fs::path incoming = BundleSwap::incomingPath(installed);
    makeSigned(staged, "2.0");
    // Its two renames, killed between them: the installed bundle moved aside, the new one beside it.
    fs::rename(installed, BundleSwap::backupPath(installed));
    fs::rename(staged, incoming);
    EXPECT_TRUE(BundleSwap::needsSettling(root, swapBundleName));

    // The backup is put back; the new bundle, which nothing recorded, stays for the user to move away.
    const auto settled = BundleSwap::settle(root, swapBundleName);
    ASSERT_FALSE(settled);
    EXPECT_EQ(settled.error().message, incoming.string() + " is left as it is: no update recorded it");
    EXPECT_EQ(wholeVersion(), "1.0");
    EXPECT_EQ(hiddenIn(root), std::vector<std::string>{".Velmo Day.app.new"});
    EXPECT_FALSE(BundleSwap::needsSettling(root, swapBundleName));

    // A bundle brought in but never put in place may be a copy cut short: without an installed one it stays.
    fs::remove_all(incoming);
    fs::rename(installed, incoming);
    ASSERT_TRUE(BundleSwap::settle(root, swapBundleName));
    EXPECT_FALSE(fs::exists(installed));
    EXPECT_EQ(hiddenIn(root), std::vector<std::string>{".Velmo Day.app.new"});
}

TEST_F(BundleSwapTest, WhileAReplacementHoldsTheRootNothingIsSettledAndNoOtherReplacementStarts) {
    const fs::path staged = temp / "cache/new" / swapBundleName;
    makeSigned(staged, "2.0");
    killedAt(SwapStep::incoming, staged);
    makeSigned(staged, "2.0");
    const std::vector<std::string> leftovers{".Velmo Day.app.new", ".Velmo Day.app.swap"};
    EXPECT_EQ(hiddenIn(root), leftovers);
    const int held = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    EXPECT_TRUE(BundleSwap::settle(root, swapBundleName));
    EXPECT_EQ(hiddenIn(root), leftovers);
    const auto refused = BundleSwap::replace(installed, staged);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "another update of " + installed.string() + " is running");
    ::close(held);

    EXPECT_EQ(wholeVersion(), "1.0");
    ASSERT_TRUE(BundleSwap::replace(installed, staged));
    EXPECT_EQ(wholeVersion(), "2.0");
    EXPECT_EQ(hiddenIn(root), std::vector<std::string>{});
}

TEST_F(BundleSwapTest, ACopyFromAnotherFileSystemCutShortChangesNothing) {
    const vorna::test::TempFolder memory("/dev/shm");
    struct stat disk {}, shm {};
    if (::stat(temp.path().c_str(), &disk) != 0 || ::stat(memory.path().c_str(), &shm) != 0 ||
        disk.st_dev == shm.st_dev) {
        GTEST_SKIP() << "needs /dev/shm on a file system of its own";
    }
    const fs::path staged = memory / "new" / swapBundleName;
    makeSigned(staged, "2.0");
    // A file size limit stops the copy half-way, as a full disk would.
    const int ended = inChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{8192, 8192};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return BundleSwap::replace(installed, staged) ? 0 : 1;
    });
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(wholeVersion(), "1.0");
    EXPECT_EQ(hiddenIn(root), std::vector<std::string>{});
    EXPECT_EQ(versionIn(staged), "2.0");
}

TEST_F(BundleSwapTest, OnlyAFolderTakesTheInstalledOnesPlaceAndOnlyAnInstalledFolderIsReplaced) {
    const fs::path elsewhere = temp / "elsewhere" / swapBundleName;
    makeSigned(elsewhere, "2.0");
    fs::create_directories(temp / "cache");
    fs::create_directory_symlink(elsewhere, temp / "cache/linked.app");
    for (const fs::path& staged : {temp / "cache/missing.app", temp / "cache/linked.app"}) {
        const auto refused = BundleSwap::replace(installed, staged);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, staged.string() + " is not a bundle");
    }
    const auto notInstalled = BundleSwap::replace(root / "Other.app", elsewhere);
    ASSERT_FALSE(notInstalled);
    EXPECT_EQ(notInstalled.error().message, (root / "Other.app").string() + " is not an installed bundle");
    EXPECT_EQ(wholeVersion(), "1.0");
    EXPECT_EQ(hiddenIn(root), std::vector<std::string>{});
    EXPECT_EQ(versionIn(elsewhere), "2.0");
}

TEST_F(BundleSwapTest, AFolderOthersMayWriteIsRefused) {
    EXPECT_EQ(BundleSwap::refusal(root), std::nullopt);
    EXPECT_EQ(BundleSwap::refusal(root, [](const fs::path&) { return false; }), root.string() + " is not writable");
    const std::string shared = root.string() + " can be written by other users";
    ASSERT_EQ(::chmod(root.c_str(), 01777), 0);
    EXPECT_EQ(BundleSwap::refusal(root), shared);
    ASSERT_EQ(::chmod(root.c_str(), 0757), 0);
    EXPECT_EQ(BundleSwap::refusal(root), shared);
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    if (::geteuid() == 0) {
        // Writable by the user's own group ("root", named as the user, no members): still the user's alone.
        ASSERT_EQ(::chown(root.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(root.c_str(), 0775), 0);
        EXPECT_EQ(BundleSwap::refusal(root), std::nullopt);
        // Writable by a group of other users, or belonging to another user.
        ASSERT_EQ(::chown(root.c_str(), 0, 65534), 0);
        ASSERT_EQ(::chmod(root.c_str(), 0775), 0);
        EXPECT_EQ(BundleSwap::refusal(root), shared);
        ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
        ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
        EXPECT_EQ(BundleSwap::refusal(root), shared);
        ASSERT_EQ(::chown(root.c_str(), 0, 0), 0);
    }
    // A settling at start leaves such a folder as it is.
    makeSigned(BundleSwap::incomingPath(installed), "2.0");
    ASSERT_EQ(::chmod(root.c_str(), 01777), 0);
    EXPECT_FALSE(BundleSwap::settle(root, swapBundleName));
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    EXPECT_EQ(hiddenIn(root), std::vector<std::string>{".Velmo Day.app.new"});
}

TEST_F(BundleSwapTest, AProgramStartSettlesItsOwnAppRootAndTheUsersApplications) {
    // A command line beside an installed app: <prefix>/bin/rureredo and <prefix>/lib/okrat/Velmo Day.app.
    const fs::path prefix = temp / "prefix";
    const fs::path prefixRoot = prefix / "lib/okrat";
    const fs::path home = temp / "home";
    const fs::path staged = temp / "cache/new" / swapBundleName;
    vorna::test::writeFile(prefix / "bin/rureredo", "", 0755);
    // A swap killed in each of the three app roots.
    const fs::path testRoot = installed;
    for (const fs::path& bundle : {prefixRoot / swapBundleName, home / "Applications" / swapBundleName, testRoot}) {
        installed = bundle;
        makeSigned(installed, "1.0");
        makeSigned(staged, "2.0");
        killedAt(SwapStep::incoming, staged);
        ASSERT_EQ(hiddenIn(bundle.parent_path()).size(), 2u);
    }
    installed = testRoot;

    BundleSwap::settleAtStart(swapBundleName, prefix / "bin/rureredo", home.string());
    EXPECT_EQ(hiddenIn(prefixRoot), std::vector<std::string>{});
    EXPECT_EQ(hiddenIn(home / "Applications"), std::vector<std::string>{});
    EXPECT_EQ(hiddenIn(root).size(), 2u);

    // The app itself settles the root of the bundle it runs from.
    BundleSwap::settleAtStart(swapBundleName, installed / "Contents/MacOS/velmo-day", "");
    EXPECT_EQ(hiddenIn(root), std::vector<std::string>{});
    EXPECT_EQ(wholeVersion(), "1.0");
}

TEST_F(BundleSwapTest, WhatNoUpdateRecordedSurvivesSettlingAndReplacingAndIsNamed) {
    const fs::path staged = temp / "cache/new" / swapBundleName;
    const fs::path incoming = BundleSwap::incomingPath(installed);
    const fs::path backup = BundleSwap::backupPath(installed);
    const fs::path record = BundleSwap::recordPath(installed);
    const auto leftAlone = [](const fs::path& path) {
        return path.string() + " is left as it is: no update recorded it";
    };
    const auto userFolder = [&] { vorna::test::writeFile(incoming / "notes.txt", "mine"); };
    struct Case {
        const char* what;
        std::function<void()> make;
        fs::path inTheWay;
        std::string said;
    };
    const std::vector<Case> cases{
        {"a folder the user made at the incoming name", userFolder, incoming,
         leftAlone(incoming) + "; " + leftAlone(backup)},
        {"a folder the user put in place of a killed swap's leftover",
         [&] {
             killedAt(SwapStep::incoming, staged);
             makeSigned(staged, "2.0");
             fs::rename(incoming, temp / "moved");
             userFolder();
         },
         incoming, leftAlone(incoming) + "; " + leftAlone(backup)},
        {"a file where the record goes that is no record",
         [&] { vorna::test::writeFile(record, R"({"incoming":{"device":1}})"); }, record,
         leftAlone(backup) + "; " + leftAlone(record)},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        for (const std::string& name : hiddenIn(root)) fs::remove_all(root / name);
        makeSigned(installed, "1.0");
        makeSigned(staged, "2.0");
        // Beside it, always: the bundle an earlier updater kept aside, which nothing recorded either.
        makeSigned(backup, "0.9");
        row.make();
        const fs::path keptFile = row.inTheWay == incoming ? incoming / "notes.txt" : record;
        const auto kept = vorna::Files::read(keptFile);
        ASSERT_TRUE(kept);

        const auto settled = BundleSwap::settle(root, swapBundleName);
        ASSERT_FALSE(settled);
        EXPECT_EQ(settled.error().message, row.said);
        const auto refused = BundleSwap::replace(installed, staged);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, row.inTheWay.string() + " is in the way: move it away");
        EXPECT_EQ(wholeVersion(), "1.0");
        EXPECT_EQ(versionIn(backup), "0.9");
        EXPECT_EQ(vorna::Files::read(keptFile), kept);

        // Moved away, it is no longer in the way; the kept bundle stays its owner's.
        fs::rename(row.inTheWay, temp / "moved-by-the-user");
        const auto replaced = BundleSwap::replace(installed, staged);
        ASSERT_TRUE(replaced) << replaced.error().message;
        EXPECT_EQ(wholeVersion(), "2.0");
        EXPECT_EQ(versionIn(backup), "0.9");
        EXPECT_EQ(hiddenIn(root), std::vector<std::string>{".Velmo Day.app.old"});
        EXPECT_FALSE(BundleSwap::needsSettling(root, swapBundleName));
        fs::remove_all(temp / "moved-by-the-user");
        fs::remove_all(temp / "moved");
    }
}
