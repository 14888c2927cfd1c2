// Move and restore onto a real second file system (a tmpfs in a mount namespace of the test's own): relative
// destinations, records that cannot be saved, moves killed while copying, and a disk unplugged from under its
// mount point. In every case the original stays whole until its copy is verified and recorded.
#include "VornaCore/relocation/Relocation.h"
#include "VornaCore/base/ProcFs.h"
#include "tests/relocation/RelocationFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>

namespace vorna::test {
namespace {

namespace fs = std::filesystem;

// Given as the reason when a test is skipped because withOwnMounts returned no result.
constexpr const char* noOwnMounts = "needs root and a private mount namespace to mount a tmpfs as the disk";

// Adds a folder to move and an empty folder for the disk to the common fixture. The disk is a
// second file system only after a test has mounted one at `disk`, which each does inside
// withOwnMounts; before that it is an ordinary folder beside the home.
struct SecondDiskBed : RelocationBed {
    std::string disk = (root / "disk").string();
    std::string source;

    SecondDiskBed() {
        fs::create_directories(disk);
        source = folder(".npm");
        // The nested file, the hidden file and the relative link each catch a different way of
        // copying badly: a copy that loses one of them or rewrites the link's target no longer
        // matches the original's tree signature.
        writeText(source + "/a/b/file.bin", std::string(5000, 'x'));
        writeText(source + "/a/.hidden", "h");
        fs::create_symlink("b/file.bin", source + "/a/relative");
        kilobytes[source] = 5;
    }

    // A move that names the disk and leaves the destination folder open, so the copy goes to
    // target(). A test that wants a folder of its own resets `disk` and fills destinationRoot.
    Relocation::MoveRequest request() const {
        return {"npm-cache", "npm cache", source, Relocation::Disk{disk, "Ext", 1 << 30, 1 << 30, "ext4", false, {}},
                std::nullopt, true, "owner"};
    }
    // Where a move to the disk as a whole puts the copy: below a folder for the machine. With a
    // destinationRoot the copy lies directly in that folder instead.
    std::string target() const { return disk + "/Velmo Brisko — testbox/.npm"; }

