// The relocation commands over the built rureredo: a relative --to taken from the working folder (onto a tmpfs of
// the test's own), and a damaged records file that is said to be damaged, never taken for "no move".
#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/Files.h"
#include "tests/cli/CommandLineHome.h"
#include "tests/relocation/RelocationFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace vorna;
using test::CommandLineHome;

namespace fs = std::filesystem;

/// `rureredo words…` in the user's home, run from `folder`.
ChildProcess::Outcome runRelocationFrom(const CommandLineHome& user, std::vector<std::string> words,
                                        const std::string& folder,
                                        const std::map<std::string, std::string>& environment = {}) {
    ChildProcess::Command command{.program = test::rureredoProgram().string(), .arguments = std::move(words)};
    command.environment = {{"RAZEDIRE_ZUDEV_ODI", user.store().string()},
                           {"XDG_CONFIG_HOME", user.config().string()},
                           {"XDG_DATA_HOME", (user.home / "data").string()},
                           {"XDG_CACHE_HOME", (user.home / ".cache").string()},
                           {"HOME", user.home.path().string()}};
    command.workingDirectory = folder;
    // The caller's entries are assigned last, so they replace a default of the same name. An entry
    // with an empty value is still put in the map, which differs from leaving the variable out.
    for (const auto& [name, value] : environment) command.environment[name] = value;
    return ChildProcess::run(command, {.timeout = 60});
}

// The steps run inside withOwnMounts and report through `checks`, whose failures come back as one
// string, empty when all of them held. Both runs pass a relative --to, and the folder each starts
// from decides what it means.
TEST(RelocationCommands, ARelativeToIsTakenFromTheWorkingFolder) {
    CommandLineHome user;
    const std::string home = user.home.path().string();
    const std::string scratch = (user.home / "scratch").string();
    const std::string disk = scratch + "/disk1";
    // The mount point has to exist before the tmpfs can be put on it; this call makes scratch on
    // the way.
    fs::create_directories(disk);
    test::writeText(home + "/.npm/_cacache/index", "entries");
    const auto failures = test::withOwnMounts([&](test::ChildChecks& checks) {
        // Without the tmpfs the rest would still copy within the home's own file system, and the
        // device comparison at the end would prove nothing, so the body stops here.
        if (!checks.expect(test::mountTmpfs(disk), "no tmpfs")) return;
        // From the home, "." is the home itself, so the move would land on home/.npm, the very
        // folder to be moved. It has to be refused with the folder left as it was.
        const auto itself = runRelocationFrom(user, {"relocation", "run", "npm-cache", "--to", "."}, home);
        checks.expect(itself.exitStatus == 1 &&
                          itself.standardError == "rureredo: " + home + "/.npm exists already; nothing was changed\n",
                      "--to . from the home gave: " + itself.standardError);
        checks.expect(Relocation::isRealFolder(home + "/.npm"), "--to . replaced the folder");

        // From scratch, "disk1" means scratch/disk1. The link is put in the home, where a relative
        // "disk1/.npm" would lead to home/disk1/.npm instead, so the target must have been made
        // absolute before the link was written.
        const auto moved = runRelocationFrom(user, {"relocation", "run", "npm-cache", "--to", "disk1"}, scratch);
        checks.expect(moved.exitStatus == 0, "the move failed: " + moved.standardError);
        // With an error code, read_symlink returns an empty path when there is no link, so that
        // case becomes a failed check and not an exception.
        std::error_code error;
        checks.expect(fs::read_symlink(home + "/.npm", error) == disk + "/.npm", "the link is not absolute");
        checks.expect(test::readText(home + "/.npm/_cacache/index") == "entries", "the link leads nowhere");
        // The path alone cannot show that the copy lies on the tmpfs, but equal device numbers
        // can. The numbers are compared only after both stat calls have returned 0.
        struct stat copy {}, mount {};
        checks.expect(::stat((disk + "/.npm").c_str(), &copy) == 0 && ::stat(disk.c_str(), &mount) == 0 &&
                          copy.st_dev == mount.st_dev,
                      "the copy is not on the disk");
    });
    // No value means the mounts could not be set up at all, which is a skip and not a failure.
    // GTEST_SKIP returns from the test, so the dereference below is reached only with a value.
    if (!failures) GTEST_SKIP() << "needs root and a private mount namespace to mount a tmpfs as the disk";
    EXPECT_EQ(*failures, "");
}

// An empty records path is refused before anything is copied: the folder is still a real one with
// its contents, and the disk has no partial copy on it.
TEST(RelocationCommands, AMoveThatCouldNotBeRecordedIsNeverReportedAsDone) {
    CommandLineHome user;
    const std::string home = user.home.path().string();
    const std::string disk = (user.home / "disk").string();
    fs::create_directories(disk);
    test::writeText(home + "/.npm/_cacache/index", "entries");
    // The empty value is what stands between the quotes in the message expected below.
    const auto outcome =
        runRelocationFrom(user, {"relocation", "run", "npm-cache", "--to", disk}, home, {{"VELMO_RELOCATIONS_FILE", ""}});
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.standardOutput, "");
    EXPECT_EQ(outcome.standardError,
              "rureredo: the move could not be recorded (the records file \"\" is not an absolute path); nothing was "
              "changed\n");
    EXPECT_TRUE(Relocation::isRealFolder(home + "/.npm"));
    EXPECT_EQ(test::readText(home + "/.npm/_cacache/index"), "entries");
    EXPECT_TRUE(fs::is_empty(disk));
}

