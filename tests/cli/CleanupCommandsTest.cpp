// `rureredo cleanup preview` and `cleanup run` end to end in a temporary home with the real du: an npm cache and
// an idle project's node_modules are offered, the run empties the cache and logs it, and bad words exit 2.
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "tests/cli/CommandLineHome.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace vorna {
namespace {

namespace fs = std::filesystem;
using test::CommandLineHome;

/// A file of `bytes` allocated bytes.
void cleanupAllocated(const fs::path& path, off_t bytes) {
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A failed ASSERT returns from this helper alone, not from the test that called it; the test
    // then goes on without the file.
    ASSERT_GE(fd, 0);
    // Real blocks are reserved because du counts allocated space: a file merely stretched to this
    // size would measure almost nothing. The function returns its error number instead of setting
    // errno, hence the comparison with 0.
    ASSERT_EQ(::posix_fallocate(fd, 0, bytes), 0);
    ::close(fd);
}

// Sets the access and modification times of everything below the root and then of the root itself.
// Call it after the tree is complete, since creating an entry later would make its folder look
// fresh again. Links are aged themselves, without following them.
void cleanupAgeTree(const fs::path& root, double secondsAgo) {
    const timespec when{static_cast<time_t>(::time(nullptr) - static_cast<time_t>(secondsAgo)), 0};
    const timespec times[2] = {when, when};
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        ::utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    ::utimensat(AT_FDCWD, root.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

/// An npm cache of 21 MiB and a three-day-old installer in Downloads; gives the environment whose TMPDIR lies in
/// the home.
std::map<std::string, std::string> cacheAndInstallerHome(const CommandLineHome& user) {
    const fs::path home = user.home.path();
    fs::create_directories(home / "tmp");
    // 21 << 20 is 22020096 bytes, which the preview shows as 21 MB.
    cleanupAllocated(home / ".npm/_cacache/content", 21 << 20);
    cleanupAllocated(home / "Downloads/old.dmg", 21 << 20);
    // Only the Downloads tree is aged, by 259200 seconds. The npm cache keeps its fresh times and
    // is offered all the same.
    cleanupAgeTree(home / "Downloads", 3 * 86'400);
    return {{"TMPDIR", (home / "tmp").string()}};
}

TEST(CleanupCommands, PreviewAndRun) {
    CommandLineHome user;
    const fs::path home = user.home.path();
    fs::create_directories(home / "tmp");
    const std::map<std::string, std::string> environment = {{"TMPDIR", (home / "tmp").string()}};
    cleanupAllocated(home / ".npm/_cacache/content", 21 << 20);
    fs::create_directories(home / "Projects/site");
    std::ofstream(home / "Projects/site/package.json") << "{}";
    cleanupAllocated(home / "Projects/site/node_modules/big", 21 << 20);
    // Comes after the last file is written, so that the manifest, node_modules and the folders
    // above them all look eight days old and the project counts as idle.
    cleanupAgeTree(home / "Projects", 8 * 86'400);

    const auto preview = test::runCommandLine(user, {"cleanup", "preview", "--json"}, environment);
    ASSERT_EQ(preview.exitStatus, 0) << preview.standardError;
    const auto items = Json::parse(preview.standardOutput);
    // The preview has to be a JSON array; stopping here keeps the loop from dereferencing an empty
    // result.
    ASSERT_TRUE(items && items->is_array()) << preview.standardOutput;
    std::set<std::string> ids;
    // An item without an id adds an empty string instead of throwing, so the checks below fail
    // with the printed output.
    for (const auto& item : *items) ids.insert(item.value("id", ""));
    EXPECT_TRUE(ids.contains("npm-cache")) << preview.standardOutput;
    EXPECT_TRUE(ids.contains("project-build-folders")) << preview.standardOutput;

    // Names one of the two offered items, so the result must list that one and not the project's
    // build folders.
    const auto run = test::runCommandLine(user, {"cleanup", "run", "npm-cache", "--json"}, environment);
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    const auto result = Json::parse(run.standardOutput);
    ASSERT_TRUE(result) << run.standardOutput;
    EXPECT_EQ((*result)["cleaned"], nlohmann::json::array({"npm-cache"}));
    // The clean-up removes the contents and keeps the cache folder itself.
    EXPECT_TRUE(fs::is_directory(home / ".npm/_cacache"));
    EXPECT_TRUE(fs::is_empty(home / ".npm/_cacache"));
    std::ifstream log(user.store() / "actions.jsonl");
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(*Json::parse(line));
    // Exactly one line shows that the run was logged once and that the preview before it logged
    // nothing.
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].value("kind", ""), "cleanup");
    // A run started from the command line is recorded as the owner's own action.
    EXPECT_EQ(lines[0].value("actor", ""), "owner");
}

TEST(CleanupCommands, SuggestAndAnswer) {
    CommandLineHome user;
    const fs::path home = user.home.path();
    fs::create_directories(home / "tmp");
    const std::map<std::string, std::string> environment = {{"TMPDIR", (home / "tmp").string()}};
    cleanupAllocated(home / ".npm/_cacache/content", 21 << 20);

    const auto suggest =
        test::runCommandLine(user, {"cleanup", "suggest", "--reason", "disk is full", "npm-cache"}, environment);
    ASSERT_EQ(suggest.exitStatus, 0) << suggest.standardError;
    // The command prints the new id with a newline. It is trimmed because the id is next compared,
    // passed as an argument and used as a file name.
    std::string id = suggest.standardOutput;
    while (!id.empty() && id.back() == '\n') id.pop_back();
    // Reads the queue through the program itself. Output that is not JSON becomes null, which then
    // fails the array check in the test instead of throwing.
    const auto pendingList = [&] {
        const auto listed = test::runCommandLine(user, {"requests", "cleanups", "--json"}, environment);
        EXPECT_EQ(listed.exitStatus, 0) << listed.standardError;
        return Json::parse(listed.standardOutput).value_or(nullptr);
    };
    const auto before = pendingList();
    ASSERT_TRUE(before.is_array() && before.size() == 1) << before;
    EXPECT_EQ(before[0].value("id", ""), id);
    EXPECT_EQ(before[0].value("status", ""), "pending");

    // Accepting the suggestion cleans its items and moves its record from the pending folder to
    // the done folder under the same id.
    const auto answer = test::runCommandLine(user, {"cleanup", "answer", id, "--run"}, environment);
    ASSERT_EQ(answer.exitStatus, 0) << answer.standardError;
    // A missing file is read as empty text, which does not parse, so the assertion below reports
    // it and nothing is dereferenced.
    const auto stored = Json::parse(Files::read(user.store() / "cleanups/done" / (id + ".json")).value_or(""));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value("status", ""), "cleaned");
    EXPECT_EQ((*stored)["cleaned"], nlohmann::json::array({"npm-cache"}));
    EXPECT_TRUE(fs::is_empty(home / ".npm/_cacache"));
    // The list holds open suggestions only, so it is an empty array again once the answer is
    // stored.
    EXPECT_EQ(pendingList(), nlohmann::json::array());
    EXPECT_FALSE(fs::exists(user.store() / "cleanups/pending" / (id + ".json")));

    // An answered id, ids that are no file name of the queue, an unknown item and an empty reason are refused,
    // and nothing is written.
    const auto files = test::homeFiles(user);
    // With ".json" added, "../x" would name a file outside the pending folder, "a/b" one in a
    // subfolder and the empty id just ".json". The first row answers a second time what is already
    // closed.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"cleanup", "answer", id, "--decline"}, {"cleanup", "answer", "../x", "--run"},
          {"cleanup", "answer", "a/b", "--run"}, {"cleanup", "answer", "", "--decline"},
          {"cleanup", "suggest", "--reason", "r", "nope"}, {"cleanup", "suggest", "--reason", "", "npm-cache"}}) {
        const auto refused = test::runCommandLine(user, words, environment);
        // The status is 1 here, not 2: the words form a valid command, but the values in them are
        // refused.
        EXPECT_EQ(refused.exitStatus, 1) << words[2];
        EXPECT_FALSE(refused.standardError.empty()) << words[2];
    }
    // The files are compared with the state taken before the loop, so a refused command that left
    // even a new file behind would fail.
    EXPECT_EQ(test::homeFiles(user), files);
}

