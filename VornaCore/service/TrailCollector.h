// TrailCollector: the network trail's driver, one per user: it polls the socket table, attributes new connections
// to AI sessions, fills the day, keeps the ledger, names and health files, and serves the control socket.
#pragma once

#include "VornaCore/base/Calendar.h"
#include "VornaCore/base/Date.h"
#include "VornaCore/base/Result.h"
#include "VornaCore/nettrail/AsnTable.h"
#include "VornaCore/nettrail/NameDictionary.h"
#include "VornaCore/nettrail/NetTrailHealth.h"
#include "VornaCore/nettrail/NetTrailMessages.h"
#include "VornaCore/nettrail/NetTrailSelfTest.h"
#include "VornaCore/nettrail/ResolverMonitor.h"
#include "VornaCore/nettrail/TrailHostSettings.h"
#include "VornaCore/service/TrailConnectStream.h"
#include "VornaCore/service/TrailSocketSource.h"
#include "VornaCore/store/VornaStore.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vorna {

class NameMatcher;
class NetTrailAttribution;
class NetTrailBook;
class ProcessRoster;
class ProcessTable;
class RepeatingTimer;
class TrailControl;

namespace Executor {
class SerialQueue;
}  // namespace Executor

/// Polls every `trailPollSeconds` on a serial queue of its own (which holds the book and writes the files) and
/// reads destroy events and control lines on one reader thread, which hands them to that queue. Every seam is an
/// option, empty meaning the live machine's.
///
/// `start` and `stop` are called by one thread at a time, never from the collector's own queue.
class TrailCollector {
public:
    /// Seconds between writes of the current day when it changed, and of the health record.
    static constexpr double dayEvery = 60;
    static constexpr double healthEvery = 60;
    /// The ledger is saved at most this often after changes.
    static constexpr double ledgerEvery = 10;
    /// The name matcher gets a new dictionary at most this often.
    static constexpr double namesEvery = 5;
    /// How often the name list is resolved again.
    static constexpr double listEvery = 6 * 3600;
    /// How long, and how many, names the resolver monitor gave are kept.
    static constexpr double monitorKeep = 86'400;
    static constexpr std::size_t monitorNamesCap = 20'000;

    struct Options {
        std::filesystem::path store = VornaStore::directory();
        /// The folder of the host suite's settings (poll interval, self-test targets, latency hosts); absent: the
        /// user's.
        std::optional<std::filesystem::path> defaultsFolder;
        /// The ledger's key file; empty: "nettrail.key" in `defaultsFolder`.
        std::filesystem::path keyFile;
        std::shared_ptr<TrailSocketSource> sockets;
        Clock now;
        /// The calendar days are cut in; absent: the user's.
        std::optional<Calendar> calendar;
        /// Shows a notification. Empty: a `DesktopNotifier` on the session bus.
        std::function<Status(const std::string& title, const std::string& body)> notify;
        /// The self-test's child program; empty: this running program.
        std::string program;
        /// The folder holding the "proc/" whose descriptors name the owners of sockets.
        std::string procRoot = "/";
        /// The owner table; empty: the shipped one beside this program.
        std::function<std::optional<AsnTable>()> ownerTable;
        /// The name list's text; empty: "names.txt" beside the owner table.
        std::function<std::optional<std::string>()> nameList;
        /// Resolves the list's names and the self-test's host names. Empty: the system's resolver.
        NameDictionary::Resolve resolve;
        std::string monitorSocket = std::string(ResolverMonitor::defaultSocket);
        /// The privileged helper's socket, for its stream of the connections that start with their processes;
        /// empty: the one the host suite names, else the helper's own.
        std::string helperSocket;
        /// The user whose connections are followed; absent: this process's.
        std::optional<std::uint32_t> uid;
        /// A problem worth the journal, under a topic (the host says each topic once). Empty: none are told.
        std::function<void(const std::string& topic, const std::string& line)> report;
    };

    explicit TrailCollector(Options options);
    /// Stops as `stop` does.
    ~TrailCollector();
    TrailCollector(const TrailCollector&) = delete;
    TrailCollector& operator=(const TrailCollector&) = delete;

    /// Reads the settings, the key, the ledger, today's day and the owner table, opens the control socket and
    /// starts the polls. Returns once that is done.
    void start();
    /// Final saves (the day, the ledger), every health state `off`, the control socket closed. Safe to repeat.
    void stop();

