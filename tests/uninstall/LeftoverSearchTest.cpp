// Uninstall leftover search: the identifier, group and name passes over a fixture Library, and the safety rule.
#include "VornaCore/uninstall/LeftoverSearch.h"
#include "tests/support/FakeTool.h"
#include "tests/support/TempFolder.h"
#include "tests/uninstall/UninstallFixtures.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace vorna {
namespace {

using test::makeBundle;
using test::writeText;

/// A home whose Library holds what com.example.Editor ("Editor", displayed as "Editor Deluxe") and its
/// neighbours left.
struct LibraryWorld {
    // Declared first because the members below are initialised from it in declaration order.
    test::TempFolder temp;
    std::string home = (temp / "home").string();
    fs::path library = temp / "home/Library";
    Uninstall::App editor;
    // These three exist only as records, with no bundle on disk. Their identifiers test where a
    // match ends: one continues the editor's after a dot, one continues it without a dot, and one
    // is a dotted prefix of it.
    Uninstall::App agent{.name = "Agent", .path = (temp / "apps/Agent.app").string(), .bundleID = "com.example.Editor.Agent"};
    Uninstall::App pro{.name = "Pro", .path = (temp / "apps/Pro.app").string(), .bundleID = "com.example.EditorPro"};
    Uninstall::App shorter{.name = "Com", .path = (temp / "apps/Com.app").string(), .bundleID = "com.example"};

    LibraryWorld() {
        // Only the editor gets a real bundle. Its Info.plist says "Editor Deluxe" while the record
        // says "Editor", so the longer name can reach the search only through the bundle.
        editor = {.name = "Editor",
                  .path = makeBundle(temp / "apps/Editor.app", "com.example.Editor", "1.0",
                                     {{"CFBundleName", "Editor Deluxe"}}),
                  .bundleID = "com.example.Editor"};
        // Each entry is a file and writeText creates its parents, so
        // "Caches/com.example.Editor/data" yields the folder that should be found. "elsewhere"
        // holds a matching name in a folder that yields no findings, and the \xff\xfe name is not
        // valid UTF-8.
        for (const char* file : {"Preferences/com.example.Editor.plist", "Preferences/com.example.Editor.widget.plist",
                                 "Preferences/com.example.EditorPro.plist", "Preferences/ByHost/com.example.Editor.A1.plist",
                                 "Cookies/com.example.Editor.binarycookies", "Caches/com.example.Editor.Agent/x",
                                 "Caches/com.example.Editor/data", "Caches/com.example/data",
                                 "Saved Application State/com.example.Editor.savedState/w", "Containers/com.example.Editor/Data/x",
                                 "Application Support/Editor/db", "Caches/Editor Deluxe/c", "Logs/Editor/log",
                                 "Group Containers/group.com.example.editor/x", "Group Containers/group.com.example.shared/x",
                                 "elsewhere/com.example.Editor.plist", "Caches/com.example.Editor.\xff\xfe/x"}) {
            writeText(library / file, std::string(4096, 'x'));
        }
        // A matching name in a searched folder whose target is a real file, so only its being a
        // link can rule it out.
        fs::create_symlink(library / "elsewhere/com.example.Editor.plist", library / "Logs/com.example.Editor.plist");
        // Here the entry is a real folder, and it is the folder above it, Library/WebKit, that is
        // a link leading out of the Library.
        fs::create_directories(temp / "outside/com.example.Editor");
        fs::create_directory_symlink(temp / "outside", library / "WebKit");
    }
};

struct Found {
    std::string path;  // below the Library
    std::string folder;
    bool byName = false;
    bool measured = false;

