// Snapshot: the selection rules, the manifest of real trees (links inside and outside, FIFOs, folders, a file
// swapped for a link), the comparisons and the limits.
#include "VornaCore/lending/Snapshot.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace vorna {
namespace {

namespace fs = std::filesystem;
using Snapshot::ManifestEntry;

struct ValidCase {
    std::string path;
    bool valid;
};

void PrintTo(const ValidCase& row, std::ostream* out) { *out << "'" << row.path << "'"; }

class SnapshotValidTest : public testing::TestWithParam<ValidCase> {};

TEST_P(SnapshotValidTest, JudgesTheText) { EXPECT_EQ(Snapshot::validRelativePath(GetParam().path), GetParam().valid); }

INSTANTIATE_TEST_SUITE_P(Table, SnapshotValidTest,
                         testing::Values(ValidCase{"", false}, ValidCase{"/etc/hosts", false},
                                         ValidCase{"a/../b", false}, ValidCase{"..", false}, ValidCase{"a/..", false},
                                         ValidCase{"a/..b", true}, ValidCase{"a//b", true},
                                         ValidCase{std::string("a\0b", 3), false}, ValidCase{"a.txt", true}));

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(SnapshotTest, SelectSkipsWhatMustNotLeave) {
    const std::map<std::string, std::string> links = {
        {"lib/x", "../../outside"}, {"lib/y", "../lib2/y"}, {"lib/root", "/repo"}, {"lib/abs", "/etc/passwd"},
        {"lib/tilde", "~/x"} /* the kernel reads "~" as a name */, {"top", "."}};
    const Snapshot::LinkTarget target = [&](const std::string& path) -> std::optional<std::string> {
        const auto found = links.find(path);
        if (found == links.end()) return std::nullopt;
        return found->second;
    };
    const std::vector<std::string> listed = {
        "src/.git/config", "vendor/node_modules/x.js", "app/.venv/bin/tool", "Sources/build/x.c", "build/x.c",
        "DERIVEDDATA/a", "config/.env.local", "keys/server.pem", "lib/x", "lib/y", "lib/root", "lib/abs",
        "lib/tilde", "top", "", "/etc/hosts", "a/../b", std::string("a\0b", 3), "bad\xff.txt", "a.txt", ".build/o",
        "x/DerivedData/y"};
    const auto selection = Snapshot::select("/repo//./", listed, target);
    EXPECT_EQ(selection.files,
              (std::vector<std::string>{"Sources/build/x.c", "DERIVEDDATA/a", "lib/y", "lib/root", "lib/tilde", "top",
                                        "a.txt"}));
    EXPECT_EQ(selection.files.size() + selection.skipped.size(), listed.size());
    EXPECT_EQ(Snapshot::select("/repo", {}, target), Snapshot::Selection{});
}

/// A repository beside an outside folder, in one temporary folder.
struct SnapshotTree {
    test::TempFolder temp;
    fs::path repo = temp / "repo";
    fs::path outside = temp / "outside";
    SnapshotTree() {
        writeText(repo / "a.txt", "hello\n");
        writeText(repo / "site/docs/index.md", "# docs\n");
        writeText(outside / "secret.txt", "top secret\n");
        fs::create_symlink("site/docs", repo / "docs");
        fs::create_symlink("../outside", repo / "lib");
        fs::create_symlink("target.txt", repo / "link");
    }
    Result<std::vector<ManifestEntry>> manifest(const std::vector<std::string>& files) const {
        return Snapshot::manifest(repo.string(), files);
    }
};

TEST(SnapshotTest, ManifestDescribesFilesAndLinks) {
    SnapshotTree tree;
    ::chmod((tree.repo / "a.txt").c_str(), 0640);
    const auto entries = tree.manifest({"a.txt", "link", "docs/index.md", "site//docs/index.md"});
    ASSERT_TRUE(entries) << entries.error().message;
    ASSERT_EQ(entries->size(), 4u);
    EXPECT_EQ((*entries)[0], (ManifestEntry{"a.txt", 6, 0640, Snapshot::sha256Hex("hello\n")}));
    EXPECT_EQ((*entries)[1], (ManifestEntry{"link", 10, 41453, Snapshot::sha256Hex("target.txt")}));
    EXPECT_TRUE(Snapshot::isLink((*entries)[1]));
    EXPECT_FALSE(Snapshot::isLink((*entries)[0]));
    EXPECT_EQ((*entries)[2].sha256, Snapshot::sha256Hex("# docs\n"));
    EXPECT_EQ((*entries)[3].sha256, (*entries)[2].sha256);
    EXPECT_EQ(Snapshot::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // The real tree's link callback: the links' targets, judged against the root.
    const auto selection =
        Snapshot::select(tree.repo.string(), {"docs", "lib", "link", "a.txt"}, Snapshot::linkTargetsBeneath(tree.repo));
    EXPECT_EQ(selection.files, (std::vector<std::string>{"docs", "link", "a.txt"}));
    EXPECT_EQ(selection.skipped, std::vector<std::string>{"lib"});

    // A link target that is not UTF-8 is hashed as its bytes.
    fs::create_symlink("t\xff", tree.repo / "raw");
    const auto raw = tree.manifest({"raw"});
    ASSERT_TRUE(raw);
    EXPECT_EQ((*raw)[0].sha256, Snapshot::sha256Hex("t\xff"));
    EXPECT_EQ((*raw)[0].size, 2);
}

TEST(SnapshotTest, ManifestNeverReadsOutsideTheRepository) {
    SnapshotTree tree;
    // A folder on the way that is a link to the outside.
    const auto through = tree.manifest({"a.txt", "lib/secret.txt"});
    ASSERT_FALSE(through);
    EXPECT_NE(through.error().message.find("lib/secret.txt"), std::string::npos) << through.error().message;

    // A file swapped for a link to an outside file after selection: the link itself is recorded.
    writeText(tree.repo / "swap.txt", "mine\n");
    fs::remove(tree.repo / "swap.txt");
    fs::create_symlink(tree.outside / "secret.txt", tree.repo / "swap.txt");
    const auto swapped = tree.manifest({"swap.txt"});
    ASSERT_TRUE(swapped);
    EXPECT_EQ((*swapped)[0].mode, 41453);
    EXPECT_EQ((*swapped)[0].sha256, Snapshot::sha256Hex((tree.outside / "secret.txt").string()));

    // The swap falling between the link test and the open: an error, never the outside content.
    writeText(tree.repo / "late.txt", "mine\n");
    const auto late = Snapshot::manifest(tree.repo.string(), {"late.txt"}, [&](const std::string&) {
        fs::remove(tree.repo / "late.txt");
        fs::create_symlink(tree.outside / "secret.txt", tree.repo / "late.txt");
    });
    ASSERT_FALSE(late);
    EXPECT_NE(late.error().message.find("late.txt"), std::string::npos) << late.error().message;
}

TEST(SnapshotTest, ManifestFailsOnWhatIsNoRegularFile) {
    SnapshotTree tree;
    ASSERT_EQ(::mkfifo((tree.repo / "pipe").c_str(), 0644), 0);
    // A FIFO must fail at once, not wait for a writer: the watchdog bounds the test.
    auto fifo = std::async(std::launch::async, [&] { return tree.manifest({"a.txt", "pipe"}); });
    ASSERT_EQ(fifo.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto fromFifo = fifo.get();
    ASSERT_FALSE(fromFifo);
    EXPECT_EQ(fromFifo.error().message, "pipe is not a regular file");

    const auto folder = tree.manifest({"site"});
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, "site is not a regular file");
    const auto missing = tree.manifest({"gone.txt"});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("gone.txt"), std::string::npos);
    EXPECT_FALSE(Snapshot::manifest((tree.repo / "none").string(), {"a.txt"}));
    EXPECT_FALSE(Snapshot::manifest((tree.repo / "a.txt").string(), {"a.txt"}));
    const auto empty = tree.manifest({});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(SnapshotTest, SurveyTellsSizesWithoutReadingAndSetsFoldersApart) {
    SnapshotTree tree;
    ::chmod((tree.repo / "a.txt").c_str(), 0640);
    // A submodule as `git ls-files` lists it: a folder holding a checkout of its own.
    writeText(tree.repo / "inner/.git", "gitdir: ../.git/modules/inner\n");
    // Far over the limits and never hashed: a sparse file whose size alone refuses the snapshot.
    {
        std::ofstream(tree.repo / "huge.bin");
    }
    fs::resize_file(tree.repo / "huge.bin", std::uintmax_t{1} << 40);
    ::chmod((tree.repo / "huge.bin").c_str(), 0);
    const auto found = Snapshot::survey(tree.repo.string(), {"a.txt", "inner", "link", "site/", "huge.bin"});
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->entries, (std::vector<ManifestEntry>{{"a.txt", 6, 0640, ""},
                                                          {"link", 10, 41453, ""},
                                                          {"huge.bin", std::int64_t{1} << 40, 0, ""}}));
    EXPECT_EQ(found->folders, (std::vector<std::string>{"inner", "site/"}));
    EXPECT_EQ(Snapshot::limitsExceeded(found->entries), "huge.bin is over the snapshot limit (500 MB)");

    ASSERT_EQ(::mkfifo((tree.repo / "pipe").c_str(), 0644), 0);
    const auto fifo = Snapshot::survey(tree.repo.string(), {"a.txt", "pipe"});
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().message, "pipe is not a regular file");
    const auto outside = Snapshot::survey(tree.repo.string(), {"lib/secret.txt"});
    ASSERT_FALSE(outside);
    EXPECT_NE(outside.error().message.find("lib/secret.txt"), std::string::npos) << outside.error().message;
    EXPECT_FALSE(Snapshot::survey(tree.repo.string(), {"gone.txt"}));
    EXPECT_FALSE(Snapshot::survey(tree.repo.string(), {"../x"}));
}

