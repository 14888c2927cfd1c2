// Tests of the engine service's network trail step: the collector follows the trail's switch from tick to tick
// and saves its day and ledger when the service stops.
#include "tests/service/ServiceTestKit.h"
#include "tests/support/OwnNetwork.h"

#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/nettrail/KnownOwners.h"
#include "VornaCore/nettrail/NetTrailFiles.h"
#include "VornaCore/nettrail/NetTrailHealth.h"
#include "VornaCore/nettrail/NetTrailMessages.h"
#include "VornaCore/service/TrailCollector.h"
#include "VornaCore/store/QueueGuardSettings.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <signal.h>
#include <sys/wait.h>

namespace vorna::test {
namespace {

// Runs the network trail's collector three ways: inside a service ticked by hand, inside a daemon
// process ended by a signal, and alone on the store that a killed daemon left. The tests steer it
// through NetTrailSettings saved to the store and read the outcome back from the health record,
// the day file and the ledger. States the collector reaches in its own time are polled with
// waitUntil. Both daemon tests skip unless the program is built beside the tests and a network
// namespace can be made.
TEST(EngineServiceTrail, TheCollectorFollowsTheSwitchAndSavesOnStop) {
    ServiceBed bed;
    NetTrailSettings{.enabled = true, .notifyMac = true, .enabledAt = bed.start}.save(bed.store);
    EngineService service(bed.options(), bed.queue);
    service.tick({.snapshot = serviceSnapshot(bed)});
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto health = NetTrailHealth::load(bed.store);
            return health && health->collector == NetTrailHealth::State::ok;
        },
        std::chrono::seconds(30)))
        << "health.json tells of a working collector within 30 s";
    EXPECT_TRUE(std::filesystem::exists(bed.defaults / "nettrail.key")) << "the key lies beside the settings files";

    NetTrailSettings{.enabled = false, .notifyMac = true, .enabledAt = bed.start}.save(bed.store);
    // The bed's clocks stand still until moved by hand; wall time, uptime and boot time all derive
    // from this field.
    bed.seconds += 2;
    service.tick({.snapshot = serviceSnapshot(bed)});
    bed.seconds += 2;
    service.tick({.snapshot = serviceSnapshot(bed)});
    // Read without waiting, so the off state must be on disk by the time the second tick returns.
    const auto off = NetTrailHealth::load(bed.store);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->collector, NetTrailHealth::State::off);
    // Two ticks ran while the switch was off, so a count of 1 also shows that the stop is not said
    // again on each tick.
    EXPECT_EQ(journalLines(bed, "network trail: stopped"), 1);
    EXPECT_EQ(journalLines(bed, "network trail: started"), 1);

    // On again; switched off and told so through the control socket, then on before the next tick: the
    // stopped collector is replaced by a working one.
    NetTrailSettings{.enabled = true, .notifyMac = true, .enabledAt = bed.start}.save(bed.store);
    bed.seconds += 2;
    service.tick({.snapshot = serviceSnapshot(bed)});
    ASSERT_TRUE(waitUntil([&] { return NetTrailHealth::load(bed.store)->collector == NetTrailHealth::State::ok; }));
    NetTrailSettings{.enabled = false, .notifyMac = true, .enabledAt = bed.start}.save(bed.store);
    {
        const UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const auto file = (NetTrailFiles::directory(bed.store) / "control.sock").string();
        // The zeroed address and the size less one keep the path terminated; a path too long for
        // sun_path would be cut and the connect would fail.
        std::strncpy(address.sun_path, file.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // MSG_NOSIGNAL turns a closed peer into a failed send, where SIGPIPE would end the whole
        // test program.
        ASSERT_EQ(::send(client.get(), "reload\n", 7, MSG_NOSIGNAL), 7);
        // No tick runs between the save and this wait, so the state can only change through the
        // socket message.
        ASSERT_TRUE(waitUntil([&] { return NetTrailHealth::load(bed.store)->collector == NetTrailHealth::State::off; }));
    }
    // With the earlier day files gone, the day loaded after the stop must have been written from
    // here on.
    std::filesystem::remove_all(NetTrailFiles::directory(bed.store) / "days");
    NetTrailSettings{.enabled = true, .notifyMac = true, .enabledAt = bed.start}.save(bed.store);
    bed.seconds += 2;
    service.tick({.snapshot = serviceSnapshot(bed)});
    EXPECT_TRUE(waitUntil([&] { return NetTrailHealth::load(bed.store)->collector == NetTrailHealth::State::ok; }));

    // The service stops: the day and the ledger are on disk.
    service.stop();
    // The day is named by the bed's clock, not the real one: four moves of 2 s make it start + 8.
    const std::string today = NetTrailFiles::dayString(bed.start + bed.seconds, Calendar::current());
    EXPECT_TRUE(NetTrailFiles::loadDay(today, bed.store));
    EXPECT_TRUE(NetTrailFiles::read<KnownOwners>(NetTrailFiles::known(bed.store)));
    EXPECT_TRUE(NetTrailFiles::read<KnownOwners>(NetTrailFiles::knownCopy(bed.store)));
    EXPECT_EQ(NetTrailHealth::load(bed.store)->collector, NetTrailHealth::State::off);
}