// Two folders carry the same .vorna-copying ending, but only `leftover` is named in the list of
// copies under way. The ending alone must not be enough to have a folder removed, so `stranger`
// has to survive.
TEST(RelocationCommands, CheckRemovesTheCopyOfAMoveWhoseProcessEnded) {
    CommandLineHome user;
    const std::string leftover = (user.home / "disk/.npm.vorna-copying").string();
    const std::string stranger = (user.home / "disk/mine.vorna-copying").string();
    test::writeText(leftover + "/partial", "half");
    test::writeText(stranger + "/keep", "mine");
    // No process has the largest id: the move that named this copy is gone.
    const auto volume = Relocation::volumeOf(leftover, Relocation::Context{});
    // The volume is dereferenced for the record below, so the test cannot go on without it.
    ASSERT_TRUE(volume);
    // The list is a JSON array with one entry. Its volume was taken from the leftover itself, so
    // the record agrees with where the copy really lies.
    test::writeText(user.store() / "relocations.json.copying",
                    nlohmann::json::array({Relocation::Copying{leftover, 2147483647, 1, *volume}.toJson()}).dump());
    const auto outcome = test::runCommandLine(user, {"relocation", "check"});
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    EXPECT_EQ(outcome.standardOutput, leftover + ": removed, an unfinished copy of a move that was interrupted\n");
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_EQ(test::readText(stranger + "/keep"), "mine");
    // With its one entry dealt with, the list is removed too.
    EXPECT_FALSE(fs::exists(user.store() / "relocations.json.copying"));
}

// Keys and app data reached through a link of the home are refused as what they are; the move of a folder named
// through a link says where it really went.
TEST(RelocationCommands, APathThroughALinkIsJudgedWhereItLies) {
    CommandLineHome user;
    const std::string home = user.home.path().string();
    const std::string disk = (user.home / "disk").string();
    fs::create_directories(disk);
    test::writeText(home + "/.gnupg/private-keys-v1.d/key", "secret");
    test::writeText(home + "/.config/app/data/settings", "mine");
    test::writeText(home + "/work/build/out", "made");
    // A relative link target is resolved from the folder that holds the link, so
    // ~/gpg/private-keys-v1.d is really ~/.gnupg/private-keys-v1.d, and ~/cfg/data is
    // ~/.config/app/data.
    fs::create_directory_symlink(".gnupg", home + "/gpg");
    fs::create_directory_symlink(".config/app", home + "/cfg");
    fs::create_directory_symlink("work", home + "/w");
    // The message repeats the path as it was typed, link name included, while the reason is the
    // one for the folder the link leads to.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"~/gpg/private-keys-v1.d", "keys and secrets: they stay on this machine"},
        {"~/cfg/data", "app data in .config: programs expect it on the machine"}};
    for (const auto& [path, why] : refused) {
        const auto outcome = runRelocationFrom(user, {"relocation", "run", path, "--to", disk}, home);
        EXPECT_EQ(outcome.exitStatus, 1) << path;
        EXPECT_EQ(outcome.standardError, "rureredo: " + path + ": " + why + ".\n");
    }
    // This has to be checked before the move below, which puts a folder on the same disk.
    EXPECT_TRUE(fs::is_empty(disk));
    EXPECT_EQ(test::readText(home + "/.gnupg/private-keys-v1.d/key"), "secret");

    // From the home, w/build goes through the link w to work/build. The output must name
    // home/work/build, and the copy takes the last part of the path, giving disk/build.
    const auto moved = runRelocationFrom(user, {"relocation", "run", "w/build", "--to", disk}, home);
    ASSERT_EQ(moved.exitStatus, 0) << moved.standardError;
    // The folder holds the four bytes of "made", which are reported as 0 MB.
    EXPECT_EQ(moved.standardOutput, "Moved " + home + "/work/build to " + disk + "/build (0 MB); a link stands in its place.\n");
    EXPECT_FALSE(fs::exists(home + "/work/build.vorna-moving"));
    // By now home/work/build is itself a link to the disk, and the same words must still find the
    // recorded move and undo it.
    const auto back = runRelocationFrom(user, {"relocation", "restore", "w/build"}, home);
    ASSERT_EQ(back.exitStatus, 0) << back.standardError;
    EXPECT_TRUE(Relocation::isRealFolder(home + "/work/build"));
    EXPECT_EQ(test::readText(home + "/work/build/out"), "made");
}

TEST(RelocationCommands, ADamagedRecordsFileIsSaidToBeDamaged) {
    CommandLineHome user;
    const auto file = user.store() / "relocations.json";
    // The JSON stops after a key, so it cannot be parsed, although its start looks like a real
    // record.
    test::writeText(file, "[{\"id\": \"npm-cache\", \"source\": ");
    const std::string said = "rureredo: the records of moved folders in " + file.string() +
                             " are damaged or unreadable; the moved folders cannot be listed (the file is kept as it "
                             "is)\n";
    // Listing, checking and restoring must all give the same message and nothing on standard
    // output, so a reader of --json is not handed an empty list that would pass for "no move".
    for (const auto& words : {std::vector<std::string>{"relocation"}, std::vector<std::string>{"relocation", "--json"},
                              std::vector<std::string>{"relocation", "check"},
                              std::vector<std::string>{"relocation", "restore", "npm-cache"}}) {
        const auto outcome = test::runCommandLine(user, words);
        EXPECT_EQ(outcome.exitStatus, 1) << words.back();
        EXPECT_EQ(outcome.standardOutput, "") << words.back();
        EXPECT_EQ(outcome.standardError, said) << words.back();
    }
    // The same bytes as were written: none of the four commands repaired, emptied or replaced the
    // file.
    EXPECT_EQ(test::readText(file), "[{\"id\": \"npm-cache\", \"source\": ");
}

}  // namespace
