// Trash: the .trashinfo record, free names on collision (also between concurrent movers), refusals, the move by
// a folder descriptor, and the trash of another file system.
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Trash.h"
#include "VornaCore/base/UniqueFd.h"
#include "tests/support/TempFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <fstream>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using vorna::Calendar;
using vorna::Date;
namespace Files = vorna::Files;
namespace Trash = vorna::Trash;

namespace {

// Moves real files in temporary folders and then checks the two halves of a trash entry: the item
// under "files" and its text record under "info", which share a name. The deletion time is fixed
// and the calendar is passed in, so the recorded local time is known in advance. Most tests use a
// data folder on the item's own file system. The last one mounts a second file system in a child
// process and checks which trash folder on that disk is chosen.
const Date deletedAt = Date::fromSince1970(1710074096);  // 2024-03-10T12:34:56Z

// Builds the exact text expected in an info file; the path must come already percent-encoded. The
// default date is deletedAt in Tokyo, nine hours ahead: 12:34:56 UTC becomes 21:34:56. Tests with
// a UTC calendar pass their own date.
std::string record(const std::string& encodedPath, const std::string& date = "2024-03-10T21:34:56") {
    return "[Trash Info]\nPath=" + encodedPath + "\nDeletionDate=" + date + "\n";
}

// Directory iteration has no fixed order, so the names go into a set.
std::set<std::string> trashEntries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

}  // namespace

TEST(Trash, MovesAnItemAndRecordsItsOriginalPathAndLocalDeletionTime) {
    vorna::test::TempFolder temp;
    const fs::path data = temp / "data";
    const Calendar tokyo("Asia/Tokyo", "en_US");
    // The space, "#", "%", "+" and the two bytes of "é" all need encoding in the record's Path
    // value, while the names of the trashed file and of its info file keep them as they are.
    const std::string name = "my report #1 100%\xC3\xA9+x.txt";
    ASSERT_TRUE(Files::atomicWrite(temp / "docs" / name, "content"));

    const auto moved = Trash::move(temp / "docs" / name, data, deletedAt, tokyo);
    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_EQ(*moved, data / "Trash/files" / name);
    EXPECT_EQ(Files::read(*moved), "content");
    EXPECT_FALSE(fs::exists(temp / "docs" / name));
    EXPECT_EQ(Files::read(data / "Trash/info" / (name + ".trashinfo")),
              record(temp.path().string() + "/docs/my%20report%20%231%20100%25%C3%A9%2Bx.txt"));
    struct stat st {};
    ASSERT_EQ(::stat((data / "Trash").c_str(), &st), 0);
    // The mask covers the group and other bits, none of which may be set.
    EXPECT_EQ(st.st_mode & 0077, 0u) << "the trash is private";

    // A folder moves whole, a trailing "/" notwithstanding.
    fs::create_directories(temp / "project/build");
    // std::filesystem gives a path ending in "/" an empty filename, so the name has to be found
    // without the slash; the entry and its record both say "project".
    const auto folder = Trash::move(temp.path().string() + "/project/", data, deletedAt, Calendar("UTC", "en_US"));
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_TRUE(fs::is_directory(data / "Trash/files/project/build"));
    EXPECT_EQ(Files::read(data / "Trash/info/project.trashinfo"),
              record(temp.path().string() + "/project", "2024-03-10T12:34:56"));
}

TEST(Trash, TakenNamesGetTheNextFreeOne) {
    vorna::test::TempFolder temp;
    const fs::path data = temp / "data";
    const Calendar tokyo("Asia/Tokyo", "en_US");
    // An orphan in "files" without its info file still holds its name.
    ASSERT_TRUE(Files::atomicWrite(data / "Trash/files/notes.txt.2", "orphan"));
    std::vector<fs::path> results;
    for (const char* from : {"a", "b", "c"}) {
        ASSERT_TRUE(Files::atomicWrite(temp / from / "notes.txt", from));
        const auto moved = Trash::move(temp / from / "notes.txt", data, deletedAt, tokyo);
        ASSERT_TRUE(moved) << moved.error().message;
        results.push_back(moved->filename());
        EXPECT_EQ(Files::read(*moved), from);
        EXPECT_EQ(Files::read(data / "Trash/info" / (moved->filename().string() + ".trashinfo")),
                  record(temp.path().string() + "/" + from + "/notes.txt"));
    }
    // "a" takes the plain name and "b" gets ".1". For "c" the orphan blocks ".2", although no info
    // file claims it, so ".3" is next.
    EXPECT_EQ(results, (std::vector<fs::path>{"notes.txt", "notes.txt.1", "notes.txt.3"}));
    EXPECT_EQ(Files::read(data / "Trash/files/notes.txt.2"), "orphan");
}

