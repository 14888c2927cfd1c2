// DiskUsage size-tree operations: change listing, size maps, find and graft over small literal trees.
#include "VornaCore/disk/DiskTree.h"

#include "VornaCore/disk/DiskAdvice.h"
#include "VornaCore/disk/DiskHistory.h"
#include "tests/disk/DiskTestTrees.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <limits>

namespace vorna {
namespace {

using DiskUsage::Node;
// Checks the operations on a scan's size tree with small trees written out by hand. The helpers
// build nodes whose children are sorted by size as in a real scan, and the tests feed these to the
// listing of changes, the flattening into a size map, the lookup by path and the replacement of a
// subtree. Most expectations are plain pairs or whole trees, so order and surplus entries are
// checked along with values. The last test repeats the sums with numbers at the 64-bit limits.
constexpr std::int64_t treeMiB = test::diskMiB;
constexpr std::int64_t treeGiB = test::diskGiB;
// The least growth that is worth naming; the sizes in the change cases are chosen to lie just
// above or below it.
constexpr std::int64_t treeMin = 500 * treeMiB;
const std::string& treeHome = test::diskHome;

/// A folder with its children sorted as a scan leaves them.
Node tn(const std::string& path, std::int64_t bytes, std::int64_t recent = 0, std::vector<Node> children = {}) {
    // A stable sort keeps children of equal size in the order the test wrote them, so the expected
    // results do not depend on the sorting algorithm.
    std::stable_sort(children.begin(), children.end(), [](const Node& a, const Node& b) { return a.bytes > b.bytes; });
    return test::diskFolder(path, bytes, recent, std::move(children));
}

Node tlocked(const std::string& path) { return test::diskLocked(path); }

std::vector<std::pair<std::string, std::int64_t>> listed(const std::vector<DiskUsage::Change>& changes) {
    std::vector<std::pair<std::string, std::int64_t>> result;
    for (const auto& change : changes) result.emplace_back(change.path, change.bytes);
    return result;
}

/// Home with `downloads` of its 2 GiB recent growth in Downloads and the rest in ten small folders.
Node homeWithDownloads(std::int64_t downloads) {
    std::vector<Node> children{tn(treeHome + "/Downloads", 3 * treeGiB, downloads)};
    // With 1.5 GiB in Downloads the other 0.5 GiB is split into ten shares of about 51 MiB, and
    // with 1 GiB into shares of about 102 MiB. Either way each small folder stays under the
    // minimum and cannot be named by itself.
    const auto rest = (2 * treeGiB - downloads) / 10;
    for (int index = 0; index < 10; ++index) children.push_back(tn(treeHome + "/f" + std::to_string(index), treeGiB, rest));
    return tn("/", 20 * treeGiB, 2 * treeGiB, {tn(treeHome, 15 * treeGiB, 2 * treeGiB, std::move(children))});
}

TEST(DiskTreeChanges, EdgeCases) {
    // Without an old map, growth is taken from each node's recentBytes. With one it is the
    // difference from the old size, and a path missing from the map counts as having had size 0,
    // so an empty map is not the same as none.
    struct Case {
        std::string name;
        Node root;
        std::optional<DiskUsage::SizeMap> old;
        std::int64_t limit;
        std::vector<std::pair<std::string, std::int64_t>> expected;
    };
    // In the first case grew went from 1 to 3 GiB and is listed with 2, new from nothing to 1, and
    // shrunk is dropped. Downloads is named when it holds 1.5 of home's 2 GiB, but exactly half is
    // not enough and home is named instead. Two children with 350 MiB each are both under the 500
    // MiB minimum, so their container is named with 700. The limit keeps the largest growth, not
    // the first child.
    const std::vector<Case> cases = {
        {"a shrunk folder is never listed, a new one grows by its size",
         tn("/", 0, 0, {tn("/data/shrunk", treeGiB), tn("/data/new", treeGiB), tn("/data/grew", 3 * treeGiB)}),
         DiskUsage::SizeMap{{"/data/shrunk", 2 * treeGiB}, {"/data/grew", treeGiB}}, 12,
         {{"/data/grew", 2 * treeGiB}, {"/data/new", treeGiB}}},
        {"home's growth held by Downloads names Downloads", homeWithDownloads(treeGiB + treeGiB / 2), std::nullopt, 12,
         {{treeHome + "/Downloads", treeGiB + treeGiB / 2}}},
        {"half of it in Downloads names home", homeWithDownloads(treeGiB), std::nullopt, 12, {{treeHome, 2 * treeGiB}}},
        {"big children all under min: the container whole",
         tn("/", 0, 0, {tn(treeHome, 2 * treeGiB, 700 * treeMiB,
                           {tn(treeHome + "/a", treeGiB, 350 * treeMiB), tn(treeHome + "/b", treeGiB, 350 * treeMiB)})}),
         std::nullopt, 12, {{treeHome, 700 * treeMiB}}},
        {"a folder of a specific kind is named whole",
         tn("/", 0, 0, {tn(treeHome + "/.cache", 2 * treeGiB, treeGiB, {tn(treeHome + "/.cache/pip", treeGiB, treeGiB)})}),
         std::nullopt, 12, {{treeHome + "/.cache", treeGiB}}},
        {"a locked folder grows by nothing", tn("/", 0, 0, {[] { auto n = tlocked(treeHome + "/Desktop"); n.recentBytes = treeGiB; return n; }()}),
         DiskUsage::SizeMap{}, 12, {}},
        {"the limit", tn("/", 0, 0, {tn("/a", treeGiB, treeGiB), tn("/b", treeGiB, 2 * treeGiB)}), std::nullopt, 1,
         {{"/b", 2 * treeGiB}}},
        {"a negative limit", tn("/", 0, 0, {tn("/a", treeGiB, treeGiB)}), std::nullopt, -1, {}},
    };
    for (const auto& [name, root, old, limit, expected] : cases) {
        EXPECT_EQ(listed(DiskUsage::changes(root, old, treeMin, limit, treeHome, DiskUsage::KindPlaces{})), expected)
            << name;
    }
}

TEST(DiskTreeSizeMap, LevelsSizesAndLocks) {
    auto root = tn("/", 10 * treeGiB, 0,
                   {tn("/a", 6 * treeGiB, 0, {tn("/a/x", 5 * treeGiB, 0, {tn("/a/x/deep", 5 * treeGiB)}), tn("/a/small", treeMiB)}),
                    tlocked("/locked")});
    // The locked folder has size 0 and was therefore sorted last, which is why back() finds it.
    // Its large child must stay out of the map along with it.
    root.children.back().children.push_back(tn("/locked/inside", treeGiB));
    // The small folder of 1 MiB falls below the 50 MiB floor; the other four entries are within
    // the ten levels.
    EXPECT_EQ(DiskUsage::sizeMap(root, 50 * treeMiB, 10),
              (DiskUsage::SizeMap{{"/", 10 * treeGiB}, {"/a", 6 * treeGiB}, {"/a/x", 5 * treeGiB}, {"/a/x/deep", 5 * treeGiB}}));
    // One level means the root and its direct children.
    EXPECT_EQ(DiskUsage::sizeMap(root, 50 * treeMiB, 1), (DiskUsage::SizeMap{{"/", 10 * treeGiB}, {"/a", 6 * treeGiB}}));
    // The floor applies to the root too: 10 GiB is less than 11, so the map is empty.
    EXPECT_EQ(DiskUsage::sizeMap(root, 11 * treeGiB, 10), DiskUsage::SizeMap{});
    EXPECT_EQ(DiskUsage::sizeMap(root, 0, 0), (DiskUsage::SizeMap{{"/", 10 * treeGiB}}));
    // A negative number of levels acts like zero and leaves the root alone.
    EXPECT_EQ(DiskUsage::sizeMap(root, 0, -3), (DiskUsage::SizeMap{{"/", 10 * treeGiB}}));
}

TEST(DiskTreeFindAndGraft, PathsAndSizes) {
    // The name bc begins with b and its folder is listed first, so a lookup that compared bare
    // text prefixes would go down the wrong branch for /a/b.
    auto tree = tn("/a", 100, 10, {tn("/a/bc", 60, 6, {tn("/a/bc/d", 50, 5)}), tn("/a/b", 40, 4)});
    ASSERT_TRUE(DiskUsage::find("/a/b", tree));
    EXPECT_EQ(DiskUsage::find("/a/b", tree)->bytes, 40);
    EXPECT_EQ(DiskUsage::find("/a/bc/d", tree)->bytes, 50);
    EXPECT_FALSE(DiskUsage::find("/a/b/d", tree));
    EXPECT_FALSE(DiskUsage::find("/z", tree));

    // The copy shows that a failed graft changes nothing. A graft replaces a node that is there;
    // it does not add one, even under a parent that exists.
    const auto before = tree;
    EXPECT_FALSE(DiskUsage::graft(tn("/z/q", 1), tree));
    EXPECT_FALSE(DiskUsage::graft(tn("/a/b/new", 1), tree));
    EXPECT_EQ(tree, before);

    // The new node is 40 bytes smaller and has 4 fewer recent bytes, and each ancestor changes by
    // the same amount: bc goes from 60 to 20 and the root from 100 to 60. The children are sorted
    // again afterwards, so b with 40 now stands before bc.
    EXPECT_TRUE(DiskUsage::graft(tn("/a/bc/d", 10, 1), tree));
    EXPECT_EQ(tree.bytes, 60);
    EXPECT_EQ(tree.recentBytes, 6);
    EXPECT_EQ(tree.files, 1);
    ASSERT_EQ(tree.children.size(), 2u);
    EXPECT_EQ(tree.children[0].path, "/a/b");
    EXPECT_EQ(tree.children[1].bytes, 20);
    // When the path is that of the root, the whole tree is replaced, children included.
    EXPECT_TRUE(DiskUsage::graft(tn("/a", 7), tree));
    EXPECT_EQ(tree, tn("/a", 7));
}

// Sizes from hand-edited files (a stored report, the history's snapshots and free-space points) may lie at the
// 64-bit limits: every sum and difference stops there instead of wrapping round to the other sign.
TEST(DiskTreeHostileNumbers, SumsAndDifferencesStopAtTheLimits) {
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    constexpr auto least = std::numeric_limits<std::int64_t>::min();

    auto tree = tn("/a", most - 5, most - 5, {tn("/a/b", 10, 10)});
    // The difference, the largest number less 10, is added to a root only 5 below the limit, so
    // the sum has to stop there.
    ASSERT_TRUE(DiskUsage::graft(tn("/a/b", most, most), tree));
    EXPECT_EQ(tree.bytes, most);
    EXPECT_EQ(tree.recentBytes, most);
    // The opposite direction: going from the largest to the smallest number is a difference that
    // does not fit in 64 bits.
    auto shrunk = tn("/a", least + 5, 0, {tn("/a/b", most)});
    ASSERT_TRUE(DiskUsage::graft(tn("/a/b", least), shrunk));
    EXPECT_EQ(shrunk.bytes, least);

    // Grown by more than the largest number: the growth stays the largest number, not a shrink.
    const auto grown = DiskUsage::changes(tn("/", 0, 0, {tn("/data/x", most)}), DiskUsage::SizeMap{{"/data/x", least}},
                                          treeMin, 12, treeHome, DiskUsage::KindPlaces{});
    EXPECT_EQ(listed(grown), (std::vector<std::pair<std::string, std::int64_t>>{{"/data/x", most}}));

    DiskUsage::Report report;
    report.volume = {"/", "root", most, -10, 0, true, true, "ext4"};
    // Subtracting free space of -10 from the largest total would go past the limit.
    EXPECT_EQ(report.volume.usedBytes(), most);
    // Two build folders of the largest size under one parent: adding them together must not turn
    // the advised size negative.
    const auto builds = [](const std::string& folder) {
        return tn(folder, most, 0, {tn(folder + "/node_modules", most)});
    };
    report.root = tn("/", most, 0,
                     {tn(treeHome, most, 0,
                         {tn(treeHome + "/Videos", most, 0, {builds(treeHome + "/Videos/a"), builds(treeHome + "/Videos/b")})})});
    const auto advice = DiskUsage::advise(report, treeHome, 30, DiskUsage::KindPlaces{});
    ASSERT_EQ(advice.size(), 2u);
    for (const auto& entry : advice) EXPECT_EQ(entry.bytes, most) << entry.path;

    test::TempFolder store;
    const Date now = Date::fromSince1970(1'750'000'000);
    // Free space goes from the smallest to the largest number within the week asked for. The true
    // difference needs more than 64 bits, so the largest number is reported.
    DiskHistory::recordFree({{"/", least}}, now - 7 * 86'400, store.path());
    const auto change = DiskHistory::freeChange("/", 7, most, now, store.path());
    ASSERT_TRUE(change);
    EXPECT_EQ(change->bytes, most);
}

}  // namespace
}  // namespace vorna
