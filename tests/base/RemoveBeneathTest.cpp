// RemoveBeneath: trees removed; links, even one swapped in mid-walk, and mounts never entered; bad names refused.
#include "VornaCore/base/RemoveBeneath.h"
#include "VornaCore/base/UniqueFd.h"
#include "tests/support/TempFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace fs = std::filesystem;
namespace Files = vorna::Files;

namespace {

/// root/victim: files, nested folders, an empty folder, and links into root/outside, which must survive.
class RemoveBeneath : public testing::Test {
protected:
    void SetUp() override {
        for (const char* folder : {"victim/sub/deeper", "victim/empty", "outside/inner"}) {
            fs::create_directories(temp / folder);
        }
        for (const char* file : {"victim/a.txt", "victim/sub/b.txt", "victim/sub/deeper/c.txt", "outside/keep.txt",
                                 "outside/inner/keep.txt"}) {
            std::ofstream(temp / file) << file;
        }
        // An absolute link to a folder: a walk that followed it would empty outside.
        fs::create_directory_symlink(temp / "outside", temp / "victim/sub/folderLink");
        // Resolved from victim/sub, so two steps up reach the fixture root.
        fs::create_symlink("../../outside/keep.txt", temp / "victim/sub/fileLink");
        root = vorna::UniqueFd(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // A fatal failure in SetUp keeps the test body from running with an invalid descriptor.
        ASSERT_TRUE(root);
    }

    void expectOutsideUntouched() {
        EXPECT_TRUE(fs::is_regular_file(temp / "outside/keep.txt"));
        EXPECT_TRUE(fs::is_regular_file(temp / "outside/inner/keep.txt"));
    }

    // Members are destroyed in reverse order, so the descriptor closes before temp is destroyed.
    vorna::test::TempFolder temp;
    vorna::UniqueFd root;
};

}  // namespace

TEST_F(RemoveBeneath, RemovesAWholeTreeWithoutFollowingItsLinks) {
    const auto removed = Files::removeBeneath(root.get(), "victim");
    ASSERT_TRUE(removed) << removed.error().message;
    // symlink_status looks at the name itself; a plain exists would follow a leftover link and
    // miss a dangling one.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "victim")));
    expectOutsideUntouched();
}

TEST_F(RemoveBeneath, RemovesLinksAndFilesAsThemselves) {
    fs::create_directory_symlink(temp / "outside", temp / "folderLink");
    fs::create_symlink(temp / "nowhere", temp / "dangling");
    for (const char* name : {"folderLink", "dangling"}) {
        ASSERT_TRUE(Files::removeBeneath(root.get(), name)) << name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(temp / name))) << name;
    }
    // The overload taking a path splits it into a parent and a last name. The trailing slash used
    // below must still name the folder sub, not an empty name inside it.
    ASSERT_TRUE(Files::removeBeneath(temp / "victim/a.txt"));
    EXPECT_FALSE(fs::exists(temp / "victim/a.txt"));
    ASSERT_TRUE(Files::removeBeneath(temp / "victim/sub/"));
    EXPECT_FALSE(fs::exists(temp / "victim/sub"));
    expectOutsideUntouched();
}

TEST_F(RemoveBeneath, RefusesNamesThatWouldLeaveTheFolder) {
    // A name must be a single component. The last one holds a zero byte, hence the explicit length
    // of 7; as a C string it would end early and mean "vic".
    for (const std::string& name : {std::string(""), std::string("."), std::string(".."), std::string("victim/sub"),
                                    std::string("../outside"), std::string("/tmp"), std::string("vic\0tim", 7)}) {
        const auto removed = Files::removeBeneath(root.get(), name);
        EXPECT_FALSE(removed) << name;
    }
    // The path overload must refuse these last names too: they stand for the parent of victim and
    // for victim itself.
    EXPECT_FALSE(Files::removeBeneath(temp / "victim/.."));
    EXPECT_FALSE(Files::removeBeneath(temp / "victim/."));
    EXPECT_TRUE(fs::exists(temp / "victim/sub/deeper/c.txt"));
    expectOutsideUntouched();
}

