// Tests of TrailControl: greeting, command lines, messages to every client, and the clients it refuses.
#include "VornaCore/nettrail/TrailControl.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace vorna {
namespace {

// The caller owns the returned descriptor and must close it; -1 means that nobody accepts
// connections at that path. The path has to fit sun_path together with its terminating zero. For a
// Unix stream socket the connect succeeds once the connection is queued at the listener, so it can
// return before the control has taken a single step.
int controlTestConnect(const std::filesystem::path& file) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, file.c_str());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/// The next line the client receives; "EOF" when the control closed it, "" when nothing came within 2 s.
std::string controlTestLine(int fd, TrailControl& control) {
    std::string line;
    // Control and client share this one thread, so each round steps the control before waiting;
    // without the step no greeting, message or close could reach the client. 200 rounds of at most
    // 10 ms make up the 2 s. The empty handler discards commands that arrive meanwhile, so a test
    // that wants them must step the control itself.
    for (int round = 0; round < 200; ++round) {
        control.step(0, [](const NetTrailCommand&) {});
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 10) <= 0) continue;
        char c;
        // Reading byte by byte leaves everything after the newline in the socket, where the next
        // call finds it.
        while (::recv(fd, &c, 1, MSG_DONTWAIT) == 1) {
            if (c == '\n') return line;
            line += c;
        }
        // With nothing to read, recv gives -1 on an open connection and 0 on a closed one. The
        // peek keeps a byte that arrived since the loop ended from being lost.
        if (::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) == 0) return "EOF";
    }
    return line;
}

