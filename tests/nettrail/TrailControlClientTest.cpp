// Tests of TrailControlClient: cutting the collector's bytes into lines, telling a missing collector from other
// failures, and one command answered by a TrailControl served here.
#include "VornaCore/nettrail/TrailControlClient.h"

#include "VornaCore/nettrail/TrailControl.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace vorna {
namespace {

using Lines = std::vector<std::string>;

TEST(TrailControlClientLines, LinesAreWholeHoweverTheBytesArrive) {
    LineCutter lines(TrailControlClient::maxLine);
    // Nothing comes out before a newline; the bytes are held and join the next piece.
    EXPECT_EQ(lines.feed("{\"type\":\"re"), Lines{});
    EXPECT_EQ(lines.feed("ady\"}\n{\"type\":\"tampered\"}\n{"),
              (Lines{"{\"type\":\"ready\"}", "{\"type\":\"tampered\"}"}));
    // The brace held from the previous call completes "{}", and the second newline gives an empty
    // line, which is passed on and not swallowed.
    EXPECT_EQ(lines.feed("}\n\n"), (Lines{"{}", ""}));
}

TEST(TrailControlClientLines, ALineLongerThanTheLimitIsDroppedWholeAndTheNextOneKept) {
    const std::string longest(TrailControlClient::maxLine, 'x');
    // The small pieces make a long line build up over many calls, while 1 << 18, or 262,144 bytes,
    // can bring much more of it at once. The result must not depend on which it is.
    for (const std::size_t chunk : {std::size_t{1000}, std::size_t{1} << 18}) {
        SCOPED_TRACE(chunk);
        LineCutter lines(TrailControlClient::maxLine);
        // The first line has exactly the permitted length and is kept. The second is one byte
        // longer and has to vanish up to its newline, without leaving its tail as a line or taking
        // "next" with it.
        const std::string bytes = longest + "\n" + longest + "y\nnext\n";
        Lines got;
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            for (auto& line : lines.feed(std::string_view(bytes).substr(at, chunk))) got.push_back(std::move(line));
        }
        EXPECT_EQ(got, (Lines{longest, "next"}));
    }
}

TEST(TrailControlClient, NoSocketAndASocketNobodyServesMeanNoCollector) {
    test::TempFolder folder;
    const auto file = TrailControlClient::socketFile(folder.path());
    EXPECT_EQ(file, folder.path() / "nettrail/control.sock");
    auto missing = TrailControlClient::connect(file);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(TrailControlClient::notRunning(missing.error())) << missing.error().message;

    // What a collector killed without cleaning up leaves behind.
    std::filesystem::create_directories(file.parent_path());
    // Binding creates the socket file and closing does not remove it. With no process listening, a
    // connection is refused, and this must be read like a missing file.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, file.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    auto stale = TrailControlClient::connect(file);
    ASSERT_FALSE(stale);
    EXPECT_TRUE(TrailControlClient::notRunning(stale.error())) << stale.error().message;

    // A timeout means that something accepted the connection and stayed silent, so it must not be
    // reported as an absent collector.
    EXPECT_FALSE(TrailControlClient::notRunning(Error{"the network trail did not answer within 5 s", ETIMEDOUT}));
}

TEST(TrailControlClient, ACommandIsAnsweredByTheFirstHealthMessageItAccepts) {
    test::TempFolder folder;
    const auto file = TrailControlClient::socketFile(folder.path());
    auto opened = TrailControl::open(file);
    ASSERT_TRUE(opened) << opened.error().message;
    auto& control = **opened;
    // This one has no self-test result, so the condition given to command() turns it down. The
    // different dates let the final comparison tell the two apart.
    NetTrailHealth early(Date{1'000});
    NetTrailHealth answer(Date{2'000});
    answer.selfTestOK = true;
    std::atomic<bool> stopping{false};
    // Filled by the collector thread and read only after the join, so it needs no lock.
    std::vector<NetTrailCommand> received;
    std::thread collector([&] {
        while (!stopping) {
            control.step(10, [&](const NetTrailCommand& command) {
                received.push_back(command);
                // Lines that are no message, other messages and a health the caller does not take come first.
                control.send("junk");
                control.send(NetTrailMessage{.type = NetTrailMessage::Kind::learned, .owners = Lines{"A"}}.line());
                control.send(NetTrailMessage{.type = NetTrailMessage::Kind::health, .health = early}.line());
                control.send(NetTrailMessage{.type = NetTrailMessage::Kind::health, .health = answer}.line());
            });
        }
    });
    // Returns with the first health that satisfies the condition, here one with a self-test
    // result, or with an error; the four lines sent before it must neither end the wait nor count
    // as a failure.
    const auto health =
        TrailControlClient::command({NetTrailCommand::Kind::selfTest, {}}, std::chrono::seconds(5), file,
                                    [](const NetTrailHealth& each) { return each.selfTestOK.has_value(); });
    // The thread is stopped and joined before the first ASSERT, because leaving the test with a
    // joinable thread would end the whole program.
    stopping = true;
    collector.join();
    ASSERT_TRUE(health) << health.error().message;
    EXPECT_EQ(*health, answer);
    // Exactly one entry: the lines passed over while waiting do not make the client send its
    // command again.
    EXPECT_EQ(received, (std::vector<NetTrailCommand>{{NetTrailCommand::Kind::selfTest, {}}}));
}

}  // namespace
}  // namespace vorna