    bool operator==(const Found&) const = default;
};

void PrintTo(const Found& f, std::ostream* out) {
    *out << f.path << " [" << f.folder << (f.byName ? ", by name" : "") << (f.measured ? ", measured" : "") << "]";
}

struct SearchCase {
    std::string name;
    // The world is built inside each test, so a case holds functions that pick its apps from that
    // world instead of the apps themselves.
    std::function<Uninstall::App(const LibraryWorld&)> app;
    std::function<std::vector<Uninstall::App>(const LibraryWorld&)> others;
    // Appended to the home path. With "/" the case expects no findings at all.
    std::string homeSuffix;
    bool measure = false;
    Uninstall::AppGroups groups;
    std::vector<Found> expected;
};

void PrintTo(const SearchCase& c, std::ostream* out) { *out << c.name; }

// In byte order of the path, which the search must return too: "Caches/Editor Deluxe" precedes
// "Caches/com.example.Editor" because capitals sort before small letters. Only the match on the
// bundle's display name carries byName; folders matching the app's own name do not.
const std::vector<Found> editorFindings{
    {"Application Support/Editor", "Application Support"},
    {"Caches/Editor Deluxe", "Caches", true},
    {"Caches/com.example.Editor", "Caches"},
    {"Caches/com.example.Editor.\xff\xfe", "Caches"},
    {"Containers/com.example.Editor", "Containers"},
    {"Cookies/com.example.Editor.binarycookies", "Cookies"},
    {"Logs/Editor", "Logs"},
    {"Preferences/ByHost/com.example.Editor.A1.plist", "Preferences/ByHost"},
    {"Preferences/com.example.Editor.plist", "Preferences"},
    {"Preferences/com.example.Editor.widget.plist", "Preferences"},
    {"Saved Application State/com.example.Editor.savedState", "Saved Application State"},
};

std::vector<Found> without(std::vector<Found> found, const std::vector<std::string>& paths) {
    std::erase_if(found, [&](const Found& f) { return std::find(paths.begin(), paths.end(), f.path) != paths.end(); });
    return found;
}

// Sorting again puts added entries where the search would: "com.example.Editor.Agent" lands before
// "com.example.Editor.\xff\xfe", as std::string compares bytes as unsigned.
std::vector<Found> sortedByPath(std::vector<Found> found, const std::vector<Found>& more) {
    found.insert(found.end(), more.begin(), more.end());
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.path < b.path; });
    return found;
}

std::vector<Found> measuredOutsideContainers(std::vector<Found> found) {
    // Entries in the two container folders stay without a size even when measuring is asked for.
    for (auto& f : found) f.measured = f.folder != "Containers" && f.folder != "Group Containers";
    return found;
}

std::vector<SearchCase> searchCases() {
    const auto editor = [](const LibraryWorld& w) { return w.editor; };
    const auto neighbours = [](const LibraryWorld& w) {
        return std::vector<Uninstall::App>{w.editor, w.agent, w.pro, w.shorter};
    };
    // Covers an absent identifier and an empty one; both must leave only the findings by name.
    const auto withBundleID = [](std::optional<std::string> id) {
        return [id](const LibraryWorld& w) {
            auto app = w.editor;
            app.bundleID = id;
            return app;
        };
    };
    const auto nameOnly = std::vector<Found>{{"Application Support/Editor", "Application Support"},
                                             {"Caches/Editor Deluxe", "Caches", true},
                                             {"Logs/Editor", "Logs"}};
    return {
        // The links (a finding that is one, or one below a linked WebKit) and EditorPro's and Agent's entries
        // are not offered; the shorter identifier claims nothing.
        {"identifier and names", editor, neighbours, "", false, {}, editorFindings},
        {"no identifier", withBundleID(std::nullopt), neighbours, "", false, {}, nameOnly},
        {"empty identifier", withBundleID(""), neighbours, "", false, {}, nameOnly},
        {"second copy",
         editor,
         [](const LibraryWorld& w) {
             // The same identifier and name at a path where no bundle exists. The shared name
             // drops "Application Support/Editor" and "Logs/Editor", and the group reported for
             // both copies is not offered, while identifier matches stay.
             auto copy = w.editor;
             copy.path = (w.temp / "other/Editor.app").string();
             return std::vector<Uninstall::App>{w.editor, copy};
         },
         "",
         false,
         [](const std::string&) { return std::vector<std::string>{"group.com.example.editor"}; },
         // Without the Agent app among the others, its identifier's entries are the Editor's.
         sortedByPath(without(editorFindings, {"Application Support/Editor", "Logs/Editor"}),
                      {{"Caches/com.example.Editor.Agent", "Caches"}})},
        {"short name",
         [](const LibraryWorld& w) {
             // "Ed" begins "Editor", yet no Editor folder is claimed: the start of a folder's name
             // is not enough. Without an identifier only the display name finds something.
             auto app = w.editor;
             app.name = "Ed";
             app.bundleID.reset();
             return app;
         },
         neighbours, "", false, {}, {{"Caches/Editor Deluxe", "Caches", true}}},
        {"display name equal to the name",
         [](const LibraryWorld& w) {
             // The folder found is the same as in the case above, but byName is now false because
             // it also matches the app's own name.
             auto app = w.editor;
             app.name = "Editor Deluxe";
             app.bundleID.reset();
             return app;
         },
         neighbours, "", false, {}, {{"Caches/Editor Deluxe", "Caches", false}}},
        {"home with a trailing slash", editor, neighbours, "/", false, {}, {}},
        {"measured", editor, neighbours, "", true, {}, measuredOutsideContainers(editorFindings)},
        {"groups",
         editor,
         neighbours,
         "",
         false,
         [](const std::string& bundle) {
             // The shared group is also the Agent's and is withheld, "group.missing" has no
             // folder, and only the editor's own group is added.
             if (bundle.ends_with("/Editor.app")) {
                 return std::vector<std::string>{"group.com.example.shared", "group.com.example.editor", "group.missing"};
             }
             if (bundle.ends_with("/Agent.app")) return std::vector<std::string>{"group.com.example.shared"};
             return std::vector<std::string>{};
         },
         sortedByPath(editorFindings, {{"Group Containers/group.com.example.editor", "Group Containers"}})},
    };
}

