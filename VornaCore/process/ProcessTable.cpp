// ProcessTable: the full read with its deadline, the details reads on their queue, and the hung marks.
#include "VornaCore/process/ProcessTable.h"

#include "VornaCore/base/PseudoFile.h"
#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/process/HungMarks.h"
#include "VornaCore/process/ProcessFolder.h"
#include "VornaCore/process/ProcessTableState.h"
#include "VornaCore/store/VornaStore.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <utility>

namespace vorna {

namespace {

/// Processes per work item: enough to keep the queue's overhead small, few enough to spread over workers.
constexpr std::size_t chunkSize = 48;
/// A details read running this long when a table read starts counts as stuck and is marked.
constexpr double stuckAfter = 5;
/// Marks this old are dropped, and the process read again.
constexpr double markExpiry = 1800;
/// With `retryHung`, marks this old no longer keep their process from being read.
constexpr double retryAfter = 120;
/// While reads stay stuck and nothing else changes, the marks file is rewritten at most this often.
constexpr double rewriteInterval = 60;
/// How long the memory and disk figures of a complete details read may serve an idle process, in seconds.
///
/// The kernel moves a process's "stat" counters with nearly everything that changes those figures: a page
/// faulted in counts as a fault, a page reclaimed, swapped out or unmapped changes the resident pages, a mapping
/// made or dropped changes the virtual size, and the calls that read or write files use processor time. So while
/// the counters are as they were at the complete read (`StatCounters`), the owner is the same and the process is
/// neither running nor waiting for a disk, its figures are still those of that read, but for what the counters
/// cannot show: disk transfers made in less than one tick of processor time in all (the tick counters advance by
/// whole ticks), memory moved by another process with no net change of resident pages, and swap released without
/// a mapping change. The bound limits how late such a change appears (the memory figures' own, longer one is
/// `memoryReusedFor`); the figures being cumulative or current, it is never lost, only credited to a later interval.
constexpr double figuresReusedFor = 30;
/// How long a complete read of a process whose "stat" counters have not moved may keep the memory figures of an
/// earlier one instead of reading "status" again, in seconds.
///
/// Its resident and footprint are made of its resident anonymous, file and shared pages and its swapped ones. Each
/// change to those either comes from the process's own faults and mappings, or changes its resident pages: reclaim
/// and swapping out take pages away, swapoff brings them back. Only two such changes at once, cancelling out in the
/// resident pages, could leave the counters as they were, hence the bound; disk transfers, which a process makes
/// in less than one tick quite often, keep the shorter bound above.
constexpr double memoryReusedFor = 300;

/// The open-file limit `raiseOpenFileLimit` asks for: room to hold the folders of 4,096 processes.
constexpr rlim_t openFileLimit = 65536;

/// How many processes may have their folders held: four files each, within a quarter of the open-file limit, so
/// that the rest of the program keeps three quarters of it.
std::size_t heldFolderLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, openFileLimit) / 16);
}

/// The bound of one process: between half and all of `figuresReusedFor`, set by its pid, so that processes first
/// read together do not all fall due at the same later read.
double reuseBound(std::int32_t pid) {
    constexpr int steps = 16;
    return figuresReusedFor * (steps + pid % steps) / (2 * steps);
}

struct Work {
    std::int32_t pid;
    std::uint32_t uid;
    std::uint64_t startTime;
    std::string name;
    detail::ProcessTableState::Sighting sighting;
};

using detail::ProcessInstance;

/// One call's results, filled by its work items; they may finish after the call has returned.
struct Box {
    std::mutex lock;
    std::map<std::int32_t, ProcessTable::Details> details;
    std::set<ProcessInstance> done;
};

