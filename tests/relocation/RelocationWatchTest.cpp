// The watch over a moved cache and a moved model folder: the disk going away, staying away, coming back while
// the temporary folder is in use, a real folder put back by someone, and passes that change nothing.
#include "VornaCore/base/Files.h"
#include "VornaCore/relocation/Relocation.h"
#include "VornaCore/store/ActionLog.h"
#include "tests/relocation/RelocationFixtures.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorna::test {
namespace {

namespace fs = std::filesystem;

struct WatchBed : RelocationBed {
    std::string disk = (root / "disk").string();
    Relocation::Record cache;
    Relocation::Record models;

    WatchBed() {
        cache = moved(".npm", true);
        models = moved(".ollama/models", false);
        // The cache is saved first, and the tests rely on that when they read its record at index
        // 0.
        Relocation::saveRecords({cache, models}, context);
    }

    Relocation::Record moved(const std::string& relative, bool regrows) {
        Relocation::Record record = this->record(relative);
        record.regrows = regrows;
        writeText(record.destination + "/data", "on the disk");
        // Making a link does not create missing parents, and .ollama has to exist before
        // .ollama/models can be linked.
        fs::create_directories(fs::path(record.source).parent_path());
        fs::create_directory_symlink(record.destination, record.source);
        return record;
    }

    std::vector<std::string> kinds() const {
        std::vector<std::string> found;
        for (const auto& action : VornaStore::recentActions(20, context.store)) found.push_back(action.kind);
        return found;
    }
};

TEST(RelocationWatch, TheDiskAwayAndBack) {
    WatchBed bed;
    // An equal identity after the pass shows that the records file was not written again when
    // nothing changed.
    const auto unchanged = Files::identity(bed.context.recordsFile);
    EXPECT_TRUE(Relocation::watch("vorna", bed.context).empty());
    EXPECT_EQ(Files::identity(bed.context.recordsFile), unchanged);

    fs::rename(bed.disk, bed.disk + "-away");
    // The result holds the records as they were before the pass: the cache still has fallback
    // false here, though the saved record already has it true. The next pass returns it with true.
    EXPECT_EQ(Relocation::watch("vorna", bed.context), (std::vector{bed.cache, bed.models}));
    EXPECT_TRUE(Relocation::isRealFolder(bed.cache.source));
    EXPECT_TRUE(Relocation::isLink(bed.models.source));
    EXPECT_TRUE(Relocation::records(bed.context)[0].fallback);
    EXPECT_EQ(bed.kinds(), std::vector<std::string>{"move_fallback"});

    const auto afterFallback = Files::identity(bed.context.recordsFile);
    auto fallen = bed.cache;
    fallen.fallback = true;
    EXPECT_EQ(Relocation::watch("vorna", bed.context), (std::vector{fallen, bed.models}));
    EXPECT_EQ(Files::identity(bed.context.recordsFile), afterFallback);

    writeText(bed.cache.source + "/regrown", "local");
    fs::rename(bed.disk + "-away", bed.disk);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::chdir(bed.cache.source.c_str()) != 0) ::_exit(1);
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(1);
    }
    // The fork returns before the child has changed folder, so wait up to 200 times 10 ms, about
    // two seconds, until it shows up as a user of the folder.
    for (int tries = 0; tries < 200 && Relocation::users(bed.cache.source, bed.context).empty(); ++tries) ::usleep(10000);
    EXPECT_TRUE(Relocation::watch("vorna", bed.context).empty());
    // The disk is back, so nothing is reported away, but the folder stays while a process has it
    // as its working directory.
    EXPECT_TRUE(Relocation::isRealFolder(bed.cache.source));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    EXPECT_TRUE(Relocation::watch("vorna", bed.context).empty());
    EXPECT_TRUE(Relocation::isLink(bed.cache.source));
    EXPECT_FALSE(fs::exists(bed.cache.source + ".vorna-temporary"));
    // What grew in the temporary folder is dropped, not merged into the copy on the disk.
    EXPECT_FALSE(fs::exists(bed.cache.destination + "/regrown"));
    EXPECT_EQ(Relocation::records(bed.context), (std::vector{bed.cache, bed.models}));
    EXPECT_EQ(bed.kinds(), (std::vector<std::string>{"move_linked", "move_fallback"}));
}

TEST(RelocationWatch, EachChangeIsOneJournalLine) {
    WatchBed bed;
    fs::rename(bed.disk, bed.disk + "-away");
    // Each call runs a whole pass with its effects, so calling it twice tests two passes in a row.
    const auto lines = [&] {
        std::vector<std::string> found;
        for (const auto& change : Relocation::watchPass("vorna", bed.context).changes) found.push_back(change.line());
        return found;
    };
    EXPECT_EQ(lines(), std::vector<std::string>{bed.cache.source + ": Disk is away; an empty local folder stands in for it"});
    EXPECT_TRUE(lines().empty());
    fs::rename(bed.disk + "-away", bed.disk);
    EXPECT_EQ(lines(), std::vector<std::string>{bed.cache.source + ": linked again to " + bed.cache.destination});
}

TEST(RelocationWatch, ARealFolderPutBackIsReportedButUntouched) {
    WatchBed bed;
    // This removes the link alone; the data at its destination stays.
    fs::remove(bed.cache.source);
    writeText(bed.cache.source + "/mine", "mine");
    fs::rename(bed.disk, bed.disk + "-away");
    EXPECT_EQ(Relocation::watch("vorna", bed.context), (std::vector{bed.cache, bed.models}));
    EXPECT_EQ(readText(bed.cache.source + "/mine"), "mine");
    // The fallback mark stands for a folder the watch made itself, so one found in place must not
    // set it.
    EXPECT_FALSE(Relocation::records(bed.context)[0].fallback);
    EXPECT_TRUE(bed.kinds().empty());
}

}  // namespace
}  // namespace vorna::test
