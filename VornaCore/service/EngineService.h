// EngineService: the engine's one long-running process (`rureredo daemon`): every periodic rule on one tick.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/base/Result.h"
#include "VornaCore/base/Uptime.h"
#include "VornaCore/disk/DiskUsage.h"
#include "VornaCore/helper/FanHelperClient.h"
#include "VornaCore/netguard/NetGuardEnvironment.h"
#include "VornaCore/nettrail/NameDictionary.h"
#include "VornaCore/sampler/Sampler.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace vorna {

class AlertWatch;
class CeilingExit;
class Defaults;
class ExitWatcher;
struct LoadTrace;
class MetricHistory;
class NetGuardRunner;
class SleepNotices;
struct VPNDrop;
struct VPNWatch;
class PowerRecorder;
class PowerRule;
class ProcessControl;
class SimKeeper;
class TrailCollector;
class TrailSocketSource;
struct MonitorExtras;
struct PowerReading;
struct QueueTicket;

namespace Executor {
class Queue;
class SerialQueue;
}  // namespace Executor

namespace TestFlight {
class Client;
}  // namespace TestFlight

namespace VPNDetect {
struct Reading;
}  // namespace VPNDetect

/// Every seam of the engine service; an empty one is the live machine's.
struct EngineServiceOptions {
    std::filesystem::path store = VornaStore::directory();
    /// The folder of the defaults files (the host suite's settings); absent: the user's.
    std::optional<std::filesystem::path> defaultsFolder;
    /// The data home that holds the widget's app-group container; absent: the user's, when one is known.
    std::optional<std::filesystem::path> dataHome;
    /// Where the sampler reads the machine; its `store` and `defaultsFolder` are replaced by the two above.
    SamplerSources sampler;
    /// Seconds per sample for private-memory measurements beyond the always-measured processes; kept small, so
    /// a tick stays near 2 % of one core at one tick per 2 s.
    double privateBudget = 0.05;
    Clock now = Date::now;
    UptimeClock uptime = systemUptime;
    /// Counts sleep; compared with `uptime` to see one.
    UptimeClock boot = bootClock;
    /// Gives a process a memory ceiling (0 MB lifts it); absent on success, else why not.
    /// Empty: `MemoryCeiling::set` through the user's service manager.
    std::function<std::optional<std::string>(std::int32_t pid, std::int64_t megabytes)> setCeiling;
    /// The privileged helper's fan calls. Empty: a `FanHelperClient` on the socket the host suite names.
    std::function<FanHelperClient::Reply(int fan, std::string_view mode, double rpm)> setFan;
    std::function<Status()> heartbeat;
    /// Shows a notification. Empty: a `DesktopNotifier` on the session bus.
    std::function<Status(const std::string& title, const std::string& body)> notify;
    /// The monitor extras at `now`, called on a queue of its own. Empty: the live `ExtrasReader`.
    std::function<MonitorExtras(Date now)> readExtras;
    /// The main power source now. Empty: `PowerReading::current()`.
    std::function<std::optional<PowerReading>()> powerReading;
    /// Acts on processes for the guard. Empty: `LinuxProcessControl`.
    std::shared_ptr<ProcessControl> control;
    /// Where the cgroup v2 hierarchy is, for telling ceiling kills.
    std::filesystem::path cgroupRoot = "/sys/fs/cgroup";
    /// Whether the power history is recorded; absent: when this copy is installed (`PowerRecorder`).
    std::optional<bool> recordPower;
    /// The power history's folder; empty: its default.
    std::filesystem::path powerDirectory;
    /// The volumes whose free space is recorded every 10 minutes. Empty: `DiskUsage::volumes()`.
    std::function<std::vector<DiskUsage::Volume>()> volumes;
    /// The simulators' names by UDID, for the simulator keeper. Empty: the devices folder the host suite names.
    std::function<std::map<std::string, std::string>()> simulatorNames;
    /// Shuts one simulator down; whether it went. Empty: `SimLedger::shutDown` with the simulator tool's setting.
    std::function<bool(const std::string& udid)> shutSimulator;
    /// One line of the journal. Empty: standard output, flushed per line.
    std::function<void(const std::string& line)> journal;
    /// One pass of the relocation watch; gives what it changed, one line each. Empty: `Relocation::watchPass`
    /// as "vorna" over the machine's relocation records.
    std::function<std::vector<std::string>()> relocationWatch;
    /// The mount table's text, which the relocation step compares from tick to tick; absent when unreadable.
    /// Empty: /proc/self/mountinfo.
    std::function<std::optional<std::string>()> mountInfo;
    /// Makes the App Store Connect client of a TestFlight watch poll, only when a watch is due; called on the
    /// watches' queue. Empty: `Client::configured` over the network with the host suite's endpoints.
    std::function<std::optional<TestFlight::Client>()> testFlightClient;
    /// The network guard's access to the system. Absent: `NetGuardEnvironment::live` with the host suite's settings.
    std::optional<NetGuardEnvironment> netGuard;
    /// Starts the network guard's ticks on its queue (see `NetGuardRunner::Timer`). Empty: its one-second timer.
    std::function<std::shared_ptr<void>(Executor::SerialQueue& queue, std::weak_ptr<const void> owner,
                                        std::function<void()> tick)>
        netGuardTimer;
    /// One look at the VPN tunnels, each tick. Empty: `VPNDetect::read()`.
    std::function<VPNDetect::Reading()> vpnReading;
    /// The bus logind sends its sleep notices on; absent: the system bus; empty: none are read.
    std::optional<std::string> sleepBus;
    /// The network trail's sockets. Empty: the kernel's socket table and destroy events.
    std::shared_ptr<TrailSocketSource> trailSockets;
    /// Resolves the network trail's name list and its self-test's host names. Empty: the system's resolver.
    NameDictionary::Resolve trailResolve;
};

