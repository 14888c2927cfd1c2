// Tests of the age finders over fixture folders with dates set against a fixed "now": the temporary folder
// (with the rules for a shared one), old logs, unfinished downloads, and the guarded removal of temporary files.
#include "VornaCore/cleanup/CleanupAgeFinders.h"
#include "VornaCore/cleanup/CleanupContext.h"
#include "tests/cleanup/CleanupFixture.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>

namespace vorna {
namespace {

namespace fs = std::filesystem;
using test::setModified;
using test::setModifiedTree;
using test::cleanupNow;
using test::cleanupDay;


/// A fixture home whose temporary folder is "<home>/tmp", resolved.
struct AgeHome : test::CleanupHome {
    // Kept in resolved form because removeTempFiles refuses a path that reaches the folder through
    // a link, even when it leads to the same files.
    std::string temporary;
    AgeHome() {
        folder("tmp");
        char resolved[PATH_MAX];
        // The folder has to exist by now: realpath gives null for a missing path, and a string
        // can't be built from null. On success it returns the buffer, whose text is copied into
        // the member.
        temporary = ::realpath(at("tmp").c_str(), resolved);
        context.temporary = temporary;
    }
    std::string temp(const std::string& relative, const std::string& bytes = "x") const {
        return file("tmp/" + relative, bytes);
    }
};

// Names stay in directory order, which the standard leaves unspecified. The test of the 500-name
// limit takes the first and last name from this list, so sorting here would break it.
std::vector<std::string> ageNamesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

// Every entry starts out ten days old, then single files get newer dates, so each absence from the
// result has one cause: the name, the date, a running program or being a link.
TEST(CleanupAgeFinders, TemporaryEntries) {
    AgeHome fixture;
    const Date old = cleanupNow - 10 * cleanupDay;
    // The first four names are old but expected to be left out because of what they are called.
    // The others test depth, the age limit, running programs and the count limit.
    for (const std::string name : {"com.apple.x", ".hidden", "TemporaryItems/f", "systemd-private-x/f", "plain",
                                   "near/a/f", "far/a/b/f", "exact", "second", "running/bin/tool", "many/keep"}) {
        fixture.temp(name);
    }
    // With "keep" this makes 601 files in "many", so the last name listed lies well past the first
    // 500.
    for (int index = 0; index < 600; ++index) fixture.temp("many/f" + std::to_string(index));
    fs::create_directory_symlink(fixture.at("tmp/plain"), fixture.at("tmp/link"));
    // This has to follow the creation of all entries, since adding one refreshes its folder's
    // date. The later calls only change dates of existing files, which leaves the folders old.
    setModifiedTree(fixture.temporary, old);
    // The search goes two levels below an entry. In "near" the new file is at level two (a, f) and
    // keeps the entry; in "far" it is at level three (a, b, f) and goes unseen.
    setModified(fixture.at("tmp/near/a/f"), cleanupNow - cleanupDay);
    setModified(fixture.at("tmp/far/a/b/f"), cleanupNow - cleanupDay);
    // The limit is strict: an age of exactly three days is not offered, one second more is.
    setModified(fixture.at("tmp/exact"), cleanupNow - 3 * cleanupDay);
    setModified(fixture.at("tmp/second"), cleanupNow - 3 * cleanupDay - 1);
    // Only the first 500 names listed count: a new file past them leaves the folder old.
    const auto listed = ageNamesIn(fixture.at("tmp/many"));
    setModified(fixture.at("tmp/many/" + listed.back()), cleanupNow);

    // A program running deep inside an entry keeps the whole top-level entry, here "running", out
    // of the result.
    const std::vector<std::string> userPaths = {fixture.temporary + "/running/bin/tool"};
    const auto found = Cleanup::oldTempFiles(cleanupNow, userPaths, fixture.context);
    EXPECT_EQ(found, (std::vector<std::string>{fixture.temporary + "/far", fixture.temporary + "/many",
                                               fixture.temporary + "/plain", fixture.temporary + "/second"}));

    // The same file as the newest in the first 500 makes the folder new.
    setModified(fixture.at("tmp/many/" + listed.front()), cleanupNow);
    // "many" drops out, which leaves "far", "plain" and "second".
    EXPECT_EQ(Cleanup::oldTempFiles(cleanupNow, userPaths, fixture.context).size(), 3U);
    EXPECT_EQ(Cleanup::newestChange(fixture.at("tmp/near"), 2), cleanupNow - cleanupDay);
    EXPECT_EQ(Cleanup::newestChange(fixture.at("tmp/far"), 2), old);
    // A missing path gives the earliest date rather than an error.
    EXPECT_EQ(Cleanup::newestChange(fixture.at("tmp/gone"), 2), Date::distantPast());
}

// "session" holds a listening socket two levels down and "piped" is a named pipe. Both are as old
// as the rest, yet neither is expected in any result below.
TEST(CleanupAgeFinders, SharedTemporaryFolder) {
    AgeHome fixture;
    fixture.temp("mine/f");
    fixture.temp("theirs/f");
    fixture.folder("tmp/session/sub");
    const std::string socketPath = fixture.at("tmp/session/sub/socket");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path must be shorter than the array, not just equal to it, so that strcpy also has room
    // for the closing null.
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ::mkfifo(fixture.at("tmp/piped").c_str(), 0600);
    // Dates are set once the socket and the pipe exist, so age can't be what keeps them out of the
    // results.
    setModifiedTree(fixture.temporary, cleanupNow - 10 * cleanupDay);
    ::chmod(fixture.temporary.c_str(), 01777);

    // Only root may give a file to another user, so the ownership rule is tested just in this
    // branch. Otherwise both folders belong to the user running the test and both are offered.
    if (::getuid() == 0) {
        ASSERT_EQ(::chown(fixture.at("tmp/theirs").c_str(), 65534, 65534), 0);
        EXPECT_EQ(Cleanup::oldTempFiles(cleanupNow, {}, fixture.context),
                  std::vector<std::string>{fixture.temporary + "/mine"});
        // In a folder of one's own, another user's entry is offered.
        ::chmod(fixture.temporary.c_str(), 0755);
        // The two are "mine" and "theirs". Dropping the sticky, world-writable mode lifts the
        // ownership rule but not the ones for the socket and the pipe.
        EXPECT_EQ(Cleanup::oldTempFiles(cleanupNow, {}, fixture.context).size(), 2U);
    } else {
        EXPECT_EQ(Cleanup::oldTempFiles(cleanupNow, {}, fixture.context),
                  (std::vector<std::string>{fixture.temporary + "/mine", fixture.temporary + "/theirs"}));
    }
    ::close(listener);
}

TEST(CleanupAgeFinders, TemporaryFolderFromEnvironment) {
    AgeHome fixture;
    const char* before = std::getenv("TMPDIR");
    // The value is copied before setenv runs, since that call may invalidate the pointer from
    // getenv. Afterwards the pointer serves only to tell an unset variable from an empty one.
    const std::string saved = before ? before : "";
    ::setenv("TMPDIR", fixture.temporary.c_str(), 1);
    const auto live = Cleanup::Context::forHome(fixture.home);
    ::setenv("TMPDIR", "relative/tmp", 1);
    const auto relative = Cleanup::Context::forHome(fixture.home);
    // The variable is restored before the first expectation, so later tests see the environment
    // they started with.
    if (before) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");
    EXPECT_EQ(live.temporary, fixture.temporary);
    // A TMPDIR that is not an absolute path is ignored in favour of "/tmp".
    EXPECT_EQ(relative.temporary, "/tmp");

    fixture.temp("old");
    setModified(fixture.at("tmp/old"), cleanupNow - 5 * cleanupDay);
    EXPECT_EQ(Cleanup::oldTempFiles(cleanupNow, {}, live), std::vector<std::string>{fixture.temporary + "/old"});
}

TEST(CleanupAgeFinders, UserProcessPathsHoldARunningCopy) {
    AgeHome fixture;
    fixture.folder("tmp/entry/bin");
    const std::string copy = fixture.at("tmp/entry/bin/sleep");
    // A real executable is needed, because the process table must show a program path inside the
    // temporary folder.
    fs::copy_file("/bin/sleep", copy);
    // The machine's own table: the child runs from this test's folder, so no other process counts.
    fixture.context.processes = nullptr;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child turns into the copied program, and _exit stops it from running the rest of the
    // tests if that fails. The parent's short pause gives it time to do so; until then its program
    // is still the test itself.
    if (child == 0) {
        ::execl(copy.c_str(), "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::usleep(200'000);
    // With the whole tree ten days old, only the running program can keep "entry" out of the
    // result.
    setModifiedTree(fixture.temporary, cleanupNow - 10 * cleanupDay);
    const auto userPaths = Cleanup::userProcessPaths(fixture.context);
    const auto found = Cleanup::oldTempFiles(cleanupNow, userPaths, fixture.context);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Both lists were taken while the child lived. Checking them after it has been killed and
    // reaped means a failure leaves no process behind.
    EXPECT_NE(std::find(userPaths.begin(), userPaths.end(), copy), userPaths.end());
    EXPECT_TRUE(found.empty());
}

TEST(CleanupAgeFinders, OldLogs) {
    test::CleanupHome fixture;
    const std::string logs = "Library/Logs/";
    // Logs count down to the fourth level: "1/2/3/level4.log" is found, "1/2/3/4/level5.log" is
    // not. Files inside an app bundle and links are left out too.
    for (const std::string name : {"top.log", "1/2/3/level4.log", "1/2/3/4/level5.log", "Tool.app/inside.log",
                                   "recent.log"}) {
        fixture.file(logs + name);
    }
    fs::create_symlink(fixture.at(logs + "top.log"), fixture.at(logs + "link.log"));
    setModifiedTree(fixture.at("Library"), cleanupNow - 31 * cleanupDay);
    // At 29 days a log is kept, while those at 31 days are offered.
    setModified(fixture.at(logs + "recent.log"), cleanupNow - 29 * cleanupDay);
    EXPECT_EQ(Cleanup::oldLogs(cleanupNow, fixture.context),
              (std::vector<std::string>{fixture.at(logs + "1/2/3/level4.log"), fixture.at(logs + "top.log")}));

    // Together with the two logs found above this makes 5,003 old ones, so the expected 5,000 can
    // only come from the cap.
    for (int index = 0; index < 5'001; ++index) fixture.file(logs + "many/" + std::to_string(index) + ".log");
    setModifiedTree(fixture.at("Library"), cleanupNow - 31 * cleanupDay);
    EXPECT_EQ(Cleanup::oldLogs(cleanupNow, fixture.context).size(), 5'000U);

    test::CleanupHome empty;
    EXPECT_TRUE(Cleanup::oldLogs(cleanupNow, empty.context).empty());
}

TEST(CleanupAgeFinders, PartialDownloads) {
    test::CleanupHome fixture;
    const std::string downloads = fixture.context.userDirs.download;
    struct Case {
        std::string name;
        double age;
        bool offered;
    };
    // Letter case is ignored and only the last extension counts, so "b.crdownload.zip" is no
    // match. The age must pass one day, a bare ".part" has no name before its extension, and a
    // line break in a name does no harm.
    const std::vector<Case> cases = {
        {"a.CRDOWNLOAD", 2 * cleanupDay, true},   {"b.crdownload.zip", 2 * cleanupDay, false},
        {"c.part", 23 * 3'600, false},            {"d.partial", cleanupDay + 1, true},
        {"e.download", 2 * cleanupDay, true},     {"f.opdownload", 2 * cleanupDay, true},
        {".part", 2 * cleanupDay, false},         {"line\nbreak.part", 2 * cleanupDay, true},
    };
    std::vector<std::string> expected;
    for (const auto& item : cases) {
        const std::string path = fixture.file("Downloads/" + item.name);
        setModified(path, cleanupNow - item.age);
        if (item.offered) expected.push_back(downloads + "/" + item.name);
        // The check of a single name has to agree with the folder scan below for each row.
        EXPECT_EQ(Cleanup::oldPartialDownload(item.name, downloads, cleanupNow).has_value(), item.offered) << item.name;
    }
    // The scan returns sorted paths, so sorting here lets rows be added to the table in any order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Cleanup::partialDownloads(cleanupNow, fixture.context), expected);
    EXPECT_TRUE(Cleanup::partialDownloadExtensions().contains("crdownload"));
}

TEST(CleanupAgeFinders, RemoveTempFiles) {
    AgeHome fixture;
    const std::string file = fixture.temp("file");
    fixture.temp("tree/a/b");
    fixture.temp("inner/real/x");
    // This link stays within the temporary folder, yet a path through it is refused: a link in the
    // middle of a path is enough.
    fs::create_directory_symlink(fixture.at("tmp/inner/real"), fixture.at("tmp/inner/link"));
    fs::create_directory_symlink(fixture.temporary, fixture.at("tmp-link"));
    const std::string outside = fixture.file("outside/keep");

    // Only the first two are removed. The rest are a path through an outside link, one through an
    // inside link, a missing entry and the temporary folder itself.
    const std::vector<std::string> paths = {file,
                                            fixture.temporary + "/tree",
                                            fixture.at("tmp-link/inner/real/x"),
                                            fixture.temporary + "/inner/link/x",
                                            fixture.temporary + "/missing",
                                            fixture.temporary};
    const auto errors = Cleanup::removeTempFiles(paths, fixture.context);
    // Refusals come back in the order of the input and don't stop the other removals.
    EXPECT_EQ(errors, (std::vector<std::string>{
                          fixture.at("tmp-link/inner/real/x") + ": refused (not in the temporary folder)",
                          fixture.temporary + "/inner/link/x: refused (not in the temporary folder)",
                          fixture.temporary + "/missing: refused (not in the temporary folder)",
                          fixture.temporary + ": refused (not in the temporary folder)"}));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(fixture.temporary + "/tree"));
    // Two of the refused paths lead to this file, so its survival shows that neither was followed.
    EXPECT_TRUE(fs::exists(fixture.at("tmp/inner/real/x")));
    EXPECT_TRUE(fs::exists(outside));
}

TEST(CleanupAgeFinders, RemoveTempFilesWithASwappedComponent) {
    AgeHome fixture;
    fixture.temp("swap/inner/victim");
    fixture.file("outside/inner/victim");
    // The hook swaps the folder for a link during the removal call, after the path has passed its
    // test. Followed blindly, the same path would then end at "outside/inner/victim".
    fixture.context.afterSafetyTest = [&](const std::string&) {
        fs::remove_all(fixture.at("tmp/swap"));
        fs::create_directory_symlink(fixture.at("outside"), fixture.at("tmp/swap"));
    };
    const std::string path = fixture.temporary + "/swap/inner/victim";
    EXPECT_EQ(Cleanup::removeTempFiles({path}, fixture.context),
              std::vector<std::string>{path + ": refused (not in the temporary folder)"});
    EXPECT_TRUE(fs::exists(fixture.at("outside/inner/victim")));

    // A swap of the last component removes the link alone.
    fixture.temp("last/victim");
    // Here the swapped folder is the entry to be removed, not a parent of it. No error is
    // expected: the link goes and its target stays.
    fixture.context.afterSafetyTest = [&](const std::string&) {
        fs::remove_all(fixture.at("tmp/last"));
        fs::create_directory_symlink(fixture.at("outside"), fixture.at("tmp/last"));
    };
    EXPECT_TRUE(Cleanup::removeTempFiles({fixture.temporary + "/last"}, fixture.context).empty());
    EXPECT_FALSE(fs::is_symlink(fixture.at("tmp/last")));
    EXPECT_TRUE(fs::exists(fixture.at("outside/inner/victim")));
}

}  // namespace
}  // namespace vorna
