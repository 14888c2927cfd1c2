// ProcessTable: the full read with its deadline, the details reads on their queue, and the hung marks.
#include "VornaCore/process/ProcessTable.h"

#include "VornaCore/process/HungMarks.h"
#include "VornaCore/process/ProcessFolder.h"
#include "VornaCore/process/ProcessTableState.h"
#include "VornaCore/store/VornaStore.h"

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

}  // namespace

namespace detail {

std::chrono::steady_clock::time_point waitUntil(double seconds) {
    // A year is beyond any deadline a caller means, and far from overflowing the clock.
    constexpr double longest = 365.0 * 24 * 3600;
    const double bounded = seconds > 0 ? std::min(seconds, longest) : 0.0;
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(bounded));
}

ProcessTable::Details ProcessTableState::details(std::int32_t pid, std::uint32_t uid,
                                                 std::optional<std::uint64_t> startTime, const Sighting* sighting) {
    ProcessTable::Details details;
    const ProcessFolder folder(pid, root);
    std::optional<ProcFs::Stat> stat;
    if (sighting && sighting->folder) {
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
    bool cached = false;
    bool idle = false;
    if (startTime) {
        std::lock_guard lock(cacheLock);
        if (const auto found = argumentCache.find(instance); found != argumentCache.end()) {
            details.path = found->second.path;
            details.arguments = found->second.arguments;
            details.responsiblePid = found->second.responsiblePid;
            idle = cpuTicks && found->second.cpuTicks == cpuTicks;
            found->second.cpuTicks = cpuTicks;
            cached = true;
        }
    }
    if (!cached) {
        if (uid == callerUid) {
            auto arguments = folder.arguments();
            details.path = std::move(arguments.path);
            details.arguments = std::move(arguments.commandLine);
        }
        details.responsiblePid = responsiblePid(folder);
        if (startTime) {
            std::lock_guard lock(cacheLock);
            argumentCache.insert_or_assign(
                instance, CachedArguments{details.path, details.arguments, details.responsiblePid, cpuTicks});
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
    if (const auto status = folder.status()) {
        details.resident = status->residentBytes;
        details.footprint = status->footprintBytes;
    }
    if (const auto disk = folder.disk()) {
        details.diskRead = disk->read;
        details.diskWrite = disk->written;
    }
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
    state.ticksPerSecond = ProcFs::ticksPerSecond();
}

ProcessTable::~ProcessTable() {
    // Work items keep the state alive; were the queue still in it, the last item to finish would destroy the
    // queue from one of the queue's own threads. Letting go of it here waits for the items instead.
    std::shared_ptr<Executor::Queue> queue = std::move(state_->queue);
}

ProcessTable& ProcessTable::shared() {
    static ProcessTable* const table = new ProcessTable();
    return *table;
}

std::map<std::int32_t, ProcessReading> ProcessTable::read(double deadline) {
    auto& state = *state_;

    std::map<std::int32_t, ProcessReading> result;
    std::map<std::int32_t, detail::ProcessTableState::Sighting> sightings;
    for (const std::int32_t pid : allPids()) {
        detail::ProcessTableState::Sighting sighting;
        if (auto reading = state.basic(pid, &sighting)) {
            result.emplace(pid, std::move(*reading));
            sightings.emplace(pid, std::move(sighting));
        }
    }
    const auto isLive = [&](const ProcessInstance& instance) {
        const auto found = result.find(instance.pid);
        return found != result.end() && found->second.startTime == instance.startTime;
    };

    // Every age below is measured against this one moment, which also dates the marks this call makes.
    const Date now = state.clock();

    VornaStore::HungMarks kept;
    std::set<ProcessInstance> skip;
    const bool retry = state.retryHung.load();
    for (auto& [markKey, mark] : VornaStore::loadHungMarks(state.store)) {
        const auto instance = instanceOf(markKey);
        if (!instance || !isLive(*instance) || now - mark.since >= markExpiry) continue;
        if (!retry || now - mark.since < retryAfter) skip.insert(*instance);
        kept.emplace(markKey, std::move(mark));
    }
    {
        std::lock_guard lock(state.inFlightLock);
        for (const auto& [instance, entry] : state.inFlight) skip.insert(instance);
    }

    const auto box = std::make_shared<Box>();
    {
        std::lock_guard lock(state.cacheLock);
        std::erase_if(state.argumentCache, [&](const auto& entry) { return !isLive(entry.first); });
    }

    std::vector<Work> work;
    for (const auto& [pid, reading] : result) {
        if (!skip.contains(ProcessInstance{pid, reading.startTime})) {
            work.push_back(Work{pid, reading.uid, reading.startTime, reading.name, std::move(sightings.at(pid))});
        }
    }

    Executor::Group group;
    for (std::size_t start = 0; start < work.size(); start += chunkSize) {
        std::vector<Work> chunk(std::make_move_iterator(work.begin() + static_cast<std::ptrdiff_t>(start)),
                                std::make_move_iterator(work.begin() + static_cast<std::ptrdiff_t>(
                                                                           std::min(work.size(), start + chunkSize))));
        group.submit(*state.queue, [shared = state_, box, chunk = std::move(chunk)] {
            auto& table = *shared;
            for (const Work& item : chunk) {
                const ProcessInstance instance{item.pid, item.startTime};
                const Date started = table.clock();
                {
                    std::lock_guard lock(table.inFlightLock);
                    table.inFlight.insert_or_assign(instance, detail::ProcessTableState::InFlight{item.name, started});
                }
                auto details = table.details(item.pid, item.uid, item.startTime, &item.sighting);
                {
                    std::lock_guard lock(table.inFlightLock);
                    table.inFlight.erase(instance);
                }
                std::lock_guard lock(box->lock);
                box->details.insert_or_assign(item.pid, std::move(details));
                box->done.insert(instance);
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