/// Each tick samples the machine and saves "status.json" (with the latest monitor extras) and, when what it
/// leads with changed or a minute passed, the widget's "widget.json", extends the chart
/// history and the load trace, runs the overload guard's road, records power and moves the power rule, applies
/// the owner's fan choices and keeps manual fans held, updates the alerts, every 10 minutes records the
/// volumes' free space in the disk history, runs the relocation watch whenever the mounts changed and at
/// least once a minute, hands the TestFlight watches to a poll on a queue of their own, applies a waiting change
/// of the network guard (whose runner keeps its own one-second ticks from `start` to `stop`), and follows the
/// VPN tunnels into "vpn-drops.json", with logind's sleep notices. Power events and
/// alerts go to the desktop's notifications, and every event is one line of the journal (standard output).
///
/// Threading: `tick`, `start` and `stop` are called by one thread at a time (the daemon's serial tick queue);
/// the extras are read on a serial queue of the service's own, and a limited process's exit is taken back on
/// the queue given as `exitQueue`, which should be that tick queue: destroy the service there too, so no exit
/// report runs while it goes. Every seam is an option, so tests drive the ticks with synthetic samples,
/// an injected clock and recording fakes.
class EngineService {
public:
    /// Seconds between ticks.
    static constexpr double tickEvery = 2;
    /// A lead of CLOCK_BOOTTIME over CLOCK_MONOTONIC that grows by more than this between ticks is a sleep.
    static constexpr double sleepGap = 5;
    /// The file of the power rule carried across runs, in the store folder.
    static constexpr const char* powerRuleFile = "power-rule.json";
    /// The single-service lock's target in the store folder (the lock is "daemon.lock").
    static constexpr const char* lockName = "daemon";

    using Options = EngineServiceOptions;

    /// One sample as the tick takes it: the snapshot, every process sample and the readings they came from.
    struct Sample {
        VornaSnapshot snapshot;
        std::span<const ProcessSample> tasks;
        const std::map<std::int32_t, ProcessReading>* readings = nullptr;
    };

    /// `exitQueue` must outlive the service; exits of limited processes are taken back on it (give it the
    /// queue the ticks run on, so the two never overlap).
    EngineService(Options options, Executor::Queue& exitQueue);
    ~EngineService();
    EngineService(const EngineService&) = delete;
    EngineService& operator=(const EngineService&) = delete;

    /// What happens once before the first tick: the owner's fan choices applied at once when `restoreAtLaunch`
    /// holds, else every fan is left to the system and the choices wait for the owner's next `fans set`.
    void start();
    /// One tick over the live sampler.
    void tick();
    /// One tick over a given sample.
    void tick(Sample sample);
    /// Saves the power history and the drive memory at once, then gives everything back: every demoted process
    /// and stopped tree of the saved guard, every fan to automatic.
    void stop();

