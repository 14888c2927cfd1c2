// DiskUsage access: the access key, the lock test over the privacy folders, and the full-disk-access probe.
#include "VornaCore/disk/DiskAccess.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vorna {
namespace {

// Checks when DiskUsage reports a folder as locked, and how it names the access it was given. The
// privacy folders are run against the combinations of full disk access and the owner's consent,
// then against a user-dirs file that moves one of them. The lock tests pass the home folder in as
// a plain string and touch no such folder on disk; the tests that read files make temporary
// folders.
const std::string accessHome = "/home/owner";

TEST(DiskAccess, Keys) {
    EXPECT_EQ((DiskUsage::Access{true, false, {}}).key(), "fda");
    EXPECT_EQ((DiskUsage::Access{false, false, {}}).key(), "-");
    // The key begins with "fda" or "-", then "+user" and the folders in byte order joined by
    // commas, so {"/Volumes/B", "/Volumes/A"} and its reverse would have to give one key. Below,
    // "/Z" comes before "/b", and the non-ASCII name comes last.
    EXPECT_EQ((DiskUsage::Access{false, true, {"/Volumes/B", "/Volumes/A"}}).key(), "-+user/Volumes/A,/Volumes/B");
    EXPECT_EQ((DiskUsage::Access{true, true, {"/b", "/\u00c4", "/Z"}}).key(), "fda+user/Z,/b,/\u00c4");
}

TEST(DiskAccess, LockTestOverEveryPrivacyFolderAndAccess) {
    const auto dirs = Xdg::UserDirs::english(accessHome);
    const auto folders = DiskUsage::privacyFolders(accessHome, dirs);
    ASSERT_EQ(folders[0], accessHome + "/Desktop");
    ASSERT_EQ(folders[7], accessHome + "/Library/CloudStorage");
    for (const bool fda : {false, true}) {
        for (const bool consent : {false, true}) {
            for (std::size_t index = 0; index < folders.size(); ++index) {
                const auto& folder = folders[index];
                SCOPED_TRACE(folder + (fda ? " fda" : "") + (consent ? " consent" : ""));
                const bool cloud = index == 7;
                const bool userFolder = index < 3;
                // Consent opens the first three folders, full disk access opens the rest too, and
                // the folder at index 7 stays locked under both. With consent alone, index 1 is
                // open and index 4 is locked.
                const bool expected = cloud || !(fda || (consent && userFolder));
                EXPECT_EQ(DiskUsage::isLocked(folder, accessHome, {fda, consent, {}}, dirs), expected);
                // A folder named in the access itself is open whatever the two flags say, the one
                // at index 7 included.
                EXPECT_FALSE(DiskUsage::isLocked(folder, accessHome, {fda, consent, {folder}}, dirs));
            }
        }
    }
    // The lock belongs to the privacy folder itself: neither its parents, up to the root, nor a
    // path inside it count as locked.
    for (const std::string& open : {accessHome + "/Library/Caches", accessHome + "/Library", accessHome,
                                    accessHome + "/Desktop/x", accessHome + "/Library/Containers/x", std::string("/")}) {
        EXPECT_FALSE(DiskUsage::isLocked(open, accessHome, {false, false, {}}, dirs)) << open;
    }
}

TEST(DiskAccess, TheUserFoldersOfUserDirsAreThePrivacyFolders) {
    test::TempFolder config;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before userDirs reads it.
    std::ofstream(config.path() / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/\u0417\u0430\u0433\u0440\u0443\u0437\u043a\u0438\"\n";
    const auto dirs = Xdg::userDirs(accessHome, config.path());
    const std::string downloads = accessHome + "/\u0417\u0430\u0433\u0440\u0443\u0437\u043a\u0438";
    EXPECT_TRUE(DiskUsage::isLocked(downloads, accessHome, {false, false, {}}, dirs));
    EXPECT_FALSE(DiskUsage::isLocked(downloads, accessHome, {false, true, {}}, dirs));
    // The configured folder takes the place of the English default, so "Downloads" is now an
    // ordinary folder, while Desktop, which the file leaves out, keeps its default.
    EXPECT_FALSE(DiskUsage::isLocked(accessHome + "/Downloads", accessHome, {false, false, {}}, dirs));
    EXPECT_TRUE(DiskUsage::isLocked(accessHome + "/Desktop", accessHome, {false, false, {}}, dirs));
}

TEST(DiskAccess, FullDiskAccessProbe) {
    test::TempFolder home;
    EXPECT_FALSE(DiskUsage::hasFullDiskAccess(home.path().string()));
    // The existence of this folder is enough for the probe to answer yes; the empty home above
    // answers no.
    std::filesystem::create_directories(home.path() / "Library/Safari");
    EXPECT_TRUE(DiskUsage::hasFullDiskAccess(home.path().string()));
    EXPECT_EQ(DiskUsage::home(), Xdg::home().string());
}

}  // namespace
}  // namespace vorna
