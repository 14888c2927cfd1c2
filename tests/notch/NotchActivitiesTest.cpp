/*
 * Checks the activity store through a real file in a temporary folder: start, update and end
 * change the file, and current reads back what is still live. The tests look at both sides of a
 * change, the item the call returns and the list decoded from the raw file, since the two must
 * agree. The time is an argument of these calls, so expiry is tested by passing a later instant
 * instead of waiting. The text rules (tidy, life) and the file format (encode, decode) are also
 * tested by direct calls. The last tests cover the lock file beside the store, including locks
 * that cannot be taken.
 */
#include "VornaCore/notch/NotchActivities.h"

#include "VornaCore/base/FileLock.h"
#include "VornaCore/base/Files.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cmath>
#include <limits>
#include <string>
#include <variant>

namespace vorna {
namespace {

namespace fs = std::filesystem;
using Refusal = NotchActivities::Refusal;
using State = NotchActivity::State;

// The fixed clock of these tests. Later moments are written as activityNow plus seconds, which
// keeps the expiry arithmetic exact and independent of the machine's time.
const Date activityNow = Date::fromSince1970(1'700'000'000);

// GoogleTest builds a new fixture object for each test, so no test sees the items or the lock file
// of another.
class NotchActivitiesTest : public ::testing::Test {
protected:
    test::TempFolder folder;
    // Built from folder, so folder must stay declared above it: members are initialised in the
    // order of declaration.
    fs::path file = NotchActivities::url(folder / "store");

    // Starts an item that the test expects to be accepted. On a refusal the EXPECT records the
    // failure and std::get then throws, which ends the test at that point.
    NotchActivity started(std::optional<std::string> id, std::string title, std::optional<std::int64_t> percent = {},
                          std::optional<double> life = {}, Date now = activityNow) {
        auto outcome = NotchActivities::start(id, title, std::nullopt, percent, life, now, file);
        EXPECT_TRUE(std::holds_alternative<NotchActivity>(outcome));
        return std::get<NotchActivity>(outcome);
    }
    // Reads what is on disk without going through current, so an expired item that is still in the
    // file shows up here. A missing file counts as an empty list, while a file that does not
    // decode fails the test.
    std::vector<NotchActivity> stored() {
        const auto text = Files::read(file);
        if (!text) return {};
        auto items = NotchActivities::decode(*text);
        EXPECT_TRUE(items.has_value()) << *text;
        return items.value_or(std::vector<NotchActivity>{});
    }
};

// The limit is 120 characters as a reader sees them, not bytes or code points: 119 x plus a flag
// is 120, so the flag stays whole and the y after it goes.
TEST(NotchActivitiesTidy, ControlsBecomeSpacesEndsTrimmedAndCutAtCharacters) {
    const std::string flag = "\U0001F1FA\U0001F1E6";  // two regional indicators, one character
    // A letter and its combining accent: two code points that must be kept or cut together.
    const std::string combined = "e\u0301";
    // A zero-width joiner is treated like a control and becomes a space, which splits the joined
    // emoji in two. The text with a zero byte needs its length given, because the literal alone
    // would end at that byte. An invalid byte turns into U+FFFD instead of being dropped.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {" \t\n \r\n", ""},
        {"a\nb", "a b"},
        {"\U0001F468\u200D\U0001F4BB", "\U0001F468 \U0001F4BB"},
        {"\u00A0 x \t", "x"},
        {std::string("a\0b", 3), "a b"},
        {"bad\xff", "bad\uFFFD"},
        {std::string(130, 'x'), std::string(120, 'x')},
        {std::string(119, 'x') + flag + "y", std::string(119, 'x') + flag},
        {std::string(119, 'x') + combined + "y", std::string(119, 'x') + combined},
    };
    for (const auto& c : cases) EXPECT_EQ(NotchActivities::tidy(c.in), c.out) << c.in;
    EXPECT_EQ(NotchActivities::tidy(std::string(1 << 20, 'z')).size(), 120u);
}

// A bare number means minutes, so "5" gives 300 seconds. Units work in either case, and blanks
// around the text are trimmed, but a newline is refused and so is a space between number and unit.
// Zero, negative and undefined values give no life at all.
TEST(NotchActivitiesLife, ReadsUnitsAndRefusesTheRest) {
    const struct {
        std::string text;
        std::optional<double> seconds;
    } cases[] = {
        {"90s", 90},   {"5m", 300},   {"5", 300},    {"1.5h", 5400}, {" 2H ", 7200}, {"\t2h\u3000", 7200},
        {"1e1s", 10},  {"5 m", {}},   {"m", {}},     {"0", {}},      {"-5m", {}},    {"5x", {}},
        {"nan", {}},   {"\n5m", {}},  {"0x", {}},    {"", {}},       {"  ", {}},     {"nans", {}},
        {"5\xffm", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(NotchActivities::life(c.text), c.seconds) << c.text;
}

TEST_F(NotchActivitiesTest, PercentBoundsAndTheFirstRefusal) {
    EXPECT_EQ(started("a", "A", 0).percent, 0);
    EXPECT_EQ(started("b", "B", 100).percent, 100);
    // One step outside each end of the range; 0 and 100 themselves were accepted above.
    for (const std::int64_t bad : {-1, 101}) {
        EXPECT_EQ(std::get<Refusal>(NotchActivities::start("c", "C", {}, bad, {}, activityNow, file)),
                  Refusal::badPercent);
        EXPECT_EQ(std::get<Refusal>(NotchActivities::update("a", {}, {}, bad, {}, activityNow, file)),
                  Refusal::badPercent);
    }
    // Both the title and the percentage are wrong here, and the title is the one reported.
    EXPECT_EQ(std::get<Refusal>(NotchActivities::start("c", " \n", {}, 101, {}, activityNow, file)), Refusal::noTitle);
    // The refused calls left no item behind: the file holds just "a" and "b".
    EXPECT_EQ(stored().size(), 2u);
}

// A life is clamped to 60 to 86400 seconds, so 10 becomes 60 and infinity becomes 86400. A missing
// or undefined life gets the default of 1800.
TEST_F(NotchActivitiesTest, LivesAreHeldBetweenAMinuteAndADay) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::optional<double> life;
        double expiresAfter;
    } cases[] = {{10, 60}, {100000, 86400}, {{}, 1800}, {nan, 1800}, {inf, 86400}, {-inf, 60}};
    for (const auto& c : cases) {
        EXPECT_EQ(started("x", "X", {}, c.life).expires - activityNow, c.expiresAfter);
        // The same id is started again in each round and replaces its item, so the last stored
        // item is the one just made.
        EXPECT_EQ(stored().back().expires - activityNow, c.expiresAfter);
    }
}

// A blank title leaves the old one in place, but an empty detail is a real value and overwrites. A
// missing percentage keeps the 10.
TEST_F(NotchActivitiesTest, UpdateKeepsThePreviousSpanWithoutAUsableLife) {
    started("x", "X", 10, 600);
    for (const std::optional<double> none : {std::optional<double>{}, std::optional<double>{std::nan("")}}) {
        const auto later = activityNow + 100;
        const auto item = std::get<NotchActivity>(
            NotchActivities::update("x", std::string("  "), std::string(""), {}, none, later, file));
        // The span is counted from the update: the expiry moves from activityNow + 600 to
        // activityNow + 700. The second round catches a span measured from the start, which would
        // by then be 700.
        EXPECT_EQ(item.expires - later, 600);
        EXPECT_EQ(item.title, "X");
        EXPECT_EQ(item.detail, "");
        EXPECT_EQ(item.percent, 10);
        // The file must hold the very item that the call returned.
        EXPECT_EQ(stored(), std::vector<NotchActivity>{item});
    }
}

TEST_F(NotchActivitiesTest, IdsAreTidiedOnStartOnlyAndGeneratedWhenMissing) {
    EXPECT_EQ(started(" job\n", "J").id, "job");
    // Start stored the id as "job". Update and end compare the id as given, so callers must use
    // the id that start returned.
    EXPECT_EQ(std::get<Refusal>(NotchActivities::update(" job", {}, {}, {}, {}, activityNow, file)), Refusal::unknown);
    EXPECT_EQ(std::get<Refusal>(NotchActivities::end(" job", false, {}, activityNow, file)), Refusal::unknown);
    // A blank id counts as missing. Both get a generated id of eight lowercase hexadecimal digits.
    for (const std::optional<std::string>& none : {std::optional<std::string>{}, std::optional<std::string>{" \t"}}) {
        const auto id = started(none, "Generated").id;
        ASSERT_EQ(id.size(), 8u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    }
}

TEST_F(NotchActivitiesTest, TheFileKeepsTheLatestTwentyAndAStartReplacesItsId) {
    // The default life of 1800 seconds outlasts the 40 seconds this test spans, so an item can
    // leave the file here only through the limit of twenty.
    for (int index = 0; index < 21; ++index) started("id" + std::to_string(index), "T", {}, {}, activityNow + index);
    auto items = stored();
    ASSERT_EQ(items.size(), 20u);
    // The file runs from oldest to newest, and the twenty-first start pushed out id0.
    EXPECT_EQ(items.front().id, "id1");
    EXPECT_EQ(items.back().id, "id20");

    ASSERT_TRUE(std::holds_alternative<NotchActivity>(NotchActivities::end("id5", false, {}, activityNow + 30, file)));
    // Starting an ended id again removes the old entry and appends a new running one, so the size
    // stays 20 and no other item is pushed out.
    started("id5", "Again", {}, {}, activityNow + 31);
    items = stored();
    ASSERT_EQ(items.size(), 20u);
    EXPECT_EQ(items.back().id, "id5");
    EXPECT_EQ(items.back().state, State::running);
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const auto& item) { return item.id == "id5"; }), 1);
    EXPECT_EQ(NotchActivities::current(activityNow + 40, file).front().id, "id5");
}

