// The agents' move preview over fixture records, candidates and disks: its golden JSON, and its keys without a
// records file.
#include "VornaCore/compact/Compact.h"
#include "VornaCore/relocation/Relocation.h"
#include "VornaCore/relocation/RelocationPreview.h"
#include "tests/relocation/RelocationFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorna::test {
namespace {

namespace fs = std::filesystem;

/// What `make` gives when run by a user who cannot read a folder of root's with mode 0700: this process when
/// it is not root (its own folder then has mode 0), else a child running as nobody.
std::string asOtherUser(const std::function<std::string()>& make) {
    if (::geteuid() != 0) return make();
    // The child has memory of its own, so the string it builds reaches this process through a
    // pipe. Its exit codes 3 and 4 stand for a failed change of user and a failed write.
    int pipe[2];
    if (::pipe(pipe) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) return "no child";
    if (child == 0) {
        ::close(pipe[0]);
        // The group goes first: once setuid has given up root, setgid would be refused. Leaving
        // with ::_exit skips destructors and exit handlers, which belong to the parent's test run.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const std::string text = make();
        // A write may take just part of the text, so the loop goes on from `sent` until the whole
        // text is out.
        for (std::size_t sent = 0; sent < text.size();) {
            const ssize_t wrote = ::write(pipe[1], text.data() + sent, text.size() - sent);
            if (wrote <= 0) ::_exit(4);
            sent += static_cast<std::size_t>(wrote);
        }
        ::_exit(0);
    }
    ::close(pipe[1]);
    // This process has just closed its own write end, since read gives 0 once no write end is
    // open. Reading comes before waitpid: a child with more text than the pipe holds would block
    // in write and never exit.
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(got));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Text from a child that failed midway is dropped, so a cut answer is never compared as if it
    // were whole.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "child failed";
}

// The search goes on behind the text just put in, so a `with` that contains `what` is not replaced
// again. `what` must not be empty: an empty string is found at every position and the loop would
// not end.
std::string replacedAll(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size()) {
        text.replace(at, what.size(), with);
    }
    return text;
}