// An answer that cleaned nothing is no answer: the suggestion stays pending and the run says why. One that
// cleaned some items closes the suggestion with those, says what it skipped and exits 1.
TEST(CleanupCommands, AnAnswerSaysWhatItSkippedAndCleanedNothingIsNoAnswer) {
    CommandLineHome user;
    const fs::path home = user.home.path();
    const auto environment = cacheAndInstallerHome(user);
    // Makes a suggestion for the given ids and returns the first line of the output, which is the
    // new id. Suggesting an item does not need the consent that cleaning it may need.
    const auto suggest = [&](const std::vector<std::string>& ids) {
        std::vector<std::string> words = {"cleanup", "suggest", "--reason", "disk is full"};
        words.insert(words.end(), ids.begin(), ids.end());
        const auto made = test::runCommandLine(user, words, environment);
        EXPECT_EQ(made.exitStatus, 0) << made.standardError;
        return made.standardOutput.substr(0, made.standardOutput.find('\n'));
    };
    // The whole sentence is compared because it also tells the owner which command gives the
    // consent.
    const std::string consent = "skipped installers: nothing to clean without the owner's consent to Desktop, "
                                "Documents and Downloads (give it with \"rureredo cleanup run --user-folders\")\n";

    const std::string waiting = suggest({"installers"});
    // The only item is skipped, so the answer does not count: the record stays in the pending
    // folder, none appears in the done folder and the installer is left alone.
    const auto nothing = test::runCommandLine(user, {"cleanup", "answer", waiting, "--run"}, environment);
    EXPECT_EQ(nothing.exitStatus, 1);
    EXPECT_EQ(nothing.standardOutput, consent + "freed 0 MB\n");
    // The reason for the skip and the total go to standard output, while the failure of the answer
    // itself goes to standard error.
    EXPECT_EQ(nothing.standardError, "rureredo: Nothing was cleaned; the suggestion " + waiting + " stays pending.\n");
    EXPECT_TRUE(fs::exists(user.store() / "cleanups/pending" / (waiting + ".json")));
    EXPECT_FALSE(fs::exists(user.store() / "cleanups/done" / (waiting + ".json")));
    EXPECT_TRUE(fs::exists(home / "Downloads/old.dmg"));

    // One item can be cleaned and the other still lacks the consent, so this answer succeeds in
    // part.
    const std::string some = suggest({"npm-cache", "installers"});
    const auto partly = test::runCommandLine(user, {"cleanup", "answer", some, "--run"}, environment);
    // The skipped item makes the status 1 although the suggestion is closed, so a caller cannot
    // tell from the status alone whether it is still pending.
    EXPECT_EQ(partly.exitStatus, 1);
    EXPECT_TRUE(partly.standardOutput.starts_with("cleaned npm-cache\n" + consent)) << partly.standardOutput;
    EXPECT_TRUE(partly.standardOutput.ends_with(some + " cleaned\n")) << partly.standardOutput;
    const auto stored = Json::parse(Files::read(user.store() / "cleanups/done" / (some + ".json")).value_or(""));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value("status", ""), "cleaned");
    // The record lists what was really cleaned: "installers" was suggested but is absent here.
    EXPECT_EQ((*stored)["cleaned"], nlohmann::json::array({"npm-cache"}));

    // Still pending, the first one is answered once the owner has consented.
    ASSERT_EQ(test::runCommandLine(user, {"cleanup", "run", "--user-folders", "npm-cache"}, environment).exitStatus, 0);
    // The answer carries no consent flag of its own. It relies on the consent kept by the run just
    // before, which named only the npm cache, so the consent is not tied to the item it was given
    // with.
    const auto later = test::runCommandLine(user, {"cleanup", "answer", waiting, "--run"}, environment);
    EXPECT_EQ(later.exitStatus, 0) << later.standardOutput << later.standardError;
    EXPECT_FALSE(fs::exists(home / "Downloads/old.dmg"));
}

