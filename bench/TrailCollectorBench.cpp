// Network trail collector: one poll over 1,000 new loopback sockets with 300 idle processes of the user, 20 of
// them in agent trees (≤ 5 ms of processor time), one poll that finds nothing new, and its share of a core
// while a child makes 200 short connections a second (< 5 %). Processor time is the whole program's, since the
// collector runs on its own queue and threads.
#include "BenchFolder.h"
#include "IdleChildren.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/process/ProcessTable.h"
#include "VornaCore/service/TrailCollector.h"
#include "VornaCore/store/QueueGuardSettings.h"
#include "VornaCore/store/VornaConfig.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace vorna;

double trailBenchProcessSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

/// 500 connected loopback pairs, both ends held here: 1,000 sockets of this user with a peer.
class TrailBenchPairs {
public:
    TrailBenchPairs() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1024);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        address_ = address;
    }
    ~TrailBenchPairs() {
        closeAll();
        ::close(listener_);
    }
    void open(int pairs) {
        for (int index = 0; index < pairs; ++index) {
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ::connect(client, reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
            fds_.push_back(client);
            fds_.push_back(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
        }
    }
    /// Reset, not closed in order: no end is left in TIME-WAIT, so no iteration dumps the sockets of those before.
    void closeAll() {
        const linger reset{.l_onoff = 1, .l_linger = 0};
        for (const int fd : fds_) {
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(fd);
        }
        fds_.clear();
    }

private:
    int listener_ = -1;
    sockaddr_in address_{};
    std::vector<int> fds_;
};

/// 10 agents ("bench-agent", a copy of /bin/sh) each with a sleeping child: 20 processes in agent trees.
class TrailBenchAgents {
public:
    explicit TrailBenchAgents(const std::filesystem::path& folder) {
        const auto program = folder / "bench-agent";
        std::filesystem::copy_file("/bin/sh", program);
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        for (int index = 0; index < 10; ++index) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                // A group of its own, so the agent and its sleeping child end together; no stream of ours held.
                ::setpgid(0, 0);
                const int null = ::open("/dev/null", O_RDWR);
                for (const int stream : {0, 1, 2}) ::dup2(null, stream);
                ::execl(program.c_str(), "bench-agent", "-c", "sleep 3600; exit 0", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            pids_.push_back(pid);
        }
    }
    ~TrailBenchAgents() {
        for (const pid_t pid : pids_) ::kill(-pid, SIGKILL);
        for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }

private:
    std::vector<pid_t> pids_;
};

struct TrailBenchBed {
    bench::BenchFolder folder;
    bench::IdleChildren idle{280};
    TrailBenchAgents agents{folder.path};
    TrailBenchPairs pairs;
    std::unique_ptr<TrailCollector> collector;

    /// Polls every `pollSeconds`: seldom for the polls measured one by one, the default for the running cost.
    explicit TrailBenchBed(double pollSeconds = 10) {
        ProcessTable::raiseOpenFileLimit();  // as the engine service does
        const auto store = folder.path / "store";
        std::filesystem::create_directories(store);
        nlohmann::json config = VornaConfig::builtIn().toJson();
        config["agentCommands"] = {"bench-agent"};
        config["agentArgumentMarkers"] = nlohmann::json::array();
        (void)Files::atomicWrite(store / "config.json", config.dump(), 0600);
        NetTrailSettings{.enabled = true, .notifyMac = false, .enabledAt = Date::now()}.save(store);
        Defaults suite(std::string(QueueGuardSettings::suite), folder.path / "okrat");
        (void)suite.setReal(TrailHostSettings::pollKey, pollSeconds);
        TrailCollector::Options options;
        options.store = store;
        options.defaultsFolder = folder.path / "okrat";
        options.keyFile = folder.path / "okrat" / "nettrail.key";
        options.notify = [](const std::string&, const std::string&) { return Status(); };
        options.ownerTable = [] { return std::optional<AsnTable>(); };
        options.nameList = [] { return std::optional<std::string>(); };
        options.monitorSocket = (folder.path / "no-monitor").string();
        options.helperSocket = (folder.path / "no-helper.sock").string();
        // The agents have exec'd before the collector's first poll.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        collector = std::make_unique<TrailCollector>(std::move(options));
        collector->start();
    }
};

// The steady state. The collector's first poll over new sockets, which finds every process new (its owner, its
// session), is measured apart as "first_poll_ms".
void BM_TrailPollOverNewSockets(benchmark::State& state) {
    TrailBenchBed bed;
    bed.pairs.open(500);
    const double firstStart = trailBenchProcessSeconds();
    bed.collector->poll();
    state.counters["first_poll_ms"] = (trailBenchProcessSeconds() - firstStart) * 1e3;
    for (auto _ : state) {
        bed.pairs.closeAll();
        bed.pairs.open(500);
        // The closes' events are read before the measured poll.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double before = trailBenchProcessSeconds();
        bed.collector->poll();
        state.SetIterationTime(trailBenchProcessSeconds() - before);
    }
    bed.collector->stop();
}
BENCHMARK(BM_TrailPollOverNewSockets)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_TrailPollNothingNew(benchmark::State& state) {
    TrailBenchBed bed;
    bed.pairs.open(500);
    bed.collector->poll();
    for (auto _ : state) {
        const double before = trailBenchProcessSeconds();
        bed.collector->poll();
        state.SetIterationTime(trailBenchProcessSeconds() - before);
    }
    bed.collector->stop();
}
BENCHMARK(BM_TrailPollNothingNew)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

/// A child that makes `perSecond` loopback connections a second for `seconds`, each to a listener of its own and
/// closed at once by both ends; its pid. Only system calls after the fork.
pid_t trailBenchConnector(int perSecond, double seconds) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::_exit(1);
    }
    const long step = 1'000'000'000L / perSecond;
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    for (int index = 0; index < static_cast<int>(perSecond * seconds); ++index) {
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        const int served = ::accept(listener, nullptr, nullptr);
        ::close(client);
        ::close(served);
        next.tv_nsec += step;
        if (next.tv_nsec >= 1'000'000'000L) {
            next.tv_nsec -= 1'000'000'000L;
            ++next.tv_sec;
        }
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    ::_exit(0);
}

// Each connection ends long before a poll (every 0.5 s) can see it, so each close is recorded from its destroy
// event: this is the cost of the trail recording every connection. The share of one core is "core_percent".
void BM_TrailCollectorAt200ConnectionsPerSecond(benchmark::State& state) {
    TrailBenchBed bed(0.5);
    bed.collector->poll();
    double busy = 0;
    double wall = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        const double before = trailBenchProcessSeconds();
        const pid_t child = trailBenchConnector(200, 3);
        ::waitpid(child, nullptr, 0);
        // The last closes, and a poll after them.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        const double used = trailBenchProcessSeconds() - before;
        busy += used;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.SetIterationTime(used);
    }
    state.counters["core_percent"] = wall > 0 ? 100 * busy / wall : 0;
    bed.collector->stop();
}
BENCHMARK(BM_TrailCollectorAt200ConnectionsPerSecond)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
