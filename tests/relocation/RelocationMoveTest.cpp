// Move and restore end to end on a temporary home and a folder standing in for a disk, their refusals, and
// the undoing of every step that fails.
#include "VornaCore/relocation/Relocation.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/store/ActionLog.h"
#include "tests/relocation/RelocationFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorna::test {
namespace {

namespace fs = std::filesystem;
using Kind = Relocation::Failure::Kind;

// Moves a small tree from a fake home to a folder standing in for a disk, restores it, and checks
// what is left after success, refusal and failure at each step. A move copies under a temporary
// name, verifies the copy, gives it its final name, records it, sets the original aside and puts a
// link in its place; a restore undoes this. The tests watch or break single steps through the
// hooks in the context (cp, rename, link, volumes) and compare tree signatures taken before and
// after.
struct MoveBed : RelocationBed {
    std::string disk = (root / "disk").string();
    std::string source;

    // The tree below the source has seven entries: a, b, c, file.bin, .hidden, empty and the
    // relative link. They cover nesting, a hidden file, an empty folder and a link, and a test
    // further down relies on the count. The 3072 KiB in the size table is what the log later shows
    // as 3 MB.
    MoveBed() {
        fs::create_directories(disk);
        source = folder(".npm");
        writeText(source + "/a/b/c/file.bin", std::string(3000, 'x'));
        writeText(source + "/a/.hidden", "h");
        fs::create_directories(source + "/a/empty");
        fs::create_symlink("b/c/file.bin", source + "/a/relative");
        kilobytes[source] = 3 * 1024;
    }

    // The default free space is half the largest 64-bit value, so the space check passes unless a
    // test asks for less.
    Relocation::Disk destinationDisk(std::int64_t freeBytes = INT64_MAX / 2) const {
        return {disk, "Ext", freeBytes, freeBytes, "ext4", false, std::nullopt};
    }

    Relocation::MoveRequest request(std::optional<Relocation::Disk> to = std::nullopt) const {
        return {"npm-cache", "npm cache", source, to ? to : destinationDisk(), std::nullopt, true, "owner"};
    }

    // The last part is the machine name from the context, so this must match what the fixture sets
    // there.
    std::string perMachine() const { return disk + "/Velmo Brisko — testbox"; }

    /// A cp that runs `script` (with the real cp's arguments as "$@") in place of the real one.
    void fakeCp(const std::string& script) {
        // Lies in the root beside home and disk, so it is part of neither tree under test.
        const auto tool = root / "fake-cp";
        writeText(tool, "#!/bin/sh\n" + script + "\n");
        fs::permissions(tool, fs::perms::owner_all);
        context.cpTool = tool;
    }
};

// Returns the failure so that its kind and text can be compared. Any other exception passes
// through; if nothing is thrown, the test is marked failed and gets an empty refusal to compare
// against.
Relocation::Failure failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Relocation::Failure& failure) {
        return failure;
    }
    ADD_FAILURE() << "no failure";
    return Relocation::Failure(Kind::refused, "");
}

TEST(RelocationMove, MovesBehindALinkAndComesBackWhole) {
    MoveBed bed;
    const auto before = Relocation::treeSignature(bed.source);
    // Without a signature here, the later comparisons could pass with two absent values.
    ASSERT_TRUE(before);
    const auto record = Relocation::move(bed.request(), bed.context);
    EXPECT_EQ(record.destination, bed.perMachine() + "/.npm");
    EXPECT_EQ(fs::read_symlink(bed.source), record.destination);
    EXPECT_FALSE(fs::exists(bed.source + ".vorna-moving"));
    EXPECT_EQ(Relocation::treeSignature(record.destination), before);
    EXPECT_EQ(Relocation::records(bed.context), std::vector{record});
    auto actions = VornaStore::recentActions(10, bed.context.store);
    // Also guards the index below.
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].kind, "moved");
    EXPECT_EQ(actions[0].detail, "3 MB → Ext");

    // A stray Finder file in the per-machine folder must not keep the restore from removing that
    // folder.
    writeText(bed.perMachine() + "/.DS_Store", "");
    Relocation::restore(record, "owner", bed.context);
    EXPECT_TRUE(Relocation::isRealFolder(bed.source));
    EXPECT_EQ(Relocation::treeSignature(bed.source), before);
    EXPECT_FALSE(fs::exists(bed.perMachine()));
    // The clean-up stops at the per-machine folder; the disk itself stays.
    EXPECT_TRUE(fs::exists(bed.disk));
    EXPECT_TRUE(Relocation::records(bed.context).empty());
    actions = VornaStore::recentActions(10, bed.context.store);
    ASSERT_EQ(actions.size(), 2u);
    // The newest action comes first, so the restore is now at index 0.
    EXPECT_EQ(actions[0].kind, "moved_back");
    EXPECT_EQ(actions[0].detail, "3 MB ← Ext");
}

