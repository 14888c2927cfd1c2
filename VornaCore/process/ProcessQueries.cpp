// ProcessTable queries: the pid list, basic readings, arguments, private bytes and outermost bundles.
#include "VornaCore/base/Text.h"
#include "VornaCore/process/AppScope.h"
#include "VornaCore/process/ProcessFolder.h"
#include "VornaCore/process/ProcessTableState.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

namespace vorna {

namespace {

// Answers questions about single processes from /proc, while the shared state behind
// `ProcessTable` holds the roots, caller id, caches and locks. A basic reading runs in a fixed
// order: the stat line, then the owner, then `reading`, which joins the two; if either read fails
// there is no reading. Costlier facts (arguments, private bytes, responsible process) are separate
// calls. `bundleLock` guards the bundle cache and `privateLock` the set of pids whose private
// bytes are being read.
constexpr std::size_t bundleCacheLimit = 20000;
constexpr std::string_view appSuffix = ".app";

/// `Text::validUtf8` of a command name, without its round trip through UTF-16 for the plain ASCII of nearly
/// every name: ASCII is valid as it stands.
std::string validName(std::string_view name) {
    // The cast matters where `char` is signed: a byte such as 0xC3 would be negative there and
    // pass as ASCII.
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::string(name);
    }
    return Text::validUtf8(name);
}

}  // namespace

namespace detail {

std::uint64_t ProcessTableState::startTimeOf(const ProcFs::Stat& stat) const {
    return static_cast<std::uint64_t>(
        std::floor(ProcFs::startTime(bootTime, stat.startTicks, ticksPerSecond).secondsSince1970));
}

std::optional<std::uint32_t> ProcessTableState::ownerOf(const ProcessFolder& folder,
                                                       std::optional<ProcessFolder::Attributes>* attributes) const {
    // In a copied tree the folders belong to whoever made the copy, so the owner comes from
    // "status". `attributes` then stays empty, which makes `details` read the stat line again
    // instead of relying on the sighting.
    if (!kernelProcFs) {
        const auto status = folder.status();
        return status ? status->effectiveUid : std::nullopt;
    }
    auto read = folder.attributes();
    const auto owner = read ? std::optional(read->owner) : std::nullopt;
    if (attributes) *attributes = std::move(read);
    return owner;
}

std::optional<ProcessReading> ProcessTableState::basic(std::int32_t pid, Sighting* sighting) const {
    return basic(ProcessFolder(pid, root), pid, sighting, nullptr);
}

std::optional<ProcessReading> ProcessTableState::basic(const ProcessFolder& folder, std::int32_t pid,
                                                       Sighting* sighting, std::vector<ProcFs::Stat>* stats) const {
    auto stat = folder.stat();
    if (!stat) return std::nullopt;
    // Stored before the owner is known, so `stats` can hold a process that yields no reading.
    if (stats) stats->push_back(*stat);
    std::optional<ProcessFolder::Attributes> attributes;
    const auto uid = ownerOf(folder, &attributes);
    if (!uid) return std::nullopt;
    ProcessReading result = reading(pid, *stat, *uid);
    // Comes after `reading`, which still needs the stat that is moved away here.
    if (sighting) *sighting = Sighting{std::move(*stat), attributes, nullptr};
    return result;
}

ProcessReading ProcessTableState::reading(std::int32_t pid, const ProcFs::Stat& stat, std::uint32_t uid) const {
    ProcessReading reading;
    reading.pid = pid;
    reading.ppid = stat.ppid;
    reading.uid = uid;
    reading.name = validName(stat.name);
    reading.startTime = startTimeOf(stat);
    reading.startTicks = stat.startTicks;
    // A process answers for itself until `apply` puts in the pid found by `responsiblePid`, if
    // there is one.
    reading.responsiblePid = pid;
    return reading;
}

std::optional<std::int32_t> ProcessTableState::responsiblePid(const ProcessFolder& folder) const {
    const auto cgroup = folder.cgroupPath();
    if (!cgroup) return std::nullopt;
    const auto unit = AppScope::unitPath(*cgroup);
    if (!unit) return std::nullopt;
    return AppScope::leader(*unit, cgroupRoot, root);
}

}  // namespace detail

