// ListeningPorts: which listeners are shown and how they are described; live listeners in child processes read,
// told apart by user and address, and stopped.
#include "VornaCore/lending/ListeningPorts.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace vorna {
namespace {

using ListeningPorts::Raw;

// Raw listeners in the order they are found, and the list that should remain after filtering,
// merging and sorting.
struct ShownCase {
    const char* what;
    std::vector<Raw> raws;
    std::vector<ListeningPort> shown;
};

void PrintTo(const ShownCase& row, std::ostream* out) { *out << row.what; }

// The path is the main thing the rows vary, as it decides whether a listener is shown; it has no
// counterpart in the shown port.
Raw portRaw(std::int64_t port, std::int32_t pid, std::string path, bool localOnly = true) {
    return {port, pid, "srv", std::move(path), "srv", localOnly};
}

ListeningPort portShown(std::int64_t port, std::int32_t pid, bool localOnly = true) {
    return {port, pid, "srv", "", localOnly};
}

class ListeningPortsShownTest : public testing::TestWithParam<ShownCase> {};

// Vectors are compared element by element, so the order of the result is tested as well as its
// content.
TEST_P(ListeningPortsShownTest, KeepsTheUsersOwnServers) { EXPECT_EQ(ListeningPorts::shown(GetParam().raws), GetParam().shown); }

// Ports below 1024 are dropped, and 1024 is the first one kept. Two entries with the same port and
// process merge into the first, which keeps its localOnly. The last row shows the order, by port
// and then by process id: 3000/40, 8080/20, 8080/30.
INSTANTIATE_TEST_SUITE_P(
    Table, ListeningPortsShownTest,
    testing::Values(
        ShownCase{"well-known ports", {portRaw(80, 5, "/usr/local/bin/srv"), portRaw(631, 6, "/usr/bin/srv")}, {}},
        ShownCase{"1024 is shown", {portRaw(1024, 5, "/usr/bin/srv")}, {portShown(1024, 5)}},
        ShownCase{"no executable", {portRaw(3000, 5, "")}, {}},
        ShownCase{"inside an app bundle", {portRaw(3000, 5, "/opt/Tool.app/Contents/MacOS/tool")}, {}},
        ShownCase{"a framework inside a bundle",
                  {portRaw(3000, 5, "/opt/Tool.app/Contents/Frameworks/K.framework/srv")},
                  {portShown(3000, 5)}},
        ShownCase{"system programs",
                  {portRaw(3000, 1, "/usr/sbin/cupsd"), portRaw(3001, 2, "/sbin/x"), portRaw(3002, 3, "/usr/libexec/y"),
                   portRaw(3003, 4, "/System/z"), portRaw(3004, 5, "/Library/w")},
                  {}},
        ShownCase{"IPv4 and IPv6 of one process: the first wins",
                  {portRaw(5173, 9, "/usr/local/bin/node", true), portRaw(5173, 9, "/usr/local/bin/node", false)},
                  {portShown(5173, 9, true)}},
        ShownCase{"two processes on one port, then by port",
                  {portRaw(8080, 30, "/usr/bin/a"), portRaw(8080, 20, "/usr/bin/a"), portRaw(3000, 40, "/usr/bin/a")},
                  {portShown(3000, 40), portShown(8080, 20), portShown(8080, 30)}}));

// A command line and the short description expected from it.
struct DetailCase {
    std::string arguments;
    std::string detail;
};

// The quotes make leading and trailing blanks visible in the name of a failing row.
void PrintTo(const DetailCase& row, std::ostream* out) { *out << "'" << row.arguments << "'"; }

class ListeningPortsDetailTest : public testing::TestWithParam<DetailCase> {};

TEST_P(ListeningPortsDetailTest, TakesAFewWordsOfTheCommandLine) {
    EXPECT_EQ(ListeningPorts::detail(GetParam().arguments), GetParam().detail);
}

// The program name is left out, options are skipped, a path shrinks to its last part, and -m leads
// to the module name. A second word is added if it is short and without digits: the 14 letters of
// abcdefghijklmn are kept, the 17 of averyveryverylong are not. The result is cut at 40
// characters, as the word of 50 shows.
INSTANTIATE_TEST_SUITE_P(
    Table, ListeningPortsDetailTest,
    testing::Values(DetailCase{"node ./bin/www", "www"}, DetailCase{"tool -m pkg.server 8000", "pkg.server"},
                    DetailCase{"python3 -m http.server", "http.server"},
                    DetailCase{"node --inspect server.js", "server.js"},
                    DetailCase{"node server.js --port 3000", "server.js"}, DetailCase{"vite dev", "dev"},
                    DetailCase{"node app.js worker", "app.js worker"},
                    DetailCase{"node app.js averyveryverylong", "app.js"},
                    DetailCase{"node app.js abcdefghijklmn", "app.js abcdefghijklmn"},
                    DetailCase{"node app.js v٣", "app.js"},  // a numeric character of another script
                    DetailCase{"node", ""}, DetailCase{"", ""}, DetailCase{"  node   a  ", "a"},
                    DetailCase{"x " + std::string(50, 'a'), std::string(40, 'a')}));

// ---- Live listeners ----

/// A listening child process: one socket per address, all on one port, until it is ended.
class ListenerChild {
public:
    /// `addresses` are IPv4 or IPv6 texts; port 0 picks a free one for the first and reuses it for the rest.
    explicit ListenerChild(std::vector<std::string> addresses, uid_t uid = 0) {
        // The pipe carries the port from child to parent, and its arrival also tells the parent
        // that the listening has begun.
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            // The group must change first, because a process that has given up root may no longer
            // change it. _exit ends the child without running the exit handlers it inherited from
            // the test program.
            if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(3);
            // Port 0 asks the kernel for a free port on the first bind.
            std::uint16_t port = 0;
            for (const auto& address : addresses) {
                // A colon occurs in IPv6 texts but not in IPv4 ones, which is enough to tell them
                // apart.
                const int family = address.find(':') == std::string::npos ? AF_INET : AF_INET6;
                const int fd = ::socket(family, SOCK_STREAM, 0);
                const int on = 1;
                // Keeps an IPv6 socket from also claiming the IPv4 side of the port, where a
                // socket of this child may already be bound.
                if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
                // This type is large enough and suitably aligned for either address family.
                sockaddr_storage storage{};
                socklen_t length;
                if (family == AF_INET) {
                    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
                    v4->sin_family = AF_INET;
                    v4->sin_port = htons(port);
                    inet_pton(AF_INET, address.c_str(), &v4->sin_addr);
                    length = sizeof *v4;
                } else {
                    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
                    v6->sin6_family = AF_INET6;
                    v6->sin6_port = htons(port);
                    inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr);
                    length = sizeof *v6;
                }
                // On failure the child exits without writing, so the parent reads the end of the
                // pipe and leaves the port at 0.
                if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 4) != 0) ::_exit(4);
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
                // Converted to host order here and back by htons in the next round, so the second
                // address gets the port that the kernel chose for the first.
                port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                               : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
            }
            (void)!::write(ready[1], &port, sizeof port);
            // Keeps the sockets open until a signal ends the process; the loop is there because
            // pause returns after a signal that has been handled.
            for (;;) ::pause();
        }
        ::close(ready[1]);
        // The parent's own write end has to be closed before this read; otherwise a child that
        // died early would leave it waiting forever. Anything but a full port number becomes 0,
        // which the tests check before going on.
        if (pid_ > 0 && ::read(ready[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
        ::close(ready[0]);
    }
    ~ListenerChild() {
        // A pid of -1 must not reach kill, where it addresses every process the caller may signal.
        // After reaping, the number may belong to another process, so it must not be signalled
        // either.
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    std::int64_t port() const { return port_; }
    /// The signal that ended the child, waited for.
    int endingSignal() {
        // Blocks until the child has ended. A failed wait and an ordinary exit both give 0, which
        // is no signal number.
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return 0;
        // From here on the destructor leaves the pid alone.
        reaped_ = true;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

private:
    // Also the value after a failed pipe or fork, in which case there is nothing to end.
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    bool reaped_ = false;
};

// The machine running the tests may have listeners of its own, so the checks look just at those of
// one child.
std::vector<ListeningPort> portsOf(const std::vector<ListeningPort>& ports, pid_t pid) {
    std::vector<ListeningPort> found;
    for (const auto& port : ports) {
        if (port.pid == pid) found.push_back(port);
    }
    return found;
}

TEST(ListeningPortsTest, LiveListenersAreReadWithTheirAddresses) {
    // Two sockets of one process on one port, which must be listed as a single entry.
    ListenerChild local({"127.0.0.1", "::1"});
    ListenerChild open({"0.0.0.0"});
    ASSERT_NE(local.port(), 0);
    ASSERT_NE(open.port(), 0);
    const auto ports = ListeningPorts::read(5);
    // Reading can fail, and the result is dereferenced below, so the test has to stop here in that
    // case.
    ASSERT_TRUE(ports);
    const auto localPorts = portsOf(*ports, local.pid());
    ASSERT_EQ(localPorts.size(), 1u);
    EXPECT_EQ(localPorts[0].port, local.port());
    EXPECT_TRUE(localPorts[0].localOnly);
    EXPECT_FALSE(localPorts[0].name.empty());
    const auto openPorts = portsOf(*ports, open.pid());
    ASSERT_EQ(openPorts.size(), 1u);
    EXPECT_FALSE(openPorts[0].localOnly);
    // The id joins port and process id, which keeps two processes on one port apart.
    EXPECT_EQ(openPorts[0].id(), std::to_string(open.port()) + "/" + std::to_string(open.pid()));
}

TEST(ListeningPortsTest, AnotherUsersListenerIsNotListed) {
    // Only root can start a child under another user id, so the case is skipped elsewhere.
    if (::getuid() != 0) GTEST_SKIP() << "the tests do not run as root, so no listener can become uid 65534";
    ListenerChild other({"127.0.0.1"}, 65534);
    ASSERT_NE(other.port(), 0);
    const auto ports = ListeningPorts::read(5);
    ASSERT_TRUE(ports);
    // The reader is root here and could see the listener, so its absence shows that listeners are
    // selected by user and not merely by what is readable.
    EXPECT_TRUE(portsOf(*ports, other.pid()).empty());
}

TEST(ListeningPortsTest, StopEndsTheListenerOnce) {
    ListenerChild child({"127.0.0.1"});
    ASSERT_NE(child.port(), 0);
    const ListeningPort port{child.port(), child.pid(), "", "", true};
    // The right process with a wrong port must be refused and left running, or the stop below
    // would find nothing. 65535 is the highest port, so there the neighbour below is used instead
    // of adding 1.
    EXPECT_FALSE(ListeningPorts::stop({child.port() == 65535 ? 65534 : child.port() + 1, child.pid(), "", "", true}));
    EXPECT_TRUE(ListeningPorts::stop(port));
    // The child must have ended through SIGTERM, not SIGKILL. Waiting here also reaps it, so the
    // repeated stop below meets a process that is really gone and not a zombie.
    EXPECT_EQ(child.endingSignal(), SIGTERM);
    EXPECT_FALSE(ListeningPorts::stop(port));
    // Port 0 and process 1 are not valid targets, and both must be refused.
    EXPECT_FALSE(ListeningPorts::stop({0, child.pid(), "", "", true}));
    EXPECT_FALSE(ListeningPorts::stop({child.port(), 1, "", "", true}));
}

TEST(ListeningPortsTest, ReadReturnsWithinItsDeadline) {
    // A deadline of zero, below zero or not a number must count as already due. The result is
    // ignored, as just the return time matters.
    for (const double deadline : {0.0, std::nan(""), -1.0}) {
        const auto started = std::chrono::steady_clock::now();
        (void)ListeningPorts::read(deadline);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200)) << deadline;
    }
    // An infinite deadline is valid and must still give a result.
    EXPECT_TRUE(ListeningPorts::read(std::numeric_limits<double>::infinity()));
}

}  // namespace
}  // namespace vorna
