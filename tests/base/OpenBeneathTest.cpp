// Files::openBeneath over a fixture tree: links on the way, ways out of the root, magic links and other
// devices, each through openat2 and through the component walk that stands in where openat2 is refused.
#include "VornaCore/base/OpenBeneath.h"

#include "tests/support/TempFolder.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vorna {
namespace {

namespace fs = std::filesystem;

// One call with a verdict for each route. The two differ where linksBeneath lets openat2 follow a
// link that stays inside, while the walk still refuses it.
struct BeneathRow {
    std::string root;  ///< "" for the fixture tree, else a live folder
    std::string relative;
    Files::BeneathOptions options;
    bool opens;          ///< through openat2
    bool opensByWalk;    ///< through the component walk
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of BeneathRow;
// failures then name the root and the path.
void PrintTo(const BeneathRow& row, std::ostream* out) { *out << row.root << " | " << row.relative; }

TEST(OpenBeneath, EveryWayOutIsRefused) {
    test::TempFolder tree;
    fs::create_directories(tree / "a/b");
    std::ofstream(tree / "a/b/file.txt") << "inside";
    // Resolved from a, so a/inner leads to a/b and stays beneath the root.
    fs::create_directory_symlink("b", tree / "a/inner");
    fs::create_directory_symlink("/etc", tree / "out");
    // Resolved from a, two steps up is the parent of the fixture tree, so a/up leaves the root by
    // a relative link.
    fs::create_directory_symlink("../..", tree / "a/up");

    const Files::BeneathOptions none;
    const Files::BeneathOptions links{.linksBeneath = true};
    const Files::BeneathOptions folder{.folder = true};
    const Files::BeneathOptions sameDevice{.sameDevice = true, .folder = true};
    // A ".." that stays inside is fine, so a/../a/b/file.txt opens, while a/../../x climbs one
    // level too far. A link as the last component is refused even with linksBeneath, as a/inner
    // shows, and so are the magic links cwd and root of /proc/self. The two proc/sys rows differ
    // in sameDevice alone: /proc is a mount of its own, so crossing into it from "/" fails once
    // that option is set.
    const std::vector<BeneathRow> rows = {
        {"", "a/b/file.txt", none, true, true},
        {"", "./a//b/file.txt", none, true, true},
        {"", "a/../a/b/file.txt", none, true, true},
        {"", "a/b", folder, true, true},
        {"", "a/b/file.txt", folder, false, false},
        {"", "a/inner/file.txt", none, false, false},
        {"", "a/inner/file.txt", links, true, false},
        {"", "a/inner", links, false, false},
        {"", "out/passwd", none, false, false},
        {"", "out/passwd", links, false, false},
        {"", "a/up/x", links, false, false},
        {"", "../x", none, false, false},
        {"", "a/../../x", links, false, false},
        {"", "/etc/passwd", links, false, false},
        {"", "", none, false, false},
        {"", "a/missing", none, false, false},
        {"/proc/self", "cwd", {.linksBeneath = true, .folder = true}, false, false},
        {"/proc/self", "root/etc", {.linksBeneath = true, .folder = true}, false, false},
        {"/", "proc/sys", folder, true, true},
        {"/", "proc/sys", sameDevice, false, false},
    };
    for (const auto& row : rows) {
        const std::string rootPath = row.root.empty() ? tree.path().string() : row.root;
        const UniqueFd root(::open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(root) << rootPath;
        // The same row runs through both routes, so a difference between them has to be written
        // down in the table.
        for (const bool walk : {false, true}) {
            auto options = row.options;
            options.componentWalk = walk;
            const auto opened = Files::openBeneath(root.get(), row.relative, options);
            const bool expected = walk ? row.opensByWalk : row.opens;
            EXPECT_EQ(static_cast<bool>(opened.fd), expected) << testing::PrintToString(row) << (walk ? " by walk" : "");
            // A result holds either a descriptor or an error number: a refusal must carry a
            // nonzero error and a success must leave it zero.
            EXPECT_EQ(opened.error != 0, !expected) << testing::PrintToString(row) << (walk ? " by walk" : "");
        }
    }
    const UniqueFd root(::open(tree.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Callers can tell the refusals apart: ENOENT for a name that is not there, EXDEV for a path
    // leaving the root, EINVAL for an empty path.
    EXPECT_EQ(Files::openBeneath(root.get(), "a/missing").error, ENOENT);
    EXPECT_EQ(Files::openBeneath(root.get(), "../x").error, EXDEV);
    EXPECT_EQ(Files::openBeneath(root.get(), "").error, EINVAL);
}

}  // namespace
}  // namespace vorna