std::string ProcessTable::key(std::int32_t pid, std::uint64_t startTime) {
    // Made for every process of every sample: written in place, then copied once.
    char text[32];
    char* end = std::to_chars(text, text + 11, pid).ptr;  // at most 11 characters: "-2147483648"
    *end++ = ':';
    // The longest key fits exactly: 11 characters of pid, the colon and 20 digits of a 64-bit
    // number make 32. No terminator is written, so the string is built from the two ends. Pid 42
    // started at 1700000000 gives "42:1700000000", the canonical form `instanceOf` insists on.
    end = std::to_chars(end, text + sizeof text, startTime).ptr;
    return std::string(text, end);
}

std::string ProcessTable::key(const ProcessReading& reading) { return key(reading.pid, reading.startTime); }

const std::string& ProcessTable::root() const { return state_->root; }

std::vector<std::int32_t> ProcessTable::allPids() const {
    const auto pids = ProcFs::listPids(state_->root);
    // A failed listing looks the same to the caller as an empty one.
    if (!pids) return {};
    return std::vector<std::int32_t>(pids->begin(), pids->end());
}

std::optional<ProcessReading> ProcessTable::basic(std::int32_t pid) const { return state_->basic(pid); }

ProcessTable::Arguments ProcessTable::readArguments(std::int32_t pid) const {
    const ProcessFolder folder(pid, state_->root);
    // An owner that cannot be read compares unequal to any uid, so it also gives empty arguments.
    if (state_->ownerOf(folder) != state_->callerUid) return {};
    auto arguments = folder.arguments();
    return Arguments{std::move(arguments.path), std::move(arguments.commandLine)};
}

std::optional<std::uint64_t> ProcessTable::privateBytes(std::int32_t pid, double deadline) const {
    const auto& state = state_;
    {
        std::lock_guard lock(state->privateLock);
        // At most one read per pid is pending: a second call for the same pid returns absent at
        // once. A read that hangs therefore ties up one work item, however often it is asked for.
        if (!state->privateReads.insert(pid).second) return std::nullopt;
    }
    struct Slot {
        std::mutex lock;
        std::optional<std::uint64_t> bytes;
    };
    const auto slot = std::make_shared<Slot>();
    Executor::Group group;
    // The item captures its own shared pointers to the state and slot, because it may finish after
    // this call has given up waiting. The pid is released by the item, not by the caller, so it
    // stays blocked until the read really ends.
    group.submit(*state->queue, [state, slot, pid] {
        const auto bytes = ProcessFolder(pid, state->root).privateBytes();
        {
            std::lock_guard lock(slot->lock);
            slot->bytes = bytes;
        }
        std::lock_guard lock(state->privateLock);
        state->privateReads.erase(pid);
    });
    (void)group.wait(detail::waitUntil(deadline));
    // The item may still be running after a timeout, hence the lock; bytes not yet stored are
    // returned as absent.
    std::lock_guard lock(slot->lock);
    return slot->bytes;
}

std::optional<std::string> ProcessTable::outermostBundle(std::string_view path) const {
    auto& state = *state_;
    std::lock_guard lock(state.bundleLock);
    if (const auto found = state.bundles.find(path); found != state.bundles.end()) return found->second;
    // Checked before inserting, so the cache can reach 20,001 entries; the next unknown path then
    // empties it whole.
    if (state.bundles.size() > bundleCacheLimit) state.bundles.clear();
    std::optional<std::string> bundle;
    // The first ".app/" is the outermost: an app nested in another app's bundle belongs to the outer one.
    if (const std::size_t inner = path.find(".app/"); inner != std::string_view::npos) {
        // For "/A.app/Contents/B.app/x" the match is at index 2, and 2 + 4 characters give
        // "/A.app", without the slash.
        bundle = std::string(path.substr(0, inner + appSuffix.size()));
    } else if (path.ends_with(appSuffix)) {
        bundle = std::string(path);
    }
    // Paths outside any bundle are cached too, as an absent value, so they are not searched again.
    state.bundles.emplace(std::string(path), bundle);
    return bundle;
}

}  // namespace vorna