TEST(Trash, ConcurrentMoversNeverTakeTheSameName) {
    constexpr int movers = 8;
    constexpr int itemsEach = 4;
    vorna::test::TempFolder temp;
    const fs::path data = temp / "data";
    // Each file contains the number of its own folder, which later tells where a trashed file came
    // from.
    for (int i = 0; i < movers * itemsEach; ++i) {
        ASSERT_TRUE(Files::atomicWrite(temp / std::to_string(i) / "same.txt", std::to_string(i)));
    }
    std::vector<std::thread> threads;
    // Every thread counts in its own element, so the counters need no lock; they are read after
    // the joins.
    std::vector<int> failures(movers, 0);
    for (int m = 0; m < movers; ++m) {
        // m is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, m] {
            const Calendar utc("UTC", "en_US");
            // Mover m takes four consecutive items; mover 2, for example, takes 8 to 11.
            for (int i = m * itemsEach; i < (m + 1) * itemsEach; ++i) {
                if (!Trash::move(temp / std::to_string(i) / "same.txt", data, deletedAt, utc)) ++failures[m];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(movers, 0));

    // Every item is in the trash once, and its info file names where that very item came from.
    const auto trashed = trashEntries(data / "Trash/files");
    // Had two movers shared a name, one item would have replaced the other and fewer than 32 names
    // would remain.
    EXPECT_EQ(trashed.size(), size_t(movers * itemsEach));
    EXPECT_EQ(trashEntries(data / "Trash/info").size(), trashed.size());
    for (const std::string& name : trashed) {
        // An unreadable file yields "?", which matches no record, so the comparison fails instead
        // of dereferencing an empty result.
        const std::string origin = Files::read(data / "Trash/files" / name).value_or("?");
        EXPECT_EQ(Files::read(data / "Trash/info" / (name + ".trashinfo")),
                  record(temp.path().string() + "/" + origin + "/same.txt", "2024-03-10T12:34:56"));
    }
}

TEST(Trash, RefusesWhatItCannotMoveAndLeavesNoRecord) {
    vorna::test::TempFolder temp;
    const fs::path data = temp / "data";
    const Calendar utc("UTC", "en_US");
    const auto missing = Trash::move(temp / "absent.txt", data, deletedAt, utc);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("absent.txt"), std::string::npos);
    EXPECT_EQ(missing.error().errnum, ENOENT);
    EXPECT_FALSE(Trash::move(temp / "docs/..", data, deletedAt, utc));
    // Not even the info folder is there after both refusals; a leftover record would describe an
    // item that was not moved.
    EXPECT_FALSE(fs::exists(data / "Trash/info"));
}

