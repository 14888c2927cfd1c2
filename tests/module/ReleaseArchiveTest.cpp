// ReleaseArchive: extracting tar and zip archives with modes and links, and refusing entries that leave the folder.
#include "VornaCore/module/ReleaseArchive.h"

#include "tests/module/ModuleFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <archive_entry.h>

#include <sys/stat.h>

namespace ReleaseArchive = vorna::ReleaseArchive;
using vorna::test::ArchiveEntry;
using vorna::test::ArchiveFormat;

namespace {

// Runs ReleaseArchive::extract on archives made with the fixtures and judges both the returned
// result and what is left on disk. Each test writes its input into a temporary folder and extracts
// into a "mount" folder made beforehand. One test takes a whole bundle there and back; the others
// expect refusals, for names and links that lead outside, for input that is no archive and for
// sizes over the limits. archivedModeOf uses lstat, so a link is judged itself and not its target,
// and it gives 0 for a missing path, which matches none of the expected modes.
mode_t archivedModeOf(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

}  // namespace

TEST(ReleaseArchiveTest, ExtractsTarAndZipKeepingModesAndLinks) {
    for (const ArchiveFormat format : {ArchiveFormat::tarGz, ArchiveFormat::zip}) {
        SCOPED_TRACE(format == ArchiveFormat::tarGz ? "tar.gz" : "zip");
        vorna::test::TempFolder temp;
        vorna::test::makeBundle(temp / "source", "com.okrat.VelmoDay", "2.0");
        // The prefix renames the tree: "source" on disk becomes "Velmo Day.app" in the archive.
        auto entries = vorna::test::entriesOf(temp / "source", "Velmo Day.app");
        if (format == ArchiveFormat::tarGz) {
            // The hard link is added last, after the entry it names, so its target is already
            // there when the link is extracted.
            entries.push_back({"Velmo Day.app/Contents/Notes", "", 0644, std::nullopt, false,
                               "Velmo Day.app/Contents/Resources/notes.txt"});
        }
        vorna::test::writeArchive(temp / "release", entries, format);
        std::filesystem::create_directory(temp / "mount");

        const auto extracted = ReleaseArchive::extract(temp / "release", temp / "mount");
        ASSERT_TRUE(extracted) << extracted.error().message;
        const auto app = temp / "mount/Velmo Day.app";
        EXPECT_EQ(vorna::test::readFile(app / "Contents/Resources/notes.txt"), "release notes of 2.0\n");
        EXPECT_EQ(archivedModeOf(app / "Contents/MacOS/velmo-day"), 0755u);
        EXPECT_EQ(archivedModeOf(app / "Contents/Info.plist"), 0644u);
        // The link must come back as a link with its relative text unchanged, not as a copy of the
        // folder.
        ASSERT_TRUE(std::filesystem::is_symlink(app / "Contents/Current"));
        EXPECT_EQ(std::filesystem::read_symlink(app / "Contents/Current"), "Resources");
        if (format == ArchiveFormat::tarGz) {
            // True only when both names lead to the same file, so a second copy with equal content
            // would fail.
            EXPECT_TRUE(std::filesystem::equivalent(app / "Contents/Notes", app / "Contents/Resources/notes.txt"));
        }
    }
}

TEST(ReleaseArchiveTest, RefusesEntriesThatWouldLeaveTheFolder) {
    struct Case {
        const char* what;
        std::vector<ArchiveEntry> entries;
        const char* named;  // the entry the refusal names
    };
    // The values follow the order of ArchiveEntry's fields: name, data, mode, linkTarget, folder,
    // hardLinkTarget, type. In the last case each name looks harmless alone; only the link "out",
    // made by the entry before, would carry "x" outside. Its refusal is known by the general text
    // "cannot extract" and not by an entry's name.
    const std::vector<Case> cases{
        {"a parent step", {{"Velmo Day.app/../../x", "escaped"}}, "Velmo Day.app/../../x"},
        {"a leading parent step", {{"../x", "escaped"}}, "../x"},
        {"an absolute name", {{"/tmp/vorna-escaped-x", "escaped"}}, "/tmp/vorna-escaped-x"},
        {"an absolute link", {{"Velmo Day.app/Contents/passwd", "", 0777, "/etc/passwd"}}, "Contents/passwd"},
        {"a hard link out of the folder",
         {{"Velmo Day.app/Contents/passwd", "", 0644, std::nullopt, false, "../../etc/passwd"}},
         "Contents/passwd"},
        {"a hard link to an absolute name",
         {{"Velmo Day.app/Contents/passwd", "", 0644, std::nullopt, false, "/etc/passwd"}},
         "Contents/passwd"},
        {"a device node", {{"Velmo Day.app/null", "", 0666, std::nullopt, false, std::nullopt, AE_IFCHR}}, "app/null"},
        {"a pipe", {{"Velmo Day.app/pipe", "", 0666, std::nullopt, false, std::nullopt, AE_IFIFO}}, "app/pipe"},
        {"a write through a link",
         {{"Velmo Day.app", "", 0755, std::nullopt, true},
          {"Velmo Day.app/out", "", 0777, "../../.."},
          {"Velmo Day.app/out/x", "escaped"}},
         "cannot extract"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        vorna::test::TempFolder temp;
        // Two levels keep the relative escapes inside the temporary folder, where the checks below
        // can look for them.
        std::filesystem::create_directories(temp / "staging/mount");
        vorna::test::writeArchive(temp / "release.tar.gz", item.entries);
        const auto extracted = ReleaseArchive::extract(temp / "release.tar.gz", temp / "staging/mount");
        ASSERT_FALSE(extracted);
        EXPECT_NE(extracted.error().message.find(item.named), std::string::npos) << extracted.error().message;
        EXPECT_FALSE(std::filesystem::exists(temp / "staging/mount/Velmo Day.app/null"));
        EXPECT_FALSE(std::filesystem::exists(temp / "staging/mount/Velmo Day.app/pipe"));
        // Where the link "../../.." leads: from mount/Velmo Day.app up through mount and staging
        // to the temporary folder.
        EXPECT_FALSE(std::filesystem::exists(temp / "x"));
        // Where "../x" and "Velmo Day.app/../../x" would land, one level above mount.
        EXPECT_FALSE(std::filesystem::exists(temp / "staging/x"));
        EXPECT_FALSE(std::filesystem::exists("/tmp/vorna-escaped-x"));
    }
}

TEST(ReleaseArchiveTest, ReportsWhatIsNoArchive) {
    vorna::test::TempFolder temp;
    // The name says tar.gz but the content is a web page, as a failed download may leave. This and
    // a missing file must both give an error, not an empty success.
    vorna::test::writeFile(temp / "release.tar.gz", "<html>not found</html>");
    std::filesystem::create_directory(temp / "mount");
    EXPECT_FALSE(ReleaseArchive::extract(temp / "release.tar.gz", temp / "mount"));
    EXPECT_FALSE(ReleaseArchive::extract(temp / "missing.tar.gz", temp / "mount"));
}

TEST(ReleaseArchiveTest, RefusesFilesOverTheBoundsWhateverTheirHeadersSay) {
    // Both limits count unpacked bytes: `total` for the whole archive, `entry` for a single file.
    const ReleaseArchive::Limits limits{.total = 300'000, .entry = 100'000};
    const std::string plist = "<plist><dict/></plist>\n";
    struct Case {
        const char* what;
        std::vector<ArchiveEntry> entries;
        ArchiveFormat format;
        const char* reason;  // none: extracted
    };
    ArchiveEntry declared{"Velmo Day.app/Contents/Info.plist", plist};
    // The header claims 2000000 bytes for 23 bytes of data, and the writer fills the rest with
    // zeros.
    declared.size = 2'000'000;
    ArchiveEntry sparse{"Velmo Day.app/Contents/Info.plist", plist};
    sparse.size = std::int64_t{1} << 30;
    sparse.sparse = true;
    ArchiveEntry stream{"Velmo Day.app/Contents/Resources/stream", std::string(150'000, 's')};
    // With no length in the header, the 150000 bytes show themselves as too many only while they
    // are read.
    stream.sizeUnknown = true;
    // Each part stays under the limit for one file. Three make 270000 bytes and fit the total;
    // four make 360000 and don't.
    const auto part = [](int index) {
        return ArchiveEntry{"Velmo Day.app/Contents/Resources/part-" + std::to_string(index), std::string(90'000, 'p')};
    };
    const std::vector<Case> cases{
        {"a file whose header declares more than its bound", {declared}, ArchiveFormat::tarGz, "is larger than 100000"},
        {"a file of a gigabyte that is all hole but its end", {sparse}, ArchiveFormat::tarGz, "is larger than 100000"},
        {"a file that declares no length", {stream}, ArchiveFormat::zip, "is larger than 100000"},
        {"files each within the bound, over the total", {part(1), part(2), part(3), part(4)}, ArchiveFormat::tarGz,
         "unpacks to more than 300000"},
        {"files within both", {part(1), part(2), part(3)}, ArchiveFormat::zip, nullptr},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        vorna::test::TempFolder temp;
        std::filesystem::create_directory(temp / "mount");
        vorna::test::writeArchive(temp / "release", item.entries, item.format);
        // Shows that the archive itself is smaller than the limit for one file, so its size on
        // disk can't be what causes a refusal.
        EXPECT_LT(std::filesystem::file_size(temp / "release"), 100'000u);
        const auto extracted = ReleaseArchive::extract(temp / "release", temp / "mount", limits);
        if (item.reason == nullptr) {
            EXPECT_TRUE(extracted) << extracted.error().message;
            continue;
        }
        ASSERT_FALSE(extracted);
        EXPECT_NE(extracted.error().message.find(item.reason), std::string::npos) << extracted.error().message;
        // A refusal may leave files behind, such as the parts unpacked before the total was
        // passed, but together no more than the total. file_size gives a file's full length, so
        // holes count too.
        std::uintmax_t written = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(temp / "mount")) {
            if (entry.is_regular_file()) written += entry.file_size();
        }
        EXPECT_LE(written, limits.total);
    }
}
