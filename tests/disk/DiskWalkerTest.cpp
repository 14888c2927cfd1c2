// DiskUsage walk over synthetic trees: sizes, hard links, big files, kept children, locks, failures and stops,
// the same with one worker and with several.
#include "VornaCore/disk/DiskWalker.h"

#include "tests/disk/FtsReferenceWalk.h"
#include "tests/disk/SyntheticDirectories.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace vorna {
namespace {

using DiskUsage::EntryKind;
using test::SyntheticDirectories;

// Sizes in these trees are counted in 512-byte blocks, so 2048 of them make 1 MiB, the size below
// which an unlocked child folder is dropped from its parent's list.
constexpr std::int64_t walkMiBBlocks = 2048;
constexpr std::int64_t walkBigBlocks = DiskUsage::bigFileBytes / 512;
const std::string walkHome = "/home/owner";

// Runs one walk with the shared settings and a progress object owned by the caller, who can then
// cancel the walk or read its counts. The settings hold plain pointers to the tree and the
// progress, so both must outlive the call.
DiskUsage::Walk walkTree(SyntheticDirectories& tree, const std::vector<std::string>& roots, unsigned workers,
                         DiskUsage::Progress& progress, DiskUsage::Access access = {}) {
    DiskUsage::WalkSettings settings;
    settings.source = &tree;
    settings.progress = &progress;
    settings.access = std::move(access);
    settings.home = walkHome;
    settings.userDirs = Xdg::UserDirs::english(walkHome);
    settings.recentCutoff = 1000;
    settings.workers = workers;
    return DiskUsage::walk(roots, settings);
}

DiskUsage::Walk walkTree(SyntheticDirectories& tree, const std::vector<std::string>& roots, unsigned workers = 1,
                         DiskUsage::Access access = {}) {
    DiskUsage::Progress progress;
    return walkTree(tree, roots, workers, progress, std::move(access));
}

/// A tree that holds one of every case the walk settles by position.
void buildMixedTree(SyntheticDirectories& tree) {
    tree.folder("/home");
    tree.folder(walkHome);
    tree.file(walkHome + "/big", walkBigBlocks, 10);
    tree.file(walkHome + "/almost", walkBigBlocks - 1, 2000);
    // The link and the FIFO are twice the threshold, so their absence from `bigFiles` can come
    // from their kind alone; their blocks still count in the folder totals.
    tree.file(walkHome + "/link", walkBigBlocks * 2, 0, EntryKind::link);
    tree.file(walkHome + "/fifo", walkBigBlocks * 2, 0, EntryKind::other);
    tree.folder(walkHome + "/small");
    tree.file(walkHome + "/small/a", walkMiBBlocks - 2);
    tree.file(walkHome + "/small/b", 1);
    tree.folder(walkHome + "/p");
    // The sizes repeat so that ties occur: `f` runs from 1 to 7 MiB, and `g` is 0, 1 or 2 blocks
    // over the threshold in 14, 13 and 13 folders. The times of `f` go from 0 to 3900 in steps of
    // 100, which puts d10 exactly on the cutoff of 1000.
    for (int index = 0; index < 40; ++index) {
        const auto folder = walkHome + "/p/d" + std::to_string(index);
        tree.folder(folder);
        tree.file(folder + "/f", walkMiBBlocks * (index % 7 + 1), index * 100);
        tree.file(folder + "/g", walkBigBlocks + (index % 3), 5);
    }
    // The reference points into the tree's vector and may dangle after the next add, so links and
    // inode are set before `again` is created. d3 gets its link first although d1 is listed
    // earlier, so the position in the walk, not the order of creation, must decide who counts it.
    auto& shared = tree.file(walkHome + "/p/d3/shared", walkMiBBlocks * 5);
    shared.entry.links = 2;
    shared.entry.inode = 999;
    auto& again = tree.file(walkHome + "/p/d1/shared", walkMiBBlocks * 5);
    again.entry.links = 2;
    again.entry.inode = 999;
    tree.folder(walkHome + "/Documents");
    tree.file(walkHome + "/Documents/secret", 8);
    tree.folder(walkHome + "/closed").openError = EACCES;
    tree.folder(walkHome + "/p/d5/closed").openError = EPERM;
    // Two opens fail with EMFILE before one succeeds, so the 3 MiB inside reach the result only if
    // the walk tries the folder again.
    tree.folder(walkHome + "/starved").starvedOpens = 2;
    tree.file(walkHome + "/starved/x", walkMiBBlocks * 3);
    tree.folder(walkHome + "/gone").openError = ENOENT;
    tree.file(walkHome + "/vanished", walkMiBBlocks).vanishes = true;
    tree.folder(walkHome + "/mount", 2);
    tree.file(walkHome + "/mount/inside", walkMiBBlocks * 9);
}

TEST(DiskWalker, MixedTreeGivesThePreOrderResult) {
    SyntheticDirectories tree;
    buildMixedTree(tree);
    const auto walk = walkTree(tree, {walkHome});
    ASSERT_EQ(walk.roots.size(), 1U);
    ASSERT_TRUE(walk.roots[0]);
    const auto& root = *walk.roots[0];
    EXPECT_EQ(root.name, walkHome);
    EXPECT_FALSE(walk.stopped);

    std::int64_t pBlocks = 0;
    for (int index = 0; index < 40; ++index) pBlocks += walkMiBBlocks * (index % 7 + 1) + walkBigBlocks + (index % 3);
    pBlocks += walkMiBBlocks * 5;  // the hard link, once
    // The terms in order: `big`, `almost`, the link and the FIFO at twice the threshold each,
    // `small` with 2047 blocks, all of `p`, and `starved`. `vanished` and the content of the mount
    // add nothing.
    const std::int64_t homeBlocks = walkBigBlocks + walkBigBlocks - 1 + 2 * walkBigBlocks * 2 + walkMiBBlocks - 1 +
                                    pBlocks + walkMiBBlocks * 3;
    EXPECT_EQ(root.bytes, homeBlocks * 512);
    EXPECT_EQ(root.files, 4 + 2 + 80 + 1 + 1);

    const auto* p = &root.children[0];
    EXPECT_EQ(p->path, walkHome + "/p");
    EXPECT_EQ(p->bytes, pBlocks * 512);
    // The hard link counts in d1, the first of its two folders in walk order.
    for (const auto& child : p->children) {
        if (child.name == "d1") {
            EXPECT_EQ(child.files, 3);
        }
        if (child.name == "d3") {
            EXPECT_EQ(child.files, 2);
        }
    }

    std::vector<std::string> names;
    for (const auto& child : root.children) names.push_back(child.name);
    // small (1 MiB less one block) is dropped but counted; the mount point closes empty and is dropped; the folder
    // that vanished yields nothing; locked folders stay at 0.
    EXPECT_EQ(names, (std::vector<std::string>{"p", "starved", "Documents", "closed"}));
    EXPECT_EQ(root.children[1].bytes, walkMiBBlocks * 3 * 512);

    std::vector<std::pair<std::string, DiskUsage::Lock>> skipped;
    for (const auto& node : walk.skipped) skipped.emplace_back(node.path, *node.lock);
    EXPECT_EQ(skipped, (std::vector<std::pair<std::string, DiskUsage::Lock>>{
                           {walkHome + "/p/d5/closed", DiskUsage::Lock::noAccess},
                           {walkHome + "/Documents", DiskUsage::Lock::privacy},
                           {walkHome + "/closed", DiskUsage::Lock::noAccess}}));
    // Documents would open without error in this tree, so its absence from the log proves that the
    // walk locked it without trying to open it.
    EXPECT_FALSE(tree.listed().contains(walkHome + "/Documents"));
    EXPECT_FALSE(tree.listed().contains(walkHome + "/mount"));

    // 41 big files: "big" at exactly the threshold, the 40 "g"; never "almost", the link or the FIFO.
    EXPECT_EQ(walk.bigFiles.size(), 41U);
    // Equal sizes keep walk order: "big" leads the fourteen "g" files of its size.
    EXPECT_EQ(walk.bigFiles[26].path, walkHome + "/big");
    // Thirteen `g` files are 2 blocks over the threshold and thirteen are 1 block over, which
    // fills places 0 to 25. `big` takes 26 and the fourteen `g` at the exact threshold follow,
    // ending with d39 because 39 % 3 is 0.
    EXPECT_EQ(walk.bigFiles.back().path, walkHome + "/p/d39/g");
    EXPECT_EQ(walk.bigFiles.front().path, walkHome + "/p/d2/g");
    EXPECT_EQ(walk.bigFiles[1].path, walkHome + "/p/d5/g");

    // Recent: "almost" (2000 >= 1000) and the "f" files whose time is at or after the cutoff (d10 at exactly it).
    std::int64_t recent = (walkBigBlocks - 1) * 512;
    // `g` has time 5, so below `p` just the `f` files of d10 to d39, with times 1000 to 3900, are
    // added.
    for (int index = 10; index < 40; ++index) recent += walkMiBBlocks * (index % 7 + 1) * 512;
    EXPECT_EQ(root.recentBytes, recent);
}

TEST(DiskWalker, SeveralWorkersGiveTheSameResult) {
    SyntheticDirectories tree;
    buildMixedTree(tree);
    for (int index = 0; index < 9000; ++index) tree.file(walkHome + "/p/d7/n" + std::to_string(index), index % 5);
    const auto expected = test::walkDump(walkTree(tree, {walkHome}));
    for (const unsigned workers : {2U, 8U}) {
        for (int run = 0; run < 20; ++run) {
            // A walk changes the tree: it uses up the two failing opens of `starved`. Each run
            // therefore needs a fresh one, or later runs would no longer meet EMFILE. The runs are
            // repeated because thread timing differs between them.
            SyntheticDirectories again;
            buildMixedTree(again);
            for (int index = 0; index < 9000; ++index) again.file(walkHome + "/p/d7/n" + std::to_string(index), index % 5);
            ASSERT_EQ(test::walkDump(walkTree(again, {walkHome}, workers)), expected) << workers << " workers, run " << run;
        }
    }
}

TEST(DiskWalker, ATightDescriptorBudgetGivesTheSameResult) {
    // Adds a chain of 40 nested folders below d9, each with a side folder that must be visited
    // too. The walk cannot keep every ancestor open within the budgets below, which run from 3 to
    // 13.
    const auto build = [](SyntheticDirectories& tree) {
        buildMixedTree(tree);
        std::string deep = walkHome + "/p/d9";
        for (int level = 0; level < 40; ++level) {
            tree.folder(deep += "/n");
            tree.file(deep + "/f", walkMiBBlocks);
            tree.folder(deep + "/side");
            tree.file(deep + "/side/g", level);
        }
    };
    SyntheticDirectories reference;
    build(reference);
    const auto expected = test::walkDump(walkTree(reference, {walkHome}));
    for (const unsigned workers : {1U, 2U, 8U}) {
        for (const std::size_t budget : {std::size_t{workers + 2}, std::size_t{workers + 5}}) {
            SyntheticDirectories tree;
            build(tree);
            DiskUsage::Progress progress;
            DiskUsage::WalkSettings settings;
            settings.source = &tree;
            settings.progress = &progress;
            settings.home = walkHome;
            settings.userDirs = Xdg::UserDirs::english(walkHome);
            settings.recentCutoff = 1000;
            settings.workers = workers;
            settings.descriptorBudget = budget;
            EXPECT_EQ(test::walkDump(DiskUsage::walk({walkHome}, settings)), expected) << workers << " workers";
            // Equal output alone would not show that the limit was kept; the tree's own count of
            // folders held at once does.
            EXPECT_LE(tree.mostHeld(), static_cast<int>(budget)) << workers << " workers";
        }
    }
}

TEST(DiskWalker, KeepsSixtyBigFilesAndThreeHundredChildren) {
    SyntheticDirectories tree;
    tree.folder("/r");
    // Indexes 0, 150 and 300 share the smallest size, and 301 folders are one more than the 300
    // kept. Each file is at or over the threshold, so 301 candidates compete for 60 places.
    for (int index = 0; index < 301; ++index) {
        const auto folder = "/r/c" + std::to_string(index);
        tree.folder(folder);
        tree.file(folder + "/f", walkBigBlocks + index % 150);
    }
    for (const unsigned workers : {1U, 4U}) {
        const auto walk = walkTree(tree, {"/r"}, workers);
        ASSERT_TRUE(walk.roots[0]);
        ASSERT_EQ(walk.roots[0]->children.size(), 300U);
        // Of the three smallest, the last in walk order is dropped.
        EXPECT_EQ(walk.roots[0]->children.back().name, "c150");
        EXPECT_EQ(walk.roots[0]->files, 301);
        ASSERT_EQ(walk.bigFiles.size(), 60U);
        EXPECT_EQ(walk.bigFiles[0].path, "/r/c149/f");
        EXPECT_EQ(walk.bigFiles[1].path, "/r/c299/f");
    }
}

TEST(DiskWalker, RootsInOrderAndLinksAcrossRoots) {
    SyntheticDirectories tree;
    tree.folder("/a");
    tree.folder("/b");
    auto& first = tree.file("/b/x", walkMiBBlocks * 2);
    first.entry.links = 2;
    first.entry.inode = 77;
    auto& second = tree.file("/a/x", walkMiBBlocks * 2);
    second.entry.links = 2;
    second.entry.inode = 77;
    tree.file("/file", walkBigBlocks);
    tree.file("/tiny", 1, 0, EntryKind::link);
    // The results must line up with this list: a root that is missing, a file or a link gets an
    // empty slot, yet `/file` still counts as a big file. `/b` is walked before `/a`, so the
    // shared inode counts there and `/a` ends with 0 files.
    const auto walk = walkTree(tree, {"/b", "/missing", "/file", "/a", "/tiny"}, 2);
    ASSERT_EQ(walk.roots.size(), 5U);
    EXPECT_EQ(walk.roots[0]->files, 1);
    EXPECT_FALSE(walk.roots[1]);
    EXPECT_FALSE(walk.roots[2]);
    EXPECT_EQ(walk.roots[3]->files, 0);
    EXPECT_FALSE(walk.roots[4]);
    ASSERT_EQ(walk.bigFiles.size(), 1U);
    EXPECT_EQ(walk.bigFiles[0].path, "/file");
}

TEST(DiskWalker, CancelBeforeTheStartWalksTheFirstCheckpoint) {
    SyntheticDirectories tree;
    tree.folder("/r");
    for (int index = 0; index < 30; ++index) {
        const auto folder = "/r/d" + std::to_string(index);
        tree.folder(folder);
        for (int file = 0; file < 400; ++file) tree.file(folder + "/f" + std::to_string(file), 1);
    }
    DiskUsage::Progress progress;
    progress.cancel();
    const auto walk = walkTree(tree, {"/r"}, 1, progress);
    EXPECT_TRUE(walk.stopped);
    // 1 + 12 * 402 + 1 + 174 = 5000 visits; a folder of 400 files takes 402 because it is visited
    // both before and after its content.
    EXPECT_EQ(walk.entries, 5000);
    ASSERT_TRUE(walk.roots[0]);
    // The root's first visit, 12 folders of 402 visits each, the 13th's first visit and 174 of its files, the
    // last of which is the checkpoint that stops the walk and is not counted.
    EXPECT_EQ(walk.roots[0]->files, 12 * 400 + 173);
    EXPECT_EQ(progress.files(), 12 * 400 + 173);
}

/// Every node's totals hold its children's, children are largest first, and a locked node is at 0.
void expectWalkInvariants(const DiskUsage::Node& node) {
    if (node.lock) {
        EXPECT_EQ(node.bytes, 0) << node.path;
        EXPECT_TRUE(node.children.empty()) << node.path;
        return;
    }
    std::int64_t bytes = 0;
    std::int64_t files = 0;
    for (const auto& child : node.children) {
        bytes += child.bytes;
        files += child.files;
        expectWalkInvariants(child);
    }
    // At least, not equal: files lying directly in the folder and children dropped as too small
    // count in the node but are not in its list.
    EXPECT_GE(node.bytes, bytes) << node.path;
    EXPECT_GE(node.files, files) << node.path;
    EXPECT_TRUE(std::is_sorted(node.children.begin(), node.children.end(),
                               [](const DiskUsage::Node& a, const DiskUsage::Node& b) { return a.bytes > b.bytes; }))
        << node.path;
}

TEST(DiskWalker, ProgressReadAndCancelledFromAnotherThread) {
    SyntheticDirectories tree;
    tree.folder("/r");
    // A full walk would count 180,000 files, so the watcher's 10,000 is reached well before the
    // end.
    for (int index = 0; index < 600; ++index) {
        const auto folder = "/r/d" + std::to_string(index);
        tree.folder(folder);
        tree.folder(folder + "/locked").openError = EACCES;
        for (int file = 0; file < 300; ++file) tree.file(folder + "/f" + std::to_string(file), walkMiBBlocks / 64);
    }
    DiskUsage::Progress progress;
    std::int64_t seenFiles = 0;
    std::jthread watcher([&progress, &seenFiles] {
        while (progress.files() < 10'000) {
            const auto counts = progress.snapshot();
            // The count must not fall between two reads while eight workers add to it. Until the
            // join, `seenFiles` is touched by this thread alone, so it needs no lock.
            EXPECT_GE(counts.files, seenFiles);
            seenFiles = counts.files;
            std::this_thread::yield();
        }
        progress.cancel();
    });
    const auto walk = walkTree(tree, {"/r"}, 8, progress);
    watcher.join();
    EXPECT_TRUE(walk.stopped);
    EXPECT_LT(walk.entries, 600 * 302);
    ASSERT_TRUE(walk.roots[0]);
    // The cancel came after 10,000 files had been counted, and counted files must not be lost from
    // the result; the upper bound shows that the walk ended early.
    EXPECT_GE(walk.roots[0]->files, 10'000);
    EXPECT_LT(walk.roots[0]->files, 600 * 300);
    expectWalkInvariants(*walk.roots[0]);
    EXPECT_FALSE(progress.path().empty());
}

}  // namespace
}  // namespace vorna
