// NetGuardRunner: the network guard at work: once a second it reads the services, takes a command, counts
// metered traffic, probes the due links, applies the engine's decision and keeps the guard's files.
#pragma once

#include "VornaCore/base/Calendar.h"
#include "VornaCore/netguard/NetGuardEngine.h"
#include "VornaCore/netguard/NetGuardEnvironment.h"
#include "VornaCore/netguard/NetGuardRecords.h"

#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorna {

namespace Executor {
class ConcurrentQueue;
class SerialQueue;
}  // namespace Executor

/// Threading: every field is read and changed only on the serial queue "netguard": the ticks run there,
/// the end of a probe sweep is notified there, ranking completions hop there, and `set`, `start` and `retry`
/// post their work there. `stop`, `config`, `events` and `status` wait for that queue; called from work on it
/// they would wait for ever, so such a call is reported and ends the program. Probes run on the concurrent
/// queue "netguard-probes". `onStatus` and `onEvent` are called on "netguard" in the middle of the runner's
/// work: they must return quickly, must not wait for the runner, and are set before `start`.
///
/// The runner reads and writes the guard's folder: "netguard.json", whose one writer it is, and the status,
/// history and usage files. Every write failure is ignored; the next write tries again.
class NetGuardRunner : public std::enable_shared_from_this<NetGuardRunner> {
public:
    /// History entries kept.
    static constexpr std::size_t historyKeep = 200;
    /// A longer gap between two ticks is a sleep.
    static constexpr double wakeGap = 30;
    /// The window after the first tick in which absent interfaces do not count.
    static constexpr double startWindow = 60;
    /// The service list is read at most this often unless forced.
    static constexpr double servicesEvery = 2;
    /// An unchanged ranking is sent again this often.
    static constexpr double rankAgainEvery = 20;
    /// How long the system has to follow a ranking.
    static constexpr double followWithin = 8;
    /// How long ranking stays suspended after the system refused it.
    static constexpr double refusedFor = 300;
    /// An unchanged status is written again this often.
    static constexpr double statusEvery = 10;

    /// Starts the ticks: `tick` is to run on `queue` once a second, the first time at once, only while `owner`
    /// lives; the ticks stop when the handle it gives is released. The queue outlives the handle.
    using Timer = std::function<std::shared_ptr<void>(Executor::SerialQueue& queue, std::weak_ptr<const void> owner,
                                                      std::function<void()> tick)>;
    /// A `RepeatingTimer` on CLOCK_BOOTTIME, so a sleep shows as a gap between ticks, with a timer slack of 1 ns.
    static Timer liveTimer();

    /// Sums the probe results of one sweep; its probes share it, not the runner.
    struct Results;

    /// Loads the files of `directory`: a missing or undecodable configuration is the default one (off), a
    /// missing history or usage empty. Starts nothing.
    static std::shared_ptr<NetGuardRunner> make(NetGuardEnvironment environment, std::filesystem::path directory,
                                                Timer timer = liveTimer());
    ~NetGuardRunner();
    NetGuardRunner(const NetGuardRunner&) = delete;
    NetGuardRunner& operator=(const NetGuardRunner&) = delete;

    /// Starts the ticks unless they run; asynchronous.
    void start();
    /// Stops the ticks, removes the status file and gives back the ranking; waits for the queue.
    void stop();
    /// Applies a configuration (services merged in when it is enabled); asynchronous. The next tick decides.
    void set(NetGuardConfig config);
    /// Ends a refusal: ranking resumes at the next ranking step; asynchronous.
    void retry();

    NetGuardConfig config();
    std::vector<NetGuardHistoryEntry> events();
    /// What became of a damaged "netguard.json" found at creation, for people: where it was kept, or why it
    /// could not be, and that the guard started off with the default settings. None when the file was fine or
    /// missing. Set at creation and never changed, so any thread may read it.
    const std::optional<std::string>& damagedConfig() const { return damagedConfig_; }
    /// A freshly built status.
    NetGuardStatus status();

    std::function<void(const NetGuardStatus&)> onStatus;
    std::function<void(const NetGuardHistoryEntry&)> onEvent;

private:
    struct Private {};

public:
    NetGuardRunner(Private, NetGuardEnvironment environment, std::filesystem::path directory, Timer timer);

private:
    /// Runs `work` on the queue and waits for it; refuses a caller on the queue.
    void await(const char* what, const std::function<void()>& work);
    /// Runs `work` on the queue later, while the runner lives.
    void post(std::function<void(NetGuardRunner&)> work);

    void tick();
    const std::vector<NetGuardService>& readServices(bool force);
    void sweep(const std::vector<std::string>& due);
    void sweepEnded(Results& results);
    void decide(double now);
    void rankingStep(bool force);
    void primaryCheck(double now);
    /// Whether the kernel's route goes through the active link: `systemRoute_` names the interface it goes
    /// through instead.
    void judgeRoute(double now);
    void takeCommand();
    void apply(NetGuardConfig config);

    void record(const NetGuardEvent& event);
    NetGuardStatus buildStatus();
    void writeStatus();
    void countUsage();
    void writeConfig();
    const NetGuardService* service(const std::string& id) const;
    std::string month(Date date);

    /// Reads "netguard.json"; a damaged one is kept aside and told in `damagedConfig_`.
    NetGuardConfig loadConfig();

    NetGuardEnvironment env_;
    std::filesystem::path directory_;
    std::optional<std::string> damagedConfig_;
    Timer makeTimer_;
    /// Declared before the probes: they go first, and the end of a sweep still finds this queue.
    std::unique_ptr<Executor::SerialQueue> queue_;
    std::unique_ptr<Executor::ConcurrentQueue> probes_;
    NetGuardEngine engine_;
    std::vector<NetGuardService> services_;
    double servicesRead_ = -std::numeric_limits<double>::infinity();
    bool probing_ = false;
    std::optional<double> lastTick_;
    std::vector<std::string> ranked_;
    double rankedAt_ = -std::numeric_limits<double>::infinity();
    double changedAt_ = -std::numeric_limits<double>::infinity();
    bool refused_ = false;
    double refusedAt_ = 0;
    bool rankedAgain_ = false;
    /// Why the ranking function failed for the last list; none once a call worked.
    std::optional<std::string> rankFailure_;
    /// The ranking function said that it ranked `ranked_` as it stands.
    bool rankMade_ = false;
    /// Why interfaces cannot be ranked on this machine, as the last read of the services found; none when they can.
    std::optional<std::string> unrankable_;
    /// The interface the kernel routes through when it is not the active link's, as last judged.
    std::optional<std::string> systemRoute_;
    std::optional<Date> since_;
    std::map<std::string, NetGuardUsage> usage_;
    std::vector<NetGuardHistoryEntry> history_;
    /// What the timer holds weakly, in place of the runner: a tick in progress never keeps the runner alive,
    /// so the runner is never destroyed by its own tick, and its destructor's release of the timer waits for it.
    std::shared_ptr<const int> tickToken_ = std::make_shared<const int>(0);
    std::shared_ptr<void> timer_;
    std::optional<std::pair<NetGuardStatus, double>> written_;
    /// The user's calendar for the usage month, and the month it last gave with its bounds.
    Calendar calendar_;
    std::optional<std::pair<DateInterval, std::string>> month_;
};

}  // namespace vorna