// Returns void because ASSERT_EQ leaves the function with a plain return; a failure ends this
// helper, not the test that called it. MSG_NOSIGNAL turns a send to a closed peer into an error
// instead of a SIGPIPE that would kill the test program.
void controlTestSend(int fd, std::string_view bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

TEST(TrailControlTest, CommandsAreReadAndMessagesReachEveryClient) {
    test::TempFolder home;
    const auto file = home / "nettrail/control.sock";
    auto opened = TrailControl::open(file);
    ASSERT_TRUE(opened) << opened.error().message;
    auto& control = **opened;
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    const std::string ready = NetTrailMessage{.type = NetTrailMessage::Kind::ready}.line();
    const int first = controlTestConnect(file), second = controlTestConnect(file);
    ASSERT_GE(first, 0);
    EXPECT_EQ(controlTestLine(first, control), ready);
    EXPECT_EQ(controlTestLine(second, control), ready);

    // A 10 KiB line, binary junk and a line that is no command are ignored; the commands around them are read,
    // even when they come in pieces.
    controlTestSend(first, "expect X\n" + std::string(10 * 1024, 'a') + "\nreload\n");
    // The explicit length of 8 is needed because the literal holds a zero byte: without it the
    // string would end after two bytes. The last command is cut in the middle, and the next send
    // brings its rest.
    controlTestSend(first, std::string("\x01\xff\x00junk\n", 8) + "hello\nrestart-lea");
    // "unexpect Y" has no newline yet, so it must not show up among the commands.
    controlTestSend(first, "rning\nunexpect Y");
    std::vector<NetTrailCommand> commands;
    // The bound on the rounds makes a lost command fail the comparison below instead of hanging
    // the test.
    for (int round = 0; round < 50 && commands.size() < 3; ++round) {
        control.step(20, [&](const NetTrailCommand& command) { commands.push_back(command); });
    }
    EXPECT_EQ(commands, (std::vector<NetTrailCommand>{{NetTrailCommand::Kind::expect, "X"},
                                                      {NetTrailCommand::Kind::reload, ""},
                                                      {NetTrailCommand::Kind::restartLearning, ""}}));

    control.send("{\"type\":\"health\"}");
    EXPECT_EQ(controlTestLine(first, control), "{\"type\":\"health\"}");
    EXPECT_EQ(controlTestLine(second, control), "{\"type\":\"health\"}");

    // A client that leaves is dropped; the one past the limit is refused.
    ::close(second);
    std::vector<int> more;
    // `first` is still connected, so only maxClients - 1 of these find a place and the last one is
    // refused. That count holds only if the closed `second` has been dropped. Stepping after each
    // connect lets the control deal with one newcomer at a time.
    for (std::size_t i = 0; i < TrailControl::maxClients; ++i) {
        more.push_back(controlTestConnect(file));
        control.step(0, [](const NetTrailCommand&) {});
    }
    EXPECT_EQ(control.clients(), TrailControl::maxClients);
    EXPECT_EQ(controlTestLine(more.back(), control), "EOF");
    EXPECT_EQ(controlTestLine(more.front(), control), ready);
    for (const int fd : more) ::close(fd);
    ::close(first);

    // Destroying the control must take its socket file away too.
    opened.value().reset();
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(TrailControlTest, LinesPastTheLimitAreDroppedWholeHoweverTheyArrive) {
    // A line of exactly maxLine bytes is still allowed; one byte more is not.
    const std::string limit(TrailControl::maxLine, 'a');
    LineCutter lines(TrailControl::maxLine);
    EXPECT_EQ(lines.feed(limit.substr(0, 100)), std::vector<std::string>{});
    // Completes the first line, which is returned, and leaves a second full-length one waiting for
    // its newline.
    EXPECT_EQ(lines.feed(limit.substr(100) + "\n" + limit), std::vector<std::string>{limit});
    EXPECT_EQ(lines.feed("b"), std::vector<std::string>{});  // one byte past the limit
    // The 9000 bytes still belong to the line that "b" made too long, so they vanish with it up to
    // the newline. The empty line comes back as "", and "x" waits for the "y" below.
    EXPECT_EQ(lines.feed(std::string(9000, 'c') + "\nselftest\n\nx"), (std::vector<std::string>{"selftest", ""}));
    EXPECT_EQ(lines.feed("y\n"), std::vector<std::string>{"xy"});
}

TEST(TrailControlTest, AnotherUsersClientIsClosedUnread) {
    test::TempFolder home;
    const auto file = home / "control.sock";
    // The control serves another uid than ours, so to it we are the stranger.
    auto opened = TrailControl::open(file, ::geteuid() + 1);
    ASSERT_TRUE(opened);
    const int stranger = controlTestConnect(file);
    ASSERT_GE(stranger, 0);
    // Sent before the control has taken a step, so the command is already waiting when the client
    // is turned away.
    controlTestSend(stranger, "expect X\n");
    bool handled = false;
    // On Linux, closing a Unix socket that holds unread bytes gives the peer ECONNRESET once. The
    // reading loop in controlTestLine takes that error, and the peek after it then sees the end.
    EXPECT_EQ(controlTestLine(stranger, **opened), "EOF");
    (**opened).step(20, [&](const NetTrailCommand&) { handled = true; });
    EXPECT_FALSE(handled);
    EXPECT_EQ((**opened).clients(), 0u);
    ::close(stranger);
}

TEST(TrailControlTest, OnlyAStaleSocketIsReplaced) {
    test::TempFolder home;
    const auto file = home / "control.sock";
    { auto first = TrailControl::open(file); ASSERT_TRUE(first); }
    std::filesystem::create_directories(file.parent_path());
    {
        // Binding creates the socket file, and closing the descriptor does not remove it. What
        // stays is a socket that nobody listens on, as a killed process would leave it.
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, file.c_str());
        ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(stale);
    }
    EXPECT_TRUE(TrailControl::open(file));
    // The control opened above was a temporary, gone at the end of its statement. remove accepts a
    // missing file, so the path is free for the ordinary file either way.
    std::filesystem::remove(file);
    std::ofstream(file) << "data";
    EXPECT_FALSE(TrailControl::open(file));
    EXPECT_TRUE(std::filesystem::exists(file));
    // A name of 200 characters cannot fit sun_path, which has 108 bytes on Linux, so opening must
    // fail rather than use a shortened path.
    EXPECT_FALSE(TrailControl::open(home / std::string(200, 'n')));
}

}  // namespace
}  // namespace vorna