/// The instance a process key names; absent unless the key is in its canonical form ("PID:START", decimal,
/// no leading zeros), since only such a key can be equal to a live one.
std::optional<ProcessInstance> instanceOf(std::string_view key) {
    const std::size_t colon = key.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    ProcessInstance instance;
    const auto [pidEnd, pidError] = std::from_chars(key.data(), key.data() + colon, instance.pid);
    const auto [startEnd, startError] =
        std::from_chars(key.data() + colon + 1, key.data() + key.size(), instance.startTime);
    if (pidError != std::errc() || pidEnd != key.data() + colon || startError != std::errc() ||
        startEnd != key.data() + key.size() || ProcessTable::key(instance.pid, instance.startTime) != key) {
        return std::nullopt;
    }
    return instance;
}

/// A node of `Container` holding the element made of `arguments`, to be linked into a container of that type.
template <class Container, class... Arguments>
typename Container::node_type nodeOf(Arguments&&... arguments) {
    Container scratch;
    scratch.emplace(std::forward<Arguments>(arguments)...);
    return scratch.extract(scratch.begin());
}

/// Links `node` into `map`, or moves its value into the entry already holding its key.
template <class Map>
void insertOrAssign(Map& map, typename Map::node_type node) {
    auto result = map.insert(std::move(node));
    if (!result.inserted) result.position->second = std::move(result.node.mapped());
}

std::uint64_t nanoseconds(std::uint64_t ticks, std::uint64_t ticksPerSecond) {
    constexpr std::uint64_t perSecond = 1'000'000'000;
    return ticks / ticksPerSecond * perSecond + ticks % ticksPerSecond * perSecond / ticksPerSecond;
}

/// The kernel cuts the command name to 15 bytes.
constexpr std::size_t commandNameLength = 15;

void apply(ProcessReading& reading, ProcessTable::Details details) {
    reading.path = std::move(details.path);
    reading.arguments = std::move(details.arguments);
    if (!reading.path.empty()) {
        // The command name is the basename execve was given. When it is not the executable's (an agent
        // started through a symlink to a versioned binary, a script run by its interpreter) it names the
        // process better and stays.
        const std::string_view path = reading.path;
        const std::string_view base = path.substr(path.rfind('/') + 1);
        if (!base.empty() && base.substr(0, commandNameLength) == reading.name) reading.name = std::string(base);
    }
    reading.cpuNanos = details.cpuNanos;
    reading.footprintBytes = details.footprint;
    reading.residentBytes = details.resident;
    reading.diskReadBytes = details.diskRead;
    reading.diskWriteBytes = details.diskWrite;
    reading.responsiblePid = details.responsiblePid.value_or(reading.pid);
    reading.readyThreads = details.readyThreads;
}