TEST(RelocationMove, RefusalsChangeNothing) {
    MoveBed bed;
    const auto tree = Relocation::treeSignature(bed.source);
    const std::string linked = bed.home + "/linked";
    fs::create_directory_symlink(bed.source, linked);
    auto request = bed.request();
    request.source = linked;
    EXPECT_EQ(failureOf([&] { Relocation::move(request, bed.context); }),
              Relocation::Failure(Kind::refused, linked + " is not a folder here"));
    // The link is refused before anything is measured.
    EXPECT_EQ(bed.duCalls, 0);

    // Divides evenly to 9,765,625 KiB, so du reports exactly 10,000,000,000 bytes. A disk with
    // 11,900,000,000 free is still refused, so a move asks for a margin above the size of the
    // folder.
    bed.kilobytes[bed.source] = 10000000000 / 1024;
    EXPECT_EQ(failureOf([&] { Relocation::move(bed.request(bed.destinationDisk(11900000000)), bed.context); }).what(),
              std::string("Ext has 11 GB free, 11 GB needed"));
    auto readOnly = bed.destinationDisk();
    readOnly.problem = "read-only";
    EXPECT_EQ(failureOf([&] { Relocation::move(bed.request(readOnly), bed.context); }).what(),
              std::string("Ext: read-only"));
    request = bed.request();
    request.disk.reset();
    EXPECT_EQ(failureOf([&] { Relocation::move(request, bed.context); }).what(),
              std::string("no disk or destination folder given; nothing was changed"));
    // A destination folder given directly is used without a per-machine folder, so the target is
    // .npm right inside it. An existing target there is refused, while on a disk the name would
    // count up to ".npm 2".
    request.destinationRoot = bed.disk;
    writeText(bed.disk + "/.npm/keep", "mine");
    EXPECT_EQ(failureOf([&] { Relocation::move(request, bed.context); }).what(),
              bed.disk + "/.npm exists already; nothing was changed");
    EXPECT_EQ(readText(bed.disk + "/.npm/keep"), "mine");
    // Checked once at the end, since none of the refusals above may have touched the source.
    EXPECT_EQ(Relocation::treeSignature(bed.source), tree);
}

TEST(RelocationMove, DestinationsCountUpAndOutsideHomeUsesTheLastComponent) {
    MoveBed bed;
    // This call works out a name and creates nothing, so the test makes each folder itself to push
    // the count on, which starts at 2.
    EXPECT_EQ(Relocation::destination(bed.source, bed.disk, bed.context), bed.perMachine() + "/.npm");
    fs::create_directories(bed.perMachine() + "/.npm");
    EXPECT_EQ(Relocation::destination(bed.source, bed.disk, bed.context), bed.perMachine() + "/.npm 2");
    fs::create_directories(bed.perMachine() + "/.npm 2");
    EXPECT_EQ(Relocation::destination(bed.source, bed.disk, bed.context), bed.perMachine() + "/.npm 3");
    EXPECT_EQ(Relocation::destination("/srv/data/models", bed.disk, bed.context), bed.perMachine() + "/models");
}

TEST(RelocationMove, AProcessWorkingInsideIsInUseAndWeAreNot) {
    MoveBed bed;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The working directory survives the exec, so a process named sleep ends up standing
        // inside the source.
        if (::chdir((bed.source + "/a/b").c_str()) != 0) ::_exit(1);
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(1);
    }
    std::vector<std::string> found;
    // The child needs a moment to get there; this polls for up to 200 * 10 ms, about two seconds.
    for (int tries = 0; tries < 200 && found.empty(); ++tries) {
        found = Relocation::users(bed.source, bed.context);
        if (found.empty()) ::usleep(10000);
    }
    EXPECT_EQ(found, std::vector<std::string>{"sleep"});
    EXPECT_EQ(failureOf([&] { Relocation::move(bed.request(), bed.context); }).what(),
              std::string("in use by sleep; quit it first"));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child has been killed and reaped by now, so nothing may be found in the folder.
    EXPECT_TRUE(Relocation::users(bed.source, bed.context).empty());
}