TEST(CleanupCommands, BadWords) {
    CommandLineHome user;
    // These fail on the form of the command: missing ids or subcommand, an unknown option, two
    // options that exclude each other, an answer without a choice and a suggestion without a
    // reason. They exit with 2, which sets them apart from refused values.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"cleanup", "run"}, {"cleanup", "preview", "--timeout", "0"},
          {"cleanup", "preview", "--timeout", "soon"}, {"cleanup", "preview", "--bogus"},
          {"cleanup", "preview", "--user-folders", "--no-user-folders"}, {"cleanup"},
          {"cleanup", "answer", "x"}, {"cleanup", "answer", "x", "--run", "--decline"}, {"cleanup", "suggest", "x"}}) {
        EXPECT_EQ(test::runCommandLine(user, words).exitStatus, 2) << words.back();
    }
    // "nan" and "inf" are spellings a floating-point parser may accept, "1e999" is beyond the
    // range of a double, and "2s" has text after the number. They get the same message as 0 and
    // -1, with the given word quoted in it.
    for (const std::string timeout : {"0", "-1", "nan", "inf", "1e999", "2s"}) {
        const auto refused = test::runCommandLine(user, {"cleanup", "preview", "--timeout", timeout});
        EXPECT_EQ(refused.exitStatus, 2) << timeout;
        EXPECT_EQ(refused.standardError, "rureredo: --timeout: takes a number of seconds above 0, not '" + timeout +
                                             "'; see 'rureredo cleanup preview --help'\n");
    }
}