/// The basic reading of every process listed in ROOT/proc, by pid, each with its sighting in the same order when
/// `sightings` is given. The folders held since the previous call are read in place and put back: the entries of
/// processes no longer listed, or no longer readable, go and those of new ones come, so that a steady table costs
/// no map operation at all. While the kernel has given no new pid since a listing that found every process's folder
/// held, /proc is not listed again: the held folders are the list.
std::map<std::int32_t, ProcessReading> listed(detail::ProcessTableState& state, const UniqueFd& procFolder, Date now,
                                              std::vector<ProcFs::Stat>* stats,
                                              std::vector<detail::ProcessTableState::Sighting>* sightings) {
    // Read before the listing, so that a process started while /proc is listed makes the next read list again.
    const std::optional<int> newest = ProcFs::newestPid(state.loadavg.get());
    using HeldFolders = decltype(state.heldFolders);
    HeldFolders held;
    bool unchanged = false;
    {
        std::lock_guard lock(state.heldLock);
        held.swap(state.heldFolders);
        unchanged = newest && state.heldNewest == newest;
        state.heldNewest.reset();
    }
    const std::size_t holdable = state.kernelProcFs && procFolder.valid() ? heldFolderLimit() : 0;

    std::map<std::int32_t, ProcessReading> result;
    std::vector<std::int32_t> pids;
    if (unchanged) {
        pids.reserve(held.size());
        for (const auto& [pid, entry] : held) pids.push_back(pid);
    } else if (const auto listing = ProcFs::listPids(state.root)) {
        pids.assign(listing->begin(), listing->end());
    }
    bool everyHeld = true;
    if (sightings) sightings->reserve(pids.size());
    if (stats) stats->reserve(pids.size());
    auto earlier = held.begin();
    for (const std::int32_t pid : pids) {
        detail::ProcessTableState::Sighting sighting;
        std::optional<ProcessReading> reading;
        while (earlier != held.end() && earlier->first < pid) earlier = held.erase(earlier);
        if (earlier != held.end() && earlier->first == pid) {
            // Fails once its process has ended, whoever has the pid now.
            reading = state.basic(earlier->second, pid, sighting, stats, now);
            earlier = reading ? std::next(earlier) : held.erase(earlier);
        }
        if (!reading && held.size() < holdable) {
            detail::ProcessTableState::HeldEntry fresh{
                std::make_shared<const detail::ProcessTableState::HeldFolder>(pid, procFolder.get())};
            if (fresh.held->stat) {
                reading = state.basic(fresh, pid, sighting, stats, now);
                if (reading) held.emplace_hint(earlier, pid, std::move(fresh));
            }
        } else if (!reading) {
            const ProcessFolder folder =
                procFolder.valid() ? ProcessFolder(pid, procFolder.get()) : ProcessFolder(pid, state.root);
            reading = state.basic(folder, pid, &sighting, stats);
            everyHeld = false;
        }
        if (!reading) continue;
        result.emplace_hint(result.end(), pid, std::move(*reading));
        if (sightings) sightings->push_back(std::move(sighting));
    }
    held.erase(earlier, held.end());
    {
        // A read running at the same time may have put back folders of its own: either serves.
        std::lock_guard lock(state.heldLock);
        if (state.heldFolders.empty()) {
            state.heldFolders.swap(held);
            if (everyHeld) state.heldNewest = newest;
        } else {
            state.heldFolders.merge(held);
            state.heldNewest.reset();
        }
    }
    return result;
}

}  // namespace

namespace detail {

std::chrono::steady_clock::time_point waitUntil(double seconds) {
    // A year is beyond any deadline a caller means, and far from overflowing the clock.
    constexpr double longest = 365.0 * 24 * 3600;
    const double bounded = seconds > 0 ? std::min(seconds, longest) : 0.0;
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(bounded));
}

StatCounters StatCounters::of(const ProcFs::Stat& stat) {
    return StatCounters{.startTicks = stat.startTicks,
                        .userTicks = stat.userTicks,
                        .systemTicks = stat.systemTicks,
                        .minorFaults = stat.minorFaults,
                        .majorFaults = stat.majorFaults,
                        .virtualBytes = stat.virtualBytes,
                        .residentPages = stat.residentPages,
                        .threads = stat.threads};
}

ProcessTableState::Program ProcessTableState::Program::of(const ProcFs::Stat& stat) {
    return Program{.name = stat.name, .layout = stat.layout};
}

std::optional<ProcessReading> ProcessTableState::basic(HeldEntry& entry, std::int32_t pid, Sighting& sighting,
                                                       std::vector<ProcFs::Stat>* stats, Date now) const {
    auto stat = ProcessFolder::stat(entry.held->stat.get());
    if (!stat) return std::nullopt;
    if (stats) stats->push_back(*stat);
    // The folder's owner is the kernel's answer of the moment; the open "stat" keeps the owner it was opened with.
    const StatCounters counters = StatCounters::of(*stat);
    const double age = now - entry.ownerSeen;
    const bool unchanged = counters == entry.counters && stat->state == entry.state &&
                           stat->name == entry.program.name && stat->layout == entry.program.layout && age >= 0 &&
                           age < reuseBound(pid);
    if (!unchanged) {
        const auto attributes = entry.held->folder.attributes();
        if (!attributes) return std::nullopt;
        entry.owner = attributes->owner;
        entry.ownerSeen = now;
        entry.counters = counters;
        entry.state = stat->state;
        entry.program.name = stat->name;
        entry.program.layout = stat->layout;
    }
    ProcessReading result = reading(pid, *stat, entry.owner);
    sighting = Sighting{std::move(*stat), std::nullopt, entry.held};
    return result;
}

