// Tests of TrailConnectStream: its lines read strictly, and the stream against a helper of the test's own on a
// temporary socket: the answer, the records in order, those of other network namespaces left out, a refusal, a
// helper that is not there or too busy, a helper run by another user, and streams that end after their span.
#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/service/TrailConnectStream.h"
#include "tests/service/FakeStreamHelper.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vorna::test {
namespace {

// The two ids 812 and 811 differ on purpose of the checks: a parser that mixed up `pid` and `tgid`
// would be caught.
constexpr const char* connectLine =
    R"({"comm":"curl","cookie":4097,"netns":4096,"pid":812,"ppid":800,"remote":"1.1.7.1","remotePort":443,"tgid":811,"time":1800000000.25,"uid":1000})";

/// `connectLine` with `cookie`, in the namespace `netns` (this process's when 0).
std::string streamLine(std::int64_t cookie, std::uint64_t netns = 0) {
    // Cookie and namespace are replaced because the constant's namespace, 4096, is an arbitrary
    // number that the stream's filter would normally leave out.
    auto line = nlohmann::json::parse(connectLine);
    line["cookie"] = cookie;
    line["netns"] = netns != 0 ? netns : streamNetns();
    return line.dump() + "\n";
}

TEST(TrailConnectStream, ReadsALineWithEveryField) {
    const auto connect = TrailConnectStream::parse(connectLine);
    ASSERT_TRUE(connect);
    EXPECT_EQ(connect->cookie, 4097);
    EXPECT_EQ(connect->pid, 812);
    EXPECT_EQ(connect->tgid, 811);
    EXPECT_EQ(connect->ppid, 800);
    EXPECT_EQ(connect->uid, 1000u);
    EXPECT_EQ(connect->comm, "curl");
    EXPECT_EQ(connect->remote, *NetAddress::parse("1.1.7.1"));
    EXPECT_EQ(connect->remotePort, 443);
    EXPECT_EQ(connect->netns, 4096u);
    // A quarter of a second is exact in binary, so the times can be compared for equality.
    EXPECT_EQ(connect->time, Date::fromSince1970(1800000000.25));
    const auto six = TrailConnectStream::parse(
        R"({"comm":"","cookie":18446744073709551615,"netns":18446744073709551615,"pid":1,"ppid":0,"remote":"2001:db8::1","remotePort":0,"tgid":1,"time":0,"uid":0})");
    ASSERT_TRUE(six) << "a cookie of all ones, an empty name, the first process and port 0";
    // The cookie 18446744073709551615 is 2^64 - 1, which has the same bits as -1 in the signed
    // 64-bit field. It must be accepted, while the "-5" written as such in the next test must be
    // refused.
    EXPECT_EQ(six->cookie, -1);
    EXPECT_EQ(six->remote, *NetAddress::parse("2001:db8::1"));
}

TEST(TrailConnectStream, RefusesLinesWithAFieldMissingOrOutOfRange) {
    // The value as raw text, so that numbers no JSON library keeps can be written.
    const auto with = [](const std::string& key, const std::string& value) {
        auto line = nlohmann::json::parse(connectLine);
        // An empty value stands for a missing field: the key is removed instead of being set.
        if (value.empty()) {
            line.erase(key);
            return line.dump();
        }
        // The placeholder is dumped with its quotes as three characters, which the raw value then
        // replaces. For `pid` and 2147483648, `"pid":"@"` becomes `"pid":2147483648`.
        line[key] = "@";
        std::string text = line.dump();
        return text.replace(text.find("\"@\""), 3, value);
    };
    // Several values sit just past a limit: 2147483648 is one more than a signed 32-bit number
    // holds, 4294967296 one more than an unsigned one, and 65536 one more than the highest port.
    // The name has 16 characters, where the kernel's own field has room for 15 and a terminator.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"cookie", ""},          {"cookie", "0"},           {"cookie", "-5"},         {"cookie", "\"4097\""},
        {"pid", "0"},            {"pid", "2147483648"},     {"tgid", "-1"},           {"ppid", "-1"},
        {"uid", "4294967296"},   {"uid", "true"},           {"comm", "\"sixteen-letters!\""},
        {"remote", "\"1.1.7\""}, {"remote", "\"host\""},    {"remotePort", "65536"},  {"remotePort", "1.5"},
        {"time", "\"now\""},     {"time", "1e999"},         {"time", ""},
        {"netns", ""},           {"netns", "-1"},           {"netns", "\"4096\""},
    };
    for (const auto& [key, value] : cases) {
        SCOPED_TRACE(key + "=" + value);
        EXPECT_FALSE(TrailConnectStream::parse(with(key, value)));
    }
    // These fail as whole lines and not by a field: empty, not an object, cut short, followed by
    // an extra character, or one character longer than the limit.
    for (const std::string& line : std::vector<std::string>{"", "[]", "null", "{", std::string(connectLine) + "x",
                                                           std::string(TrailConnectStream::maxLine + 1, ' ')}) {
        EXPECT_FALSE(TrailConnectStream::parse(line)) << line.substr(0, 40);
    }
}