TEST(Trash, DescriptorMoveTakesTheEntryItselfAndRecordsTheGivenPath) {
    vorna::test::TempFolder temp;
    const fs::path data = temp / "data";
    ASSERT_TRUE(Files::atomicWrite(temp / "target/keep.txt", "kept"));
    fs::create_directories(temp / "folder");
    fs::create_directory_symlink(temp / "target", temp / "folder/link");
    // The UniqueFd keeps the descriptor open for both moves below, which get only the bare number.
    const vorna::UniqueFd folder(::open((temp / "folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);

    // The name is looked up in the open folder, while the path is merely written to the record; it
    // need not exist, as here.
    const auto moved = Trash::move(folder.get(), "link", "/where the caller/saw it", data, deletedAt,
                                   Calendar("UTC", "en_US"));
    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_EQ(*moved, data / "Trash/files/link");
    // The link itself was moved. Following it would have taken the target folder and its file.
    EXPECT_TRUE(fs::is_symlink(*moved));
    EXPECT_EQ(Files::read(temp / "target/keep.txt"), "kept");
    EXPECT_EQ(Files::read(data / "Trash/info/link.trashinfo"),
              record("/where%20the%20caller/saw%20it", "2024-03-10T12:34:56"));
    // "../target" does exist beside the folder, so the refusal is due to a name that reaches
    // outside it, not to a missing item.
    EXPECT_FALSE(Trash::move(folder.get(), "../target", "/x", data, deletedAt, Calendar("UTC", "en_US")));
}

TEST(Trash, AHomeTrashThatIsALinkIsNotUsed) {
    vorna::test::TempFolder temp;
    fs::create_directories(temp / "data");
    fs::create_directories(temp / "elsewhere");
    fs::create_directory_symlink(temp / "elsewhere", temp / "data/Trash");
    ASSERT_TRUE(Files::atomicWrite(temp / "item.txt", "x"));
    // The link leads to a usable empty folder, yet the move fails: the item stays in place and
    // nothing is written through the link.
    const auto moved = Trash::move(temp / "item.txt", temp / "data", deletedAt, Calendar("UTC", "en_US"));
    ASSERT_FALSE(moved);
    EXPECT_NE(moved.error().message.find("is a link"), std::string::npos) << moved.error().message;
    EXPECT_TRUE(fs::exists(temp / "item.txt"));
    EXPECT_TRUE(fs::is_empty(temp / "elsewhere"));
}

namespace {

/// Runs `body` in a child with a mount namespace of its own in which a tmpfs is mounted on `disk`; the child's
/// problems come back as text, empty when none.
std::string onSecondDisk(const fs::path& disk, const std::function<std::string()>& body) {
    // The pipe is made before the fork so that both processes hold it. It is the way back for the
    // child's findings, since its memory is a copy.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string problems;
        // The order matters: first the child gets its own mount namespace, then its mounts are
        // made private recursively, as shared ones would pass the new mount back to the parent's
        // namespace, and only then is the tmpfs mounted. The mount goes away with the namespace
        // when the child exits.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("vorna-second-disk", disk.c_str(), "tmpfs", 0, "size=4m") != 0) {
            problems = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        } else {
            problems = body();
        }
        (void)!::write(pipeFds[1], problems.data(), problems.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string problems;
    char buffer[512];
    // Reading ends at end of file, which comes only because the parent has closed its own writing
    // end. It is done before waitpid, so a child blocked on a full pipe can still finish.
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) problems.append(buffer, size_t(got));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return problems;
}

}  // namespace

TEST(Trash, AnItemOnAnotherFileSystemGoesToThatFileSystemsTrash) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a second file system needs root";
    vorna::test::TempFolder temp;
    const fs::path data = temp / "data";
    const fs::path disk = temp / "disk";
    fs::create_directories(disk);
    const std::string uid = std::to_string(::geteuid());
    const std::string problems = onSecondDisk(disk, [&]() -> std::string {
        std::string found;
        // Failed gtest expectations in the child would not reach the parent's result, so problems
        // are gathered as text and returned.
        const auto check = [&](bool ok, const std::string& what) {
            if (!ok) found += what + "; ";
        };
        const Calendar utc("UTC", "en_US");
        // Creates a small file on the mounted disk and tries to trash it, giving each case below a
        // fresh item.
        const auto place = [&](const std::string& name) {
            (void)Files::atomicWrite(disk / "apps" / name, "app");
            return Trash::move(disk / "apps" / name, data, deletedAt, utc);
        };

        // No ".Trash": the per-user trash beside it, made private, the record relative to the mount point.
        const auto own = place("One.app");
        check(own && *own == disk / (".Trash-" + uid) / "files/One.app", "not in .Trash-UID");
        struct stat st {};
        // All the mode bits are compared, the special ones included, so the folder must be exactly
        // 0700.
        check(::stat((disk / (".Trash-" + uid)).c_str(), &st) == 0 && (st.st_mode & 07777) == 0700, "not 0700");
        // The path starts below the mount point, "apps/One.app", without the disk's own location;
        // records in the home trash hold the absolute path.
        check(Files::read(disk / (".Trash-" + uid) / "info/One.app.trashinfo") ==
                  record("apps/One.app", "2024-03-10T12:34:56"),
              "record not relative");

        // A sticky ".Trash" takes the item in its per-user folder.
        fs::create_directories(disk / ".Trash");
        ::chmod((disk / ".Trash").c_str(), 01777);
        const auto shared = place("Two.app");
        // In the shared folder the user's part is named by the bare uid, so for root it is
        // ".Trash/0".
        check(shared && *shared == disk / ".Trash" / uid / "files/Two.app", "sticky .Trash not used");

        // Without the sticky bit, or as a link, ".Trash" is passed over.
        ::chmod((disk / ".Trash").c_str(), 0777);
        const auto plain = place("Three.app");
        check(plain && *plain == disk / (".Trash-" + uid) / "files/Three.app", "unsticky .Trash used");
        fs::remove_all(disk / ".Trash");
        fs::create_directories(disk / "sticky");
        ::chmod((disk / "sticky").c_str(), 01777);
        // The link's target is a sticky folder, so being a link is the only ground for passing it
        // over.
        fs::create_directory_symlink(disk / "sticky", disk / ".Trash");
        const auto linked = place("Four.app");
        check(linked && *linked == disk / (".Trash-" + uid) / "files/Four.app", "linked .Trash used");
        check(fs::is_empty(disk / "sticky"), "something went through the link");

        // A per-user trash that is a link is no trash: the item stays.
        fs::remove_all(disk / (".Trash-" + uid));
        fs::create_directory_symlink(disk / "sticky", disk / (".Trash-" + uid));
        // A linked ".Trash" led to the per-user folder, but here there is no further fallback: the
        // move fails and does not turn to the home trash.
        const auto refused = place("Five.app");
        check(!refused && refused.error().message.find("is a link") != std::string::npos, "linked .Trash-UID used");
        check(fs::exists(disk / "apps/Five.app"), "Five.app moved");

        // The descriptor form finds the same trash from the folder's file system.
        fs::remove(disk / (".Trash-" + uid));
        (void)Files::atomicWrite(disk / "apps/Six.app", "app");
        const vorna::UniqueFd apps(::open((disk / "apps").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // The path given for the record is the item's real one, but the trash is chosen by the
        // descriptor's file system.
        const auto byFolder = Trash::move(apps.get(), "Six.app", disk / "apps/Six.app", data, deletedAt, utc);
        check(byFolder && *byFolder == disk / (".Trash-" + uid) / "files/Six.app", "descriptor move elsewhere");
        check(!fs::exists(data / "Trash/files/One.app"), "home trash used");
        return found;
    });
    // Empty means that the mount worked and no check failed; otherwise the text lists each
    // problem.
    EXPECT_EQ(problems, "");
}