TEST(RelocationPreview, GoldenAnswerOfRecordsCandidatesAndDisks) {
    RelocationBed bed;
    const std::string root = bed.root.path().string();
    // The child running as nobody has to pass through the root to reach the fixture; `add` keeps
    // the owner's rights as they are.
    fs::permissions(root, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);

    // Two external disks: an ext4 one and a FAT stick, which has a problem; the startup volume is never listed.
    const std::string ext = bed.folder("../media/Ext");
    const std::string stick = bed.folder("../media/Stick");
    ::chmod(ext.c_str(), 0777);
    ::chmod(stick.c_str(), 0777);
    // This stands in for the machine's mount table, below the folder that becomes context.root.
    // Its mount points are normalized because the folders were named with "..", and they have to
    // match the paths of the volumes given further down.
    writeText(bed.root / "machine/proc/self/mountinfo",
              "1 0 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n"
              "40 1 8:17 / " + fs::path(ext).lexically_normal().string() + " rw - ext4 /dev/sdb1 rw\n"
              "41 1 8:33 / " + fs::path(stick).lexically_normal().string() + " rw - vfat /dev/sdc1 rw\n");
    bed.context.root = (bed.root / "machine").string();
    // In the answer, 2^50 bytes divided by 2^30 give a free_gb of 1048576 for Ext, and the half
    // given to Stick gives 524288.
    const std::int64_t plenty = std::int64_t{1} << 50;  // above any real free figure, so the output is fixed
    bed.context.volumes = [&] {
        return std::vector<DiskUsage::Volume>{
            {"/", "Root", plenty, plenty, 0, true, true, "ext4"},
            {fs::path(ext).lexically_normal().string(), "Ext", plenty, plenty, 0, false, false, "ext4"},
            {fs::path(stick).lexically_normal().string(), "Stick", plenty, plenty / 2, 0, false, false, "vfat"}};
    };

    // Candidates: a regrowing cache, AI models, and the protected backups nobody else may read.
    bed.kilobytes[bed.folder(".npm")] = 900000;
    // Sizes are in units of 1024 bytes: 2000000 / 1048576 is 1.907, shown as 1.9, and the 900000
    // of .npm come to 0.858, shown as 0.9.
    bed.kilobytes[bed.folder(".ollama/models")] = 2000000;
    const std::string backups = bed.folder("Library/Application Support/MobileSync/Backup");
    ::chmod(backups.c_str(), ::geteuid() == 0 ? 0700 : 0000);
    // A size is set here as well, yet the golden item carries "blocked" and no "gb", because the
    // folder itself cannot be read.
    bed.kilobytes[backups] = 900000;

    // Records: a cache with a temporary local folder while its disk is there again, and archives whose disk is
    // away.
    auto gradle = bed.record(".gradle/caches", true);
    gradle.id = "gradle-cache";
    gradle.title = "Gradle caches";
    gradle.volumeName = "Ext";
    gradle.bytes = 3 * (std::int64_t{1} << 30);
    bed.kilobytes[bed.folder(".gradle/caches")] = 5000000;
    // Gradle's destination folder is made and that of the archives is not, which goes with
    // disk_connected being true for the first and false for the second.
    fs::create_directories(gradle.destination);
    auto archives = bed.record("Archives");
    archives.id = "xcode-archives";
    archives.title = "Xcode archives";
    archives.volumeName = "Old";
    archives.regrows = false;
    archives.bytes = 1500000000;
    // Saving leaves the store open to its owner alone, so the two modes set next let the child
    // running as nobody read the records.
    Relocation::saveRecords({gradle, archives}, bed.context);
    ::chmod(bed.context.store.c_str(), 0755);
    ::chmod(bed.context.recordsFile.c_str(), 0644);

    const std::string answer =
        asOtherUser([&] { return Compact::json(Relocation::previewJson(bed.context), true); });
    const std::string golden = R"json({
  "disks": [
    {
      "encrypted": false,
      "format": "ext4",
      "free_gb": 1048576,
      "name": "Ext",
      "path": "ROOT/media/Ext"
    },
    {
      "cannot_use": "vfat: permissions and links are lost there; format the disk as ext4",
      "encrypted": false,
      "format": "vfat",
      "free_gb": 524288,
      "name": "Stick",
      "path": "ROOT/media/Stick"
    }
  ],
  "items": [
    {
      "gb": 1.9,
      "id": "ollama-models",
      "path": "ROOT/home/.ollama/models",
      "title": "AI models (Ollama)",
      "without_disk": "unavailable until the disk is connected"
    },
    {
      "gb": 0.9,
      "id": "npm-cache",
      "path": "ROOT/home/.npm",
      "title": "npm cache",
      "without_disk": "an empty folder on the machine: the cache builds again"
    },
    {
      "blocked": "needs read access for Velmo Brisko",
      "id": "iphone-backups",
      "path": "ROOT/home/Library/Application Support/MobileSync/Backup",
      "title": "iPhone and iPad backups",
      "without_disk": "unavailable until the disk is connected"
    }
  ],
  "moved": [
    {
      "disk": "Ext",
      "disk_connected": true,
      "gb": 3,
      "id": "gradle-cache",
      "path": "ROOT/home/.gradle/caches",
      "temporary_folder_on_mac": true,
      "title": "Gradle caches"
    },
    {
      "disk": "Old",
      "disk_connected": false,
      "gb": 1.4,
      "id": "xcode-archives",
      "path": "ROOT/home/Archives",
      "temporary_folder_on_mac": false,
      "title": "Xcode archives"
    }
  ],
  "note": "Nothing was moved. Show this to the owner, then ask with suggest_move; the owner picks the disk and confirms in Velmo Brisko."
})json";
    // The fixture's root depends on where the test runs, so it is replaced by a fixed word before
    // comparing.
    EXPECT_EQ(replacedAll(answer, root, "ROOT"), golden);
}

TEST(RelocationPreview, WithoutARecordsFileNothingIsMovedAndEveryKeyIsThere) {
    RelocationBed bed;
    bed.context.recordsFile = bed.root / "absent.json";
    const auto answer = Relocation::previewJson(bed.context);
    EXPECT_EQ(answer["moved"], nlohmann::json::array());
    EXPECT_EQ(answer["items"], nlohmann::json::array());
    EXPECT_EQ(answer["disks"], nlohmann::json::array()) << "the bed's only volume is the startup one";
    EXPECT_TRUE(answer["note"].is_string());
    // With the four keys checked above, this count fails as soon as a fifth key appears in the
    // answer.
    EXPECT_EQ(answer.size(), 4u);
}

}  // namespace
}  // namespace vorna::test