TEST_F(NotchActivitiesTest, EndedFailedAndExpiredItemsAreUnknownAndExpiredOnesLeaveTheFile) {
    started("done", "D");
    started("failed", "F");
    started("short", "S", {}, 60);
    ASSERT_TRUE(std::holds_alternative<NotchActivity>(NotchActivities::end("done", false, {}, activityNow, file)));
    ASSERT_TRUE(std::holds_alternative<NotchActivity>(NotchActivities::end("failed", true, {}, activityNow, file)));
    // An item whose expiry equals the current time is already gone.
    const auto later = activityNow + 60;  // "short" expires exactly now
    for (const std::string id : {"done", "failed", "short"}) {
        EXPECT_EQ(std::get<Refusal>(NotchActivities::update(id, {}, {}, {}, {}, later, file)), Refusal::unknown);
        EXPECT_EQ(std::get<Refusal>(NotchActivities::end(id, false, {}, later, file)), Refusal::unknown);
    }
    // The two ended items remain, as ending gave them another 600 seconds. "short" has left the
    // file even though the calls made at this later time were refused.
    EXPECT_EQ(stored().size(), 2u);
    EXPECT_TRUE(NotchActivities::current(activityNow + 600, file).empty());
}

// Success lifts a known percentage to 100 but does not invent one where there was none; a failure
// keeps the last value. The expiry becomes 600 seconds after the end, whatever life the item had.
TEST_F(NotchActivitiesTest, EndingSetsPercentAndExpiry) {
    const struct {
        std::optional<std::int64_t> percent;
        bool failed;
        std::optional<std::int64_t> after;
        State state;
    } cases[] = {{40, false, 100, State::done}, {{}, false, {}, State::done}, {40, true, 40, State::failed}};
    for (const auto& c : cases) {
        started("x", "X", c.percent);
        const auto item =
            std::get<NotchActivity>(NotchActivities::end("x", c.failed, std::string("exit\n2"), activityNow + 5, file));
        EXPECT_EQ(item.percent, c.after);
        EXPECT_EQ(item.state, c.state);
        EXPECT_EQ(item.detail, "exit 2");
        EXPECT_EQ(item.expires - (activityNow + 5), 600);
    }
}

