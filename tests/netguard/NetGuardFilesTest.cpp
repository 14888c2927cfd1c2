// NetGuardFiles and NetGuardCommand: the fresh status, the history, the command mailbox with its checks of
// what it takes, the refusals and the change a command makes.
#include "VornaCore/netguard/NetGuardFiles.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

using namespace vorna;
namespace fs = std::filesystem;

const Date tenOClock = Date::fromSince1970(1773655200);  // 2026-03-16 10:00 UTC

// The fields not set here keep their defaults, so a test built on this varies just the date and
// the switch.
NetGuardStatus statusAt(Date date, bool enabled = true) {
    NetGuardStatus status;
    status.enabled = enabled;
    status.date = date;
    return status;
}

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// bits, and a failed call gives 0, so a missing file fails a comparison with 0600 or 0700 instead
// of passing unnoticed.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(NetGuardFiles, TheStatusIsGivenOnlyWhileFreshAndEnabled) {
    test::TempFolder store;
    const fs::path folder = NetGuardFiles::directory(store.path());
    EXPECT_EQ(folder, store / "netguard");
    // Nothing has made the folder yet, so reading a status from it must give nothing and not fail.
    EXPECT_FALSE(NetGuardFiles::status(folder, tenOClock));

    // The age is subtracted from the reader's time, so -59 is a status dated 59 seconds ahead.
    // Both bounds are exclusive: 59.999 is given, 60 and -60 are not. The last row has age 0, so
    // only the switch can withhold it.
    const struct {
        double age;
        bool enabled;
        bool given;
    } cases[] = {{-59, true, true}, {59, true, true}, {59.999, true, true}, {60, true, false},
                 {-60, true, false}, {0, false, false}};
    for (const auto& [age, enabled, given] : cases) {
        // The first round also creates the folder, and later rounds write over the same file. The
        // mode checks after the loop rely on this call having made both.
        NetGuardFiles::write(folder, NetGuardFiles::statusName, statusAt(tenOClock - age, enabled).toJson());
        EXPECT_EQ(NetGuardFiles::status(folder, tenOClock).has_value(), given) << age << " " << enabled;
    }
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder / NetGuardFiles::statusName), 0600u);

    NetGuardFiles::remove(folder, NetGuardFiles::statusName);
    EXPECT_FALSE(fs::exists(folder / NetGuardFiles::statusName));
    // Removing a file that is already gone must pass quietly, since an exception here would fail
    // the test.
    NetGuardFiles::remove(folder, NetGuardFiles::statusName);

    // Above its limit a status counts as unreadable, however fresh.
    const std::string padded = *Json::write(statusAt(tenOClock).toJson()) + std::string(1024 * 1024, ' ');
    // Trailing spaces are legal JSON and the date is fresh, so size alone can make this status
    // unreadable. It is written with atomicWrite directly, past NetGuardFiles::write.
    ASSERT_TRUE(Files::atomicWrite(folder / NetGuardFiles::statusName, padded));
    EXPECT_FALSE(NetGuardFiles::status(folder, tenOClock));
}

TEST(NetGuardFiles, AMissingOrEmptyHistoryIsEmpty) {
    test::TempFolder folder;
    EXPECT_TRUE(NetGuardFiles::history(folder.path()).empty());
    // Zero bytes are not valid JSON, yet they read as no history, just like a missing file or an
    // empty array.
    ASSERT_TRUE(Files::atomicWrite(folder / NetGuardFiles::historyName, ""));
    EXPECT_TRUE(NetGuardFiles::history(folder.path()).empty());
    ASSERT_TRUE(Files::atomicWrite(folder / NetGuardFiles::historyName, "[]"));
    EXPECT_TRUE(NetGuardFiles::history(folder.path()).empty());
}