    /// Runs one poll now and returns after it.
    void poll();
    /// Runs a command as one from the control socket would, and returns after it was applied (the self-test
    /// only started).
    void command(const NetTrailCommand& command);
    /// The health record as last computed.
    NetTrailHealth health();
    /// The control socket's path.
    std::filesystem::path controlSocket() const;
    /// Whether it has stopped collecting: a reload found the trail switched off (or it was off at the start).
    bool halted() const { return halted_.load(); }

private:
    struct Tracked {
        std::optional<NetTrailSession> session;
        bool udpWithoutAddress = false;
        std::uint64_t rx = 0;
        std::uint64_t tx = 0;
    };
    struct SelfTestRun {
        int pid = 0;
        bool ended = false;
        int pollsAfterEnd = 0;
        std::vector<NetTrailSelfTest::Expected> expected;
        std::unordered_map<std::int64_t, NetTrailSelfTest::Seen> seen;
        std::vector<std::string> startFailure;
    };
    struct TableLoading {
        std::mutex mutex;
        std::optional<AsnTable> table;
        std::atomic<bool> done{false};
    };
    struct ListLearning {
        std::mutex mutex;
        std::optional<NameDictionary> result;
        bool present = false;  ///< the list was found
        std::atomic<bool> done{false};
    };

    void onQueue(const std::function<void()>& task);
    void readerLoop();
    void startOnQueue();
    void stopOnQueue();
    void pollOnQueue();
    /// From the reader thread: queues a control line's command behind the polls and reads already waiting.
    void takeCommand(const NetTrailCommand& command);
    /// A few of the waiting commands, then the rest again behind what came meanwhile.
    void applyWaitingCommands();
    void applyCommand(const NetTrailCommand& command);
    void drainEvents();
    /// What the helper's stream told of a connection that started: whose it was.
    struct Streamed {
        std::optional<NetTrailSession> session;
        bool processKnown = false;  ///< a process of no session, as opposed to one gone before it was read
        std::int32_t pid = 0;
        Date time;
        std::chrono::steady_clock::time_point arrived;
    };
    /// A close no poll saw, waiting a moment for the stream to tell whose connection it was.
    struct WaitingClose {
        SocketTable::Socket event;
        Date closed;
        std::chrono::steady_clock::time_point arrived;
        std::chrono::steady_clock::time_point until;
    };

    /// On the stream's thread, while the process that connected is most likely still there to be read.
    void streamArrived(const TrailConnectStream::Connect& connect);
    std::optional<Streamed> takeStreamed(std::int64_t cookie);
    /// Forgets the stream's records that no socket met for long.
    void expireStreamed();
    /// Has the close of a connection no poll saw wait a moment for the stream's record of it.
    void awaitStream(const SocketTable::Socket& event, Date now);
    /// Records the waiting closes whose connection the stream has told, or whose wait is over (all, with `all`):
    /// a close the stream never told is the user's when the kernel says so or the stream may have lost its
    /// record, and then recorded unattributed; otherwise it is another user's.
    void settleWaitingCloses(bool all);
    /// Whether the stream may have lost the record of a connection whose close came at `arrived`: it was not whole
    /// since a poll before, or it gave records up for room.
    bool streamMayHaveMissed(std::chrono::steady_clock::time_point arrived);
    /// Records a connection of the user that closed before any poll saw it, from its destroy event: in the
    /// session of its process when the stream named one, else in the day's unattributed connections.
    void closedUnseen(const SocketTable::Socket& event, Date now, const std::optional<Streamed>& streamed);
    void closeTracked(std::int64_t cookie, std::optional<std::uint64_t> rx, std::optional<std::uint64_t> tx);
    std::vector<std::int32_t> candidates();
    void opened(const std::vector<const SocketTable::Socket*>& fresh, Date now);
    /// What a connection just given to the book changed: the ledger, the learned owners, an alert.
    void booked(std::size_t knownBefore, std::size_t learnedBefore, const std::optional<NetTrailAlert>& alert);
    void alerted(const NetTrailAlert& alert);
    void send(const NetTrailMessage& message);
    void report(const std::string& topic, const std::string& line);

    // Settings, ledger, days.
    void readSettings();
    void loadLedger(Date now);
    void saveLedger(Date now, bool force);
    void writeDay(Date now, bool force);
    bool storeDay(const NetTrailDay& day);
    /// The stored day `name`; none when there is none, or when its file is damaged, which is then kept aside.
    std::optional<NetTrailDay> openDay(const std::string& name, Date now);
    void armTimer();
    /// Loads the owner table again on a thread of its own, so that no poll waits for it; asked again while a
    /// load runs, it loads once more after that one.
    void reloadTable();
    /// Takes the table a load finished, and starts the load asked for meanwhile.
    void takeTable();

    // Names.
    void learnList();
    void takeNames(Date now, bool force);

    // Health.
    NetTrailHealth computeHealth(Date now);
    /// How the connections no poll saw are recorded, for `trail`.
    std::string closesTier() const;
    /// What the helper's stream did not hand on, by kind, with how many; the kinds that never happened left out.
    std::vector<std::pair<std::string, std::uint64_t>> streamLosses();
    void updateHealth(Date now, bool force, bool message);
    void writeOffHealth(Date now);