TEST_F(NotchActivitiesTest, CurrentLeavesOutWhatExpiresNowAndListsTheLatestFirst) {
    started("a", "A", {}, 60, activityNow);
    started("b", "B", {}, 600, activityNow + 1);
    started("c", "C", {}, 600, activityNow + 1);
    const auto items = NotchActivities::current(activityNow + 60, file);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, "b");  // same start: file order stands
    EXPECT_EQ(items[1].id, "c");
    // One second earlier "a" is still live, and it comes last because it started first.
    EXPECT_EQ(NotchActivities::current(activityNow + 59, file).back().id, "a");
}

TEST_F(NotchActivitiesTest, TheFileHasItsOwnExactForm) {
    // The fractions .5 and .25 are exact in binary, so the dates survive the round trip without
    // any rounding.
    const NotchActivity full{"a1", "Build/app", "step \"2\"", 40, State::failed,
                             Date::fromSince1970(1700000000.5), Date::fromSince1970(1700000001),
                             Date::fromSince1970(1700000601.25)};
    // Missing optional fields are left out of the text instead of being written as null.
    const NotchActivity bare{"b2", "Run", {}, {}, State::running, Date::fromSince1970(1),
                             Date::fromSince1970(2), Date::fromSince1970(3)};
    // The raw literals join into one line. The form fixes the key order, the escaped slash and
    // whole seconds without a decimal point.
    const std::string golden =
        R"([{"id":"a1","title":"Build\/app","detail":"step \"2\"","percent":40,"state":"failed",)"
        R"("started":1700000000.5,"updated":1700000001,"expires":1700000601.25},)"
        R"({"id":"b2","title":"Run","state":"running","started":1,"updated":2,"expires":3}])";
    const auto text = NotchActivities::encode({full, bare});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, golden);
    EXPECT_EQ(NotchActivities::decode(golden), (std::vector<NotchActivity>{full, bare}));
}