ProcessTable::Details ProcessTableState::details(std::int32_t pid, std::uint32_t uid,
                                                 std::optional<std::uint64_t> startTime, const Sighting* sighting,
                                                 int procFolder) {
    ProcessTable::Details details;
    // A held folder is the sighted process's own; any other is opened anew and may belong to another by now.
    const bool held = sighting && sighting->held;
    std::optional<ProcessFolder> opened;
    if (!held) procFolder >= 0 ? opened.emplace(pid, procFolder) : opened.emplace(pid, root);
    const ProcessFolder& folder = held ? sighting->held->folder : *opened;
    std::optional<ProcFs::Stat> stat;
    if (held) {
        stat = sighting->stat;
    } else if (sighting && sighting->folder) {
        const auto attributes = folder.attributes();
        if (attributes && attributes->sameFolder(*sighting->folder)) stat = sighting->stat;
    }
    if (!stat) {
        stat = folder.stat();
        // The pid may have passed to another process since the basic reading: its details are not this one's.
        if (startTime && (!stat || startTimeOf(*stat) != *startTime)) return details;
    }

    const ProcessInstance instance{pid, startTime.value_or(0)};
    const std::optional<std::uint64_t> cpuTicks =
        stat ? std::optional(stat->userTicks + stat->systemTicks) : std::nullopt;
    std::shared_ptr<const KnownArguments> known;
    bool idle = false;
    // The memory figures of an earlier read still true of this one, with when "status" gave them.
    std::optional<Figures> memory;
    const Date now = clock();
    if (startTime) {
        std::lock_guard lock(cacheLock);
        // A process that renamed itself or exec'd since has its program read again.
        const auto found = argumentCache.find(instance);
        if (found != argumentCache.end() && found->second.known->program.shownBy(*stat) &&
            found->second.known->uid == uid) {
            known = found->second.known;
            idle = cpuTicks && found->second.cpuTicks == cpuTicks;
            found->second.cpuTicks = cpuTicks;
            // As in `reuse`: the kernel's own counters, of a process neither running nor waiting for a disk.
            const auto& figures = found->second.figures;
            const double age = figures && figures->memoryReadAt ? now - *figures->memoryReadAt : -1;
            if (kernelProcFs && stat->state != 'R' && stat->state != 'D' && figures &&
                figures->counters == StatCounters::of(*stat) && figures->uid == uid && age >= 0 &&
                age < memoryReusedFor) {
                memory = figures;
            }
        }
    }
    if (known) {
        details.path = known->path;
        details.arguments = known->arguments;
        details.responsiblePid = known->responsiblePid;
    } else {
        if (uid == callerUid) {
            auto arguments = folder.arguments();
            details.path = std::move(arguments.path);
            details.arguments = std::move(arguments.commandLine);
        }
        details.responsiblePid = responsiblePid(folder);
        if (startTime) {
            CachedArguments entry{std::make_shared<const KnownArguments>(
                                      KnownArguments{details.path, details.arguments, details.responsiblePid,
                                                     Program::of(*stat), uid}),
                                  cpuTicks, std::nullopt};
            std::lock_guard lock(cacheLock);
            argumentCache.insert_or_assign(instance, std::move(entry));
        }
    }

    if (stat) {
        details.cpuNanos = nanoseconds(*cpuTicks, ticksPerSecond);
        // Counting running threads reads every thread's stat, the dearest part of a read. A process that has not
        // used one tick of processor time since its previous read has had no thread running meanwhile: only its
        // main thread's state, already at hand, is taken. Once it runs again its threads are counted again.
        details.readyThreads = idle ? std::optional<std::int64_t>(stat->state == 'R' ? 1 : 0)
                                    : folder.runningThreads(*stat);
    }
    const HeldFolder* files = held ? sighting->held.get() : nullptr;
    std::optional<Date> memoryReadAt;
    if (memory) {
        details.resident = memory->resident;
        details.footprint = memory->footprint;
        memoryReadAt = memory->memoryReadAt;
    } else if (const auto status =
                   files && files->status ? ProcessFolder::status(files->status.get()) : folder.status()) {
        details.resident = status->residentBytes;
        details.footprint = status->footprintBytes;
        memoryReadAt = now;
    }
    if (const auto disk = files && files->io ? ProcessFolder::disk(files->io.get()) : folder.disk()) {
        details.diskRead = disk->read;
        details.diskWrite = disk->written;
    }
    if (startTime && stat) {
        // Read after the stat line, the figures are at least as new as the counters they are filed under.
        Figures figures{.counters = StatCounters::of(*stat),
                        .uid = uid,
                        .readAt = clock(),
                        .footprint = details.footprint,
                        .resident = details.resident,
                        .diskRead = details.diskRead,
                        .diskWrite = details.diskWrite,
                        .memoryReadAt = memoryReadAt};
        std::lock_guard lock(cacheLock);
        if (const auto found = argumentCache.find(instance); found != argumentCache.end()) {
            found->second.figures = std::move(figures);
        }
    }
    return details;
}