TEST(SnapshotTest, ARelativeRootKeepsTheLinksThatStayInside) {
    SnapshotTree tree;
    writeText(tree.repo / "lib2/y", "y\n");
    fs::create_directories(tree.repo / "sub");
    fs::create_symlink("../lib2/y", tree.repo / "sub/y");
    const auto here = fs::current_path();
    fs::current_path(tree.repo);
    const auto selection = Snapshot::select(".", {"sub/y", "lib", "docs"}, Snapshot::linkTargetsBeneath("."));
    fs::current_path(tree.repo / "sub");
    const auto fromInside = Snapshot::select("..", {"sub/y", "lib"}, Snapshot::linkTargetsBeneath(".."));
    fs::current_path(here);
    EXPECT_EQ(selection.files, (std::vector<std::string>{"sub/y", "docs"}));
    EXPECT_EQ(selection.skipped, std::vector<std::string>{"lib"});
    EXPECT_EQ(fromInside.files, std::vector<std::string>{"sub/y"});
    EXPECT_EQ(fromInside.skipped, std::vector<std::string>{"lib"});
}

TEST(SnapshotTest, NeedRemovedAndLimits) {
    const std::vector<ManifestEntry> old = {{"a", 1, 420, "x"}, {"b", 2, 420, "y"}, {"b", 2, 420, "z"}, {"c", 3, 420, "w"}};
    const std::vector<ManifestEntry> fresh = {{"a", 1, 493, "x"}, {"b", 2, 420, "z"}, {"c", 4, 420, "w"}, {"d", 0, 420, "v"}};
    EXPECT_EQ(Snapshot::need(fresh, old), (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(Snapshot::removed({{"a", 1, 420, "x"}}, {{"a", 1, 420, "x"}, {"b", 1, 420, ""}, {"b", 1, 420, ""}}),
              (std::vector<std::string>{"b", "b"}));

    EXPECT_EQ(Snapshot::limitsExceeded(std::vector<ManifestEntry>(20'000)), std::nullopt);
    EXPECT_EQ(Snapshot::limitsExceeded(std::vector<ManifestEntry>(20'001)),
              "the snapshot has 20001 files (limit 20000)");
    EXPECT_EQ(Snapshot::limitsExceeded({{"a", 300'000'000, 420, ""}, {"b", 300'000'000, 420, ""}}),
              "the snapshot is over 500 MB (the limit)");
    EXPECT_EQ(Snapshot::limitsExceeded({{"a", 500'000'000, 420, ""}}), std::nullopt);
    EXPECT_EQ(Snapshot::limitsExceeded({{"a", 1, 420, ""}, {"big", 500'000'001, 420, ""}}),
              "big is over the snapshot limit (500 MB)");
    EXPECT_EQ(Snapshot::limitsExceeded({{"a", 1, 420, ""}, {"b", INT64_MAX, 420, ""}}),
              "b is over the snapshot limit (500 MB)");
}

}  // namespace
}  // namespace vorna
