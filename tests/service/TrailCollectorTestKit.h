// TrailCollectorTestKit: a collector on a temporary store over a scripted socket source, an injected clock and a
// recording notifier; a real "fake-agent" process whose descriptors a fixture proc root shows; a control client.
#pragma once

#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/nettrail/NetTrailFiles.h"
#include "VornaCore/nettrail/NetTrailKey.h"
#include "VornaCore/nettrail/NetTrailLedger.h"
#include "VornaCore/service/TrailCollector.h"
#include "VornaCore/store/QueueGuardSettings.h"
#include "VornaCore/store/VornaConfig.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace vorna::test {

/// Dumps what the test put in its table and hands over the events it queued.
class ScriptedTrailSockets final : public TrailSocketSource {
public:
    // The descriptor is non-blocking, so a receive() with nothing announced returns an empty list
    // instead of hanging on the read.
    ScriptedTrailSockets() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    // A failed dump gives no value at all, which differs from an empty table: the one says nothing
    // about the sockets, the other says there are none.
    std::optional<std::vector<SocketTable::Socket>> dump() override {
        const std::lock_guard lock(mutex_);
        if (dumpFails) return std::nullopt;
        return table;
    }
    int netlinkError() const override { return 0; }
    int eventsError() const override { return eventsRefused; }
    // A non-zero `eventsRefused` takes the descriptor away and is itself the number eventsError()
    // reports, so one field scripts a source that can dump but not announce.
    int eventsFd() const override { return eventsRefused != 0 ? -1 : wake_.get(); }
    // One read returns the counter and sets it back to 0, however many writes came before. After
    // two close() calls the counter stands at 2; a single receive() clears it and hands over both
    // events. The writers queue and signal under the same mutex, so no event can stay queued with
    // the descriptor already drained.
    std::vector<SocketTable::Socket> receive() override {
        const std::lock_guard lock(mutex_);
        std::uint64_t count = 0;
        [[maybe_unused]] const auto drained = ::read(wake_.get(), &count, sizeof count);
        return std::exchange(events_, {});
    }
    std::uint64_t overflows() const override { return 0; }

    /// A socket gone with its final bytes: out of the table, and announced unless `lost`.
    void close(std::int64_t cookie, std::optional<std::uint64_t> tx, bool lost = false) {
        const std::lock_guard lock(mutex_);
        const auto found = std::find_if(table.begin(), table.end(), [&](const auto& s) { return s.cookie == cookie; });
        // For a cookie that is not in the table the event stays at its defaults apart from the
        // fields set below, and it is still announced.
        SocketTable::Socket event;
        if (found != table.end()) {
            event = *found;
            table.erase(found);
        }
        event.cookie = cookie;
        // The event bears no inode even when the table entry had one, so it can't be matched to a
        // process's descriptor by itself; the owner has to be known from an earlier dump.
        event.inode = 0;
        // This replaces the table's count even when `tx` is empty, which gives an event without a
        // final byte count.
        event.txBytes = tx;
        // By now the entry has left the table, so a lost close shows only as an absence in the
        // next dump; nothing is queued and the descriptor doesn't wake.
        if (lost) return;
        events_.push_back(event);
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
    }
    /// The destroy event of a socket that never was in the table.
    void announce(SocketTable::Socket event) {
        const std::lock_guard lock(mutex_);
        event.inode = 0;
        events_.push_back(event);
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
    }
    void add(const SocketTable::Socket& socket) {
        const std::lock_guard lock(mutex_);
        table.push_back(socket);
    }
    // Changes the table without waking the events descriptor, so the new count is seen at the next
    // dump and not before.
    void setTx(std::int64_t cookie, std::uint64_t tx) {
        const std::lock_guard lock(mutex_);
        for (auto& socket : table) {
            if (socket.cookie == cookie) socket.txBytes = tx;
        }
    }

    std::vector<SocketTable::Socket> table;
    bool dumpFails = false;
    int eventsRefused = 0;

private:
    std::mutex mutex_;
    std::vector<SocketTable::Socket> events_;
    UniqueFd wake_;
};

/// A TCP socket of this user to the IPv4 address `remote` port 443.
inline SocketTable::Socket trailSocket(std::int64_t cookie, const char* remote, std::uint64_t inode,
                                       int protocol = IPPROTO_TCP) {
    SocketTable::Socket socket;
    socket.cookie = cookie;
    socket.family = AF_INET;
    socket.protocol = protocol;
    socket.state = protocol == IPPROTO_TCP ? TCP_ESTABLISHED : TCP_CLOSE;
    // Without a remote, address and port keep their defaults, which makes a socket with no peer.
    if (remote != nullptr) {
        ::inet_pton(AF_INET, remote, socket.remoteAddress.data());
        socket.remotePort = 443;
    }
    ::inet_pton(AF_INET, "192.168.1.2", socket.localAddress.data());
    // Spreads local ports over 40000 to 59999 for cookies from 0 up: cookie 4097 gets 44097, while
    // cookie 20000 wraps to 40000 again. Cookies less than 20000 apart therefore never share a
    // port.
    socket.localPort = static_cast<std::uint16_t>(40000 + cookie % 20000);
    socket.uid = ::geteuid();
    socket.inode = inode;
    // Only TCP sockets start with byte counts, at 0; for other protocols both fields keep their
    // defaults.
    if (protocol == IPPROTO_TCP) {
        socket.rxBytes = 0;
        socket.txBytes = 0;
    }
    return socket;
}