    /// Runs the service in the foreground until SIGTERM or SIGINT: one service per user (the lock in the store
    /// folder; a second one says so on standard error and gives 1), a tick every `tickEvery` seconds on
    /// CLOCK_MONOTONIC, and `stop` at the end (0).
    static int daemon(Options options = {});

private:
    void readExtras(Date now);
    void guardRoad(const Sample& sample, const std::vector<QueueTicket>& queue, const Defaults& suite, Date now);
    void ceilingExited(std::int32_t pid);
    void simulators(const Sample& sample, const std::vector<QueueTicket>& queue, const Defaults& suite, Date now);
    void power(const VornaSnapshot& snapshot, Date now, double uptime);
    void fans(const VornaSnapshot& snapshot, Defaults& suite, double uptime, double boot);
    void setFan(int fan, std::optional<double> rpm);
    void alerts(const VornaSnapshot& snapshot, const Defaults& suite, Date now);
    void disk(Date now);
    void relocation(double uptime);
    void widget(const VornaSnapshot& snapshot, const Defaults& suite, Date now);
    void watches(Date now);
    void startNetGuard();
    void netGuard(Date now);
    void stopNetGuard();
    void trail();
    void stopTrail();
    void notify(const std::string& title, const std::string& body);
    void say(const std::string& line);
    /// Says `line` once per `topic` until `clear(topic)`.
    void sayOnce(const std::string& topic, const std::string& line);
    void clear(const std::string& topic);
    std::unique_ptr<Defaults> suite() const;

    Options options_;
    std::unique_ptr<Sampler> sampler_;
    std::unique_ptr<MetricHistory> history_;
    std::unique_ptr<LoadTrace> trace_;
    std::unique_ptr<CeilingExit> ceilingExit_;
    std::unique_ptr<ExitWatcher> exitWatcher_;
    std::unique_ptr<PowerRecorder> recorder_;
    std::unique_ptr<PowerRule> powerRule_;
    std::unique_ptr<AlertWatch> alertWatch_;
    std::set<std::string> said_;

    /// The fans as this service last set them: the speed of a manual one, absent for automatic.
    std::map<int, std::optional<double>> fanStates_;
    /// Every fan the samples showed.
    std::set<int> knownFans_;
    bool hot_ = false;
    bool started_ = false;
    /// The fans were looked at once since the start.
    bool startedFans_ = false;
    /// The stored choices at start when they were not to be restored; they apply once the owner changes them.
    std::optional<std::string> heldChoices_;
    std::optional<double> lastHeartbeat_;
    std::optional<double> lastBootLead_;
    /// When the volumes' free space was last recorded.
    std::optional<Date> lastFreeRecord_;
    /// The mount table at the last tick, and the uptime of the relocation watch's last pass.
    std::optional<std::string> lastMountInfo_;
    std::optional<double> lastRelocationWatch_;

    struct ExtrasState;
    std::shared_ptr<ExtrasState> extras_;
    std::unique_ptr<Executor::SerialQueue> extrasQueue_;
    /// Its queue finishes a shut-down pass in flight when the service goes.
    std::unique_ptr<SimKeeper> keeper_;

    /// The widget's summary as last saved, with its file and time; empty until a save succeeds.
    struct LastWidget;
    std::shared_ptr<LastWidget> lastWidget_;

    struct WatchesState;
    std::shared_ptr<WatchesState> watches_;
    std::unique_ptr<Executor::SerialQueue> watchesQueue_;

    /// The queue the ticks run on, where the network guard's events and the sleep notices are handed.
    Executor::Queue* tickQueue_ = nullptr;
    std::shared_ptr<NetGuardRunner> netGuardRunner_;
    std::unique_ptr<VPNWatch> vpnWatch_;
    std::optional<std::vector<VPNDrop>> vpnDrops_;  ///< the drop list as last read or written
    std::unique_ptr<SleepNotices> sleepNotices_;

    /// The network trail's collector while the trail is on; its problems wait here for the next tick's journal.
    std::unique_ptr<TrailCollector> trail_;
    struct TrailReports;
    std::shared_ptr<TrailReports> trailReports_;
};

}  // namespace vorna