TEST_F(NotchActivitiesTest, AnUnreadableFileIsEmptyAndTheNextStartReplacesIt) {
    // The fields of a valid item without its braces, so that cases can add to them. It expires far
    // in the future: an empty result below must come from the decoding, not from expiry.
    const std::string item = R"("id":"a","title":"A","state":"running","started":1,"updated":1,"expires":1e12)";
    // One bad field makes the whole file unreadable, not just its item. The substr(9) case cuts
    // off the id field, which is nine bytes long, and puts an id with an invalid byte in its
    // place.
    const std::string bad[] = {
        "",
        "not json",
        "{}",
        "[" R"({"id":"a","title":"A","state":"paused","started":1,"updated":1,"expires":1e12})" "]",
        "[" R"({"id":"a","title":"A","state":"running","started":1,"expires":1e12})" "]",
        "[" R"({"id":"a","title":"A","state":"running","started":"1","updated":1,"expires":1e12})" "]",
        "[{" + item + R"(,"percent":"40"})" "]",
        "[{" + item + R"(,"percent":1e300})" "]",
        "[{" + item + R"(,"detail":5})" "]",
        "[{\"id\":\"\xff\"," + item.substr(9) + "}]",
        "[[]]",
    };
    for (const auto& text : bad) {
        ASSERT_TRUE(Files::atomicWrite(file, text));
        EXPECT_TRUE(NotchActivities::current(activityNow, file).empty()) << text;
        started("new", "New");
        EXPECT_EQ(stored().size(), 1u) << text;
    }
    // An unknown key is ignored. This also shows that the shared item text is valid by itself.
    ASSERT_TRUE(Files::atomicWrite(file, "[{" + item + R"(,"other":[1]})" "]"));
    EXPECT_EQ(NotchActivities::current(activityNow, file).size(), 1u);
}

