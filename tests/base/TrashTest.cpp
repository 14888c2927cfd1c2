// Trash: the .trashinfo record, free names on collision (also between concurrent movers), refusals.
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Trash.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using vorna::Calendar;
using vorna::Date;
namespace Files = vorna::Files;
namespace Trash = vorna::Trash;

namespace {

const Date deletedAt = Date::fromSince1970(1710074096);  // 2024-03-10T12:34:56Z

std::string record(const std::string& encodedPath, const std::string& date = "2024-03-10T21:34:56") {
    return "[Trash Info]\nPath=" + encodedPath + "\nDeletionDate=" + date + "\n";
}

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
    EXPECT_EQ(st.st_mode & 0077, 0u) << "the trash is private";

    // A folder moves whole, a trailing "/" notwithstanding.
    fs::create_directories(temp / "project/build");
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
    EXPECT_EQ(results, (std::vector<fs::path>{"notes.txt", "notes.txt.1", "notes.txt.3"}));
    EXPECT_EQ(Files::read(data / "Trash/files/notes.txt.2"), "orphan");
}

TEST(Trash, ConcurrentMoversNeverTakeTheSameName) {
    constexpr int movers = 8;
    constexpr int itemsEach = 4;
    vorna::test::TempFolder temp;
    const fs::path data = temp / "data";
    for (int i = 0; i < movers * itemsEach; ++i) {
        ASSERT_TRUE(Files::atomicWrite(temp / std::to_string(i) / "same.txt", std::to_string(i)));
    }
    std::vector<std::thread> threads;
    std::vector<int> failures(movers, 0);
    for (int m = 0; m < movers; ++m) {
        threads.emplace_back([&, m] {
            const Calendar utc("UTC", "en_US");
            for (int i = m * itemsEach; i < (m + 1) * itemsEach; ++i) {
                if (!Trash::move(temp / std::to_string(i) / "same.txt", data, deletedAt, utc)) ++failures[m];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(movers, 0));

    // Every item is in the trash once, and its info file names where that very item came from.
    const auto trashed = trashEntries(data / "Trash/files");
    EXPECT_EQ(trashed.size(), size_t(movers * itemsEach));
    EXPECT_EQ(trashEntries(data / "Trash/info").size(), trashed.size());
    for (const std::string& name : trashed) {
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
    EXPECT_FALSE(Trash::move(temp / "docs/..", data, deletedAt, utc));

    // Another file system: /dev/shm is a tmpfs wherever it exists apart from the temporary folder.
    struct stat shm {}, tmp {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(temp.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev) {
        GTEST_SKIP() << "no second file system to move from";
    }
    const fs::path elsewhere = fs::path("/dev/shm") / ("vorna-trash-test-" + std::to_string(::getpid()));
    ASSERT_TRUE(Files::atomicWrite(elsewhere, "far"));
    const auto across = Trash::move(elsewhere, data, deletedAt, utc);
    const bool stayed = Files::read(elsewhere) == "far";
    fs::remove(elsewhere);
    ASSERT_FALSE(across);
    EXPECT_NE(across.error().message.find("not on the same file system as the trash"), std::string::npos);
    EXPECT_TRUE(stayed);
    EXPECT_TRUE(trashEntries(data / "Trash/info").empty());
}