TEST_F(RemoveBeneath, ReportsWhatCannotBeRemoved) {
    const auto missing = Files::removeBeneath(root.get(), "absent");
    ASSERT_FALSE(missing);
    // The error carries the name and the system's text as well as the raw errno, so callers can
    // test for ENOENT without reading the message.
    EXPECT_EQ(missing.error().message, "cannot remove absent: No such file or directory");
    EXPECT_EQ(missing.error().errnum, ENOENT);

    // The parent is opened without following a link in its last component.
    fs::create_directory_symlink(temp / "outside", temp / "outsideLink");
    // The file exists behind the link, so it is the link as parent that causes the failure.
    EXPECT_FALSE(Files::removeBeneath(temp / "outsideLink/keep.txt"));
    expectOutsideUntouched();
}

TEST_F(RemoveBeneath, ALinkSwappedInForAFolderMidWalkIsRemovedNotFollowed) {
    int swaps = 0;
    // The walk calls this with the open parent folder and the entry's name, just before it opens
    // that entry. Names other than "deeper" pass untouched. A failed ASSERT here leaves only the
    // lambda, so the walk would go on.
    const auto swapIn = [&](int parent, std::string_view name) {
        if (name != "deeper") return;
        // Between the walker's look at "deeper" and its opening: the folder goes, a link to outside comes.
        ASSERT_EQ(::renameat(parent, "deeper", root.get(), "deeper-moved"), 0);
        ASSERT_EQ(::symlinkat((temp / "outside").c_str(), parent, "deeper"), 0);
        ++swaps;
    };
    const auto removed = Files::detail::removeBeneath(root.get(), "victim", swapIn);
    // Checked before the fatal assertion, so damage outside is reported even if the removal itself
    // failed.
    expectOutsideUntouched();
    ASSERT_TRUE(removed) << removed.error().message;
    // Without this the test could pass with the swap never made.
    EXPECT_EQ(swaps, 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "victim")));
    // The folder that was moved away keeps its content, so the walk did not reach it under its new
    // name either.
    EXPECT_TRUE(fs::is_regular_file(temp / "deeper-moved/c.txt"));
}

TEST_F(RemoveBeneath, DoesNotEnterAFileSystemMountedInTheTree) {
    // Mounts need a private mount namespace, so the walk runs in a child; 77 means mounting is not allowed here.
    const pid_t child = ::fork();
    if (child == 0) {
        // Marking all mounts private keeps the ones made here from spreading to the outer
        // namespace. Two kinds are tried: a tmpfs, which is another device, and a bind mount of
        // outside, which has the same device number as the tree, so comparing devices alone would
        // not notice it.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", (temp / "victim/sub/deeper").c_str(), "tmpfs", 0, nullptr) != 0 ||
            ::mount((temp / "outside").c_str(), (temp / "victim/empty").c_str(), nullptr, MS_BIND, nullptr) != 0) {
            ::_exit(77);
        }
        std::ofstream(temp / "victim/sub/deeper/mounted.txt") << "kept";
        // By path: the fixture's descriptor belongs to the outer namespace, which has none of these mounts.
        const auto removed = Files::removeBeneath(temp / "victim");
        // The call as a whole must fail, since folders with something mounted on them stay behind.
        const bool reported = !removed && removed.error().message.find("a file system is mounted there") !=
                                              std::string::npos;
        const bool kept = fs::is_regular_file(temp / "victim/sub/deeper/mounted.txt") &&
                          fs::is_regular_file(temp / "outside/keep.txt") &&
                          fs::is_regular_file(temp / "outside/inner/keep.txt");
        // A mount in one branch does not stop the walk: the files around it are still removed. The
        // exit code adds one bit for each failed check, so 5 means not reported and the rest left,
        // and its highest value, 7, stays clear of 77.
        const bool restRemoved = !fs::exists(temp / "victim/a.txt") && !fs::exists(temp / "victim/sub/b.txt");
        ::_exit((reported ? 0 : 1) | (kept ? 0 : 2) | (restRemoved ? 0 : 4));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The skip must come before the comparison with 0, or a system that forbids mounting would
    // count as a failure.
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot mount in a private namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not reported, 2: mounted files removed, 4: the rest left";
    // Seen from the outer namespace, where the bind mount never existed, the original files must
    // still be there.
    expectOutsideUntouched();
}