// An unknown id stops the run before anything goes; an item found only with the consent to the user folders is
// refused with the reason until `--user-folders` gives it, which the store then keeps. The preview names each
// item's id and shows a small size in MB.
TEST(CleanupCommands, RunNeedsKnownIdsAndTheConsentToTheUserFolders) {
    CommandLineHome user;
    const fs::path home = user.home.path();
    const auto environment = cacheAndInstallerHome(user);

    const auto preview = test::runCommandLine(user, {"cleanup", "preview"}, environment);
    ASSERT_EQ(preview.exitStatus, 0) << preview.standardError;
    EXPECT_NE(preview.standardOutput.find("npm-cache"), std::string::npos) << preview.standardOutput;
    // 22020096 divided by 1048576 is 21, so the sizes are counted in binary megabytes; decimal
    // ones would show 22.
    EXPECT_NE(preview.standardOutput.find("21 MB"), std::string::npos) << preview.standardOutput;
    // In gigabytes with one decimal this size would be shown as zero, which says nothing to the
    // owner.
    EXPECT_EQ(preview.standardOutput.find("0.0 GB"), std::string::npos) << preview.standardOutput;

    // The valid id stands first on purpose: if ids were checked one by one while cleaning, the
    // cache would be gone before the wrong one was noticed.
    const auto unknown = test::runCommandLine(user, {"cleanup", "run", "npm-cache", "bogus-id"}, environment);
    EXPECT_EQ(unknown.exitStatus, 1);
    EXPECT_EQ(unknown.standardError, "rureredo: No clean-up item has the id bogus-id.\n");
    EXPECT_TRUE(fs::exists(home / ".npm/_cacache/content")) << "nothing is removed when one id is wrong";

    // The id is known, so this is not the error above: the item is skipped with its reason on
    // standard output, and the status is 1.
    const auto refused = test::runCommandLine(user, {"cleanup", "run", "installers"}, environment);
    EXPECT_EQ(refused.exitStatus, 1) << refused.standardOutput;
    EXPECT_NE(refused.standardOutput.find("skipped installers: nothing to clean without the owner's consent"),
              std::string::npos)
        << refused.standardOutput;
    EXPECT_TRUE(fs::exists(home / "Downloads/old.dmg"));
    // A refused run must not record a consent; the file appears only after the flag was given.
    EXPECT_FALSE(fs::exists(user.store() / "cleanup-user-folders"));

    // With the flag the same item is cleaned in the same run, without a separate step to give the
    // consent first.
    const auto consented = test::runCommandLine(user, {"cleanup", "run", "--user-folders", "installers", "--json"},
                                                environment);
    ASSERT_EQ(consented.exitStatus, 0) << consented.standardError << consented.standardOutput;
    const auto result = Json::parse(consented.standardOutput);
    ASSERT_TRUE(result) << consented.standardOutput;
    EXPECT_EQ((*result)["cleaned"], nlohmann::json::array({"installers"}));
    EXPECT_FALSE(fs::exists(home / "Downloads/old.dmg"));
    // The file in the store is what keeps the consent for later commands.
    EXPECT_TRUE(fs::exists(user.store() / "cleanup-user-folders"));
}

}  // namespace
}  // namespace vorna
