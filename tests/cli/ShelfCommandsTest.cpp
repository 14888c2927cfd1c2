// `rureredo shelf` and `rureredo widget`: the shelf's list operations through the built program, the zip action with
// the real archiver, the image actions without rureredo-images beside the program, the recent screenshots, the
// widget's summary saved into the app group's container, and bad words refused.
#include "VornaCore/base/Defaults.h"
#include "VornaCore/notch/Shelf.h"
#include "VornaCore/notch/ShelfActions.h"
#include "VornaCore/notch/WidgetSnapshot.h"
#include "VornaCore/store/QueueGuardSettings.h"
#include "tests/cli/CommandLineHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>

namespace vorna {
namespace {

namespace fs = std::filesystem;
using test::CommandLineHome;
using test::runCommandLine;

// Drives the shelf and widget commands of the built program in a temporary home and compares exit
// statuses, printed text and the files they leave. The home is also the working folder, so a bare
// name such as `a` means the small text file this helper put there. What the program kept is read
// back partly through its own listing and partly through the library's types. Status 1 stands for
// a request that could not be carried out, status 2 for words that were refused as such.
void shelfPut(const fs::path& file) { std::ofstream(file) << "text of " << file.filename().string(); }

// The steps build on each other: `a` and `b` are added, only `a` is pinned, and clearing has to
// tell the two apart.
TEST(ShelfCommands, AddPinListAndClear) {
    CommandLineHome user;
    shelfPut(user.home / "a");
    shelfPut(user.home / "b");
    for (const std::vector<std::string>& words : {std::vector<std::string>{"shelf", "add", "a", "b"}, {"shelf", "pin", "a"}}) {
        const auto outcome = runCommandLine(user, words);
        ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    }
    auto listed = runCommandLine(user, {"shelf", "list", "--json"});
    ASSERT_EQ(listed.exitStatus, 0) << listed.standardError;
    const auto items = test::printedJson(listed.standardOutput);
    ASSERT_EQ(items.size(), 2U) << listed.standardOutput;
    // The words were given relative to the home and come back as absolute paths, so a later
    // command can run from another folder.
    EXPECT_EQ(items[0]["path"], (user.home / "a").string());
    EXPECT_EQ(items[0]["pinned"], true);
    EXPECT_EQ(items[1]["path"], (user.home / "b").string());

    // A path that is not on the shelf fails with 1 and not 2: the words read well. The message
    // names the path made absolute and not the word as it was typed.
    const auto removed = runCommandLine(user, {"shelf", "remove", "missing"});
    EXPECT_EQ(removed.exitStatus, 1);
    EXPECT_EQ(removed.standardError, "rureredo: " + (user.home / "missing").string() + " is not on the shelf\n");

    ASSERT_EQ(runCommandLine(user, {"shelf", "clear"}).exitStatus, 0);
    listed = runCommandLine(user, {"shelf"});
    // Clearing spares what is pinned: the path of `b` is gone, while a row marked as pinned is
    // still listed.
    EXPECT_EQ(listed.standardOutput.find((user.home / "b").string()), std::string::npos) << listed.standardOutput;
    EXPECT_NE(listed.standardOutput.find("pinned  "), std::string::npos) << listed.standardOutput;
    struct stat status {};
    ASSERT_EQ(::stat(Shelf::url(user.store()).c_str(), &status), 0);
    // The mask takes in the set-id and sticky bits as well, so the mode has to be exactly 0600:
    // the owner reads and writes, nobody else does anything.
    EXPECT_EQ(status.st_mode & 07777, 0600U);
}

TEST(ShelfCommands, ZipPrintsTheArchive) {
    if (!fs::exists("/usr/bin/zip")) GTEST_SKIP() << "zip is not installed (scripts/install-deps)";
    CommandLineHome user;
    shelfPut(user.home / "one.txt");
    shelfPut(user.home / "two.txt");
    const auto outcome = runCommandLine(user, {"shelf", "zip", "one.txt", "two.txt"});
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    // The archive is laid in the folder the files share, and its full path is the only output, so
    // a script can take it as it stands.
    EXPECT_EQ(outcome.standardOutput, (user.home / "Archive.zip").string() + "\n");
    EXPECT_TRUE(fs::is_regular_file(user.home / "Archive.zip"));

    fs::create_directory(user.home / "elsewhere");
    shelfPut(user.home / "elsewhere" / "three.txt");
    // `one.txt` lies in the home and `three.txt` one folder below it, so there is no single folder
    // to put the archive in.
    const auto refused = runCommandLine(user, {"shelf", "zip", "one.txt", "elsewhere/three.txt"});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(refused.standardError, "rureredo: the paths do not all lie in one folder\n");
}

TEST(ShelfCommands, ImageActionsWithoutRureredoImagesSaySo) {
    CommandLineHome user;
    // A copy of the program and its command table in a folder of their own, so no rureredo-images stands beside.
    const fs::path lonely = user.home / "bin" / "rureredo";
    fs::create_directories(lonely.parent_path());
    // The table's library has to come along: without it the program would stop earlier, with its
    // message about the command table.
    for (const auto& [built, copy] : {std::pair(test::rureredoProgram(), lonely),
                                      std::pair(test::builtFolder() / "librureredo-table.so",
                                                lonely.parent_path() / "librureredo-table.so")}) {
        std::error_code linked;
        // A hard link saves copying but works only within one file system. The error is taken as a
        // value, so that a build on another file system falls back to a real copy, which throws if
        // it fails too.
        fs::create_hard_link(built, copy, linked);
        if (linked) fs::copy_file(built, copy);
    }
    shelfPut(user.home / "photo.jpg");
    // `b.png` is never made, yet the second row gets the same message: the missing program is told
    // before the paths are looked at.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"shelf", "resize", "photo.jpg", "100"}, {"shelf", "pdf", "photo.jpg", "b.png"}}) {
        const auto outcome = runCommandLine(user, words, {}, lonely.string());
        EXPECT_EQ(outcome.exitStatus, 1) << words[1];
        EXPECT_EQ(outcome.standardOutput, "");
        EXPECT_EQ(outcome.standardError, "rureredo: the image actions are not installed\n");
    }
}

TEST(ShelfCommands, BadWordsAreUsageErrors) {
    CommandLineHome user;
    // The words alone have to be enough for the refusal; `photo.jpg` does not exist in this home.
    // A size must be a whole number above zero, so 0, -5, x and 1.5 all fail. The settings rows
    // give a group name with a slash, an expression with an open bracket and a folder that is not
    // absolute.
    const std::vector<std::string> rows[] = {
        {"shelf", "resize", "photo.jpg", "0"},  {"shelf", "resize", "photo.jpg", "-5"},
        {"shelf", "resize", "photo.jpg", "x"},  {"shelf", "resize", "photo.jpg", "1.5"},
        {"shelf", "resize", "photo.jpg"},       {"shelf", "resize"},
        {"shelf", "pdf"},                       {"shelf", "zip"},
        {"shelf", "add"},                       {"shelf", "add", ""},
        {"shelf", "add", "/"},                  {"shelf", "remove"},
        {"shelf", "pin"},                       {"shelf", "screenshots", "--limit", "-1"},
        {"shelf", "screenshots", "--limit", "x"}, {"settings", "set", "widgetAppGroup", "a/b"},
        {"settings", "set", "screenshotNames", "(unclosed"}, {"settings", "set", "screenshotFolder", "Pictures"},
    };
    for (const auto& words : rows) {
        const auto outcome = runCommandLine(user, words);
        EXPECT_EQ(outcome.exitStatus, 2) << words.back();
        EXPECT_EQ(outcome.standardOutput, "");
        EXPECT_EQ(std::count(outcome.standardError.begin(), outcome.standardError.end(), '\n'), 1)
            << outcome.standardError;
    }
    // Not even the refused `add` rows may have created the shelf's file.
    EXPECT_FALSE(fs::exists(Shelf::url(user.store())));
}

TEST(ShelfCommands, ScreenshotsOfTheSetFolder) {
    CommandLineHome user;
    const fs::path shots = user.home / "Shots";
    fs::create_directories(shots);
    shelfPut(shots / "Screenshot from 2024-03-01 09-15-42.png");
    shelfPut(shots / "holiday.png");
    Defaults suite(std::string(QueueGuardSettings::suite), user.suite());
    // Written with the tilde a user would type; the path expected below is the expanded one.
    ASSERT_TRUE(suite.setString(Shelf::screenshotFolderKey, "~/Shots"));
    // The program is pointed at the MIME data of the fixtures, so the file types it sees do not
    // depend on what this machine has installed.
    const std::map<std::string, std::string> mime = {
        {"XDG_DATA_DIRS", (fs::path(VORNA_FIXTURES_DIR) / "notch" / "mime-share").string()}};
    auto outcome = runCommandLine(user, {"shelf", "screenshots", "--json"}, mime);
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    // `holiday.png` lies in the same folder and is just as new but is left out, so the name counts
    // and not only the type. The listed file was written a moment ago although its name says 2024:
    // the last day is measured by the file and not by its name.
    EXPECT_EQ(test::printedJson(outcome.standardOutput),
              nlohmann::json::array({(shots / "Screenshot from 2024-03-01 09-15-42.png").string()}));
    // A limit of 0 is allowed, unlike -1, and reads like a folder with nothing to show.
    outcome = runCommandLine(user, {"shelf", "screenshots", "--limit", "0"}, mime);
    EXPECT_EQ(outcome.standardOutput, "No screenshots of the last day.\n");
}

TEST(ShelfCommands, WidgetSaveWritesIntoTheDefaultAppGroup) {
    CommandLineHome user;
    // The widget sums up a status that is already kept, so one is put in place first; its two
    // slots are the 2 jobs checked below.
    test::keepTwoSlotStatus(user);
    const auto outcome = runCommandLine(user, {"widget", "--save", "--json"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    const auto file = WidgetSnapshot::url(WidgetSnapshot::defaultAppGroup, user.home / "data");
    const auto saved = WidgetSnapshot::load(*file);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->jobs, 2);
    // What is printed and what is saved must be the same snapshot. Both are compared as parsed
    // JSON, so spacing plays no part.
    EXPECT_EQ(test::printedJson(outcome.standardOutput), saved->toJson());

    const auto text = runCommandLine(user, {"widget"});
    ASSERT_EQ(text.exitStatus, 0) << text.standardError;
    // The newlines on both sides hold the words to a line of their own, so `2` cannot be the start
    // of a longer number.
    EXPECT_NE(text.standardOutput.find("\nparallel jobs: 2\n"), std::string::npos) << text.standardOutput;
}

}  // namespace
}  // namespace vorna