std::optional<ProcessTable::Details> ProcessTableState::reuse(const CachedArguments& cached,
                                                              const ProcessReading& reading,
                                                              const ProcFs::Stat& stat, Date now) const {
    // A copy of the tree keeps no such promise between its files.
    if (!kernelProcFs || stat.state == 'R' || stat.state == 'D' || !cached.figures) return std::nullopt;
    const Figures& figures = *cached.figures;
    const double age = now - figures.readAt;
    const bool fresh = age >= 0 && age < reuseBound(reading.pid);
    if (figures.counters != StatCounters::of(stat) || figures.uid != reading.uid || !fresh ||
        !cached.known->program.shownBy(stat)) {
        return std::nullopt;
    }
    const KnownArguments& known = *cached.known;
    ProcessTable::Details details;
    details.footprint = figures.footprint;
    details.resident = figures.resident;
    details.diskRead = figures.diskRead;
    details.diskWrite = figures.diskWrite;
    details.path = known.path;
    details.arguments = known.arguments;
    details.responsiblePid = known.responsiblePid;
    // What a complete read gives a process idle since its previous read (see `details`), its main thread not
    // running.
    details.cpuNanos = nanoseconds(stat.userTicks + stat.systemTicks, ticksPerSecond);
    details.readyThreads = 0;
    return details;
}

}  // namespace detail

ProcessTable::ProcessTable() : ProcessTable(Options{}) {}

ProcessTable::ProcessTable(Options options) : state_(std::make_shared<detail::ProcessTableState>()) {
    auto& state = *state_;
    state.root = std::move(options.root);
    state.cgroupRoot = std::move(options.cgroupRoot);
    state.callerUid = options.callerUid.value_or(static_cast<std::uint32_t>(::getuid()));
    state.clock = options.clock ? std::move(options.clock) : Clock(&Date::now);
    state.store = options.store ? std::move(*options.store) : VornaStore::directory();
    state.queue = options.detailsQueue ? std::move(options.detailsQueue)
                                       : std::make_shared<Executor::ConcurrentQueue>("vorna.process-details");
    state.bootTime = ProcFs::bootTime(state.root).value_or(0);
    state.kernelProcFs = ProcessFolder::isKernelProcFs(state.root);
    if (state.kernelProcFs) {
        state.loadavg = UniqueFd(
            ::open(PseudoFile::below(state.root, "proc", "loadavg").c_str(), O_RDONLY | O_CLOEXEC));
    }
    state.ticksPerSecond = ProcFs::ticksPerSecond();
}

ProcessTable::~ProcessTable() {
    // Work items keep the state alive; were the queue still in it, the last item to finish would destroy the
    // queue from one of the queue's own threads. Letting go of it here waits for the items instead.
    std::shared_ptr<Executor::Queue> queue = std::move(state_->queue);
}