/// `rureredo daemon` beside this test program, run on a home of its own with the trail switched on, in a network
/// namespace of its own: the whole engine runs, with its probes and the trail's name look-ups.
class TrailDaemonChild {
public:
    explicit TrailDaemonChild(const std::filesystem::path& program, const ServiceBed& bed) {
        // Built before the fork, so the child has its own copy. execle passes on these variables
        // alone, which keeps the daemon away from the real home and settings.
        const std::vector<std::string> environment = {
            "RAZEDIRE_ZUDEV_ODI=" + bed.store.string(), "XDG_CONFIG_HOME=" + bed.defaults.parent_path().string(),
            "XDG_DATA_HOME=" + bed.dataHome.string(), "HOME=" + bed.home.path().string(),
            "PATH=/usr/bin:/bin"};
        pid_ = ::fork();
        if (pid_ == 0) {
            // _exit skips the exit handlers and buffered output copied from the test program.
            // Status 125 means no namespace, 127 a failed exec.
            if (!OwnNetwork::enter()) ::_exit(125);
            std::vector<char*> variables;
            for (const auto& variable : environment) variables.push_back(const_cast<char*>(variable.c_str()));
            variables.push_back(nullptr);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execle(program.c_str(), "rureredo", "daemon", static_cast<char*>(nullptr), variables.data());
            ::_exit(127);
        }
    }
    // Covers a test that returns early on a failed ASSERT. A child already reaped by end() is left
    // alone, since its pid may belong to another process by then.
    ~TrailDaemonChild() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    /// Sends `signal` and waits for the end; the exit status, or -1 after a signal.
    int end(int signal) {
        ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // Stays -1 when fork fails, and the destructor then signals nothing.
    pid_t pid_ = -1;
    bool ended_ = false;
};

/// The built rureredo beside this test program; none when it was not built.
std::optional<std::filesystem::path> trailDaemonProgram() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "rureredo";
    // A failed read_symlink gives an empty path, which would leave a bare relative name looked up
    // in the working directory, so the error is tested first.
    if (error || !std::filesystem::exists(program)) return std::nullopt;
    return program;
}

bool trailCollectorWorks(const std::filesystem::path& store) {
    return waitUntil(
        [&] {
            // The record may not exist yet while the daemon starts; that counts as not working and
            // is polled again.
            const auto health = NetTrailHealth::load(store);
            return health && health->collector == NetTrailHealth::State::ok;
        },
        std::chrono::seconds(30));
}

TEST(EngineServiceTrail, TheDaemonSavesTheDayAndLedgerAtSigterm) {
    const auto program = trailDaemonProgram();
    if (!program) GTEST_SKIP() << "rureredo is not built beside the tests";
    if (!OwnNetwork::available()) GTEST_SKIP() << "no network namespace can be made here (needs root)";
    ServiceBed bed;
    // The daemon is a separate process on the real clock, so the bed's injected time is not used
    // here.
    NetTrailSettings{.enabled = true, .notifyMac = false, .enabledAt = Date::now()}.save(bed.store);
    // Declared after the bed and so destroyed before it: the daemon is gone before its folders
    // are.
    TrailDaemonChild daemon(*program, bed);
    ASSERT_TRUE(trailCollectorWorks(bed.store)) << "health.json tells of a working collector within 30 s";
    // Status 0 needs the daemon to handle SIGTERM and exit by itself; death by the signal would
    // give -1.
    EXPECT_EQ(daemon.end(SIGTERM), 0);
    const std::string today = NetTrailFiles::dayString(Date::now(), Calendar::current());
    EXPECT_TRUE(NetTrailFiles::loadDay(today, bed.store));
    EXPECT_TRUE(NetTrailFiles::read<KnownOwners>(NetTrailFiles::known(bed.store)));
    EXPECT_TRUE(NetTrailFiles::read<KnownOwners>(NetTrailFiles::knownCopy(bed.store)));
    EXPECT_EQ(NetTrailHealth::load(bed.store)->collector, NetTrailHealth::State::off);
}

TEST(EngineServiceTrail, ACollectorKilledFromOutsideIsToldAtTheNextStart) {
    const auto program = trailDaemonProgram();
    if (!program) GTEST_SKIP() << "rureredo is not built beside the tests";
    if (!OwnNetwork::available()) GTEST_SKIP() << "no network namespace can be made here (needs root)";
    ServiceBed bed;
    NetTrailSettings{.enabled = true, .notifyMac = false, .enabledAt = Date::now()}.save(bed.store);
    {
        TrailDaemonChild daemon(*program, bed);
        ASSERT_TRUE(trailCollectorWorks(bed.store));
        // SIGKILL cannot be caught, so the daemon has no chance to record its stop.
        EXPECT_EQ(daemon.end(SIGKILL), -1);
    }
    const auto left = NetTrailHealth::load(bed.store);
    ASSERT_TRUE(left);
    // Started again once the record has gone stale.
    TrailCollector::Options options;
    options.store = bed.store;
    options.defaultsFolder = bed.defaults;
    options.keyFile = bed.defaults / "nettrail.key";
    // Runs ahead of the real clock by one second more than staleAfter, so the left record is stale
    // at once without a wait.
    options.now = [] { return Date::now() + NetTrailHealth::staleAfter + 1; };
    options.notify = [](const std::string&, const std::string&) { return Status(); };
    options.monitorSocket = (bed.home / "no-monitor").string();
    TrailCollector collector(options);
    collector.start();
    // The stop is dated by the killed collector's last update, not by the time of the new start.
    EXPECT_EQ(collector.health().stoppedFromOutside, left->updated);
    collector.stop();
    // An orderly stop keeps the mark in the saved record.
    EXPECT_EQ(NetTrailHealth::load(bed.store)->stoppedFromOutside, left->updated);
}

}  // namespace
}  // namespace vorna::test
