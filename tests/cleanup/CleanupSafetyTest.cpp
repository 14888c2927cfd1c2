// Tests of the clean-up path safety test, the protected folders, the running names and the item builder.
#include "VornaCore/cleanup/CleanupFinders.h"
#include "VornaCore/cleanup/CleanupSafety.h"
#include "VornaCore/cleanup/CleanupTargets.h"
#include "tests/cleanup/CleanupFixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace vorna {
namespace {

namespace fs = std::filesystem;

// Each row pairs a spelling of a path with the verdict wanted for it. The folders and links are
// made first, because the verdict depends on what the path meets on disk as well as on its text.
TEST(CleanupSafety, PathsOverAFixtureHome) {
    test::CleanupHome fixture;
    fixture.folder("ab/sub");
    fixture.folder("a");
    fixture.folder(".cache/pip");
    test::TempFolder elsewhere;
    fs::create_directories(elsewhere / "real/sub");
    // The link lies below the home while its target lies in another temporary folder. The path
    // "~/linked/sub" therefore exists and is spelled as if below the home, but resolves outside
    // it.
    fs::create_directory_symlink(elsewhere / "real", fixture.at("linked"));
    // The target "gone" is not created, so this link cannot be resolved. The link and a path below
    // it are both expected to be refused, while a plain missing name such as "~/ab/not-yet-made"
    // passes.
    fs::create_symlink(fixture.at("gone"), fixture.at("dangling"));
    struct Case {
        std::string path;
        bool safe;
    };
    // Existence does not decide: "~/a" is a real folder and is refused. The two rows with ".."
    // climb above the home, once through a missing folder and once through a real one. The last
    // row gives its length, 7, so that the zero byte stays in the string; read as a C string it
    // would end at "~/ab", which is a safe path.
    const std::vector<Case> cases = {
        {"~", false},
        {fixture.home, false},
        {fixture.home + "/", false},
        {"~/a", false},
        {"~/ab", true},
        {"~/ab/sub", true},
        {"~/ab/not-yet-made", true},
        {"~/x/../..", false},
        {"~/ab/../..", false},
        {"~/./ab/", true},
        {"~/.cache/pip", true},
        {"~/linked", false},
        {"~/linked/sub", false},
        {"~/dangling", false},
        {"~/dangling/below", false},
        {"/usr/lib", false},
        {"ab", false},
        {"", false},
        {std::string("~/ab\0/x", 7), false},
    };
    for (const Case& c : cases) EXPECT_EQ(Cleanup::isSafePath(c.path, fixture.context), c.safe) << c.path;

    // A home reached through a link to its real folder, as /home → /var/home: its real folders stay safe.
    fs::create_directory_symlink(fixture.home, fixture.temp / "home-link");
    // The context gets the link's own path as its home, not the folder the link leads to. A link
    // in the home's path is tolerated, but one inside the home, as "~/linked/sub" shows, is still
    // refused.
    auto throughLink = Cleanup::Context::forHome((fixture.temp / "home-link").string());
    EXPECT_TRUE(Cleanup::isSafePath("~/ab/sub", throughLink));
    EXPECT_TRUE(Cleanup::isSafePath((fixture.temp / "home-link/ab").string(), throughLink));
    EXPECT_FALSE(Cleanup::isSafePath("~/linked/sub", throughLink));
    EXPECT_FALSE(Cleanup::isSafePath(fixture.at("ab"), throughLink));  // the real path is not below this home
}

TEST(CleanupSafety, ProtectedFoldersEnglishAndNamedByUserDirs) {
    test::CleanupHome fixture;
    const auto& english = fixture.context;
    struct Case {
        std::string path;
        bool inside;
    };
    // "Documents2" begins with the text of a protected path, so comparing bare prefixes would
    // wrongly match it; the match has to end at a folder boundary. "documents" shows that case
    // counts, and the home is not inside the folders it contains.
    for (const Case& c : std::vector<Case>{{fixture.at("Documents"), true},
                                           {fixture.at("Documents/code/x"), true},
                                           {fixture.at("Documents2"), false},
                                           {fixture.at("documents"), false},
                                           {fixture.at("Desktop/a.dmg"), true},
                                           {fixture.at("Downloads"), true},
                                           {fixture.home, false}}) {
        EXPECT_EQ(Cleanup::isInProtectedFolder(c.path, english), c.inside) << c.path;
    }
    // Comparing whole vectors fixes the order of the folders too, not just which ones are present.
    EXPECT_EQ(Cleanup::protectedFolders(english),
              (std::vector<std::string>{fixture.at("Desktop"), fixture.at("Documents"), fixture.at("Downloads")}));

    // The config folder holds the XDG user-dirs file, whose values start with $HOME. They have to
    // be expanded to the fixture's home for the checks below to match.
    const std::string config = fixture.folder("config");
    fixture.file("config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n"
                                          "XDG_DOCUMENTS_DIR=\"$HOME/Документы\"\n"
                                          "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n");
    const auto russian = Cleanup::Context::forHome(fixture.home, config);
    EXPECT_TRUE(Cleanup::isInProtectedFolder(fixture.at("Документы/проект"), russian));
    EXPECT_TRUE(Cleanup::isInProtectedFolder(fixture.at("Рабочий стол"), russian));
    // The names in the file replace the English ones instead of adding to them, so "Documents" is
    // an ordinary folder here.
    EXPECT_FALSE(Cleanup::isInProtectedFolder(fixture.at("Documents"), russian));
    // The last default project root follows the localized documents folder as well.
    EXPECT_EQ(Cleanup::defaultProjectRoots(russian).back(), fixture.at("Документы/Projects"));
}

TEST(CleanupSafety, MakeItemNamesTheSmallestRunningTool) {
    // The expectations below rely on the derived data target being the first in the list; the id
    // check fails if that order changes.
    const auto& derived = Cleanup::targets().front();
    // "swift-build" sorts before "xcodebuild" and is the one named. "bash" sorts before both but
    // does not belong to this target, so it must not be reported.
    const auto item = Cleanup::makeItem(derived, {"/h/DerivedData"}, {"xcodebuild", "swift-build", "bash"});
    EXPECT_EQ(item.skipped, "swift-build is running");
    EXPECT_EQ(item.skippedRu, "сейчас работает swift-build");
    EXPECT_EQ(item.id, "xcode-derived-data");
    EXPECT_EQ(item.paths, std::vector<std::string>{"/h/DerivedData"});
    EXPECT_FALSE(item.bytes);
    EXPECT_FALSE(item.command);
    EXPECT_TRUE(item.recommended);
    EXPECT_EQ(item.after, derived.after);
    // With just an unrelated program running there is no reason to skip, and the empty path list
    // does not create one.
    const auto free = Cleanup::makeItem(derived, {}, {"bash"});
    EXPECT_FALSE(free.skipped);
    EXPECT_FALSE(free.skippedRu);
}

TEST(CleanupSafety, RunningNamesHoldThisProgram) {
    const auto context = Cleanup::Context::forHome("/nonexistent");
    // Linux keeps at most 15 bytes of a process name in its comm file, so the program's file name
    // is cut to the same length before it is looked up.
    std::string self = fs::read_symlink("/proc/self/exe").filename().string().substr(0, 15);
    EXPECT_TRUE(Cleanup::runningNames(context).contains(self)) << self;
}

}  // namespace
}  // namespace vorna