    /// A cp that runs `script` (with the real cp's arguments as "$@", the destination as "$5").
    void fakeCp(const std::string& script) {
        const auto tool = root / "fake-cp";
        writeText(tool, "#!/bin/sh\n" + script + "\n");
        // Without the right to execute, the script could not be started in place of cp. It stays
        // in use until cpTool is set again.
        fs::permissions(tool, fs::perms::owner_all);
        context.cpTool = tool;
    }
};

// Turns a thrown Failure into its text, so that one comparison covers both that the call failed
// and what it said. A call that succeeds gives "(no failure)", which none of the expected messages
// equals; exceptions of other types pass through.
std::string failureText(const std::function<void()>& call) {
    try {
        call();
    } catch (const Relocation::Failure& failure) {
        return failure.what();
    }
    return "(no failure)";
}

// Compares the device numbers of two paths. stat follows links, so a path that leads through the
// moved folder's link is judged by the disk it ends on. The answer is also false when one of the
// paths cannot be examined.
bool sameDevice(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev;
}

/// Checks that the original is a real folder holding exactly the tree it held before.
void expectWhole(ChildChecks& checks, const SecondDiskBed& bed, const std::optional<std::map<std::string, std::string>>& tree,
                 const std::string& when) {
    // The kind of folder is checked apart from its content, since a link to a good copy could show
    // the same files while the original is gone.
    checks.expect(Relocation::isRealFolder(bed.source), when + ": the original is no real folder");
    checks.expect(Relocation::treeSignature(bed.source) == tree, when + ": the original's tree changed");
    // This is the name the original bears while the link takes its place; finding it would mean
    // that a move stopped halfway.
    checks.expect(!fs::exists(bed.source + ".vorna-moving"), when + ": the original was set aside");
}

TEST(RelocationSecondDisk, ARelativeDestinationIsRefusedAndAnAbsoluteOneLinksToTheDisk) {
    SecondDiskBed bed;
    // Taken before anything moves, as the measure for the original and for each copy.
    const auto tree = Relocation::treeSignature(bed.source);
    // The checks run with mounts of their own and collect their failures as text. No result means
    // that the mounts were not possible and the test is skipped; an empty text means that each
    // check held.
    const auto failures = withOwnMounts([&](ChildChecks& checks) {
        if (!checks.expect(mountTmpfs(bed.disk), "no tmpfs")) return;
        checks.expect(!sameDevice(bed.home, bed.disk), "the disk is no second file system");
        // From here a relative "disk1" or "." would lead onto the disk. A move that accepted one
        // would leave something there, which the check for an empty disk further down would show.
        if (::chdir(bed.disk.c_str()) != 0) return;
        auto request = bed.request();
        // With the disk taken out of the request, destinationRoot alone says where to move.
        request.disk.reset();
        request.destinationRoot = "disk1";
        checks.expect(failureText([&] { Relocation::move(request, bed.context); }) ==
                          "the destination folder disk1 is not an absolute path; nothing was changed",
                      "a relative destination was not refused");
        request.destinationRoot = ".";
        checks.expect(failureText([&] { Relocation::move(request, bed.context); }).ends_with("not an absolute path; nothing was changed"),
                      "\".\" was not refused");
        auto relativeSource = bed.request();
        relativeSource.source = ".npm";
        checks.expect(failureText([&] { Relocation::move(relativeSource, bed.context); }) ==
                          ".npm is not an absolute path; nothing was changed",
                      "a relative source was not refused");
        checks.expect(fs::is_empty(bed.disk), "a refused move left something on the disk");
        expectWhole(checks, bed, tree, "refused");

        // The same folder as the refused "disk1", now made and named by its full path, is
        // accepted.
        fs::create_directory(bed.disk + "/disk1");
        request.destinationRoot = bed.disk + "/disk1";
        const auto record = Relocation::move(request, bed.context);
        checks.expect(record.destination == bed.disk + "/disk1/.npm", "destination " + record.destination);
        checks.expect(fs::read_symlink(bed.source) == record.destination, "the link does not name the copy");
        // "/a" is looked up through the link, so its device is that of the copy and not that of
        // the home.
        checks.expect(fs::is_directory(bed.source) && sameDevice(bed.source + "/a", bed.disk),
                      "the link does not lead to the copy on the disk");
        checks.expect(Relocation::treeSignature(record.destination) == tree, "the copy is not the original");
        // The record keeps the mount point and not the chosen folder disk1 below it, which is what
        // later tells whether the disk is there.
        checks.expect(record.volumeMount == bed.disk, "the record's mount is " + record.volumeMount.value_or("none"));
    });
    if (!failures) GTEST_SKIP() << noOwnMounts;
    EXPECT_EQ(*failures, "");
}

TEST(RelocationSecondDisk, AMoveThatCannotBeRecordedLeavesTheOriginalAndNoCopy) {
    SecondDiskBed bed;
    const auto tree = Relocation::treeSignature(bed.source);
    const std::string store = bed.context.store.string();
    // The store has to exist already, because it is mounted onto itself further down.
    fs::create_directories(store);
    const auto failures = withOwnMounts([&](ChildChecks& checks) {
        if (!checks.expect(mountTmpfs(bed.disk), "no tmpfs")) return;

        // No records file at all (an empty VELMO_RELOCATIONS_FILE): refused before a byte is copied.
        auto unnamed = bed.context;
        // Changed in a copy of the context, so that the cases after this one still have their
        // records file.
        unnamed.recordsFile = "";
        checks.expect(failureText([&] { Relocation::move(bed.request(), unnamed); }) ==
                          "the move could not be recorded (the records file \"\" is not an absolute path); nothing was "
                          "changed",
                      "an unnamed records file did not refuse the move");
        checks.expect(!fs::exists(bed.target()), "the unrecordable move copied");

        // A read-only store, root or not.
        if (!checks.expect(::mount(store.c_str(), store.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                               ::mount(nullptr, store.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0,
                           "no read-only store")) {
            return;
        }
        // Mounting the store onto itself gave it a mount of its own that can be made read-only,
        // which stops root too, as mode bits would not. The text in the parentheses depends on the
        // system, so just the two ends of the message are compared.
        const std::string readOnly = failureText([&] { Relocation::move(bed.request(), bed.context); });
        checks.expect(readOnly.starts_with("the move could not be recorded (") &&
                          readOnly.ends_with("); nothing was changed"),
                      "a read-only store gave: " + readOnly);
        checks.expect(!fs::exists(bed.target()), "the unrecordable move copied");
        expectWhole(checks, bed, tree, "read-only store");

        // The store turns read-only while the copy runs: the copy is verified, the record cannot be written.
        ::mount(nullptr, store.c_str(), nullptr, MS_BIND | MS_REMOUNT, nullptr);
        // The store is writable when the move starts, so the move gets as far as copying. The
        // script then makes the real copy and turns the store read-only, which leaves the saving
        // of the record as the step that fails.
        bed.fakeCp("/usr/bin/cp \"$@\" && /usr/bin/mount -o remount,bind,ro '" + store + "'");
        const std::string late = failureText([&] { Relocation::move(bed.request(), bed.context); });
        checks.expect(late.starts_with("the move could not be recorded (") && late.ends_with("); nothing was changed"),
                      "a failed save gave: " + late);
        // Both names are checked: the copy grows under ".vorna-copying" and bears the final name
        // afterwards, and a failure at this point must leave neither.
        checks.expect(!fs::exists(bed.target()) && !fs::exists(bed.target() + ".vorna-copying"),
                      "the copy of an unrecorded move stayed on the disk");
        expectWhole(checks, bed, tree, "failed save");
        checks.expect(Relocation::records(bed.context).empty(), "a record was written");
    });
    if (!failures) GTEST_SKIP() << noOwnMounts;
    EXPECT_EQ(*failures, "");
}

/// Starts `operation` (a move unless given) in a grandchild whose cp writes its pid to `pidFile` and then hangs
/// in the copy, kills the grandchild with SIGKILL once the copy runs, and gives the wait status of the copy
/// (reaped here as the subreaper), or absent when it did not end within ten seconds.
std::optional<int> killMoveWhileCopying(SecondDiskBed& bed, const std::string& pidFile, ChildChecks& checks,
                                        std::function<void()> operation = {}) {
    // The partial file is written before the pid, so whoever can read the pid knows that the copy
    // has begun. `exec` keeps the process id, so the number in the file is that of the hanging
    // sleep itself and not of a shell above it.
    bed.fakeCp("mkdir -p \"$5/a\" && head -c 100 /dev/zero > \"$5/a/partial\" && echo $$ > '" + pidFile +
               "' && exec sleep 60");
    if (!operation) operation = [&bed] { Relocation::move(bed.request(), bed.context); };
    // A pid left from an earlier call would be taken for the new copy's.
    fs::remove(pidFile);
    const pid_t mover = ::fork();
    if (mover == 0) {
        // A failure of the operation must not leave this block: the child would go on in the test
        // code that belongs to its parent.
        try {
            operation();
        } catch (...) {
        }
        ::_exit(0);
    }
    pid_t copier = 0;
    // Asks up to 1000 times with 10 ms between, about ten seconds. As long as the file has no
    // number in it, atoi gives 0 and the loop goes on.
    for (int tries = 0; tries < 1000 && copier == 0; ++tries) {
        copier = static_cast<pid_t>(std::atoi(readText(pidFile).c_str()));
        if (copier == 0) ::usleep(10000);
    }
    checks.expect(copier > 0, "the copy never started");
    ::kill(mover, SIGKILL);
    ::waitpid(mover, nullptr, 0);
    // Without a pid there is nothing to wait for, and waitpid with 0 would mean a whole process
    // group.
    if (copier <= 0) return std::nullopt;
    // The copy is no child of this process by birth. It can be waited for because the caller made
    // itself the subreaper and the mover above the copy is dead. The limit of about ten seconds is
    // well below the script's 60, so a copy that ends in time did not just finish its sleep.
    for (int tries = 0; tries < 1000; ++tries) {
        int status = 0;
        if (::waitpid(copier, &status, WNOHANG) == copier) return status;
        ::usleep(10000);
    }
    ::kill(copier, SIGKILL);
    ::waitpid(copier, nullptr, 0);
    return std::nullopt;
}

TEST(RelocationSecondDisk, AKilledMoveTakesItsCopyAlongAndItsLeftoverGoesLater) {
    SecondDiskBed bed;
    const auto tree = Relocation::treeSignature(bed.source);
    const std::string pidFile = (bed.root / "copier.pid").string();
    const auto failures = withOwnMounts([&](ChildChecks& checks) {
        if (!checks.expect(mountTmpfs(bed.disk), "no tmpfs")) return;
        // The copy is our grandchild: orphaned, it comes to us, so we see how it ended.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        const std::string leftover = bed.target() + ".vorna-copying";

        // The mover alone is sent SIGKILL. That the copy ended by the same signal, and not by an
        // exit, shows that it went down with its move.
        const auto copyEnd = killMoveWhileCopying(bed, pidFile, checks);
        checks.expect(copyEnd && WIFSIGNALED(*copyEnd) && WTERMSIG(*copyEnd) == SIGKILL,
                      "the copy went on after its move was killed");
        expectWhole(checks, bed, tree, "killed move");
        // The partial copy lies under the marker name, so it cannot be mistaken for a finished one
        // at the final name.
        checks.expect(fs::exists(leftover + "/a/partial"), "no partial copy under the marker name");
        checks.expect(Relocation::records(bed.context).empty(), "the killed move was recorded");

        // Beside it: a folder with the marker's name that no move of ours made, and a copy of a move still
        // running (this process), which stay.
        const std::string stranger = bed.disk + "/stranger.vorna-copying";
        // This folder has no entry in the copies file. The ending of its name alone must not be
        // enough for it to be removed.
        writeText(stranger + "/keep", "mine");
        const std::string running = bed.disk + "/running.vorna-copying";
        writeText(running + "/keep", "in progress");
        // The entry pairs the process id with its start time, since an id can be given to another
        // process later. With this process's own values it describes a copy whose mover is alive.
        const auto self = ProcFs::readStat(static_cast<int>(::getpid()));
        auto copies = nlohmann::json::parse(readText(Relocation::copyingFile(bed.context)));
        const Relocation::Copying runningCopy{running, static_cast<std::int32_t>(::getpid()), self->startTicks,
                                              *Relocation::volumeOf(bed.disk, bed.context)};
        // Added to the entry the killed move left, so that one pass has to tell a dead mover from
        // a running one.
        copies.push_back(runningCopy.toJson());
        writeText(Relocation::copyingFile(bed.context), copies.dump());

        const auto pass = Relocation::watchPass("owner", bed.context);
        checks.expect(pass.leftoversRemoved == std::vector<std::string>{leftover}, "the check removed no leftover");
        checks.expect(!fs::exists(leftover), "the leftover stayed");
        checks.expect(readText(stranger + "/keep") == "mine", "a stranger's folder was removed");
        checks.expect(readText(running + "/keep") == "in progress", "a running move's copy was removed");
        // The removed leftover's entry has gone too, while that of the running copy is kept; a
        // later check could not recognize the copy without it.
        checks.expect(Relocation::copyingEntries(nlohmann::json::parse(readText(Relocation::copyingFile(bed.context)))) ==
                          std::vector<Relocation::Copying>{runningCopy},
                      "the copies file does not hold the running copy alone");

        // Killed again: the next move removes the leftover itself and takes the folder's own name.
        (void)killMoveWhileCopying(bed, pidFile, checks);
        checks.expect(fs::exists(leftover), "the second killed move left no copy");
        // The hanging script is still set, and the next move has to finish.
        bed.context.cpTool = "/usr/bin/cp";
        const auto record = Relocation::move(bed.request(), bed.context);
        // The destination is the plain name and not one made to avoid the leftover, so the
        // leftover was cleared away before the name was chosen.
        checks.expect(record.destination == bed.target(), "the move went to " + record.destination);
        checks.expect(!fs::exists(leftover), "the move kept the leftover");
        checks.expect(Relocation::treeSignature(record.destination) == tree, "the copy is not the original");
        checks.expect(readText(stranger + "/keep") == "mine", "the move removed a stranger's folder");
    });
    if (!failures) GTEST_SKIP() << noOwnMounts;
    EXPECT_EQ(*failures, "");
}

TEST(RelocationSecondDisk, AnEmptyMountPointIsNeverTakenForTheDisk) {
    SecondDiskBed bed;
    const auto tree = Relocation::treeSignature(bed.source);
    const std::string pool = (bed.root / "pool").string();
    fs::create_directories(pool);
    const auto failures = withOwnMounts([&](ChildChecks& checks) {
        // The disk's file system lives on at `pool` while it is unmounted from `disk`, as an unplugged disk's data
        // lives on on the disk.
        if (!checks.expect(mountTmpfs(pool) && ::mount(pool.c_str(), bed.disk.c_str(), nullptr, MS_BIND, nullptr) == 0,
                           "no tmpfs")) {
            return;
        }
        // To the move, `disk` is an ordinary mounted disk; that the same file system is also
        // reachable at `pool` plays no part in it.
        const auto record = Relocation::move(bed.request(), bed.context);
        checks.expect(record.volumeMount == bed.disk && record.volumeID.has_value(), "the record knows no volume");
        checks.expect(Relocation::destinationPresent(record, bed.context), "the mounted disk is not present");

        // The tmpfs stays alive through its other mount at `pool`, so its files outlast this
        // unmount. `disk` shows the plain folder below again.
        if (!checks.expect(::umount2(bed.disk.c_str(), 0) == 0, "cannot unmount")) return;
        // A same-named folder under the bare mount point.
        writeText(bed.target() + "/stray", "not the moved folder");
        // The destination path exists now, on the wrong file system. A test for the path alone
        // would say yes; the volume in the record has to decide.
        checks.expect(!Relocation::destinationPresent(record, bed.context), "the bare mount point counts as the disk");
        // Going on would put the stray folder in the place of the real one and drop the record
        // that leads to the data on the disk.
        checks.expect(failureText([&] { Relocation::restore(record, "owner", bed.context); }) == "connect Ext first",
                      "restore did not ask for the disk");
        checks.expect(Relocation::records(bed.context) == std::vector{record}, "the record was dropped");
        checks.expect(fs::read_symlink(bed.source) == record.destination, "the link was touched");
        const auto away = Relocation::watchPass("owner", bed.context);
        checks.expect(away.missing == std::vector{record}, "the watch did not report the disk as away");
        // With the disk away the link leads nowhere useful, so the pass replaces it with an empty
        // real folder that programs can write to.
        checks.expect(Relocation::isRealFolder(bed.source) && fs::is_empty(bed.source),
                      "the watch did not put a temporary folder in place");

        // The disk comes back: the link again, and the restore brings back the whole folder.
        if (!checks.expect(::mount(pool.c_str(), bed.disk.c_str(), nullptr, MS_BIND, nullptr) == 0, "cannot remount")) {
            return;
        }
        // With the disk back, the same call works the other way: the temporary folder gives way to
        // the link.
        const auto back = Relocation::watchPass("owner", bed.context);
        checks.expect(back.missing.empty() && fs::read_symlink(bed.source) == record.destination,
                      "the watch did not link again");
        // The record is read again from the file, as two passes have run since `record` was
        // returned.
        auto stored = Relocation::records(bed.context);
        if (!checks.expect(stored.size() == 1, "no record")) return;
        Relocation::restore(stored[0], "owner", bed.context);
        // The tree equals that from before the move, so the content came from the disk and not
        // from the stray folder on the bare mount point.
        expectWhole(checks, bed, tree, "restored");
        checks.expect(Relocation::records(bed.context).empty(), "the record stayed");
    });
    if (!failures) GTEST_SKIP() << noOwnMounts;
    EXPECT_EQ(*failures, "");
}

// The disk unplugged after a move was killed while copying: the leftover's entry waits for the disk, a folder the
// owner makes under the bare mount point with the leftover's name is never taken for it, and once the disk is
// back the check removes the leftover and nothing else.
TEST(RelocationSecondDisk, ALeftoverWaitsForItsDiskAndASameNamedFolderOnTheBareMountPointStays) {
    SecondDiskBed bed;
    const std::string pool = (bed.root / "pool").string();
    const std::string pidFile = (bed.root / "copier.pid").string();
    fs::create_directories(pool);
    const auto failures = withOwnMounts([&](ChildChecks& checks) {
        if (!checks.expect(mountTmpfs(pool) && ::mount(pool.c_str(), bed.disk.c_str(), nullptr, MS_BIND, nullptr) == 0,
                           "no tmpfs")) {
            return;
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        const std::string leftover = bed.target() + ".vorna-copying";
        (void)killMoveWhileCopying(bed, pidFile, checks);
        checks.expect(fs::exists(leftover + "/a/partial"), "the killed move left no copy");
        // True when the copies file holds one entry and it names the leftover. A file that reads
        // as empty is taken as an empty array, since parsing an empty text would throw.
        const auto named = [&] {
            const auto text = readText(Relocation::copyingFile(bed.context));
            const auto json = nlohmann::json::parse(text.empty() ? "[]" : text);
            const auto entries = Relocation::copyingEntries(json);
            return entries.size() == 1 && entries[0].path == leftover;
        };
        checks.expect(named(), "the copies file does not name the leftover");

        if (!checks.expect(::umount2(bed.disk.c_str(), 0) == 0, "cannot unmount")) return;
        // A copy begun and ended at the same path on the bare mount point leaves the disk's entry as it was.
        fs::create_directories(fs::path(leftover).parent_path());
        // The path is the same as that of the waiting entry but the file system is another. Were
        // entries told apart by path alone, this begin and end would replace and then remove the
        // entry of the absent disk.
        checks.expect(Relocation::beginCopying(leftover, "move", bed.context).ok(), "no copy on the bare mount point");
        Relocation::endCopying(leftover, bed.context);
        checks.expect(named(), "a copy on the bare mount point took the place of the disk's entry");
        // The owner's folder now has exactly the leftover's path. Removing by path would delete
        // it.
        writeText(leftover + "/mine", "the owner's");
        const auto away = Relocation::watchPass("owner", bed.context);
        checks.expect(away.leftoversRemoved.empty(), "the check removed something while the disk was away");
        checks.expect(readText(leftover + "/mine") == "the owner's", "the owner's folder was removed");
        // The entry has to outlast the pass, or nothing would lead to the leftover once the disk
        // is connected again.
        checks.expect(named(), "the leftover's entry was forgotten while its disk was away");
        // With the real cp back, the refusal below cannot come from the hanging script.
        bed.context.cpTool = "/usr/bin/cp";
        const std::string refused = failureText([&] { Relocation::move(bed.request(), bed.context); });
        // The move needs this name for its own copy. It stops before changing anything, because no
        // entry for this file system says that the folder is a leftover.
        checks.expect(refused == leftover + " is in the way: no move or restore of this machine left it there, so "
                                            "it is kept; move it away first; nothing was changed",
                      "a move onto the bare mount point gave: " + refused);
        checks.expect(readText(leftover + "/mine") == "the owner's", "the move removed the owner's folder");

        if (!checks.expect(::mount(pool.c_str(), bed.disk.c_str(), nullptr, MS_BIND, nullptr) == 0, "cannot remount")) {
            return;
        }
        // Mounting covers the owner's folder and shows the disk's own content, so the same path
        // now means the leftover again.
        checks.expect(fs::exists(leftover + "/a/partial"), "the leftover is not back with its disk");
        const auto back = Relocation::watchPass("owner", bed.context);
        checks.expect(back.leftoversRemoved == std::vector<std::string>{leftover}, "the check left the leftover");
        // It was the last entry, and the copies file goes with it instead of staying as an empty
        // list.
        checks.expect(!fs::exists(leftover) && !fs::exists(Relocation::copyingFile(bed.context)),
                      "the leftover or its entry stayed");
        const auto record = Relocation::move(bed.request(), bed.context);
        checks.expect(record.destination == bed.target(), "the move went to " + record.destination);

        // Unmounting uncovers the folder below, which is the one way to see that neither the pass
        // nor the move has touched the owner's file.
        if (!checks.expect(::umount2(bed.disk.c_str(), 0) == 0, "cannot unmount again")) return;
        checks.expect(readText(leftover + "/mine") == "the owner's", "the owner's folder is gone");
    });
    if (!failures) GTEST_SKIP() << noOwnMounts;
    EXPECT_EQ(*failures, "");
}

// The restore fills its copy under a name the copies file holds: a folder of the owner's with that name stops it,
// and the copy of a restore that was killed is removed by the next check.
TEST(RelocationSecondDisk, ARestoreRemovesOnlyTheCopyItNamed) {
    SecondDiskBed bed;
    const auto tree = Relocation::treeSignature(bed.source);
    const std::string pidFile = (bed.root / "copier.pid").string();
    // A restore copies in the other direction, so its unfinished copy lies beside the source in
    // the home and not on the disk.
    const std::string back = bed.source + ".vorna-back";
    const auto failures = withOwnMounts([&](ChildChecks& checks) {
        if (!checks.expect(mountTmpfs(bed.disk), "no tmpfs")) return;
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        const auto record = Relocation::move(bed.request(), bed.context);

        // The move has ended and no restore has begun, so no entry in the copies file names this
        // folder.
        writeText(back + "/mine", "the owner's");
        const std::string refused = failureText([&] { Relocation::restore(record, "owner", bed.context); });
        checks.expect(refused == back + " is in the way: no move or restore of this machine left it there, so it "
                                        "is kept; move it away first; nothing was changed",
                      "the restore gave: " + refused);
        checks.expect(readText(back + "/mine") == "the owner's", "the restore removed the owner's folder");
        checks.expect(fs::read_symlink(bed.source) == record.destination, "the link was touched");
        checks.expect(Relocation::records(bed.context) == std::vector{record}, "the record changed");
        // Moved away, as the message asks, so that the next restore can use the name; the last
        // check looks at it again.
        fs::rename(back, bed.root / "moved-away");

        // The script writes to the destination it is given, which for a restore is the name ending
        // in ".vorna-back", hence the partial file looked for below it.
        const auto copyEnd = killMoveWhileCopying(bed, pidFile, checks,
                                                  [&] { Relocation::restore(record, "owner", bed.context); });
        checks.expect(copyEnd && WIFSIGNALED(*copyEnd), "the restore's copy went on after the restore was killed");
        checks.expect(fs::exists(back + "/a/partial"), "the killed restore left no copy");
        // The link gives way only after the copy is complete, so a restore killed before that
        // leaves the moved folder in use.
        checks.expect(fs::read_symlink(bed.source) == record.destination, "the killed restore touched the link");
        const auto pass = Relocation::watchPass("owner", bed.context);
        checks.expect(pass.leftoversRemoved == std::vector<std::string>{back}, "the check left the restore's copy");

        // Killed again, its copy goes with the next restore, which then brings the folder back.
        (void)killMoveWhileCopying(bed, pidFile, checks, [&] { Relocation::restore(record, "owner", bed.context); });
        checks.expect(fs::exists(back + "/a/partial"), "the second killed restore left no copy");
        bed.context.cpTool = "/usr/bin/cp";
        Relocation::restore(record, "owner", bed.context);
        expectWhole(checks, bed, tree, "restored");
        // The successful restore clears up its own name as well: the copy has become the folder
        // itself, and no entry is left to make a later check remove something.
        checks.expect(!fs::exists(back) && !fs::exists(Relocation::copyingFile(bed.context)),
                      "the restore left its copy or its entry");
        checks.expect(readText(bed.root / "moved-away/mine") == "the owner's", "the owner's folder changed");
    });
    if (!failures) GTEST_SKIP() << noOwnMounts;
    EXPECT_EQ(*failures, "");
}

// A folder named through a link in the home is moved where it lies: the link replaces the folder itself, nothing
// of the original stays beside it, and the move comes back.
TEST(RelocationSecondDisk, AFolderReachedThroughALinkIsMovedWhereItLies) {
    SecondDiskBed bed;
    const auto tree = Relocation::treeSignature(bed.source);
    const std::string real = bed.source;
    // A link to "." leads back to the home itself, so here/.npm and .npm are one folder with two
    // paths.
    fs::create_directory_symlink(".", bed.home + "/here");
    const auto failures = withOwnMounts([&](ChildChecks& checks) {
        if (!checks.expect(mountTmpfs(bed.disk), "no tmpfs")) return;
        auto request = bed.request();
        request.source = bed.home + "/here/.npm";
        const auto record = Relocation::move(request, bed.context);
        // The record holds the folder's own path and not the one asked for, so it stays right if
        // the link "here" is removed.
        checks.expect(record.source == real, "the move recorded " + record.source);
        checks.expect(record.destination == bed.target(), "the move went to " + record.destination);
        checks.expect(Relocation::isLink(real) && fs::read_symlink(real) == record.destination,
                      "no link at the folder's own place");
        // Setting the original aside by the path through the link must not leave it behind under
        // the folder's real name.
        checks.expect(!fs::exists(real + ".vorna-moving"), "the original stayed beside the link");
        checks.expect(Relocation::treeSignature(record.destination) == tree, "the copy is not the original");

        // As a move recorded before would have kept it: by the path through the link. It comes back all the same.
        auto throughLink = record;
        throughLink.source = request.source;
        (void)Relocation::changeRecords(bed.context, [&](std::vector<Relocation::Record>& list) {
            // Replaces the whole list with the one changed record, so that the restore finds its
            // move stored under the path through the link.
            list = {throughLink};
            return true;
        });
        bed.source = real;
        Relocation::restore(throughLink, "owner", bed.context);
        expectWhole(checks, bed, tree, "restored");
        // A restore is complete when the folder is back and its copy on the disk is gone, here
        // too, although the record named the source in a roundabout way.
        checks.expect(!fs::exists(record.destination), "the copy stayed on the disk");
        checks.expect(Relocation::records(bed.context).empty(), "the restored move stayed recorded");
    });
    if (!failures) GTEST_SKIP() << noOwnMounts;
    EXPECT_EQ(*failures, "");
}

// The original set aside cannot be removed (a file system is mounted in it once the copy is made): untouched,
// it goes back and the move is undone; once partly removed, the move stands and says what is left. Never "done".
TEST(RelocationSecondDisk, AnOriginalThatCannotBeRemovedFailsTheMove) {
    SecondDiskBed bed;
    const auto tree = Relocation::treeSignature(bed.source);
    const std::string aside = bed.source + ".vorna-moving";
    const auto failures = withOwnMounts([&](ChildChecks& checks) {
        if (!checks.expect(mountTmpfs(bed.disk), "no tmpfs")) return;
        // The mount is made after the real copy, as a folder with a file system mounted inside is
        // refused before copying. Mounting "a" onto itself changes none of its files but keeps it
        // from being removed.
        bed.fakeCp("/usr/bin/cp \"$@\" && /usr/bin/mount --bind '" + bed.source + "/a' '" + bed.source + "/a'");
        // "a" is the one entry at the top of the folder, so the removal stops before it has
        // deleted anything. The original is still whole, and the move can be undone by putting it
        // back.
        const std::string untouched = failureText([&] { Relocation::move(bed.request(), bed.context); });
        checks.expect(untouched == "the original set aside at " + aside + " could not be removed (cannot remove " +
                                       aside + "/a: a file system is mounted there); nothing was changed",
                      "an original that could not be removed gave: " + untouched);
        checks.expect(Relocation::treeSignature(bed.source) == tree && Relocation::isRealFolder(bed.source),
                      "the original is not back in place");
        // Undoing reaches the disk too: neither the copy nor the folder set aside remains beside
        // the original.
        checks.expect(!fs::exists(aside) && !fs::exists(bed.target()), "the aside or the copy stayed");
        checks.expect(Relocation::records(bed.context).empty(), "the undone move stayed recorded");
        // The mount came back with the original. Left in place, it would have the next move
        // refused before it copies, and the second case would not be reached.
        if (!checks.expect(::umount2((bed.source + "/a").c_str(), 0) == 0, "cannot unmount")) return;

        // This file can be removed before the mount stops the removal. After that the original is
        // no longer whole, so going back would lose data and the copy on the disk has to stay in
        // use.
        writeText(bed.source + "/top", "goes first");
        const std::string partly = failureText([&] { Relocation::move(bed.request(), bed.context); });
        checks.expect(partly == "moved to " + bed.target() + " behind a link, but the original set aside at " + aside +
                                    " could not be removed (cannot remove " + aside +
                                    "/a: a file system is mounted there); remove what is left of it by hand",
                      "a partly removed original gave: " + partly);
        // The link and the record are both kept, so the copy can be used and restored, while the
        // failure still tells the owner what is left over.
        checks.expect(fs::read_symlink(bed.source) == bed.target(), "the move does not stand");
        checks.expect(Relocation::records(bed.context).size() == 1, "the standing move is not recorded");
        // The file already gone from the original is present in the copy, so nothing was lost by
        // the partial removal.
        checks.expect(readText(bed.target() + "/top") == "goes first", "the copy is not whole");
        (void)::umount2((aside + "/a").c_str(), 0);
    });
    if (!failures) GTEST_SKIP() << noOwnMounts;
    EXPECT_EQ(*failures, "");
}

TEST(RelocationSecondDisk, AFolderWithAFileSystemMountedInsideIsRefused) {
    SecondDiskBed bed;
    const auto failures = withOwnMounts([&](ChildChecks& checks) {
        // The second tmpfs covers "a/b" in the folder to be moved, so the move would meet files of
        // another file system there.
        if (!checks.expect(mountTmpfs(bed.disk) && mountTmpfs(bed.source + "/a/b"), "no tmpfs")) return;
        writeText(bed.source + "/a/b/inside", "another file system's");
        checks.expect(failureText([&] { Relocation::move(bed.request(), bed.context); }) ==
                          "a file system is mounted at " + bed.source + "/a/b; unmount it first",
                      "a folder with a mount inside was not refused");
        // An empty disk shows that the mount was found before copying began; not even the folder
        // for the machine was made.
        checks.expect(fs::is_empty(bed.disk), "the refused move left something on the disk");
        checks.expect(readText(bed.source + "/a/b/inside") == "another file system's", "the mount was touched");
    });
    if (!failures) GTEST_SKIP() << noOwnMounts;
    EXPECT_EQ(*failures, "");
}

}  // namespace
}  // namespace vorna::test
