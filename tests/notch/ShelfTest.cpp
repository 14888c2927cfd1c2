// Shelf: the standard form of paths, adding with its cap and pins, the other list operations, display order
// and the shelf file (its exact text, its mode, what loads and what does not).
#include "VornaCore/notch/Shelf.h"

#include "VornaCore/base/Files.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>

namespace vorna {

// Treats Shelf as functions from one list of ShelfItem to the next: adding, removing, cleared and
// pinning return a new list, shown orders one for display, and save and load carry one through a
// file. The time is passed in instead of read from a clock, and dates count from shelfTen, so they
// can be compared exactly. PrintTo stays in vorna, outside the unnamed namespace, because
// GoogleTest finds it by argument-dependent lookup on ShelfItem; it makes failed comparisons
// readable.
void PrintTo(const ShelfItem& item, std::ostream* out) {
    *out << "{" << item.path << " @" << item.added.secondsSince1970 << (item.pinned ? " pinned}" : "}");
}

namespace {

namespace fs = std::filesystem;

// 10:00 UTC on 14 November 2023.
const Date shelfTen = Date::fromSince1970(1'699'956'000);

std::vector<std::string> shelfPaths(const std::vector<ShelfItem>& items) {
    std::vector<std::string> paths;
    for (const auto& item : items) paths.push_back(item.path);
    return paths;
}

// The range is half open: numberedPaths(6, 30) gives 24 paths, /f/6 to /f/29.
std::vector<std::string> numberedPaths(int from, int to) {
    std::vector<std::string> paths;
    for (int i = from; i < to; ++i) paths.push_back("/f/" + std::to_string(i));
    return paths;
}

// Only the text counts, so none of these paths need exist and no link is followed. A ".." at the
// root is dropped, and "~" is an ordinary name. With a current folder that is empty or itself
// relative, a relative path stays relative: "../a" in "relative" stays "../a".
TEST(Shelf, StandardIsLexical) {
    const struct {
        std::string_view path, current, expected;
    } cases[] = {
        {"/a/b/../c", "/w", "/a/c"},
        {"a/b", "/w", "/w/a/b"},
        {"~/x", "/w", "/w/~/x"},
        {"/a/..", "/w", "/"},
        {"/..//./a/", "/w", "/a"},
        {"../../..", "/w/v", "/"},
        {"", "/w", "/w"},
        {"a/b", "", "a/b"},
        {"~/x", "", "~/x"},
        {"../a", "relative", "../a"},
    };
    for (const auto& c : cases) EXPECT_EQ(Shelf::standard(c.path, c.current), c.expected) << c.path << " in " << c.current;
}

TEST(Shelf, AddingKeepsTheNewestUnpinnedAndEveryPin) {
    {
        // Thirty paths meet a cap of 24 unpinned items, so /f/0 to /f/5 fall out.
        const auto items = Shelf::adding(numberedPaths(0, 30), {}, shelfTen, "/");
        EXPECT_EQ(shelfPaths(items), numberedPaths(6, 30)) << "the later paths are the newer";
        // Each path is dated one millisecond after the one before it, counted from its place in
        // the argument: /f/6 has index 6, hence 0.006 s.
        EXPECT_EQ(items.front().added, shelfTen + 0.006);
        EXPECT_FALSE(items.front().pinned);
    }
    {
        std::vector<ShelfItem> items;
        // The pins are older than every unpinned item, so a cap that went by age alone, or counted
        // pins, would drop them first. The 24 unpinned items below fill the cap exactly, and one
        // more path must push out /f/0.
        for (int i = 0; i < 5; ++i) items.push_back({"/p/" + std::to_string(i), shelfTen - 1000 + i, true});
        for (int i = 0; i < 24; ++i) items.push_back({"/f/" + std::to_string(i), shelfTen - 500 + i, false});
        const auto added = Shelf::adding({"/new"}, items, shelfTen, "/");
        ASSERT_EQ(added.size(), 29U);
        EXPECT_EQ(std::count_if(added.begin(), added.end(), [](const ShelfItem& item) { return item.pinned; }), 5);
        EXPECT_EQ(added[5].path, "/f/1") << "the oldest unpinned goes";
        EXPECT_EQ(added.back(), (ShelfItem{"/new", shelfTen, false}));
    }
    {
        const std::vector<ShelfItem> items = {{"/a", shelfTen - 60, true}, {"/b", shelfTen - 30, false}};
        // The old entry goes and a new one is appended with the new date, but the pin carries
        // over. That is why /a moves behind /b.
        EXPECT_EQ(Shelf::adding({"/a"}, items, shelfTen, "/"),
                  (std::vector<ShelfItem>{{"/b", shelfTen - 30, false}, {"/a", shelfTen, true}}))
            << "re-adding a pinned path";
    }
    // "/a/" has the standard form "/a", so indexes 0 and 2 name one item; it takes the date of
    // index 2 and stands after /b.
    EXPECT_EQ(Shelf::adding({"/a", "/b", "/a/"}, {}, shelfTen, "/"),
              (std::vector<ShelfItem>{{"/b", shelfTen + 0.001, false}, {"/a", shelfTen + 0.002, false}}))
        << "the same path twice is dated by its later position";
}

TEST(Shelf, AddingSkipsTheRootAndRelativePathsAndFoldsEquivalentSpellings) {
    // With no current folder "x" cannot be made absolute and is skipped, as are the two spellings
    // of the root. The path that remains has index 3, hence 0.003 s.
    EXPECT_EQ(Shelf::adding({"/", "/a/..", "x", "/a/b/../c"}, {}, shelfTen, ""),
              (std::vector<ShelfItem>{{"/a/c", shelfTen + 0.003, false}}))
        << "skipped paths still count for the date";
    EXPECT_EQ(shelfPaths(Shelf::adding({"a/b"}, {}, shelfTen, "/w")), std::vector<std::string>{"/w/a/b"});
    // The same accented letter as one code point and as a plain e with a combining accent:
    // different bytes, canonically equivalent text.
    const std::string composed = "/x/\xC3\xA9";
    const std::string decomposed = "/x/e\xCC\x81";
    const auto items = Shelf::adding({composed, decomposed}, {}, shelfTen, "/");
    ASSERT_EQ(items.size(), 1U);
    // Removing and pinning must compare as adding does, so the composed spelling finds the item
    // whichever spelling was kept.
    EXPECT_EQ(Shelf::removing(composed, items, "/"), std::vector<ShelfItem>{});
    EXPECT_TRUE(Shelf::pinning(composed, true, items, "/").front().pinned);
}

TEST(Shelf, AddingSurvivesHostileText) {
    std::string dots;
    for (int i = 0; i < 50'000; ++i) dots += "../";
    // The explicit length 4 keeps the NUL and the "b" behind it; a plain literal would end at the
    // NUL. Text that is not valid UTF-8 must pass through unchanged. The last path climbs to the
    // root and is skipped, so four paths give three items.
    const std::vector<std::string> paths = {std::string("/a\0b", 4), "/bad\xFF\xFE", dots + "x", dots};
    const auto items = Shelf::adding(paths, {}, shelfTen, "/w");
    EXPECT_EQ(shelfPaths(items), (std::vector<std::string>{std::string("/a\0b", 4), "/bad\xFF\xFE", "/x"}));
}

TEST(Shelf, RemovingClearingAndPinning) {
    const std::vector<ShelfItem> items = {{"/a", shelfTen, true}, {"/b", shelfTen, false}, {"/c", shelfTen, true}};
    EXPECT_EQ(shelfPaths(Shelf::removing("/a", items, "/")), (std::vector<std::string>{"/b", "/c"}));
    EXPECT_EQ(shelfPaths(Shelf::removing("b", items, "/")), (std::vector<std::string>{"/a", "/c"}));
    EXPECT_EQ(shelfPaths(Shelf::cleared(items)), (std::vector<std::string>{"/a", "/c"}));
    // Pinning a path that is not on the shelf does not add it.
    EXPECT_EQ(Shelf::pinning("/elsewhere", true, items, "/"), items);
    EXPECT_FALSE(Shelf::pinning("/a/./", false, items, "/")[0].pinned);
    EXPECT_TRUE(Shelf::pinning("/b", true, items, "/")[1].pinned);
}

TEST(Shelf, ShownPutsPinsFirstThenTheNewest) {
    // /gone is pinned and has the latest date, so it would lead the list if absent paths were not
    // filtered out. The two ties must keep their list order, which calls for a stable sort.
    const std::vector<ShelfItem> items = {
        {"/old-pin", shelfTen - 100, true}, {"/new", shelfTen, false},       {"/gone", shelfTen + 5, true},
        {"/tie-1", shelfTen - 50, false},   {"/tie-2", shelfTen - 50, false}, {"/new-pin", shelfTen - 10, true},
    };
    const auto present = [](const std::string& path) { return path != "/gone"; };
    EXPECT_EQ(shelfPaths(Shelf::shown(items, present)),
              (std::vector<std::string>{"/new-pin", "/old-pin", "/new", "/tie-1", "/tie-2"}));
}

TEST(Shelf, TheFileIsPrivateAndMatchesItsGoldenText) {
    test::TempFolder folder;
    // The "store" folder does not exist yet, so save has to create it, and its mode can be checked
    // too.
    const fs::path file = folder / "store" / "notch-shelf.json";
    const std::vector<ShelfItem> items = {{"/home/u/a b.png", shelfTen + 0.75, true}, {"/home/u/Notes", shelfTen, false}};
    // With an empty umask the modes seen below are those save asks for, not what the mask left
    // over. The old mask is put back before the first ASSERT, which could leave the test early.
    const mode_t previous = ::umask(0);
    const Status saved = Shelf::save(items, file);
    ::umask(previous);
    ASSERT_TRUE(saved) << saved.error().message;
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600U);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700U);
    EXPECT_EQ(Files::read(file), Files::read(fs::path(VORNA_FIXTURES_DIR) / "notch" / "notch-shelf.json"));
    EXPECT_EQ(Shelf::load(file), (std::vector<ShelfItem>{{"/home/u/a b.png", shelfTen, true}, {"/home/u/Notes", shelfTen, false}}))
        << "the fraction of a second is lost; equal dates keep their stored order";
    EXPECT_EQ(Shelf::url(folder.path()), folder / "notch-shelf.json");
}

TEST(Shelf, EqualWholeSecondsKeepTheStoredOrderAfterALoad) {
    test::TempFolder folder;
    const fs::path file = folder / "notch-shelf.json";
    // The items are saved at 0, 1 and 2 ms past the second and load with equal dates. Before
    // saving, shown would put /c first; afterwards only the stored order is left to decide.
    ASSERT_TRUE(Shelf::save(Shelf::adding({"/a", "/b", "/c"}, {}, shelfTen, "/"), file));
    EXPECT_EQ(shelfPaths(Shelf::shown(Shelf::load(file), [](const std::string&) { return true; })),
              (std::vector<std::string>{"/a", "/b", "/c"}));
}

TEST(Shelf, BadFilesLoadAsAnEmptyShelfAndTheNextSaveReplacesThem) {
    test::TempFolder folder;
    const fs::path file = folder / "notch-shelf.json";
    EXPECT_TRUE(Shelf::load(file).empty()) << "missing";
    // One bad item empties the whole shelf: in the fourth text /a is complete, but /b lacks
    // "pinned", and neither loads. A date must be ISO text; the number 1699956000 is the same
    // instant and is still refused.
    const std::string_view texts[] = {
        "",
        "not json",
        "{}",
        R"([{"path":"/a","added":"2023-11-14T10:00:00Z","pinned":true},{"path":"/b","added":"2023-11-14T10:00:00Z"}])",
        R"([{"path":"/a","added":1699956000,"pinned":true}])",
        R"([{"path":"/a","added":"14 November 2023","pinned":true}])",
        R"([{"path":"/a","added":"2023-11-14T10:00:00Z","pinned":"yes"}])",
        R"([["/a","2023-11-14T10:00:00Z",true]])",
    };
    for (const auto text : texts) {
        ASSERT_TRUE(Files::atomicWrite(file, text));
        EXPECT_TRUE(Shelf::load(file).empty()) << text;
    }
    // "\/" is a valid JSON escape for a slash, so the path reads as /a.
    ASSERT_TRUE(Files::atomicWrite(file, R"([{"added":"2023-11-14T10:00:00Z","extra":1,"path":"\/a","pinned":false}])"));
    EXPECT_EQ(Shelf::load(file), (std::vector<ShelfItem>{{"/a", shelfTen, false}})) << "other keys are ignored";
    ASSERT_TRUE(Files::atomicWrite(file, "garbage"));
    ASSERT_TRUE(Shelf::save(Shelf::adding({"/b"}, Shelf::load(file), shelfTen, "/"), file));
    EXPECT_EQ(shelfPaths(Shelf::load(file)), std::vector<std::string>{"/b"});
}

TEST(Shelf, ItemNames) {
    EXPECT_EQ((ShelfItem{"/home/u/a b.png", shelfTen, false}).name(), "a b.png");
    EXPECT_EQ((ShelfItem{"/home/u/a b.png", shelfTen, false}).url(), fs::path("/home/u/a b.png"));
}

}  // namespace
}  // namespace vorna
