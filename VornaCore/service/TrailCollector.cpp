// TrailCollector: the lifecycle, the reader thread, the poll, closes and the control commands.
#include "VornaCore/service/TrailCollector.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/DesktopNotifier.h"
#include "VornaCore/base/Executor.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/RepeatingTimer.h"
#include "VornaCore/base/UserLanguage.h"
#include "VornaCore/helper/FanHelperClient.h"
#include "VornaCore/nettrail/NameMatcher.h"
#include "VornaCore/nettrail/NetTrailAttribution.h"
#include "VornaCore/nettrail/NetTrailBook.h"
#include "VornaCore/nettrail/NetTrailFiles.h"
#include "VornaCore/nettrail/TrailControl.h"
#include "VornaCore/nettrail/TrailControlClient.h"
#include "VornaCore/process/ProcessRoster.h"
#include "VornaCore/process/ProcessTable.h"
#include "VornaCore/sampling/SocketOwners.h"
#include "VornaCore/store/QueueGuardSettings.h"
#include "VornaCore/store/VornaConfig.h"

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <future>
#include <utility>
#include <unordered_set>

namespace vorna {
namespace {

/// Control commands applied in one turn of the queue before a poll or a read of events may run.
constexpr std::size_t trailCommandBatch = 8;

/// Whether the socket has a peer: a remote address or port that is not all zero.
bool trailHasRemote(const SocketTable::Socket& socket) {
    // Either one is enough. A UDP socket that is bound but not connected has both zero.
    return socket.remotePort != 0 ||
           std::any_of(socket.remoteAddress.begin(), socket.remoteAddress.end(), [](std::uint8_t b) { return b != 0; });
}

/// The user's sockets the trail follows: connected ones and every UDP socket; listening and half-gone TCP
/// sockets never count.
bool trailFollows(const SocketTable::Socket& socket, std::uint32_t uid) {
    if (socket.uid != uid) return false;
    // Accepted before the state and peer tests, so unconnected UDP sockets are followed too;
    // `opened` marks them as having no address.
    if (socket.protocol == IPPROTO_UDP) return true;
    if (socket.protocol != IPPROTO_TCP) return false;
    if (socket.state == TCP_LISTEN || socket.state == TCP_TIME_WAIT || socket.state == SocketTable::newSynReceived) return false;
    // A TCP socket without a peer is left out for now; a later poll takes it up once it has one.
    return trailHasRemote(socket);
}

/// 0 when the user's descriptor folders can be listed below `root`, else the errno.
int trailDescriptorError(const std::string& root) {
    // This process's own folder stands for the rest. Under a `root` that is not the live one the
    // pid may be missing there, which gives ENOENT.
    const std::string folder = (std::filesystem::path(root) / "proc" / std::to_string(::getpid()) / "fd").string();
    DIR* listing = ::opendir(folder.c_str());
    // Falls back to ENOENT so that a failure can never be returned as 0, which means success.
    if (listing == nullptr) return errno != 0 ? errno : ENOENT;
    ::closedir(listing);
    return 0;
}

NetAddress trailRemote(const SocketTable::Socket& socket) {
    // IPv4 uses the first 4 bytes of the address array, IPv6 all 16. Bytes that make no address
    // give a default `NetAddress`.
    const std::size_t count = socket.family == AF_INET ? 4 : 16;
    return NetAddress::fromBytes(socket.remoteAddress.data(), count).value_or(NetAddress{});
}

/// Whether a destroy event of a socket no poll saw may be one of the user's outgoing connections: a TCP socket
/// with a peer, on a local port no server listened on, of this user or of uid 0. The kernel gives uid 0 for
/// every socket that has left its file, as nearly every closed one has, so such a close may be anyone's.
bool trailRecordsClose(const SocketTable::Socket& event, std::uint32_t uid,
                       const std::unordered_map<std::uint16_t, Date>& listening) {
    return event.protocol == IPPROTO_TCP && (event.uid == uid || event.uid == 0) &&
           (event.family == AF_INET || event.family == AF_INET6) && trailHasRemote(event) &&
           !listening.contains(event.localPort);
}

/// How long a port once seen listening keeps telling the closes of connections that came in to it.
constexpr double trailListenerKeep = 600;

/// The day's place for the user's connections whose process is not known: they closed before a poll saw them.
NetTrailSession trailUnattributed() {
    NetTrailSession session;
    session.agent = "unattributed";
    return session;
}

}  // namespace

// Fills each option the caller left empty with its live source; no queue or thread exists until
// `start`.
TrailCollector::TrailCollector(Options options) : options_(std::move(options)) {
    if (!options_.defaultsFolder) options_.defaultsFolder = Defaults::defaultFolder();
    if (!options_.now) options_.now = Date::now;
    if (!options_.calendar) options_.calendar = Calendar::current();
    if (!options_.resolve) options_.resolve = NameDictionary::systemResolve;
    if (!options_.uid) options_.uid = ::geteuid();
    std::error_code error;
    // The overload with an error code does not throw: on failure `executable_` stays empty and the
    // program falls back to the /proc link itself.
    executable_ = std::filesystem::read_symlink("/proc/self/exe", error);
    if (options_.program.empty()) options_.program = executable_.empty() ? "/proc/self/exe" : executable_.string();
    if (!options_.notify) {
        // Shared, since the lambda is stored in a copyable function object; the notifier lives as
        // long as `options_.notify` or a copy of it.
        const auto notifier = std::make_shared<DesktopNotifier>();
        options_.notify = [notifier](const std::string& title, const std::string& body) {
            return notifier->notify(title, body);
        };
    }
    if (!options_.ownerTable) {
        // Captures a copy of the path and not `this`, so the loader can run without touching the
        // collector's state. The name list below does the same.
        options_.ownerTable = [executable = executable_]() -> std::optional<AsnTable> {
            const auto file = AsnTable::bundled(executable);
            return file ? AsnTable::load(*file) : std::nullopt;
        };
    }
    if (!options_.nameList) {
        options_.nameList = [executable = executable_]() -> std::optional<std::string> {
            const auto file = AsnTable::findResource("names.txt", executable);
            return file ? Files::read(*file) : std::nullopt;
        };
    }
    // Gives `health()` something to return before the first start.
    health_ = NetTrailHealth(options_.now());
}

TrailCollector::~TrailCollector() { stop(); }

std::filesystem::path TrailCollector::controlSocket() const {
    return TrailControlClient::socketFile(options_.store);
}

// Runs `task` on the queue and waits for it. It must not be called from the queue itself: the
// queue is serial, so the new task would wait behind the one that waits for it. Capturing by
// reference holds because this call does not return before the task is done.
void TrailCollector::onQueue(const std::function<void()>& task) {
    std::promise<void> done;
    queue_->submit([&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

// Starts nothing twice. `startOnQueue` has finished before the reader thread begins, so the reader
// finds `control_` and the socket source already set and needs no lock for them.
void TrailCollector::start() {
    if (running_) return;
    running_ = true;
    halted_ = false;
    stopping_ = false;
    {
        const std::lock_guard lock(commandsMutex_);
        commands_.clear();
        // Must be cleared along with the list: left true from an earlier run, `takeCommand` would
        // believe a turn is pending and never submit one.
        commandsSubmitted_ = false;
    }
    if (!options_.sockets) options_.sockets = TrailSocketSource::live();
    queue_ = std::make_unique<Executor::SerialQueue>("vorna.nettrail");
    // A token of this run. Tasks hold it weakly, and those that run after `stop` has dropped it do
    // nothing.
    alive_ = std::make_shared<const int>(0);
    onQueue([this] { startOnQueue(); });
    reader_ = std::thread([this] { readerLoop(); });
}

void TrailCollector::startOnQueue() {
    const Date now = options_.now();
    descriptorError_ = trailDescriptorError(options_.procRoot);
    // Read before this run writes its own health. A stale file that does not say off means the
    // previous collector ended without writing its last state; its last update is taken as the
    // moment it stopped.
    if (const auto previous = NetTrailHealth::load(options_.store); previous && previous->stale(now) &&
                                                                      previous->collector != NetTrailHealth::State::off) {
        stoppedFromOutside_ = previous->updated;
    }
    // Comes early because the steps below depend on the settings, above all on `enabled`.
    readSettings();
    processes_ = std::make_unique<ProcessTable>(ProcessTable::Options{.store = options_.store});
    roster_ = std::make_unique<ProcessRoster>(*processes_);
    // Built in place: the attribution holds a lock and cannot move.
    attribution_.reset(new NetTrailAttribution(NetTrailAttribution::live(*processes_, VornaConfig::load(options_.store))));
    matcher_ = std::make_unique<NameMatcher>(NameDictionary{});
    table_ = options_.ownerTable();
    // Not fatal: connections are then booked without an owner until a table is there.
    if (!table_) report("owner-table", "network trail: owner table missing");

    const auto& calendar = *options_.calendar;
    const std::string today = NetTrailFiles::dayString(now, calendar);
    auto day = openDay(today, now);
    // A day that was not found is new and must be written; one read back from its file has nothing
    // to save yet.
    dayChanged_ = !day;
    book_ = std::make_unique<NetTrailBook>(day ? std::move(*day) : NetTrailDay(today, now), KnownOwners(now));
    book_->calendar = calendar;
    loadLedger(now);
    NetTrailFiles::prune(now, NetTrailFiles::days(options_.store), calendar);

    // A failure here is only reported. The collector records as usual, while `send` does nothing
    // and the reader loop merely sleeps between its looks at the events.
    if (auto opened = TrailControl::open(controlSocket())) {
        control_ = std::move(*opened);
    } else {
        report("control", "network trail: control socket not opened: " + opened.error().message);
    }
    monitor_ = std::make_unique<ResolverMonitor>(
        ResolverMonitor::Options{.socket = options_.monitorSocket, .clock = options_.now},
        [this](const ResolvedName& name) {
            // The callback only stores the name under its own lock and touches nothing that
            // belongs to the queue.
            const std::lock_guard lock(monitorMutex_);
            monitorArrived_.push_back(name);
        });
    learnList();
    if (!settings_.enabled) {
        // Switched off: neither the stream nor the timer is made, and `halted_` turns away polls,
        // event drains and commands until the next start.
        halted_ = true;
        writeOffHealth(now);
        return;
    }
    std::string helperSocket = options_.helperSocket;
    if (helperSocket.empty()) {
        const Defaults suite(std::string(QueueGuardSettings::suite), *options_.defaultsFolder);
        helperSocket = FanHelperClient::socket(&suite);
    }
    stream_ = std::make_unique<TrailConnectStream>(TrailConnectStream::Options{
        .socket = helperSocket, .arrived = [this](const TrailConnectStream::Connect& connect) { streamArrived(connect); }});
    updateHealth(now, true, false);
    armTimer();
}

// Replaces the timer with one at the current `pollSeconds_`. The old one is dropped first, so two
// never fire side by side on the queue.
void TrailCollector::armTimer() {
    timer_.reset();
    timer_ = std::make_unique<RepeatingTimer>(CLOCK_MONOTONIC, pollSeconds_, *queue_, alive_, [this] { pollOnQueue(); });
}

// The order matters. The reader goes first, so that no new command or drain is submitted;
// `stopOnQueue` then runs behind everything already queued. The list thread is joined while the
// queue still stands, and `control_` is dropped only after the reader that used it has gone.
void TrailCollector::stop() {
    if (!running_) return;
    stopping_ = true;
    if (reader_.joinable()) reader_.join();
    onQueue([this] { stopOnQueue(); });
    alive_.reset();
    monitor_.reset();
    if (listThread_.joinable()) listThread_.join();
    queue_.reset();
    control_.reset();
    running_ = false;
}

void TrailCollector::stopOnQueue() {
    const Date now = options_.now();
    timer_.reset();
    // The test for a positive pid is essential: `kill` with 0 would signal the whole process
    // group, with -1 every process it may reach. The wait that follows reaps the child so that no
    // zombie stays.
    if (selfTest_ && selfTest_->pid > 0 && !selfTest_->ended) {
        ::kill(selfTest_->pid, SIGKILL);
        ::waitpid(selfTest_->pid, nullptr, 0);
    }
    selfTest_.reset();
    stream_.reset();
    if (tableThread_.joinable()) tableThread_.join();
    tableLoading_.reset();
    tableAgain_ = false;
    // A halted collector has already written its off state. Otherwise the waiting closes are
    // settled before the day is written, so that what they add still gets into the file.
    if (!halted_) {
        settleWaitingCloses(true);
        writeDay(now, true);
        if (ledgerChanged_) saveLedger(now, true);
        writeOffHealth(now);
    }
    halted_ = true;
}

// Runs one poll now and returns when it is done. Like `command`, it must not be called from the
// queue.
void TrailCollector::poll() {
    if (!running_) return;
    onQueue([this] { pollOnQueue(); });
}

void TrailCollector::command(const NetTrailCommand& command) {
    if (!running_) return;
    onQueue([this, command] { applyCommand(command); });
}

NetTrailHealth TrailCollector::health() {
    // Copied out under a lock because callers are on other threads than the queue that polls.
    const std::lock_guard lock(healthMutex_);
    return health_;
}

// Called on the reader thread, so it only stores the command and leaves the work to the queue. A
// second reload is dropped while one waits, since the waiting one reads the settings when it runs
// and sees the later change too.
void TrailCollector::takeCommand(const NetTrailCommand& command) {
    const std::lock_guard lock(commandsMutex_);
    if (command.kind == NetTrailCommand::Kind::reload &&
        std::any_of(commands_.begin(), commands_.end(),
                    [](const NetTrailCommand& waiting) { return waiting.kind == NetTrailCommand::Kind::reload; })) {
        return;
    }
    commands_.push_back(command);
    // At most one turn is pending: of three commands arriving together the first submits it and
    // the other two are picked up by the same turn.
    if (std::exchange(commandsSubmitted_, true)) return;
    queue_->submit([this, alive = std::weak_ptr<const int>(alive_)] {
        if (alive.lock()) applyWaitingCommands();
    });
}

// Takes the commands in order of arrival, up to `trailCommandBatch` a turn: 20 waiting commands
// are applied as 8, 8 and 4, and other queued work gets its chance between the turns.
void TrailCollector::applyWaitingCommands() {
    std::vector<NetTrailCommand> batch;
    {
        const std::lock_guard lock(commandsMutex_);
        while (!commands_.empty() && batch.size() < trailCommandBatch) {
            batch.push_back(std::move(commands_.front()));
            commands_.pop_front();
        }
        if (commands_.empty()) {
            // Cleared under the lock that guards the list, so a command pushed just afterwards
            // submits a new turn and none is left lying.
            commandsSubmitted_ = false;
        } else {
            // The flag stays true, as this is the pending turn. The queue is serial, so the turn
            // cannot overtake the batch applied below.
            queue_->submit([this, alive = std::weak_ptr<const int>(alive_)] {
                if (alive.lock()) applyWaitingCommands();
            });
        }
    }
    // Applied without the lock, so that the reader can go on storing commands while these save
    // files.
    for (const auto& command : batch) applyCommand(command);
}

void TrailCollector::readerLoop() {
    const auto handler = [this](const NetTrailCommand& command) { takeCommand(command); };
    // A negative descriptor means there is nothing to watch; events are then read only by the
    // polls.
    const int events = options_.sockets->eventsFd();
    while (!stopping_.load()) {
        // Without a control socket the loop sleeps 50 ms a turn instead of spinning, and it still
        // looks at `stopping_` each time.
        if (control_) {
            control_->step(50, handler);
        } else {
            ::usleep(50'000);
        }
        // The descriptor stays readable until the queue has read it. Without `draining_` each turn
        // of this loop would submit another drain for the same events.
        if (events < 0 || draining_.load()) continue;
        pollfd ready{events, POLLIN, 0};
        // A timeout of 0 only asks; the waiting of the loop is done above.
        if (::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0) {
            draining_ = true;
            queue_->submit([this, alive = std::weak_ptr<const int>(alive_)] {
                if (alive.lock() && !halted_) drainEvents();
                // Cleared even when the drain was skipped, or the reader would never submit one
                // again.
                draining_ = false;
            });
        }
    }
}

void TrailCollector::send(const NetTrailMessage& message) {
    if (!control_) return;
    const std::string line = message.line();
    if (!line.empty()) control_->send(line);
}

void TrailCollector::report(const std::string& topic, const std::string& line) {
    if (options_.report) options_.report(topic, line);
}

// ---- The poll ----

void TrailCollector::pollOnQueue() {
    if (halted_) return;
    const Date now = options_.now();
    // The day is rolled before anything else is booked, so that whatever this poll finds goes into
    // the new day. The finished one is stored first, then old days are pruned.
    if (auto finished = book_->rollIfNeeded(now)) {
        storeDay(*finished);
        NetTrailFiles::prune(now, NetTrailFiles::days(options_.store), *options_.calendar);
        dayChanged_ = true;
        dayWritten_ = now;
    }
    selfTestStep(true);
    takeNames(now, false);
    takeTable();
    // Read before the dump, so that closes already announced leave `tracked_` with their final
    // counts and are not taken for missing below.
    drainEvents();
    settleWaitingCloses(false);
    auto dumped = options_.sockets->dump();
    dumped_ = true;
    // After a failed dump the tracked sockets stay as they are; nothing counts as missing because
    // the list could not be read.
    dumpFailed_ = !dumped;
    if (dumped) {
        // Once more, for closes that arrived while the dump was taken.
        drainEvents();
        const std::uint32_t uid = *options_.uid;
        std::unordered_set<std::int64_t> present;
        std::vector<const SocketTable::Socket*> fresh;
        for (const auto& socket : *dumped) {
            // Noted for every user's sockets, before the filter by uid: `trailRecordsClose` needs
            // these ports to tell incoming connections, whose closes may carry uid 0.
            if (socket.protocol == IPPROTO_TCP && socket.state == TCP_LISTEN) listening_.insert_or_assign(socket.localPort, now);
            if (!trailFollows(socket, uid)) continue;
            present.insert(socket.cookie);
            const auto known = tracked_.find(socket.cookie);
            if (known == tracked_.end()) {
                // A socket without a file was closed by its owner before any poll saw it (or is what the kernel
                // keeps of one already closed, under the same cookie): nobody can be named for it.
                if (socket.inode != 0) fresh.push_back(&socket);
                continue;
            }
            // A missing counter leaves the last known value and does not reset it to 0.
            if (socket.rxBytes) known->second.rx = *socket.rxBytes;
            if (socket.txBytes) known->second.tx = *socket.txBytes;
            if (selfTest_) {
                if (const auto seen = selfTest_->seen.find(socket.cookie); seen != selfTest_->seen.end()) {
                    seen->second.tx = known->second.tx;
                }
            }
        }
        // A known socket gone from the dump has closed. Its event comes from a kernel work queue and may lag
        // behind the dump, so it has until the next dump; then it counts as lost, and the last bytes seen stand.
        std::vector<std::int64_t> lost;
        std::unordered_set<std::int64_t> missing;
        for (const auto& [cookie, tracked] : tracked_) {
            if (present.contains(cookie)) continue;
            // A socket absent from one dump goes into `missing`; absent from the next as well, it
            // is in `missing_` and counts as lost. If its event arrives in between, `tracked_` no
            // longer holds it and it is not looked at here.
            if (missing_.contains(cookie)) {
                lost.push_back(cookie);
            } else {
                missing.insert(cookie);
            }
        }
        // Collected first and closed here, because `closeTracked` erases from `tracked_`, which
        // the loop above was walking.
        for (const auto cookie : lost) closeTracked(cookie, std::nullopt, std::nullopt);
        std::erase_if(unowned_, [&present](const auto& socket) { return !present.contains(socket.first); });
        expireStreamed();
        // A port last seen listening 600 s ago is still kept; it goes at the first poll after
        // that.
        std::erase_if(listening_, [now](const auto& port) { return now - port.second > trailListenerKeep; });
        // Keeps the lost cookies of two dumps, so that an event arriving late for one already
        // booked as closed does not enter it as a new connection. A cookie lost at one poll is in
        // `lostLately_`, at the next in `lostBefore_`, and after a third successful dump it is
        // forgotten.
        lostBefore_ = std::exchange(lostLately_, std::unordered_set<std::int64_t>(lost.begin(), lost.end()));
        missing_ = std::move(missing);
        // Must happen while `dumped` is alive, since `fresh` points into it. A poll without new
        // sockets skips the search for owners altogether.
        if (!fresh.empty()) opened(fresh, now);
    }
    writeDay(now, false);
    saveLedger(now, false);
    matcher_->prune(now);
    selfTestStep(false);
    updateHealth(now, false, true);
}

// Runs on the queue, called by the reader's task and by the poll. Tracked sockets are closed with
// the event's counts, others are recorded when they may be the user's, and the rest are only
// counted.
void TrailCollector::drainEvents() {
    takeTable();
    const auto events = options_.sockets->receive();
    if (events.empty()) return;
    const Date now = options_.now();
    const std::uint32_t uid = *options_.uid;
    for (const auto& event : events) {
        unowned_.erase(event.cookie);
        if (tracked_.contains(event.cookie)) {
            closeTracked(event.cookie, event.rxBytes, event.txBytes);
        } else if (trailRecordsClose(event, uid, listening_) && !lostLately_.contains(event.cookie) &&
                   !lostBefore_.contains(event.cookie)) {
            // When the stream has already named the process the close is booked at once. When the
            // stream is up but has not, the close waits for it; when it is down there is nothing
            // to wait for and the connection goes in unattributed.
            if (auto streamed = takeStreamed(event.cookie)) {
                closedUnseen(event, now, streamed);
            } else if (stream_ && !stream_->down()) {
                awaitStream(event, now);
            } else {
                closedUnseen(event, now, std::nullopt);
            }
        } else {
            ++unmatched_;
        }
    }
    settleWaitingCloses(false);
}

// Books the opening and the closing of a connection in one step, as nothing tracked it while it
// was open.
void TrailCollector::closedUnseen(const SocketTable::Socket& event, Date now, const std::optional<Streamed>& streamed) {
    const NetAddress address = trailRemote(event);
    // A process of no session is traffic without a session, as when a poll sees it.
    std::optional<NetTrailSession> session = trailUnattributed();
    std::int32_t pid = 0;
    Date opened = now;
    if (streamed) {
        // Three outcomes: a session from the stream is used; a known process without one clears
        // the session; if the stream knows neither, the unattributed place stays.
        if (streamed->session || streamed->processKnown) session = streamed->session;
        pid = streamed->pid;
        // The stream's time is used only when it is not in the future and lies in the day the book
        // is on. A connection opened at 23:59:58 whose close is booked at 00:00:01 in the new day
        // counts from `now`.
        if (streamed->time <= now && NetTrailFiles::dayString(streamed->time, *options_.calendar) == book_->day().date) {
            opened = streamed->time;
        }
    }
    const auto owner = table_ ? table_->owner(address) : std::nullopt;
    const auto name = matcher_->name(pid, address, now, true);
    // Sizes taken before the book is changed; `booked` compares them to see whether an owner was
    // added.
    const std::size_t learnedBefore = book_->day().learned.size();
    const std::size_t knownBefore = book_->known().owners.size();
    const auto alert = book_->connection(event.cookie, session, address, owner, name, opened);
    // Counts the event does not carry are booked as 0, since no poll left earlier ones to fall
    // back on.
    book_->closed(event.cookie, session, event.rxBytes.value_or(0), event.txBytes.value_or(0), false, now);
    dayChanged_ = true;
    booked(knownBefore, learnedBefore, alert);
}

// An empty count means the event did not tell or never came, and the last poll's value stands:
// with 4000 bytes received at the last poll and no `rx`, 4000 is booked. An unknown cookie is
// ignored.
void TrailCollector::closeTracked(std::int64_t cookie, std::optional<std::uint64_t> rx, std::optional<std::uint64_t> tx) {
    const auto found = tracked_.find(cookie);
    if (found == tracked_.end()) return;
    const Tracked tracked = std::move(found->second);
    tracked_.erase(found);
    // The result is dropped on purpose: the socket has closed, so what the stream told of it is no
    // longer needed.
    takeStreamed(cookie);
    const std::uint64_t rxFinal = rx.value_or(tracked.rx);
    const std::uint64_t txFinal = tx.value_or(tracked.tx);
    book_->closed(cookie, tracked.session, rxFinal, txFinal, tracked.udpWithoutAddress, options_.now());
    dayChanged_ = true;
    if (selfTest_) {
        if (const auto seen = selfTest_->seen.find(cookie); seen != selfTest_->seen.end()) seen->second.tx = txFinal;
    }
}

// Returns the pids whose descriptors are worth reading: the user's processes that belong to a
// session, plus the running self-test.
std::vector<std::int32_t> TrailCollector::candidates() {
    std::vector<std::int32_t> pids;
    const std::uint32_t uid = *options_.uid;
    // Both in pid order: one pass drops the entries of processes gone and adds those of new ones, so that a
    // steady machine costs no map operation. A pid taken by another process is looked at again.
    auto cached = agentProcesses_.begin();
    // Both lists are walked side by side. With 10, 20, 30 cached and 10, 25, 30 running, 20 is
    // erased on reaching 25, 25 is inserted before 30, and 10 and 30 are kept unasked.
    for (const ProcessReading* reading : roster_->update()) {
        const std::int32_t pid = reading->pid;
        while (cached != agentProcesses_.end() && cached->first < pid) cached = agentProcesses_.erase(cached);
        if (cached == agentProcesses_.end() || cached->first != pid || cached->second.startTime != reading->startTime) {
            // The uid is tested first, so no session is looked up for another user's process.
            const bool agent = reading->uid == uid && attribution_->session(pid, false).has_value();
            const AgentMark mark{reading->startTime, agent};
            if (cached != agentProcesses_.end() && cached->first == pid) {
                cached->second = mark;
            } else {
                cached = agentProcesses_.emplace_hint(cached, pid, mark);
            }
        }
        if (cached->second.agent) pids.push_back(pid);
        // Each branch above leaves `cached` on the entry of this pid, so one step leads to the
        // next entry to compare.
        ++cached;
    }
    // What remains has higher pids than the last running process, so those processes are gone.
    agentProcesses_.erase(cached, agentProcesses_.end());
    if (selfTest_ && selfTest_->pid > 0 && !selfTest_->ended) pids.push_back(selfTest_->pid);
    return pids;
}

void TrailCollector::opened(const std::vector<const SocketTable::Socket*>& fresh, Date now) {
    // One reading of the descriptors serves all the new sockets of this poll.
    const auto owners = SocketOwners::read(options_.procRoot, *options_.uid, candidates());
    for (const SocketTable::Socket* socket : fresh) {
        std::int32_t pid = 0;
        std::optional<NetTrailSession> session;
        if (const auto holders = owners.find(socket->inode); socket->inode != 0 && holders != owners.end()) {
            for (const std::int32_t holder : holders->second) {
                // The first holder stands in when none has a session. With holders 40 and 41 of
                // which only 41 has one, the pid becomes 41; if neither has, it stays 40.
                if (pid == 0) pid = holder;
                if (auto found = attribution_->session(holder, true)) {
                    pid = holder;
                    session = std::move(found);
                    break;
                }
            }
        }
        // The stream names the process of a socket whose holders are gone or were not looked at.
        if (auto streamed = takeStreamed(socket->cookie); streamed && !session) {
            if (streamed->session) session = std::move(streamed->session);
            if (pid == 0) pid = streamed->pid;
        }
        Date at = now;
        // Second sight of a socket set aside below. It was never put into `tracked_`, so the next
        // dump offers it as new again; it is now booked even without a process, with the time it
        // was first seen.
        if (const auto earlier = unowned_.find(socket->cookie); earlier != unowned_.end()) {
            at = earlier->second;
            unowned_.erase(earlier);
        } else if (!session && pid == 0 && socket->protocol == IPPROTO_TCP && trailHasRemote(*socket)) {
            // No process the candidates hold has it: one of no session, or an agent's that closed it a moment
            // ago. The next poll tells: still there, it is traffic without a session; gone, its close is
            // recorded as that of a connection no poll saw.
            unowned_.emplace(socket->cookie, now);
            continue;
        }
        Tracked tracked{session, false, socket->rxBytes.value_or(0), socket->txBytes.value_or(0)};
        // Only UDP gets here, as `trailFollows` asks a peer of every TCP socket. It is tracked for
        // its bytes until it closes, but there is no address to name, to find an owner for or to
        // alert about.
        if (!trailHasRemote(*socket)) {
            tracked.udpWithoutAddress = true;
            tracked_.emplace(socket->cookie, std::move(tracked));
            continue;
        }
        const NetAddress address = trailRemote(*socket);
        const auto owner = table_ ? table_->owner(address) : std::nullopt;
        const auto name = matcher_->name(pid, address, at, true);
        const std::size_t learnedBefore = book_->day().learned.size();
        const std::size_t knownBefore = book_->known().owners.size();
        const auto alert = book_->connection(socket->cookie, session, address, owner, name, at);
        tracked_.emplace(socket->cookie, std::move(tracked));
        dayChanged_ = true;
        if (selfTest_) {
            selfTest_->seen.emplace(socket->cookie,
                                    NetTrailSelfTest::Seen{pid, address, socket->remotePort,
                                                           socket->txBytes.value_or(0), socket->protocol});
        }
        booked(knownBefore, learnedBefore, alert);
    }
}

// Follows up on what the book made of a new connection. With 5 known owners before and 6 after,
// the ledger has to be saved; a grown `learned` list is announced to the clients with its last
// entry.
void TrailCollector::booked(std::size_t knownBefore, std::size_t learnedBefore, const std::optional<NetTrailAlert>& alert) {
    if (book_->known().owners.size() != knownBefore) ledgerChanged_ = true;
    if (book_->day().learned.size() != learnedBefore) {
        NetTrailMessage message;
        message.type = NetTrailMessage::Kind::learned;
        message.owners = std::vector<std::string>{book_->day().learned.back()};
        send(message);
    }
    if (alert) alerted(*alert);
}

void TrailCollector::alerted(const NetTrailAlert& alert) {
    NetTrailMessage message;
    message.type = NetTrailMessage::Kind::alert;
    message.alert = alert;
    send(message);
    // The setting governs only the desktop notification; the message to the clients has gone out
    // already. A notification that fails is reported and the alert stands.
    if (settings_.notifyMac) {
        const auto text = NetTrailText::alert(alert, UserLanguage::current());
        if (const auto shown = options_.notify(text.title, text.body); !shown) {
            report("notify", "network trail: notification not shown: " + shown.error().message);
        }
    }
    ledgerChanged_ = true;
}

// ---- Commands ----

void TrailCollector::applyCommand(const NetTrailCommand& command) {
    // While halted a command is dropped without an answer.
    if (halted_) return;
    const Date now = options_.now();
    switch (command.kind) {
    case NetTrailCommand::Kind::expect:
    case NetTrailCommand::Kind::unexpect:
        book_->expect(command.owner, command.kind == NetTrailCommand::Kind::expect);
        ledgerChanged_ = true;
        saveLedger(now, false);
        break;
    case NetTrailCommand::Kind::restartLearning:
        book_->restartLearning(now);
        ledgerChanged_ = true;
        saveLedger(now, false);
        break;
    case NetTrailCommand::Kind::selfTest:
        // Answered when the test has ended.
        if (!selfTest_) startSelfTest();
        // Leaves before the health message at the end; a request during a running test starts no
        // second one.
        return;
    case NetTrailCommand::Kind::reload: {
        const bool wasOn = settings_.enabled;
        // The old interval is kept to compare with after `readSettings` has replaced it.
        const double every = pollSeconds_;
        readSettings();
        // Switched off by the reload: the same closing steps as in `stopOnQueue`, taken before
        // `halted_` is set. The health is read for the answer only after the off state has been
        // written.
        if (!settings_.enabled) {
            stream_.reset();
            settleWaitingCloses(true);
            writeDay(now, true);
            if (ledgerChanged_) saveLedger(now, true);
            halted_ = true;
            timer_.reset();
            writeOffHealth(now);
            NetTrailMessage message;
            message.type = NetTrailMessage::Kind::health;
            message.health = health();
            send(message);
            return;
        }
        // Unsaved changes are written before the ledger is loaded again, or the older file would
        // replace them.
        if (ledgerChanged_) saveLedger(now, true);
        loadLedger(now);
        reloadTable();
        learnList();
        // An unchanged interval leaves the timer alone, so that repeated reloads do not keep
        // putting off the next poll.
        if (!wasOn || every != pollSeconds_) armTimer();
        break;
    }
    }
    updateHealth(now, false, false);
    NetTrailMessage message;
    message.type = NetTrailMessage::Kind::health;
    message.health = health();
    send(message);
}

}  // namespace vorna