// Collects what a stream hands over. The callback holds a pointer to the recorder, so the tests
// declare the recorder before the stream, which is then destroyed first.
struct StreamRecorder {
    std::mutex mutex;
    std::vector<TrailConnectStream::Connect> arrived;

    TrailConnectStream::Options options(const std::filesystem::path& socket) {
        // The fake helper runs as the user of the test, so the check on the server's user is set
        // to accept that user in place of root.
        return {.socket = socket.string(),
                .arrived = [this](const TrailConnectStream::Connect& connect) {
                    const std::lock_guard lock(mutex);
                    arrived.push_back(connect);
                },
                .serverAllowed = [](uid_t uid) { return uid == ::geteuid(); }};
    }
    std::size_t count() {
        const std::lock_guard lock(mutex);
        return arrived.size();
    }
};

TEST(TrailConnectStream, HandsOverEveryRecordOfItsNamespaceAfterTheHelpersAnswerAndCountsWhatItRefuses) {
    TempFolder folder;
    const auto socket = folder / "helper.sock";
    // The unreadable line and the foreign record stand before the last good record. Once cookie
    // 4098 has arrived, both have been passed, and their counters can be checked without another
    // wait.
    FakeStreamHelper helper(socket, {"{\"ok\":true}\n" + streamLine(4097) + "not json\n" + streamLine(4099, streamNetns() + 1) +
                                     streamLine(4098)});
    StreamRecorder recorder;
    TrailConnectStream stream(recorder.options(socket));
    ASSERT_TRUE(waitUntil([&] { return recorder.count() == 2; }));
    EXPECT_FALSE(stream.down());
    EXPECT_EQ(helper.requests(), std::vector<std::string>{std::string(TrailConnectStream::request) + "\n"});
    EXPECT_EQ(stream.unreadable(), 1u);
    EXPECT_EQ(stream.otherNamespaces(), 1u) << "the record of another namespace is left out";
    // The stream is still alive here and could call back, so the list is read under the lock.
    const std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.arrived[0].cookie, 4097);
    EXPECT_EQ(recorder.arrived[1].cookie, 4098);
}

TEST(TrailConnectStream, AsksForTheNextStreamBeforeTheSpanEndsAndMissesNothingBetween) {
    TempFolder folder;
    const auto socket = folder / "helper.sock";
    // Each stream tells one record at its start and ends after its span.
    FakeStreamHelper helper(
        socket, [](int caller) { return R"({"ok":true,"span":1})" "\n" + streamLine(5000 + caller); }, 1.0);
    StreamRecorder recorder;
    TrailConnectStream stream(recorder.options(socket));
    // There is no wait here: the test expects the stream to be up as soon as it is constructed.
    ASSERT_FALSE(stream.down());
    const auto whole = stream.whole();
    ASSERT_TRUE(whole);
    // With spans of one second, 3.5 seconds need streams starting at about 0, 1, 2 and 3 seconds
    // at the latest, hence the four requests and records expected below.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3500);
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_FALSE(stream.down()) << "the stream never stops between two of its connections";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // whole() tells since when nothing was missed; a gap would have moved it to a later time.
    EXPECT_EQ(stream.whole(), whole) << "nor has a gap";
    EXPECT_GE(helper.requests().size(), 4u);
    const std::lock_guard lock(recorder.mutex);
    ASSERT_GE(recorder.arrived.size(), 4u);
    // Any overlap between the old and the new connection must not change the order: record i has
    // to come from connection i.
    for (std::size_t i = 0; i < recorder.arrived.size(); ++i) EXPECT_EQ(recorder.arrived[i].cookie, 5000 + static_cast<std::int64_t>(i));
}

TEST(TrailConnectStream, AStreamThatEndsBeforeTheNextAnsweredHasAGap) {
    TempFolder folder;
    const auto socket = folder / "helper.sock";
    // The span it names is longer than it holds: its end comes before the next is asked for.
    FakeStreamHelper helper(socket, [](int) { return std::string(R"({"ok":true,"span":60})" "\n"); }, 0.5);
    StreamRecorder recorder;
    auto options = recorder.options(socket);
    // A short retry keeps the test quick, yet leaves a moment in which the stream is seen to be
    // down.
    options.retrySeconds = 0.5;
    TrailConnectStream stream(options);
    const auto first = stream.whole();
    ASSERT_TRUE(first);
    ASSERT_TRUE(waitUntil([&] { return stream.down() == "the privileged helper ended the stream"; }));
    // While the stream is down there is no time since which it is whole, not even the former one.
    EXPECT_FALSE(stream.whole());
    ASSERT_TRUE(waitUntil([&] { return !stream.down(); }));
    // After the reconnection the time starts anew, so records from before the gap aren't covered
    // by it.
    EXPECT_GT(stream.whole(), first);
}