/// An owner table of `count` owners "Owner N", owner N announcing 1.1.N.0/24.
inline AsnTable trailOwnerTable(int count) {
    std::vector<std::string> owners;
    std::vector<AsnTable::AsRecord> records;
    std::vector<AsnTable::RangeText> ranges;
    for (int n = 0; n < count; ++n) {
        owners.push_back("Owner " + std::to_string(n));
        records.push_back({static_cast<std::uint32_t>(64500 + n), static_cast<std::uint32_t>(n), "NL"});
        const std::string prefix = "1.1." + std::to_string(n) + ".";
        ranges.push_back({prefix + "0", prefix + "255", static_cast<std::uint32_t>(n)});
    }
    return *AsnTable::fromBuffers(std::nullopt, *AsnTable::raw("2026-01-01", owners, records, ranges, {}));
}

/// A copy of /bin/sh named "fake-agent" that sleeps in a temporary folder until the bed goes.
struct FakeAgentProcess {
    // Declared before the process id and removed only after the destructor's body has run, so the
    // program's folder outlasts the process working in it.
    TempFolder folder;
    pid_t pid = -1;

    FakeAgentProcess() {
        const auto program = folder / "fake-agent";
        std::filesystem::copy_file("/bin/sh", program);
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        // The shell is given `exit 0` after the sleep so that the sleep isn't its last command. A
        // shell may replace itself with its last command, and the process would then be named
        // "sleep" instead of "fake-agent".
        pid = ::fork();
        if (pid == 0) {
            // A group of its own, so that its "sleep" goes with it and holds none of the test's streams after.
            ::setpgid(0, 0);
            // The child leaves through _exit, which skips the exit handlers and buffered output it
            // inherited from the test program.
            if (::chdir(folder.path().c_str()) != 0) ::_exit(126);
            ::execl(program.c_str(), "fake-agent", "-c", "sleep 60; exit 0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Until the exec, the child still bears the test program's name.
        waitUntil([this] {
            // The kernel ends this name with a newline, hence a comparison of the beginning only.
            const auto name = Files::read("/proc/" + std::to_string(pid) + "/comm");
            return name && name->starts_with("fake-agent");
        });
    }
    // The negative id kills the whole group, the shell and its sleep alike. The wait then reaps
    // the shell, so no zombie stays behind for later tests.
    ~FakeAgentProcess() {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

/// One client of the control socket.
class TrailClient {
public:
    // The outcome of the connection is kept rather than asserted, so a test can also expect that
    // nobody listens.
    explicit TrailClient(const std::filesystem::path& socketFile) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds; the address was zeroed before, so the
        // path stays terminated.
        std::strncpy(address.sun_path, socketFile.c_str(), sizeof address.sun_path - 1);
        connected_ = ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    bool connected() const { return connected_; }
    void send(const std::string& line) {
        const std::string bytes = line + "\n";
        // MSG_NOSIGNAL turns a connection closed by the other side into a failed assertion;
        // without it SIGPIPE would end the whole test program.
        ASSERT_EQ(::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    /// The next message; none when nothing whole came within `seconds`.
    std::optional<NetTrailMessage> next(double seconds = 5) {
        // The deadline is fixed once, so a message trickling in by pieces can't stretch the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            // Looks at what is already held before reading more: one recv may bring several
            // messages, and the later ones are returned by the following calls without touching
            // the socket.
            if (const auto end = pending_.find('\n'); end != std::string::npos) {
                const std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return NetTrailMessage::parse(line);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd wait{fd_.get(), POLLIN, 0};
            // A timeout or an interrupted poll goes round again, and the deadline check above
            // decides whether to stop.
            if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
            if (got <= 0) return std::nullopt;
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
    }
    /// The next message of `kind`, passing others by.
    std::optional<NetTrailMessage> next(NetTrailMessage::Kind kind, double seconds = 5) {
        // Messages of other kinds are dropped, not kept for later, so tests must ask for kinds in
        // the order they arrive. `seconds` applies to each message waited for, not to the whole
        // search.
        while (auto message = next(seconds)) {
            if (message->type == kind) return message;
        }
        return std::nullopt;
    }

private:
    UniqueFd fd_;
    bool connected_ = false;
    std::string pending_;
};

/// A temporary store, key and settings suite; the trail switched on; a clock the test moves.
struct TrailBed {
    TempFolder home;
    std::filesystem::path store = home / "store";
    std::filesystem::path defaults = home / "okrat";
    std::filesystem::path keyFile = home / "okrat" / "nettrail.key";
    std::filesystem::path procRoot = home / "proc-root";
    // Guards `seconds` and `notices`, which the collector's callbacks and the test both use.
    std::mutex mutex;
    Date start = Date::fromSince1970(1'800'000'000);  // 2027-01-15 08:00 UTC
    double seconds = 0;
    std::vector<std::pair<std::string, std::string>> notices;
    // Shared with the collector through options(), so the test can go on changing the sockets
    // while the collector runs.
    std::shared_ptr<ScriptedTrailSockets> sockets = std::make_shared<ScriptedTrailSockets>();
    std::optional<AsnTable> table = trailOwnerTable(12);
    std::optional<std::string> nameList = std::string("api.example.com\n");
    std::map<std::string, std::vector<NetAddress>> resolves = {{"api.example.com", {*NetAddress::parse("1.1.5.1")}}};
    std::string monitorSocket = (home / "no-monitor").string();

    // Puts the files in place that a collector reads its configuration and settings from, so the
    // bed must exist before the collector does.
    TrailBed() {
        std::filesystem::create_directories(store);
        std::filesystem::create_directories(procRoot / "proc" / std::to_string(::getpid()) / "fd");
        nlohmann::json config = VornaConfig::builtIn().toJson();
        // Only the command name marks an agent here: the argument markers are emptied, so that no
        // other process on the machine counts by its arguments.
        config["agentCommands"] = {"fake-agent"};
        config["agentArgumentMarkers"] = nlohmann::json::array();
        EXPECT_TRUE(Files::atomicWrite(store / "config.json", config.dump(), 0600));
        NetTrailSettings{.enabled = true, .notifyMac = true, .enabledAt = start - 86'400 * 3}.save(store);
        Defaults suite(std::string(QueueGuardSettings::suite), defaults);
        EXPECT_TRUE(suite.setReal(TrailHostSettings::pollKey, 10));
    }

    Date now() {
        const std::lock_guard lock(mutex);
        return start + seconds;
    }
    void advance(double by) {
        const std::lock_guard lock(mutex);
        seconds += by;
    }

    // The callbacks hold a pointer to the bed, so the bed must outlive the collector. The owner
    // table, name list and resolutions are looked up at each call and may be changed later,
    // whereas paths such as `monitorSocket` have to be set before this is called.
    TrailCollector::Options options() {
        TrailCollector::Options options;
        options.store = store;
        options.defaultsFolder = defaults;
        options.keyFile = keyFile;
        options.sockets = sockets;
        options.now = [this] { return now(); };
        // A fixed zone keeps day boundaries the same on every machine.
        options.calendar = Calendar("UTC", "en_US");
        options.notify = [this](const std::string& title, const std::string& body) -> Status {
            const std::lock_guard lock(mutex);
            notices.emplace_back(title, body);
            return {};
        };
        options.procRoot = procRoot.string();
        options.ownerTable = [this] { return table; };
        options.nameList = [this] { return nameList; };
        options.resolve = [this](const std::string& name) {
            const auto found = resolves.find(name);
            return found == resolves.end() ? std::vector<NetAddress>{} : found->second;
        };
        options.monitorSocket = monitorSocket;
        options.helperSocket = (home / "no-helper.sock").string();
        return options;
    }

    /// Shows socket `inode` among the descriptors of `pid` in the fixture proc root.
    void holds(pid_t pid, std::uint64_t inode) {
        const auto folder = procRoot / "proc" / std::to_string(pid) / "fd";
        std::filesystem::create_directories(folder);
        // The link has the form Linux gives a socket descriptor, and its target need not exist.
        // The inode is also the entry's name, so one process can hold many sockets, but showing
        // the same inode twice for one process throws.
        std::filesystem::create_symlink("socket:[" + std::to_string(inode) + "]", folder / std::to_string(inode));
    }

    /// A ledger that stopped learning two days before the start, signed with the bed's key.
    void oldLedger() {
        const auto key = NetTrailKey::load(keyFile);
        ASSERT_TRUE(key);
        // The trail was enabled three days before the start, so learning ended one day after that
        // and is over when the collector starts.
        KnownOwners ledger(start - 2 * 86'400);
        ASSERT_TRUE(NetTrailLedger::save(ledger, key->bytes, store));
    }

    std::size_t noticeCount() {
        const std::lock_guard lock(mutex);
        return notices.size();
    }

    std::optional<NetTrailDay> day(const std::string& name) { return NetTrailFiles::loadDay(name, store); }
};

}  // namespace vorna::test