TEST(NetGuardFiles, CommandsAreTakenOnceWhileFresh) {
    test::TempFolder folder;
    const fs::path command = folder / NetGuardFiles::commandName;
    // At 29 seconds old this command is still taken, while the ones below, 31 seconds old and 31
    // seconds ahead, are not. The limit therefore lies between 29 and 31 seconds, tighter than the
    // minute a status gets.
    const NetGuardCommand pause{NetGuardCommand::Action::pause, std::nullopt, 15, tenOClock - 29};
    ASSERT_TRUE(NetGuardFiles::send(pause, folder.path()));
    EXPECT_EQ(modeOf(command), 0600u);
    EXPECT_EQ(NetGuardFiles::take(folder.path(), tenOClock), pause);
    EXPECT_FALSE(fs::exists(command));
    EXPECT_FALSE(NetGuardFiles::take(folder.path(), tenOClock));

    // A stale command is deleted as well as refused, so it cannot stay behind and hold up the
    // mailbox.
    ASSERT_TRUE(NetGuardFiles::send({NetGuardCommand::Action::resume, {}, {}, tenOClock - 31}, folder.path()));
    EXPECT_FALSE(NetGuardFiles::take(folder.path(), tenOClock));
    EXPECT_FALSE(fs::exists(command));
    ASSERT_TRUE(NetGuardFiles::send({NetGuardCommand::Action::resume, {}, {}, tenOClock + 31}, folder.path()));
    EXPECT_FALSE(NetGuardFiles::take(folder.path(), tenOClock));

    // A leftover taken file goes first, whether or not a command waits.
    const fs::path taken = folder / NetGuardFiles::takenName;
    // The leftover holds a valid command that is still fresh, so the empty result shows that take
    // deletes it without carrying it out.
    ASSERT_TRUE(Files::atomicWrite(taken, *Json::write(pause.toJson())));
    EXPECT_FALSE(NetGuardFiles::take(folder.path(), tenOClock));
    EXPECT_FALSE(fs::exists(taken));

    // In the third text, 795348000 seconds since 2001 is the same moment as tenOClock (978307200 +
    // 795348000 = 1773655200). That command is fresh, and its unknown action alone gets it
    // refused. The others are empty, cut short or not UTF-8.
    for (const std::string_view bad : {"", "{", R"({"action":"stop","date":795348000})", "\xff\xfe"}) {
        ASSERT_TRUE(Files::atomicWrite(command, bad));
        EXPECT_FALSE(NetGuardFiles::take(folder.path(), tenOClock)) << bad;
        EXPECT_FALSE(fs::exists(command));
        EXPECT_FALSE(fs::exists(taken));
    }

    // A sender never makes the guard's folder.
    EXPECT_FALSE(NetGuardFiles::send(pause, folder / "missing"));
    EXPECT_FALSE(fs::exists(folder / "missing"));
}