TEST(TrailConnectStream, RecordsTheHelperSaysWereLostMakeTheStreamWholeOnlyFromThen) {
    TempFolder folder;
    const auto socket = folder / "helper.sock";
    FakeStreamHelper helper(socket, [](int) {
        // The loss is reported between two records, so the callback sees the state once before it
        // and once after it.
        return std::string(R"({"ok":true,"span":60})" "\n") + streamLine(4097) + R"({"lost":3})" "\n" + streamLine(4098);
    });
    // Whole since when, as each record arrives.
    std::atomic<TrailConnectStream*> watched{nullptr};
    std::mutex mutex;
    std::vector<std::optional<std::chrono::steady_clock::time_point>> wholeAt;
    TrailConnectStream::Options options{.socket = socket.string(),
                                        .arrived = [&](const TrailConnectStream::Connect&) {
                                            while (!watched.load()) std::this_thread::yield();
                                            const std::lock_guard lock(mutex);
                                            wholeAt.push_back(watched.load()->whole());
                                        },
                                        .serverAllowed = [](uid_t uid) { return uid == ::geteuid(); }};
    // Declared after everything its callback uses, so it is destroyed before the mutex, the list
    // and the pointer.
    TrailConnectStream stream(options);
    watched = &stream;
    ASSERT_TRUE(waitUntil([&] {
        const std::lock_guard lock(mutex);
        return wholeAt.size() == 2;
    }));
    EXPECT_EQ(stream.lost(), 3u);
    // A report of loss is a line of its own kind and must not be counted among the unreadable
    // ones.
    EXPECT_EQ(stream.unreadable(), 0u);
    const std::lock_guard lock(mutex);
    ASSERT_TRUE(wholeAt[0] && wholeAt[1]);
    // The first record was seen under the original time, the second under a later one set by the
    // loss, although the connection never broke.
    EXPECT_GT(*wholeAt[1], *wholeAt[0]) << "whole only since the loss";
}

TEST(TrailConnectStream, SaysWhyItDoesNotRun) {
    TempFolder folder;
    struct Case {
        const char* name;
        std::vector<std::string> lines;  ///< empty: no helper at all
        std::string down;
    };
    // A valid record in place of the answer has neither `ok` nor `message`, so it counts as a
    // refusal with no reason given. The other refusals pass the helper's message on word for word.
    const std::vector<Case> cases = {
        {"no helper", {}, "the privileged helper is not installed"},
        {"refused", {"{\"ok\":false,\"message\":\"the kernel refused the connection program: Operation not permitted\"}\n"},
         "the privileged helper refused the stream: the kernel refused the connection program: Operation not permitted"},
        {"a record before any answer", {std::string(connectLine) + "\n"},
         "the privileged helper refused the stream: no reason given"},
        {"busy", {R"({"ok":false,"message":"helper busy: this user holds its share of 8 connections already"})" "\n"},
         "the privileged helper refused the stream: helper busy: this user holds its share of 8 connections already"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A socket for each case keeps one case's helper from answering the next; in the first
        // case nothing exists at the path.
        const auto socket = folder / (std::string(c.name) + ".sock");
        std::optional<FakeStreamHelper> helper;
        if (!c.lines.empty()) helper.emplace(socket, c.lines);
        StreamRecorder recorder;
        TrailConnectStream stream(recorder.options(socket));
        // "starting" is the state before any outcome, so the reason is compared only once it has
        // changed.
        ASSERT_TRUE(waitUntil([&] { return stream.down() != "starting"; }));
        EXPECT_EQ(stream.down(), c.down);
        EXPECT_EQ(recorder.count(), 0u);
    }
}

TEST(TrailConnectStream, BelievesNoHelperRunByAnotherUser) {
    TempFolder folder;
    const auto socket = folder / "helper.sock";
    FakeStreamHelper helper(socket, {"{\"ok\":true}\n" + streamLine(4097)});
    StreamRecorder recorder;
    auto options = recorder.options(socket);
    // Turns the usual check round: the helper runs as this very user, who is now the one refused.
    options.serverAllowed = [](uid_t uid) { return uid != ::geteuid(); };
    TrailConnectStream stream(options);
    ASSERT_TRUE(waitUntil([&] { return stream.down() != "starting"; }));
    EXPECT_EQ(stream.down(), "the helper's socket is not served by root");
    // The helper answers readily, so the empty list shows that the user is checked before the
    // request is written, not after.
    EXPECT_TRUE(helper.requests().empty()) << "nothing is asked of it";
    EXPECT_EQ(recorder.count(), 0u);
}

}  // namespace
}  // namespace vorna::test
