// Tests of TrailConnectStream: its lines read strictly, and the stream against a helper of the test's own on a
// temporary socket: the answer, the records in order, a refusal, a helper that is not there, and a helper run
// by another user.
#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/service/TrailConnectStream.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace vorna::test {
namespace {

constexpr const char* connectLine =
    R"({"comm":"curl","cookie":4097,"pid":812,"ppid":800,"remote":"1.1.7.1","remotePort":443,"tgid":811,"time":1800000000.25,"uid":1000})";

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
    EXPECT_EQ(connect->time, Date::fromSince1970(1800000000.25));
    const auto six = TrailConnectStream::parse(
        R"({"comm":"","cookie":18446744073709551615,"pid":1,"ppid":0,"remote":"2001:db8::1","remotePort":0,"tgid":1,"time":0,"uid":0})");
    ASSERT_TRUE(six) << "a cookie of all ones, an empty name, the first process and port 0";
    EXPECT_EQ(six->cookie, -1);
    EXPECT_EQ(six->remote, *NetAddress::parse("2001:db8::1"));
}

TEST(TrailConnectStream, RefusesLinesWithAFieldMissingOrOutOfRange) {
    // The value as raw text, so that numbers no JSON library keeps can be written.
    const auto with = [](const std::string& key, const std::string& value) {
        auto line = nlohmann::json::parse(connectLine);
        if (value.empty()) {
            line.erase(key);
            return line.dump();
        }
        line[key] = "@";
        std::string text = line.dump();
        return text.replace(text.find("\"@\""), 3, value);
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"cookie", ""},          {"cookie", "0"},           {"cookie", "-5"},         {"cookie", "\"4097\""},
        {"pid", "0"},            {"pid", "2147483648"},     {"tgid", "-1"},           {"ppid", "-1"},
        {"uid", "4294967296"},   {"uid", "true"},           {"comm", "\"sixteen-letters!\""},
        {"remote", "\"1.1.7\""}, {"remote", "\"host\""},    {"remotePort", "65536"},  {"remotePort", "1.5"},
        {"time", "\"now\""},     {"time", "1e999"},         {"time", ""},
    };
    for (const auto& [key, value] : cases) {
        SCOPED_TRACE(key + "=" + value);
        EXPECT_FALSE(TrailConnectStream::parse(with(key, value)));
    }
    for (const std::string& line : std::vector<std::string>{"", "[]", "null", "{", std::string(connectLine) + "x",
                                                           std::string(TrailConnectStream::maxLine + 1, ' ')}) {
        EXPECT_FALSE(TrailConnectStream::parse(line)) << line.substr(0, 40);
    }
}

/// A helper of the test's own: it takes one caller at a time, reads its request and writes `lines`.
class FakeStreamHelper {
public:
    FakeStreamHelper(std::filesystem::path socket, std::vector<std::string> lines)
        : socket_(std::move(socket)), lines_(std::move(lines)), listener_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_.get(), 4), 0);
        thread_ = std::thread([this] {
            for (;;) {
                const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                char request[256] = {};
                const ssize_t got = ::recv(fd, request, sizeof request - 1, 0);
                {
                    const std::lock_guard lock(mutex_);
                    if (got > 0) requests_.emplace_back(request, static_cast<std::size_t>(got));
                }
                for (const auto& line : lines_) (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
                // Held open until the caller goes.
                char rest[64];
                while (::recv(fd, rest, sizeof rest, 0) > 0) {
                }
                ::close(fd);
            }
        });
    }
    ~FakeStreamHelper() {
        ::shutdown(listener_.get(), SHUT_RDWR);
        thread_.join();
    }
    std::vector<std::string> requests() {
        const std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    std::filesystem::path socket_;
    std::vector<std::string> lines_;
    UniqueFd listener_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

struct StreamRecorder {
    std::mutex mutex;
    std::vector<TrailConnectStream::Connect> arrived;

    TrailConnectStream::Options options(const std::filesystem::path& socket) {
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

TEST(TrailConnectStream, HandsOverEveryRecordAfterTheHelpersAnswerAndPassesBadLinesBy) {
    TempFolder folder;
    const auto socket = folder / "helper.sock";
    std::string second = connectLine;
    second.replace(second.find("4097"), 4, "4098");
    // The answer and the first record in one write; the second cut in two.
    FakeStreamHelper helper(socket, {"{\"ok\":true}\n" + std::string(connectLine) + "\nnot json\n",
                                     second.substr(0, 20), second.substr(20) + "\n"});
    StreamRecorder recorder;
    TrailConnectStream stream(recorder.options(socket));
    ASSERT_TRUE(waitUntil([&] { return recorder.count() == 2; }));
    EXPECT_FALSE(stream.down());
    EXPECT_EQ(helper.requests(), std::vector<std::string>{std::string(TrailConnectStream::request) + "\n"});
    const std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.arrived[0].cookie, 4097);
    EXPECT_EQ(recorder.arrived[1].cookie, 4098);
}

TEST(TrailConnectStream, SaysWhyItDoesNotRun) {
    TempFolder folder;
    struct Case {
        const char* name;
        std::vector<std::string> lines;  ///< empty: no helper at all
        std::string down;
    };
    const std::vector<Case> cases = {
        {"no helper", {}, "the privileged helper is not installed"},
        {"refused", {"{\"ok\":false,\"message\":\"the kernel refused the connection program: Operation not permitted\"}\n"},
         "the privileged helper refused the stream: the kernel refused the connection program: Operation not permitted"},
        {"a record before any answer", {std::string(connectLine) + "\n"},
         "the privileged helper refused the stream: no reason given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto socket = folder / (std::string(c.name) + ".sock");
        std::optional<FakeStreamHelper> helper;
        if (!c.lines.empty()) helper.emplace(socket, c.lines);
        StreamRecorder recorder;
        TrailConnectStream stream(recorder.options(socket));
        ASSERT_TRUE(waitUntil([&] { return stream.down() != "starting"; }));
        EXPECT_EQ(stream.down(), c.down);
        EXPECT_EQ(recorder.count(), 0u);
    }
}

TEST(TrailConnectStream, BelievesNoHelperRunByAnotherUser) {
    TempFolder folder;
    const auto socket = folder / "helper.sock";
    FakeStreamHelper helper(socket, {"{\"ok\":true}\n" + std::string(connectLine) + "\n"});
    StreamRecorder recorder;
    auto options = recorder.options(socket);
    options.serverAllowed = [](uid_t uid) { return uid != ::geteuid(); };
    TrailConnectStream stream(options);
    ASSERT_TRUE(waitUntil([&] { return stream.down() != "starting"; }));
    EXPECT_EQ(stream.down(), "the helper's socket is not served by root");
    EXPECT_TRUE(helper.requests().empty()) << "nothing is asked of it";
    EXPECT_EQ(recorder.count(), 0u);
}

}  // namespace
}  // namespace vorna::test