void ProcessTable::raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= openFileLimit) return;
    limit.rlim_cur = std::min(limit.rlim_max, openFileLimit);
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

ProcessTable& ProcessTable::shared() {
    static ProcessTable* const table = new ProcessTable();
    return *table;
}

std::map<std::int32_t, ProcessReading> ProcessTable::read(double deadline) { return readTable(deadline, nullptr); }

std::map<std::int32_t, ProcessReading> ProcessTable::read(double deadline, std::vector<ProcFs::Stat>& stats) {
    stats.clear();
    return readTable(deadline, &stats);
}

std::map<std::int32_t, ProcessReading> ProcessTable::readTable(double deadline, std::vector<ProcFs::Stat>* stats) {
    auto& state = *state_;

    // One handle on ROOT/proc for the whole call: each process folder is then one name away instead of a path.
    const auto procFolder = std::make_shared<UniqueFd>(
        ::open(PseudoFile::below(state.root, "proc", "").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));

    // Every age below is measured against this one moment, which also dates the marks this call makes.
    const Date now = state.clock();

    // The pids come in ascending order: each reading goes at the end of the map, and its sighting at the same
    // place in `sightings`.
    std::vector<detail::ProcessTableState::Sighting> sightings;
    std::map<std::int32_t, ProcessReading> result = listed(state, *procFolder, now, stats, &sightings);
    const auto isLive = [&](const ProcessInstance& instance) {
        const auto found = result.find(instance.pid);
        return found != result.end() && found->second.startTime == instance.startTime;
    };

    VornaStore::HungMarks kept;
    std::set<ProcessInstance> marked;
    std::set<ProcessInstance> skip;
    const bool retry = state.retryHung.load();
    for (auto& [markKey, mark] : VornaStore::loadHungMarks(state.store)) {
        const auto instance = instanceOf(markKey);
        if (!instance || !isLive(*instance) || now - mark.since >= markExpiry) continue;
        if (!retry || now - mark.since < retryAfter) skip.insert(*instance);
        marked.insert(*instance);
        kept.emplace(markKey, std::move(mark));
    }
    {
        std::lock_guard lock(state.inFlightLock);
        for (const auto& [instance, entry] : state.inFlight) skip.insert(instance);
    }

    const auto box = std::make_shared<Box>();

    // An idle process takes the figures of its previous complete read and needs no read of its own. A marked one
    // is always read: only a read that finishes may clear its mark. The cache is in the table's order, so one pass
    // finds each process's entry and drops those of processes no longer listed.
    std::vector<Work> work;
    work.reserve(result.size());
    {
        std::lock_guard lock(state.cacheLock);
        auto& cache = state.argumentCache;
        auto cached = cache.begin();
        auto sighting = sightings.begin();
        for (auto entry = result.begin(); entry != result.end(); ++entry, ++sighting) {
            auto& [pid, reading] = *entry;
            const ProcessInstance instance{pid, reading.startTime};
            while (cached != cache.end() && cached->first < instance) cached = cache.erase(cached);
            const detail::ProcessTableState::CachedArguments* known = nullptr;
            if (cached != cache.end() && cached->first == instance) known = &(cached++)->second;
            if (skip.contains(instance)) continue;
            if (known && !marked.contains(instance)) {
                if (auto details = state.reuse(*known, reading, sighting->stat, now)) {
                    apply(reading, std::move(*details));
                    continue;
                }
            }
            work.push_back(Work{pid, reading.uid, reading.startTime, reading.name, std::move(*sighting)});
        }
        cache.erase(cached, cache.end());
    }

    Executor::Group group;
    for (std::size_t start = 0; start < work.size(); start += chunkSize) {
        std::vector<Work> chunk(std::make_move_iterator(work.begin() + static_cast<std::ptrdiff_t>(start)),
                                std::make_move_iterator(work.begin() + static_cast<std::ptrdiff_t>(
                                                                           std::min(work.size(), start + chunkSize))));
        group.submit(*state.queue, [shared = state_, box, procFolder, chunk = std::move(chunk)] {
            auto& table = *shared;
            // Every worker takes these locks for every process: the entries are made and freed outside them, so
            // that they are held only to link and unlink one.
            for (const Work& item : chunk) {
                const ProcessInstance instance{item.pid, item.startTime};
                auto entry = nodeOf<decltype(table.inFlight)>(
                    instance, detail::ProcessTableState::InFlight{item.name, table.clock()});
                {
                    std::lock_guard lock(table.inFlightLock);
                    insertOrAssign(table.inFlight, std::move(entry));
                }
                auto details = nodeOf<decltype(box->details)>(
                    item.pid, table.details(item.pid, item.uid, item.startTime, &item.sighting, procFolder->get()));
                auto finished = nodeOf<decltype(box->done)>(instance);
                {
                    std::lock_guard lock(table.inFlightLock);
                    entry = table.inFlight.extract(instance);
                }
                std::lock_guard lock(box->lock);
                insertOrAssign(box->details, std::move(details));
                box->done.insert(std::move(finished));
            }
        });
    }
    (void)group.wait(detail::waitUntil(deadline));

    // Reads finishing from here on still fill the box, but nobody looks at it again.
    std::map<std::int32_t, Details> details;
    std::set<ProcessInstance> done;
    {
        std::lock_guard lock(box->lock);
        details.swap(box->details);
        done.swap(box->done);
    }

    // `now` was read before this call handed out any read, so none of its own reads can count as stuck.
    std::vector<std::pair<ProcessInstance, std::string>> stuck;
    {
        std::lock_guard lock(state.inFlightLock);
        for (const auto& [instance, entry] : state.inFlight) {
            if (now - entry.started >= stuckAfter) stuck.emplace_back(instance, entry.name);
        }
    }

    VornaStore::HungMarks marks = kept;
    std::erase_if(marks, [&](const auto& entry) { return done.contains(*instanceOf(entry.first)); });
    for (auto& [instance, name] : stuck) {
        marks.insert_or_assign(key(instance.pid, instance.startTime), VornaStore::HungMark{std::move(name), now});
    }

    const bool keysChanged = !std::ranges::equal(marks, kept, [](const auto& a, const auto& b) {
        return a.first == b.first;
    });
    const double sinceLastWrite = now.secondsSince1970 - state.lastMarksWrite.load();
    if (keysChanged || (!stuck.empty() && sinceLastWrite > rewriteInterval)) {
        // A failed write keeps the old file; it still counts as this program's latest write.
        (void)VornaStore::saveHungMarks(marks, state.store);
        state.lastMarksWrite.store(now.secondsSince1970);
    }

    std::map<std::string, std::string> hungNames;
    for (const auto& [markKey, mark] : marks) hungNames.emplace(markKey, mark.name);
    {
        std::lock_guard lock(state.inFlightLock);
        state.hung.swap(hungNames);
    }

    for (auto& [pid, entry] : details) {
        if (const auto found = result.find(pid); found != result.end()) apply(found->second, std::move(entry));
    }
    return result;
}

std::optional<ProcessReading> ProcessTable::read(std::int32_t pid) {
    auto reading = state_->basic(pid);
    if (!reading) return std::nullopt;
    apply(*reading, state_->details(pid, reading->uid, std::nullopt));
    return reading;
}

std::map<std::string, std::string> ProcessTable::hung() const {
    std::lock_guard lock(state_->inFlightLock);
    return state_->hung;
}

bool ProcessTable::retryHung() const { return state_->retryHung.load(); }

void ProcessTable::setRetryHung(bool retry) { state_->retryHung.store(retry); }

ProcessTable::Details ProcessTable::readDetails(std::int32_t pid, std::uint32_t uid,
                                                std::optional<std::uint64_t> startTime) {
    return state_->details(pid, uid, startTime);
}

}  // namespace vorna