class UninstallLeftovers : public testing::TestWithParam<SearchCase> {};

TEST_P(UninstallLeftovers, Finds) {
    LibraryWorld world;
    const SearchCase& c = GetParam();
    // Prints 7 kilobytes whatever the path, so a measured entry has 7 * 1024 = 7168 bytes
    // regardless of what the fixture files take on disk.
    const std::string du = test::fakeTool(world.temp.path(), "du", "echo \"7\t$3\"");
    const auto found = Uninstall::leftovers(c.app(world), c.others(world), c.measure, 10, world.home + c.homeSuffix,
                                            c.groups ? c.groups : Uninstall::AppGroups(Uninstall::noAppGroups),
                                            test::isolatedContext(world.temp.path(), du));
    std::vector<Found> got;
    for (const auto& leftover : found) {
        const std::string prefix = world.library.string() + "/";
        ASSERT_TRUE(leftover.path.starts_with(prefix)) << leftover.path;
        got.push_back({leftover.path.substr(prefix.size()), leftover.folder, leftover.byName, leftover.bytes == 7 * 1024});
        // `measured` is false for a wrong size as well as for none; this check tells the two
        // apart.
        if (!got.back().measured) {
            EXPECT_EQ(leftover.bytes, std::nullopt) << leftover.path;
        }
    }
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, UninstallLeftovers, testing::ValuesIn(searchCases()),
                         [](const testing::TestParamInfo<SearchCase>& row) { return test::caseName(row.param.name); });

TEST(UninstallLeftovers, SafetyRule) {
    LibraryWorld world;
    const std::string& home = world.home;
    EXPECT_TRUE(Uninstall::isSafeLeftover(home + "/Library/Caches/com.example.Editor", home));
    // "x" does not exist, so the dots have to be resolved in the text of the path, not by the file
    // system.
    EXPECT_TRUE(Uninstall::isSafeLeftover(home + "/Library/Caches/./x/../com.example.Editor", home));
    EXPECT_FALSE(Uninstall::isSafeLeftover(home + "/Library", home));
    EXPECT_FALSE(Uninstall::isSafeLeftover(home + "/Library/", home));
    EXPECT_FALSE(Uninstall::isSafeLeftover(home + "/Library/../apps", home));
    EXPECT_FALSE(Uninstall::isSafeLeftover(home + "/Library/Logs/com.example.Editor.plist", home));
    EXPECT_FALSE(Uninstall::isSafeLeftover(home + "/Library/WebKit/com.example.Editor", home));
    EXPECT_FALSE(Uninstall::isSafeLeftover(home + "/Library/Caches/gone", home));
    EXPECT_FALSE(Uninstall::isSafeLeftover("Library/Caches/com.example.Editor", home));
    // A C call would stop at the NUL and see the existing folder, so the whole string has to be
    // checked before it gets there.
    EXPECT_FALSE(Uninstall::isSafeLeftover(home + "/Library/Caches/com.example.Editor" + std::string(1, '\0'), home));
    // The tilde stands for the home passed in, not for that of the user running the tests.
    EXPECT_TRUE(Uninstall::isSafeLeftover("~/Library/Caches/com.example.Editor", home));
}

}  // namespace
}  // namespace vorna