TEST_F(NotchActivitiesTest, HostileTextsAreTidiedAndStoredWithoutBreakingTheFile) {
    const std::string nul("a\0b", 3);
    const std::string megabyte(1 << 20, 'm');
    for (const std::string& text : {nul, std::string("\xff\xfe\xc0"), megabyte}) {
        const auto item = started(text, text);
        // Uses the id that start returned, because end does not tidy the one it is given.
        ASSERT_TRUE(std::holds_alternative<NotchActivity>(
            NotchActivities::end(item.id, true, text, activityNow, file)));
    }
    const auto items = stored();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].id, "a b");
    // Each of the three invalid bytes gives its own replacement character.
    EXPECT_EQ(items[1].title, "\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(items[2].id, std::string(120, 'm'));
    EXPECT_EQ(items[2].detail, std::string(120, 'm'));
}

TEST_F(NotchActivitiesTest, TheLockFileIsTheSiblingWithLockForItsExtensionAndStays) {
    started("a", "A");
    const auto lock = folder / "store" / "notch-activities.lock";
    struct stat info {};
    ASSERT_EQ(::stat(lock.c_str(), &info), 0);
    // The umask can only be read by setting it, so the lambda sets it to 0 and puts it back at
    // once.
    EXPECT_EQ(info.st_mode & 07777, 0644 & ~[] { const auto mask = ::umask(0); ::umask(mask); return mask; }());
    NotchActivities::end("a", false, {}, activityNow, file);
    // A second change has run by now, and the lock file must outlive it.
    EXPECT_TRUE(fs::exists(lock));
}

TEST_F(NotchActivitiesTest, ALockFileThatIsAFolderLeavesTheChangeUnlocked) {
    // A folder in the lock file's place cannot serve as a lock; the start must still be stored.
    fs::create_directories(folder / "store" / "notch-activities.lock");
    started("a", "A");
    EXPECT_EQ(stored().size(), 1u);
}

// Another user's lock file that this user may not open, held by its owner all along: the change goes on
// unlocked, neither waiting for that lock nor failing.
TEST_F(NotchActivitiesTest, ALockFileOfAnotherUserWithoutAccessLeavesTheChangeUnlocked) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to be a second user (65534) beside the lock file's owner";
    const auto store = folder / "store";
    fs::create_directories(store);
    // Lets the second user pass through the temporary folder to reach the store.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    // Mode 0600 with root as owner is what shuts the second user out. The lock stays held while
    // the child runs.
    const auto held = FileLock::acquire(store / "notch-activities", FileLock::Create::yes, 0600);
    ASSERT_TRUE(held);
    // The store folder goes to the second user, who must be able to create the activity file in
    // it. The lock file inside stays with root.
    ASSERT_EQ(::chown(store.c_str(), 65534, 65534), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it runs no destructors and cannot remove the folder the
    // parent still uses. Status 2 means the switch of user failed, 1 that the change did.
    if (child == 0) {
        ::alarm(30);  // a change that waits for the lock ends here instead of hanging the test
        // The group has to change first: after setuid the process no longer has the right to do
        // it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const bool started = std::holds_alternative<NotchActivity>(
            NotchActivities::start("a", "A", {}, {}, {}, activityNow, file));
        ::_exit(started && NotchActivities::current(activityNow, file).size() == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // SIGALRM gets its own message, so a hang can be told apart from a wrong result.
    EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) << "the change waited for a lock it cannot have";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
    struct stat lock {};
    ASSERT_EQ(::stat((store / "notch-activities.lock").c_str(), &lock), 0);
    // The change must not have replaced the lock file or altered its owner or mode.
    EXPECT_EQ(lock.st_uid, 0u);
    EXPECT_EQ(lock.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace vorna