TEST(NetGuardFiles, OnlyTheOwnersPlainCommandFileIsRead) {
    test::TempFolder folder;
    const fs::path command = folder / NetGuardFiles::commandName;
    const NetGuardCommand pin{NetGuardCommand::Action::pin, "eth", 60, tenOClock};
    const fs::path elsewhere = folder / "elsewhere.json";
    // The target is a valid, fresh command, so when take refuses it through the link below, the
    // link itself is the reason.
    ASSERT_TRUE(Files::atomicWrite(elsewhere, *Json::write(pin.toJson())));

    ASSERT_EQ(::symlink(elsewhere.c_str(), command.c_str()), 0);
    EXPECT_FALSE(NetGuardFiles::take(folder.path(), tenOClock));
    // symlink_status looks at the entry itself without following it, so this shows that the link
    // is gone. The next check shows that its target was left alone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(command)));
    EXPECT_TRUE(fs::exists(elsewhere));

    // Opening a pipe for reading normally waits for a writer, and there is none here. If take
    // opened it that way, the test would hang instead of failing.
    ASSERT_EQ(::mkfifo(command.c_str(), 0600), 0);
    EXPECT_FALSE(NetGuardFiles::take(folder.path(), tenOClock));
    EXPECT_FALSE(fs::exists(fs::symlink_status(command)));

    // The skip returns from the test, so the checks on the link and the pipe have already run by
    // then, though the whole test is reported as skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
    ASSERT_TRUE(Files::atomicWrite(command, *Json::write(pin.toJson())));
    // The content is valid and fresh, so the foreign owner is the only ground for refusal. The
    // file must also be gone afterwards.
    ASSERT_EQ(::chown(command.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(NetGuardFiles::take(folder.path(), tenOClock));
    EXPECT_FALSE(fs::exists(command));
}

TEST(NetGuardFiles, AFolderNamedLikeAMailboxIsNeverTakenAndRefusesSenders) {
    test::TempFolder folder;
    const NetGuardCommand pause{NetGuardCommand::Action::pause, std::nullopt, 15, tenOClock};
    // Holds the two file names of a mailbox and its calls behind one shape, so commands and
    // changes go through the same steps. The lambdas capture the folder and the command by
    // reference, so both must outlive the array.
    struct Mailbox {
        std::string_view name;
        std::string_view taken;
        std::function<std::optional<std::string>()> blocked;
        std::function<bool()> send;
        std::function<bool()> take;
    };
    const Mailbox mailboxes[] = {
        {NetGuardFiles::commandName, NetGuardFiles::takenName, [&] { return NetGuardFiles::commandBlocked(folder.path()); },
         [&] { return NetGuardFiles::send(pause, folder.path()); },
         [&] { return NetGuardFiles::take(folder.path(), tenOClock).has_value(); }},
        {NetGuardFiles::changeName, NetGuardFiles::changeTakenName,
         [&] { return NetGuardFiles::changeBlocked(folder.path()); },
         [&] { return NetGuardFiles::sendChange({{"enabled", true}}, folder.path()); },
         [&] { return NetGuardFiles::takeChange(folder.path()).has_value(); }},
    };
    for (const auto& mailbox : mailboxes) {
        SCOPED_TRACE(mailbox.name);
        EXPECT_FALSE(mailbox.blocked());
        // A folder under either name blocks the mailbox: the one where a message waits, or the one
        // it is moved to when taken.
        for (const auto name : {mailbox.name, mailbox.taken}) {
            const fs::path blocking = folder / name;
            ASSERT_TRUE(fs::create_directory(blocking));
            // A file inside keeps the folder from being cleared by a plain remove or replaced by a
            // rename, so it stays unless something deletes it recursively.
            ASSERT_TRUE(Files::atomicWrite(blocking / "inside", "kept"));
            const auto why = mailbox.blocked();
            ASSERT_TRUE(why);
            EXPECT_NE(why->find(blocking.string() + " is a folder"), std::string::npos) << *why;
            EXPECT_FALSE(mailbox.send()) << "a sender is told, not left believing it was sent";
            EXPECT_FALSE(mailbox.take());
            EXPECT_TRUE(fs::is_directory(blocking)) << "the taker leaves a folder where it is";
            // Checks the other name of the pair. With the folder at the waiting name, it shows
            // that the taker did not move it to the taken name. With the folder at the taken name,
            // it shows that the refused send left no message waiting.
            EXPECT_FALSE(fs::exists(folder / (name == mailbox.name ? mailbox.taken : mailbox.name)));
            fs::remove_all(blocking);
            ASSERT_TRUE(mailbox.send()) << "the mailbox works again once the folder is gone";
            // Taking the message also empties the mailbox, which the next round needs to start
            // from.
            EXPECT_TRUE(mailbox.take());
        }
    }
}

TEST(NetGuardFiles, ChangesWaitMergeAndAreTakenOnce) {
    test::TempFolder root;
    const fs::path folder = root / "netguard";
    // The folder does not exist yet, and sendChange makes it, private to its owner.
    // NetGuardFiles::send, by contrast, fails when the folder is missing.
    ASSERT_TRUE(NetGuardFiles::sendChange({{"enabled", true}}, folder));
    EXPECT_EQ(modeOf(folder), 0700U);
    EXPECT_EQ(modeOf(folder / NetGuardFiles::changeName), 0600U);
    // Sent before the first change is taken, so it must join the waiting file and not replace it.
    // The single take below returns the keys of both.
    ASSERT_TRUE(NetGuardFiles::sendChange({{"interval", 3}, {"retry", true}}, folder));
    const auto taken = NetGuardFiles::takeChange(folder);
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, (nlohmann::json{{"enabled", true}, {"interval", 3}, {"retry", true}}));
    EXPECT_FALSE(NetGuardFiles::takeChange(folder)) << "taken once";
    EXPECT_FALSE(NetGuardFiles::sendChange(nlohmann::json::array(), folder));

    // Not an object, or a link: dropped, and the next change is not blocked.
    for (const char* text : {"[1]", "{\"enabled\":", ""}) {
        // Written straight to the file, because sendChange itself refuses anything that is not an
        // object, as the array above shows.
        ASSERT_TRUE(Files::atomicWrite(folder / NetGuardFiles::changeName, text));
        EXPECT_FALSE(NetGuardFiles::takeChange(folder)) << text;
        EXPECT_FALSE(fs::exists(folder / NetGuardFiles::changeName));
    }
    const fs::path elsewhere = root / "elsewhere.json";
    ASSERT_TRUE(Files::atomicWrite(elsewhere, R"({"enabled":true})"));
    // symlink fails if the name is in use, so this also depends on the last bad file having been
    // removed. The target holds a valid change, which leaves the link as the reason for refusal.
    ASSERT_EQ(::symlink(elsewhere.c_str(), (folder / NetGuardFiles::changeName).c_str()), 0);
    EXPECT_FALSE(NetGuardFiles::takeChange(folder));
    EXPECT_TRUE(fs::exists(elsewhere));
}

TEST(NetGuardFiles, AChangeAppliesOverTheConfigurationInForceOrNotAtAll) {
    NetGuardConfig current;
    current.enabled = true;
    current.links = {{"eth", true, false}, {"wifi", true, true}};
    struct Case {
        const char* what;
        nlohmann::json change;
        // Empty when the change must be refused as a whole.
        std::optional<NetGuardConfig> config;
        bool retry = false;
    };
    // Each expected configuration is a copy of the current one with one field altered, so
    // comparing whole objects also proves that the other fields were kept.
    NetGuardConfig faster = current;
    faster.interval = 3;
    NetGuardConfig reordered = current;
    // A links list replaces the old one, order included, and is not merged by id: wifi moves to
    // the front and eth is switched off.
    reordered.links = {{"wifi", true, true}, {"eth", false, false}};
    NetGuardConfig off = current;
    off.enabled = false;
    NetGuardConfig standbyOff = current;
    standbyOff.meteredStandbyInterval = -1;
    NetGuardConfig longestPenalty = current;
    longestPenalty.penalty = NetGuardConfig::longestPeriod;
    // One bad value refuses the whole change, even beside a good key: an interval of "3" also
    // stops enabled from becoming false. Limits differ by field: 0 is refused for suspectInterval,
    // but -1 is accepted for meteredStandbyInterval, and a penalty of exactly longestPeriod still
    // passes.
    const Case cases[] = {
        {"a number", {{"interval", 3}}, faster},
        {"the links whole", {{"links", {{{"id", "wifi"}, {"enabled", true}, {"metered", true}},
                                        {{"id", "eth"}, {"enabled", false}, {"metered", false}}}}},
         reordered},
        {"a retry alone", {{"retry", true}}, current, true},
        {"off with a retry", {{"enabled", false}, {"retry", true}}, off, true},
        {"a switch of the wrong type", {{"enabled", "yes"}}, std::nullopt},
        {"a number of the wrong type with a good key", {{"interval", "3"}, {"enabled", false}}, std::nullopt},
        {"a link without its flags", {{"links", {{{"id", "eth"}}}}}, std::nullopt},
        {"a retry of the wrong type", {{"retry", 1}}, std::nullopt},
        {"a period beyond a day", {{"interval", 1e308}}, std::nullopt},
        {"a period of 0", {{"suspectInterval", 0}}, std::nullopt},
        {"a count beyond its range", {{"failuresToLeave", 1001}}, std::nullopt},
        {"a count of 0", {{"successesToReturn", 0}}, std::nullopt},
        {"a standby period that stops such probes", {{"meteredStandbyInterval", -1}}, standbyOff},
        {"the longest period", {{"penalty", NetGuardConfig::longestPeriod}}, longestPenalty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto applied = NetGuardFiles::applied(c.change, current);
        // An assertion, because the lines below dereference both values; a mismatch ends the test
        // here.
        ASSERT_EQ(applied.has_value(), c.config.has_value());
        if (!applied) continue;
        EXPECT_EQ(applied->config, *c.config);
        EXPECT_EQ(applied->retry, c.retry);
    }
}

TEST(NetGuardCommand, Refusals) {
    NetGuardStatus status = statusAt(tenOClock);
    // The three links cover the outcomes of a pin: eth can be pinned, off is healthy but not in
    // use and so counts as unknown, and weak is in use but only suspect, so it is refused as not
    // working.
    status.links = {
        {{"eth", "Wired", "eth0", true, false}, true, false, NetGuardHealth::ok, {}},
        {{"off", "Off", "eth1", true, false}, false, false, NetGuardHealth::ok, {}},
        {{"weak", "Weak", "wlan0", true, true}, true, false, NetGuardHealth::suspect, {}},
    };
    using Action = NetGuardCommand::Action;
    using Refusal = NetGuardCommand::Refusal;
    // Minutes must be one of the accepted lengths: 15 and 60 pass, while 30, 0 and a pause without
    // any are refused as time. A resume ignores them, so 7 does no harm there.
    const struct {
        NetGuardCommand command;
        bool enabled;
        std::optional<Refusal> refusal;
    } cases[] = {
        {{Action::pause, {}, 30, tenOClock}, true, Refusal::time},
        {{Action::pause, {}, {}, tenOClock}, true, Refusal::time},
        {{Action::pause, {}, 15, tenOClock}, false, Refusal::off},
        {{Action::pause, {}, 60, tenOClock}, true, std::nullopt},
        {{Action::pin, "off", 15, tenOClock}, true, Refusal::unknown},
        {{Action::pin, "weak", 15, tenOClock}, true, Refusal::notWorking},
        {{Action::pin, "nowhere", 15, tenOClock}, true, Refusal::unknown},
        {{Action::pin, {}, 15, tenOClock}, true, Refusal::unknown},
        {{Action::pin, "eth", 15, tenOClock}, true, std::nullopt},
        {{Action::pin, "eth", 0, tenOClock}, true, Refusal::time},
        {{Action::unpin, {}, {}, tenOClock}, true, std::nullopt},
        {{Action::resume, {}, 7, tenOClock}, true, std::nullopt},
        {{Action::resume, {}, {}, tenOClock}, false, Refusal::off},
    };
    for (const auto& [command, enabled, refusal] : cases) {
        status.enabled = enabled;
        EXPECT_EQ(command.refusal(status), refusal)
            << caseName(command.action) << " " << command.service.value_or("-") << " " << command.minutes.value_or(-1);
    }
}

TEST(NetGuardCommand, AppliedChangesOnlyThePauseAndPin) {
    using Action = NetGuardCommand::Action;
    NetGuardConfig config;
    config.enabled = true;
    config.pinned = "eth";

    // The end counts from the command's own date: 60 minutes after 10:00 is 3600 seconds later,
    // 11:00. A pause also drops the pin set above.
    const auto paused = NetGuardCommand{Action::pause, {}, 60, tenOClock}.applied(config);
    EXPECT_TRUE(paused.paused);
    EXPECT_EQ(paused.pausedUntil, tenOClock + 3600);
    EXPECT_FALSE(paused.pinned);
    EXPECT_TRUE(paused.enabled);

    // A pin lifts the pause, and without minutes it has no end.
    const auto pinnedLater = NetGuardCommand{Action::pin, "wifi", {}, tenOClock + 60}.applied(paused);
    EXPECT_FALSE(pinnedLater.paused);
    EXPECT_FALSE(pinnedLater.pausedUntil);
    EXPECT_EQ(pinnedLater.pinned, "wifi");
    EXPECT_FALSE(pinnedLater.pinnedUntil);

    // The pin is set by hand because a pause clears the pin and a pin clears the pause, so those
    // commands never leave both. It shows that a resume ends the pause and keeps the pin.
    NetGuardConfig pausedThenPinned = paused;
    pausedThenPinned.pinned = "wifi";
    const auto resumed = NetGuardCommand{Action::resume, {}, {}, tenOClock + 120}.applied(pausedThenPinned);
    EXPECT_FALSE(resumed.paused);
    EXPECT_FALSE(resumed.pausedUntil);
    EXPECT_EQ(resumed.pinned, "wifi");

    const auto pin15 = NetGuardCommand{Action::pin, "eth", 15, tenOClock}.applied(paused);
    EXPECT_FALSE(pin15.paused);
    EXPECT_FALSE(pin15.pausedUntil);
    EXPECT_EQ(pin15.pinnedUntil, tenOClock + 900);

    const auto unpinned = NetGuardCommand{Action::unpin, {}, {}, tenOClock}.applied(NetGuardConfig());
    EXPECT_EQ(unpinned, NetGuardConfig());

    // A duration of any size gives a far date, never an overflow.
    const auto huge = NetGuardCommand{Action::pause, {}, INT64_MAX, tenOClock}.applied(config);
    // INT64_MAX minutes times 60 does not fit in 64-bit seconds, so the sum must not be done in
    // plain integers. The end must lie beyond distantFuture, where the configuration still counts
    // as paused.
    ASSERT_TRUE(huge.pausedUntil);
    EXPECT_GT(*huge.pausedUntil, Date::distantFuture());
    EXPECT_TRUE(huge.current(Date::distantFuture()).paused);
}

TEST(NetGuardCommand, FileForm) {
    const NetGuardCommand pin{NetGuardCommand::Action::pin, "eth", 15, Date::fromSince2001(795348000.5)};
    // The date is written in seconds since 2001 with its fraction kept, and the keys come in
    // alphabetical order, so the text can be compared exactly.
    EXPECT_EQ(*Json::write(pin.toJson()), R"({"action":"pin","date":795348000.5,"minutes":15,"service":"eth"})");
    EXPECT_EQ(NetGuardCommand::fromJson(pin.toJson()), pin);
    const NetGuardCommand resume{NetGuardCommand::Action::resume, {}, {}, Date::fromSince2001(1)};
    // Unset minutes and service are left out, not written as null, and a whole second is written
    // without a decimal point.
    EXPECT_EQ(*Json::write(resume.toJson()), R"({"action":"resume","date":1})");

    // A missing action or date, a value of the wrong type, or minutes too large for a 64-bit
    // integer refuses the command; no default is put in its place.
    for (const std::string_view text : {R"({"date":1})", R"({"action":"pin"})", R"({"action":"pin","date":1,"minutes":"15"})",
                                        R"({"action":"pin","date":1,"minutes":1e30})",
                                        R"({"action":"pin","date":1,"service":4})"}) {
        EXPECT_FALSE(NetGuardCommand::fromJson(*Json::parse(text))) << text;
    }
}

}  // namespace
