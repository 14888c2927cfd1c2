/*
 * Checks the file in which one process records its open streams so that another process can read
 * them. The tests write through opened and closed, then compare two views: load, which gives
 * streams only while the recorded writer counts as living, and stored, which decodes the raw file
 * whoever wrote it. Forked children act as a second writer or as a reader under another user. The
 * fixture gives each test a folder of its own, so no state passes between tests.
 */
#include "VornaCore/notch/ScreenBeacon.h"

#include "VornaCore/base/Files.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vorna {
namespace {

namespace fs = std::filesystem;
using ScreenBeacon::Stream;

const Date beaconNow = Date::fromSince1970(1'700'000'000);

class ScreenBeaconTest : public ::testing::Test {
protected:
    test::TempFolder folder;
    // Neither folder exists when a test begins, so the first write has to make them. The member
    // stands after `folder` because its value is built from it.
    fs::path file = ScreenBeacon::url(folder / "store" / "nested");

    // Reads past load's check of the writer, so a test can see the pid and an empty stream list.
    std::optional<ScreenBeacon::File> stored() const {
        const auto text = Files::read(file);
        return text ? ScreenBeacon::decode(*text) : std::nullopt;
    }
    // A failed ASSERT here leaves only this helper; the calling test is marked as failed but goes
    // on.
    void put(const ScreenBeacon::File& content) const {
        const auto text = ScreenBeacon::encode(content);
        ASSERT_TRUE(text);
        ASSERT_TRUE(Files::atomicWrite(file, *text));
    }
};

/// Runs `body` in a child process and waits for it to end; the child's exit status comes back.
template <class Body>
int beaconInChild(Body body) {
    const pid_t child = ::fork();
    // _exit keeps the child from running the parent's exit handlers or the fixture's destructors,
    // which belong to the parent's run of the test.
    if (child == 0) ::_exit(body());
    int status = 0;
    // -1 stands for a failed fork or wait, or a child ended by a signal; an exit status lies in 0
    // to 255, so the two cannot be confused.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(ScreenBeaconTest, WithoutAFileNothingIsOpenAndOpenedMakesOneWithThisPid) {
    EXPECT_TRUE(ScreenBeacon::load(file).empty());
    ScreenBeacon::opened("s1", "Screen", beaconNow, file);
    const auto content = stored();
    ASSERT_TRUE(content);
    EXPECT_EQ(content->pid, ::getpid());
    EXPECT_EQ(content->streams, (std::vector<Stream>{{"s1", "Screen", beaconNow}}));
    EXPECT_EQ(ScreenBeacon::load(file), content->streams);
}

TEST_F(ScreenBeaconTest, OpeningAnIdAgainMovesItToTheEndWithItsNewNameAndClosingAnUnknownIdRewrites) {
    ScreenBeacon::opened("s1", "First", beaconNow, file);
    ScreenBeacon::opened("s2", "Other", beaconNow + 1, file);
    ScreenBeacon::opened("s1", "Second", beaconNow + 2, file);
    // s1 is not kept twice: its old entry goes, and the new one follows s2 with the new name and
    // time.
    const std::vector<Stream> open{{"s2", "Other", beaconNow + 1}, {"s1", "Second", beaconNow + 2}};
    EXPECT_EQ(ScreenBeacon::load(file), open);

    // The content stays equal after closing an unknown id, so only the inode can show the write:
    // an atomic write puts a new file in the old one's place.
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    ScreenBeacon::closed("nosuch", file);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino) << "the file was not written again";
    EXPECT_EQ(ScreenBeacon::load(file), open);

    ScreenBeacon::closed("s2", file);
    ScreenBeacon::closed("s1", file);
    // Closing the last stream leaves a file with this pid and an empty list; the file itself is
    // not removed.
    const auto content = stored();
    ASSERT_TRUE(content);
    EXPECT_EQ(content->pid, ::getpid());
    EXPECT_TRUE(content->streams.empty());
}

// A records, B records, A records again: the file is A's and holds only what A recorded after B wrote.
TEST_F(ScreenBeaconTest, TheLastWriterOwnsTheFileAndAnExitedWriterLeavesNothingOpen) {
    // The pipes fix the order of the writes: toA lets the parent release A, and fromA tells the
    // parent that A has written.
    int toA[2], fromA[2];
    ASSERT_EQ(::pipe(toA), 0);
    ASSERT_EQ(::pipe(fromA), 0);
    const pid_t a = ::fork();
    ASSERT_GE(a, 0);
    // A closes the ends it does not use. Were its copy of toA[1] left open, its last read would
    // never see the end of the pipe. Exit codes 2, 3 and 4 tell which step failed.
    if (a == 0) {
        ::close(toA[1]);
        ::close(fromA[0]);
        char byte = 0;
        ScreenBeacon::opened("a1", "A one", beaconNow, file);
        if (::write(fromA[1], "1", 1) != 1 || ::read(toA[0], &byte, 1) != 1) ::_exit(2);
        ScreenBeacon::opened("a2", "A two", beaconNow + 2, file);
        if (::write(fromA[1], "2", 1) != 1) ::_exit(3);
        ::_exit(::read(toA[0], &byte, 1) == 0 ? 0 : 4);  // lives until the parent lets go
    }
    char byte = 0;
    // Waits until a1 is in the file, so that B surely writes over A's record and not before it.
    ASSERT_EQ(::read(fromA[0], &byte, 1), 1);
    EXPECT_EQ(beaconInChild([this] {
                  ScreenBeacon::opened("b1", "B", beaconNow + 1, file);
                  return 0;
              }),
              0);
    // Lets A record a2. The file now names B, so A starts a new list, and a1 does not come back.
    ASSERT_EQ(::write(toA[1], "g", 1), 1);
    ASSERT_EQ(::read(fromA[0], &byte, 1), 1);

    const auto content = stored();
    ASSERT_TRUE(content);
    EXPECT_EQ(content->pid, a);
    const std::vector<Stream> onlyA{{"a2", "A two", beaconNow + 2}};
    EXPECT_EQ(content->streams, onlyA);
    // A is still blocked in its last read, so it counts as a living writer here.
    EXPECT_EQ(ScreenBeacon::load(file), onlyA);

    ::close(toA[1]);
    // With the parent's write end closed, A reads the end of the pipe and exits with 0. The wait
    // must come before the next load, since an ended child keeps its pid until it is reaped.
    int status = 0;
    ASSERT_EQ(::waitpid(a, &status, 0), a);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(ScreenBeacon::load(file).empty());
    ScreenBeacon::opened("mine", "Mine", beaconNow + 3, file);
    EXPECT_EQ(ScreenBeacon::load(file), (std::vector<Stream>{{"mine", "Mine", beaconNow + 3}}));
    ::close(toA[0]);
    ::close(fromA[0]);
    ::close(fromA[1]);
}

TEST_F(ScreenBeaconTest, APidOfZeroOrBelowIsNoWriter) {
    // To kill(), 0 and negative numbers address groups of processes, so such a pid must be refused
    // before any test for a living process.
    for (const std::int32_t pid : {0, -5}) {
        put({.pid = pid, .streams = {{"s", "S", beaconNow}}});
        EXPECT_TRUE(ScreenBeacon::load(file).empty()) << pid;
    }
}

// A process may not signal another user's, yet that process lives: its streams count.
TEST_F(ScreenBeaconTest, ALiveWriterOfAnotherUserGivesItsStreams) {
    const bool root = ::geteuid() == 0;
    // As root the file names this process and the child becomes another user; otherwise it names init.
    const std::int32_t writer = root ? ::getpid() : 1;
    // The child may run as another user, who needs search rights on each folder down to the file.
    // The folders below this one exist only after put, hence the loop after it.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    put({.pid = writer, .streams = {{"s", "S", beaconNow}}});
    for (auto place = file.parent_path(); place != folder.path(); place = place.parent_path()) {
        ASSERT_EQ(::chmod(place.c_str(), 0755), 0);
    }
    EXPECT_EQ(beaconInChild([this, root] {
                  // The group goes first, because after setuid the process may no longer change
                  // it. Exit code 2 means the change of user failed, 1 that load gave the wrong
                  // number of streams.
                  if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 2;
                  return ScreenBeacon::load(file).size() == 1 ? 0 : 1;
              }),
              0);
}

TEST_F(ScreenBeaconTest, TheFileHasItsExactForm) {
    const ScreenBeacon::File two{.pid = 4321,
                                 .streams = {{"a", "Screen 1", Date::fromSince2001(0.5)},
                                             {"b/c", "Window \"x\"", Date::fromSince2001(700'000'000)}}};
    // The exact text matters: no spaces, a slash written as \/, and times as seconds since 2001,
    // whole ones without a fraction.
    const std::string golden = R"({"pid":4321,"streams":[{"id":"a","name":"Screen 1","since":0.5},)"
                               R"({"id":"b\/c","name":"Window \"x\"","since":700000000}]})";
    const auto text = ScreenBeacon::encode(two);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, golden);
    EXPECT_EQ(ScreenBeacon::decode(golden), two);

    // Unknown keys, in a stream or beside the list, are passed over. A time of 0 is a valid value
    // and not a missing one.
    const auto zero = ScreenBeacon::decode(R"({"pid":1,"streams":[{"id":"a","name":"A","since":0,"other":1}],"x":2})");
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->streams.at(0).since, Date::fromSince1970(978'307'200));  // 2001-01-01T00:00:00Z
}