    // Self-test.
    void startSelfTest();
    void selfTestStep(bool beforeDump);
    void finishSelfTest();

    Options options_;
    std::filesystem::path executable_;
    std::shared_ptr<const int> alive_;
    std::unique_ptr<Executor::SerialQueue> queue_;
    std::unique_ptr<RepeatingTimer> timer_;
    std::unique_ptr<TrailControl> control_;
    std::unique_ptr<ResolverMonitor> monitor_;
    std::unique_ptr<ProcessTable> processes_;
    /// The machine's processes between polls, for the candidates; reads through `processes_`.
    std::unique_ptr<ProcessRoster> roster_;
    std::unique_ptr<NetTrailAttribution> attribution_;
    std::unique_ptr<NameMatcher> matcher_;
    std::unique_ptr<NetTrailBook> book_;
    std::unique_ptr<TrailConnectStream> stream_;
    std::mutex streamedMutex_;
    /// The stream's records, oldest first, each until its socket is met; found by cookie through `streamed_`.
    std::list<std::pair<std::int64_t, Streamed>> streamedOrder_;
    std::unordered_map<std::int64_t, std::list<std::pair<std::int64_t, Streamed>>::iterator> streamed_;
    std::uint64_t streamEvicted_ = 0;  ///< records given up for room
    std::optional<std::chrono::steady_clock::time_point> streamEvictedAt_;
    std::vector<WaitingClose> waitingCloses_;
    std::optional<AsnTable> table_;
    std::thread tableThread_;
    std::shared_ptr<TableLoading> tableLoading_;
    bool tableAgain_ = false;
    std::string key_;
    bool keyRead_ = false;
    bool running_ = false;
    std::atomic<bool> halted_{false};

    NetTrailSettings settings_;
    double pollSeconds_ = TrailHostSettings::defaultPollSeconds;
    std::vector<TrailHostSettings::Target> targets_;

    std::unordered_map<std::int64_t, Tracked> tracked_;
    /// Known sockets the last dump did not show, whose events may still come.
    std::unordered_set<std::int64_t> missing_;
    /// Sockets a poll found that no candidate holds, with when: booked at the next poll that still finds them.
    std::unordered_map<std::int64_t, Date> unowned_;
    /// The ports servers listened on lately (any user's), with when the dumps last showed them.
    std::unordered_map<std::uint16_t, Date> listening_;
    /// Sockets closed as lost at the last two dumps: an event of theirs that comes late is not a new connection.
    std::unordered_set<std::int64_t> lostLately_;
    std::unordered_set<std::int64_t> lostBefore_;
    /// A process of the machine as the candidates last saw it: whether it is the user's and has a session.
    struct AgentMark {
        std::uint64_t startTime = 0;
        bool agent = false;
    };
    std::map<std::int32_t, AgentMark> agentProcesses_;  ///< by pid
    std::uint64_t unmatched_ = 0;

    bool dumped_ = false;      ///< a poll has run
    int descriptorError_ = 0;  ///< why the user's descriptor folders cannot be listed, read once at the start
    bool dumpFailed_ = false;  ///< the last dump failed
    bool dayChanged_ = false;
    std::optional<Date> dayWritten_;
    bool ledgerChanged_ = false;
    std::optional<Date> ledgerSaved_;
    std::uint64_t findings_ = 0;

    // The list learner runs on a thread of its own; the monitor's names arrive on the monitor's thread.
    std::thread listThread_;
    std::shared_ptr<ListLearning> listLearning_;
    std::optional<Date> listStarted_;
    bool listPresent_ = false;
    NameDictionary listNames_;
    std::mutex monitorMutex_;
    std::vector<ResolvedName> monitorArrived_;
    std::map<std::string, ResolvedName> monitorNames_;
    bool namesChanged_ = false;
    std::optional<Date> namesTaken_;
    std::optional<Date> namesSwept_;

    std::mutex healthMutex_;
    NetTrailHealth health_;
    std::optional<Date> healthWritten_;
    std::string tierShown_;  ///< the tier, and the kinds of the stream's losses, as last shown
    std::int64_t askedBase_ = 0;
    std::int64_t unknownBase_ = 0;
    std::int64_t namedAskedBase_ = 0;
    std::int64_t namedBase_ = 0;
    std::optional<Date> stoppedFromOutside_;
    std::optional<Date> lastSelfTest_;
    std::optional<bool> selfTestOK_;
    std::vector<std::string> selfTestFailures_;

    std::optional<SelfTestRun> selfTest_;

    // Control lines wait here, not on the queue, so that a flood of them never stands between two polls. A
    // reload that waits makes any later one needless: at most one runs and one waits.
    std::mutex commandsMutex_;
    std::deque<NetTrailCommand> commands_;
    bool commandsSubmitted_ = false;  ///< a task applying them is on the queue

    std::thread reader_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> draining_{false};
};

}  // namespace vorna