TEST(RelocationMove, FailedCopiesAndLinksLeaveTheSourceAndRemoveOnlyTheirCopy) {
    MoveBed bed;
    const auto tree = Relocation::treeSignature(bed.source);
    const std::string target = bed.perMachine() + "/.npm";
    // What cp writes to standard error becomes the failure's text; the next script is silent, so
    // its exit code 3 is shown instead.
    bed.fakeCp("echo 'cp: cannot create: No space' >&2; exit 1");
    EXPECT_EQ(failureOf([&] { Relocation::move(bed.request(), bed.context); }),
              Relocation::Failure(Kind::copyFailed, "cp: cannot create: No space"));
    EXPECT_FALSE(fs::exists(target));
    bed.fakeCp("exit 3");
    EXPECT_EQ(failureOf([&] { Relocation::move(bed.request(), bed.context); }).what(), std::string("cp 3"));

    // The fifth argument is the path of the copy. The real cp succeeds first, so the changed file
    // has to be caught by the comparison and not by an exit code.
    bed.fakeCp("/usr/bin/cp \"$@\" && echo more >> \"$5/a/.hidden\"");
    EXPECT_EQ(failureOf([&] { Relocation::move(bed.request(), bed.context); }),
              Relocation::Failure(Kind::mismatch, "the copy differs from the original (a/.hidden); nothing was changed"));
    // Seven entries in the source against eight in the copy, because of the extra file.
    bed.fakeCp("/usr/bin/cp \"$@\" && touch \"$5/extra\"");
    EXPECT_EQ(failureOf([&] { Relocation::move(bed.request(), bed.context); }).what(),
              std::string("the copy differs from the original (7 entries against 8); nothing was changed"));
    EXPECT_FALSE(fs::exists(target));

    bed.context.cpTool = "/usr/bin/cp";
    // Already holds the name the original would be set aside under, so that rename fails after a
    // good copy, and the copy has to go.
    fs::create_directory(bed.source + ".vorna-moving");
    EXPECT_EQ(failureOf([&] { Relocation::move(bed.request(), bed.context); }),
              Relocation::Failure(Kind::linkFailed, "could not set the original aside: File exists"));
    EXPECT_FALSE(fs::exists(target));
    // Frees the name again, or the next case would fail at the same step.
    fs::remove(bed.source + ".vorna-moving");

    // The hook returns an error number, which the message spells out as "Permission denied".
    bed.context.makeLink = [](const std::string&, const std::string&) { return EACCES; };
    int renames = 0;
    // The copy takes its name and the original goes aside; putting the original back fails.
    bed.context.rename = [&](const std::string& from, const std::string& to) {
        // The first rename names the copy, the second sets the original aside, and the third,
        // which would put it back, gets EIO.
        return ++renames <= 2 ? Files::renameNoReplace(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str()) : EIO;
    };
    EXPECT_EQ(failureOf([&] { Relocation::move(bed.request(), bed.context); }).what(),
              "could not create the link: Permission denied; the folder is at " + bed.source + ".vorna-moving and " +
                  target);
    // When the undo itself fails, both trees stay whole and the message names both places;
    // deleting either could lose data.
    EXPECT_EQ(Relocation::treeSignature(target), tree);
    EXPECT_EQ(Relocation::treeSignature(bed.source + ".vorna-moving"), tree);
    EXPECT_TRUE(Relocation::records(bed.context).empty());
}