TEST_F(ScreenBeaconTest, AFileThatDoesNotDecodeIsEmptyAndTheNextOpenedReplacesIt) {
    // The entries with a valid pid name this living process, so an empty result comes from the bad
    // content and not from a dead writer. 4294967296 is 2^32, which cut to 32 bits would be 0, and
    // \xff is not valid UTF-8.
    const std::string pid = std::to_string(::getpid());
    const std::string bad[] = {
        "",
        "not json",
        "[]",
        R"({"pid":)" + pid + "}",
        R"({"pid":)" + pid + R"(,"streams":{}})",
        R"({"pid":")" + pid + R"(","streams":[]})",
        R"({"pid":4294967296,"streams":[]})",
        R"({"pid":)" + pid + R"(,"streams":[{"id":"a","since":0}]})",
        R"({"pid":)" + pid + R"(,"streams":[{"id":"a","name":"A","since":"0"}]})",
        R"({"pid":)" + pid + R"(,"streams":[{"id":"a","name":5,"since":0}]})",
        R"({"pid":)" + pid + R"(,"streams":[null]})",
        R"({"pid":)" + pid + ",\"streams\":[{\"id\":\"\xff\",\"name\":\"A\",\"since\":0}]}",
    };
    for (const auto& text : bad) {
        ASSERT_TRUE(Files::atomicWrite(file, text));
        EXPECT_TRUE(ScreenBeacon::load(file).empty()) << text;
        // A file that cannot be read must not block recording: opened starts a new list in its
        // place.
        ScreenBeacon::opened("new", "New", beaconNow, file);
        const auto content = stored();
        ASSERT_TRUE(content) << text;
        EXPECT_EQ(content->streams, (std::vector<Stream>{{"new", "New", beaconNow}})) << text;
    }
}

}  // namespace
}  // namespace vorna
