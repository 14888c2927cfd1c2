// Tests of NetTrailKey: the ledger's key made once, kept, and replaced when unfit.
#include "VornaCore/nettrail/NetTrailKey.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace vorna {
namespace {

// Loads key files from a temporary home and checks their bytes, their mode and whether load()
// reports them as made. An unfit file is put in place first, and the load must then yield new
// bytes in a regular file. This helper reads the mode for both tests without following links, so a
// key left behind as a link would be noticed.
mode_t keyTestMode(const std::filesystem::path& path) {
    // Zeroed because the result of lstat is not looked at: a missing path should give mode 0, not
    // stack leftovers.
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode;
}

TEST(NetTrailKeyTest, AMissingKeyIsMadeOnceAndThenKept) {
    test::TempFolder home;
    // Neither parent folder exists yet, so load() has to create them as well.
    const auto file = home / "config/okrat/nettrail.key";
    const auto first = NetTrailKey::load(file);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_TRUE(first->made);
    EXPECT_EQ(first->bytes.size(), NetTrailKey::size);
    EXPECT_EQ(keyTestMode(file) & 07777, 0600u);
    EXPECT_EQ(keyTestMode(file.parent_path()) & 0777, 0700u & ~::umask(::umask(0)));
    const auto second = NetTrailKey::load(file);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->made);
    EXPECT_EQ(second->bytes, first->bytes);
    EXPECT_NE(NetTrailKey::load(home / "other.key")->bytes, first->bytes);
}

TEST(NetTrailKeyTest, AnUnfitKeyIsReplaced) {
    test::TempFolder home;
    const auto file = home / "nettrail.key";
    const std::string fine(NetTrailKey::size, 'k');
    // The temporary stream closes at the end of its statement, so the bytes are written before the
    // mode is set. The explicit chmod makes the mode independent of the umask.
    const auto writeKey = [](const std::filesystem::path& path, const std::string& bytes, mode_t mode) {
        std::ofstream(path, std::ios::binary) << bytes;
        ::chmod(path.c_str(), mode);
    };
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    // Each case misses fitness by one trait; the link even points to a key of the right size and
    // mode.
    const std::vector<Case> cases = {
        {"short", [&] { writeKey(file, fine.substr(1), 0600); }},
        {"long", [&] { writeKey(file, fine + "k", 0600); }},
        {"readable by the group", [&] { writeKey(file, fine, 0640); }},
        {"readable by others", [&] { writeKey(file, fine, 0604); }},
        {"a folder", [&] { std::filesystem::create_directory(file); }},
        {"a link to a fine key", [&] {
             writeKey(home / "elsewhere", fine, 0600);
             std::filesystem::create_symlink(home / "elsewhere", file);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, be it file or folder, since creating a folder or
        // link needs a free path.
        std::filesystem::remove_all(file);
        c.make();
        const auto loaded = NetTrailKey::load(file);
        ASSERT_TRUE(loaded) << loaded.error().message;
        EXPECT_TRUE(loaded->made);
        EXPECT_EQ(loaded->bytes.size(), NetTrailKey::size);
        // Shows that the old content was not taken over, which matters where only the mode or the
        // link was unfit.
        EXPECT_NE(loaded->bytes, fine);
        EXPECT_TRUE(S_ISREG(keyTestMode(file)));
        EXPECT_EQ(keyTestMode(file) & 07777, 0600u);
    }
    // A fine key of the right size and mode is used as it stands.
    std::filesystem::remove_all(file);
    writeKey(file, fine, 0600);
    const auto kept = NetTrailKey::load(file);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->made);
    EXPECT_EQ(kept->bytes, fine);
}

}  // namespace
}  // namespace vorna