TEST(RelocationMove, TheOriginalIsSetAsideOnlyOnceItsCopyIsVerifiedAndRecorded) {
    MoveBed bed;
    const auto tree = Relocation::treeSignature(bed.source);
    const std::string target = bed.perMachine() + "/.npm";
    std::vector<std::string> seen;
    // Looks at the state just before each rename and then does the real one, so the order of steps
    // is seen from inside the move.
    bed.context.rename = [&](const std::string& from, const std::string& to) {
        const auto recorded = Relocation::records(bed.context);
        seen.push_back(from + " -> " + to + (recorded.empty() ? " (unrecorded)" : " (recorded)"));
        // From here on the source path is empty until the link is made, so a whole copy and its
        // record must exist already; after an interruption they are what leads back to the data.
        if (from == bed.source) {
            EXPECT_EQ(Relocation::treeSignature(target), tree) << "the copy is not whole when the original goes";
            EXPECT_TRUE(recorded.size() == 1 && recorded[0].destination == target);
        }
        return Files::renameNoReplace(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
    };
    const auto record = Relocation::move(bed.request(), bed.context);
    // Pins both the order and the number of renames: the copy gets its final name before it is
    // recorded, and the original goes aside after that.
    EXPECT_EQ(seen, (std::vector<std::string>{target + ".vorna-copying -> " + target + " (unrecorded)",
                                              bed.source + " -> " + bed.source + ".vorna-moving (recorded)"}));
    EXPECT_EQ(Relocation::records(bed.context), std::vector{record});
    EXPECT_FALSE(fs::exists(Relocation::copyingFile(bed.context))) << "a finished move leaves no copy in progress";
}

TEST(RelocationMove, ADestinationInsideTheFolderIsRefusedBeforeCopying) {
    MoveBed bed;
    const auto tree = Relocation::treeSignature(bed.source);
    // Lies outside the source by its text but leads into it, so the check has to follow links.
    fs::create_directory_symlink(bed.source + "/a", bed.home + "/into-a");
    const struct {
        std::string root;
        std::string target;
    } cases[] = {
        {bed.source, bed.source + "/.npm"},
        {bed.source + "/a/empty", bed.source + "/a/empty/.npm"},
        {bed.source + "/new/deeper", bed.source + "/new/deeper/.npm"},
        {bed.home + "/into-a", bed.home + "/into-a/.npm"},
    };
    for (const auto& [root, target] : cases) {
        auto request = bed.request();
        // Clears the disk so that the destination folder decides the target.
        request.disk.reset();
        request.destinationRoot = root;
        EXPECT_EQ(failureOf([&] { Relocation::move(request, bed.context); }),
                  Relocation::Failure(Kind::refused, "the destination " + target + " lies inside " + bed.source +
                                                         "; nothing was changed"))
            << root;
    }
    EXPECT_EQ(Relocation::treeSignature(bed.source), tree);
    // The refusal comes before any folder is made, even for a destination that did not exist yet.
    EXPECT_FALSE(fs::exists(bed.source + "/new"));
    EXPECT_FALSE(fs::exists(Relocation::copyingFile(bed.context)));
}

TEST(RelocationMove, TheCopiesFileKeepsOnlyWellFormedEntries) {
    // The first two entries are good, one for each marker. The others fail on one point each: a
    // relative path, no marker, pid 0, no start, a pid given as text, no volume, a relative mount,
    // an empty volume id, and a bare number.
    const auto parsed = Relocation::copyingEntries(nlohmann::json::parse(R"([
        {"path": "/disk/x.vorna-copying", "pid": 42, "start": 7, "volumeMount": "/disk", "volumeID": "fsid:1"},
        {"path": "/home/u/.npm.vorna-back", "pid": 42, "start": 7, "volumeMount": "/", "volumeID": "dev:8:1"},
        {"path": "relative.vorna-copying", "pid": 42, "start": 7, "volumeMount": "/disk", "volumeID": "fsid:1"},
        {"path": "/disk/no-marker", "pid": 42, "start": 7, "volumeMount": "/disk", "volumeID": "fsid:1"},
        {"path": "/disk/y.vorna-copying", "pid": 0, "start": 7, "volumeMount": "/disk", "volumeID": "fsid:1"},
        {"path": "/disk/z.vorna-copying", "pid": 42, "volumeMount": "/disk", "volumeID": "fsid:1"},
        {"path": "/disk/w.vorna-copying", "pid": "42", "start": 7, "volumeMount": "/disk", "volumeID": "fsid:1"},
        {"path": "/disk/v.vorna-copying", "pid": 42, "start": 7},
        {"path": "/disk/u.vorna-copying", "pid": 42, "start": 7, "volumeMount": "disk", "volumeID": "fsid:1"},
        {"path": "/disk/t.vorna-copying", "pid": 42, "start": 7, "volumeMount": "/disk", "volumeID": ""},
        7
    ])"));
    EXPECT_EQ(parsed, (std::vector<Relocation::Copying>{{"/disk/x.vorna-copying", 42, 7, {"/disk", "fsid:1"}},
                                                        {"/home/u/.npm.vorna-back", 42, 7, {"/", "dev:8:1"}}}));
    // Anything but a list gives no entries instead of an error.
    EXPECT_TRUE(Relocation::copyingEntries(nlohmann::json::object()).empty());
}

TEST(RelocationMove, RestoreRefusesWhatItCannotSafelyUndo) {
    MoveBed bed;
    const auto record = Relocation::move(bed.request(), bed.context);

    // Keeps the id and source but changes the destination, so a match on those two alone must not
    // be enough to restore.
    auto stranger = record;
    stranger.destination = bed.home;
    EXPECT_EQ(failureOf([&] { Relocation::restore(stranger, "owner", bed.context); }).what(),
              "no recorded move of " + bed.source);

    // The copy counts as 4,000,000,000 bytes against 5,000,000,000 free and is still refused, so a
    // restore keeps a margin as well. The text fits units of 2^30 with the fraction dropped: 4.66
    // shows as 4 and 3.73 as 3.
    bed.kilobytes[record.destination] = 4000000000 / 1024;
    bed.context.volumes = [] {
        return std::vector<DiskUsage::Volume>{{"/", "Root", 9000000000, 5000000000, 0, true, true, "ext4"}};
    };
    EXPECT_EQ(failureOf([&] { Relocation::restore(record, "owner", bed.context); }).what(),
              std::string("the machine has 4 GB free, 3 GB needed"));
    // Switches the space check off so that the later refusals can be reached.
    bed.context.restoreSpaceTest = false;

    // Removes the link, not the folder it points to; a real folder with someone's file then takes
    // its place and must survive.
    fs::remove(bed.source);
    writeText(bed.source + "/mine", "someone put this back");
    EXPECT_EQ(failureOf([&] { Relocation::restore(record, "owner", bed.context); }).what(),
              bed.source + " is not the link or temporary folder this move left; nothing was changed");
    EXPECT_EQ(readText(bed.source + "/mine"), "someone put this back");
    EXPECT_TRUE(fs::exists(record.destination));

    // The source is still the wrong folder here, yet the answer is about the disk, so a missing
    // disk is reported first.
    fs::rename(bed.disk, bed.disk + "-away");
    EXPECT_EQ(failureOf([&] { Relocation::restore(record, "owner", bed.context); }).what(),
              std::string("connect Ext first"));
}

TEST(RelocationMove, ACopyReallyCrossesFileSystems) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs as the disk in a private mount namespace";
    MoveBed bed;
    // Taken before the fork, so the child compares against its inherited copy.
    const auto before = Relocation::treeSignature(bed.source);
    ASSERT_TRUE(before);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only this child sees the tmpfs: the mount goes with its namespace.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", bed.disk.c_str(), "tmpfs", 0, "size=16m,mode=0755") != 0) {
            ::_exit(77);
        }
        // Proves that the two sides are on different devices; otherwise the rest would pass
        // without crossing anything.
        struct stat home {}, disk {};
        if (::stat(bed.source.c_str(), &home) != 0 || ::stat(bed.disk.c_str(), &disk) != 0 || home.st_dev == disk.st_dev) {
            ::_exit(10);
        }
        // An exception must not leave this block, or the child would go on running the test
        // program as a second copy.
        try {
            const auto record = Relocation::move(bed.request(), bed.context);
            struct stat copy {};
            if (::stat(record.destination.c_str(), &copy) != 0 || copy.st_dev != disk.st_dev) ::_exit(11);
            if (fs::read_symlink(bed.source) != record.destination) ::_exit(12);
            if (Relocation::treeSignature(record.destination) != before) ::_exit(13);
            // The way back crosses file systems too, this time from the tmpfs into the home.
            Relocation::restore(record, "owner", bed.context);
            if (!Relocation::isRealFolder(bed.source) || Relocation::treeSignature(bed.source) != before) ::_exit(14);
            if (fs::exists(record.destination)) ::_exit(15);
        } catch (...) {
            ::_exit(16);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace or tmpfs here";
    // 10 means the devices were the same, 11 to 13 point to the move, 14 and 15 to the restore,
    // and 16 to an exception.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed, numbered in the child";
    // The home is shared with the child, so its move and restore really happened to this folder,
    // while the tmpfs was not visible here.
    EXPECT_TRUE(Relocation::isRealFolder(bed.source));
    EXPECT_TRUE(fs::is_empty(bed.disk)) << "the tmpfs was the child's alone";
}

}  // namespace
}  // namespace vorna::test
