// MemoryCeiling: the user manager's transient scopes, their limits, and the limits read back from cgroup v2.
#include "VornaCore/helper/MemoryCeiling.h"

#include "VornaCore/base/Bus.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/PseudoFile.h"
#include "VornaCore/process/ProcessFolder.h"
#include "VornaCore/sampling/Volumes.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

namespace vorna::MemoryCeiling {
namespace {

using nlohmann::json;

constexpr const char* systemd = "org.freedesktop.systemd1";
constexpr const char* managerPath = "/org/freedesktop/systemd1";
constexpr const char* managerInterface = "org.freedesktop.systemd1.Manager";
// Given to each bus call on its own, not to a whole operation: one `set` can make four of them
// (two property reads, the limit or scope call, and the lifting of a newcomer's limit), besides
// its wait for the move.
constexpr double callTimeout = 5.0;
/// systemd's "infinity" for a limit.
constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
/// The first systemd whose scopes take OOMPolicy.
constexpr int oomPolicyVersion = 253;

// Only `set` adds this prefix, once per refusal; the helpers below return bare reasons, so that
// `available` can pass them on without it.
std::string failure(std::string_view reason) { return "SET_MEMLIMIT_PROPERTIES: " + std::string(reason); }

// `connect` fills this only after the control group and memory controller checks, so code that
// holds one need not repeat them.
struct Manager {
    Bus bus;
    int version = 0;  ///< the major version; 0 when unknown
};

/// "252.19-1~deb12u1" and "v253" give their major version.
int majorVersion(std::string_view text) {
    // "v253" loses its "v" and builds 2, 25, 253; "252.19" stops at the dot with 252. Text without
    // a leading digit gives 0, and at most six digits are taken, so the int cannot overflow.
    if (text.starts_with('v')) text.remove_prefix(1);
    int version = 0;
    for (std::size_t i = 0; i < text.size() && i < 6 && text[i] >= '0' && text[i] <= '9'; ++i) version = version * 10 + (text[i] - '0');
    return version;
}

// A given root is taken as it is, without a look at whether anything is mounted there.
std::optional<std::string> cgroupMount(const Roots& roots) {
    if (!roots.cgroupRoot.empty()) return roots.cgroupRoot;
    return Volumes::mountPoint("cgroup2", roots.procRoot);
}

/// The user manager, once it answered and has the memory controller.
Result<Manager> connect(const Roots& roots) {
    auto bus = roots.busAddress.empty() ? Bus::session() : Bus::at(roots.busAddress);
    if (!bus) return Error{"no user service manager answers: " + bus.error().message};
    const auto group = bus->property(systemd, managerPath, managerInterface, "ControlGroup", callTimeout);
    // A bus may answer with no systemd on it, so this first property read is also the test that
    // the manager is there.
    if (!group) return Error{"no user service manager answers: " + group.error().message};
    // The type is tested first because `get_ref` throws on anything but a string. An empty path
    // would make the check below read the hierarchy's root instead of the manager's group.
    if (!group->is_string() || group->get_ref<const std::string&>().empty()) {
        return Error{"the user service manager names no control group"};
    }
    const auto mount = cgroupMount(roots);
    if (!mount) return Error{"no cgroup v2 hierarchy is mounted"};
    const std::string& path = group->get_ref<const std::string&>();
    const auto controllers = PseudoFile::readFile(*mount + path + "/cgroup.controllers");
    bool memory = false;
    if (controllers) {
        std::string_view rest = *controllers;
        while (!rest.empty() && !memory) {
            // Names are compared whole: "cpuset memory\n" gives end 6 and "cpuset", then "memory"
            // matches. The minimum turns "not found" into the end of the text.
            const std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
            memory = rest.substr(0, end) == "memory";
            // After a last word with no separator, `end + 1` would lie past the end, which
            // `remove_prefix` does not allow.
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
    }
    if (!memory) return Error{"the memory controller is not enabled for " + path};
    // An unknown version is no failure: it becomes 0, and `startScope` then leaves OOMPolicy out.
    // It has to be read before the bus is moved into the result.
    const auto version = bus->property(systemd, managerPath, managerInterface, "Version", callTimeout);
    Manager manager{std::move(*bus), version && version->is_string() ? majorVersion(version->get<std::string>()) : 0};
    return manager;
}

/// The process's start ticks; absent when it has ended (a zombie has too).
std::optional<std::uint64_t> startTicks(std::int32_t pid, const std::string& procRoot) {
    const auto stat = ProcFs::readStat(pid, procRoot);
    if (!stat || stat->state == 'Z' || stat->state == 'X') return std::nullopt;
    return stat->startTicks;
}

// The slash makes the last path component match whole. A process in a group below the scope does
// not count as being in it.
bool inScope(std::int32_t pid, const std::string& unit, const std::string& procRoot) {
    const auto path = ProcessFolder(pid, procRoot).cgroupPath();
    return path && path->size() > unit.size() && path->ends_with("/" + unit);
}

Status setLimits(const Manager& manager, const std::string& unit, std::uint64_t memory, std::uint64_t swap) {
    // Each value is a pair of D-Bus signature and content ("t" is an unsigned 64-bit number).
    // `json::array` is spelled out because a plain braced list of pairs that begin with strings
    // would become an object.
    const json properties = json::array({json::array({"MemoryMax", json::array({"t", memory})}),
                                         json::array({"MemorySwapMax", json::array({"t", swap})})});
    const auto reply = manager.bus.call({systemd, managerPath, managerInterface, "SetUnitProperties", {unit, true}},
                                        "a(sv)", json::array({properties}), callTimeout);
    if (!reply) return reply.error();
    return {};
}

Status startScope(const Manager& manager, std::int32_t pid, const std::string& unit, std::uint64_t memory) {
    json properties = json::array({
        json::array({"PIDs", json::array({"au", json::array({static_cast<std::uint32_t>(pid)})})}),
        json::array({"MemoryMax", json::array({"t", memory})}),
        json::array({"MemorySwapMax", json::array({"t", 0})}),
    });
    // Without it a scope of a newer systemd stops whole at the first kill, taking the process's other children.
    if (manager.version >= oomPolicyVersion) properties.push_back(json::array({"OOMPolicy", json::array({"s", "continue"})}));
    // "fail" refuses the job when it conflicts with one already queued. The empty second array
    // stands for the auxiliary units, of which there are none. Success means the job was accepted,
    // not that the process has moved.
    const auto reply = manager.bus.call({systemd, managerPath, managerInterface, "StartTransientUnit", {unit, "fail"}},
                                        "a(sv)a(sa(sv))", json::array({properties, json::array()}), callTimeout);
    if (!reply) return reply.error();
    return {};
}

/// The manager moves the process when the start job runs, just after its call returns.
bool waitForScope(std::int32_t pid, std::uint64_t ticks, const std::string& unit, const Roots& roots) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(roots.moveDeadline);
    while (!inScope(pid, unit, roots.procRoot)) {
        // False means either that the process ended or that time ran out; `set` tells them apart
        // by reading the ticks again. The scope is tested first, so a move seen at the last moment
        // still counts.
        if (startTicks(pid, roots.procRoot) != ticks || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

Status available(const Roots& roots) {
    const auto manager = connect(roots);
    if (!manager) return manager.error();
    return {};
}

std::optional<std::string> set(std::int32_t pid, std::int64_t megabytes, const Roots& roots) {
    // The manager itself, the kernel's idle task, "every process" and ourselves are never ours to cap.
    if (pid <= 1 || pid == ::getpid()) return failure("pid " + std::to_string(pid) + " cannot be given a ceiling");
    // Read before the bus is opened, so an ended process costs no call; the later checks compare
    // against this value to notice a reused pid.
    const auto ticks = startTicks(pid, roots.procRoot);
    if (!ticks) return failure(std::strerror(ESRCH));
    auto manager = connect(roots);
    if (!manager) return failure("memory ceilings are not available here: " + manager.error().message);

    // Pid 4321 started at tick 98765 gives "velmo-ceiling-4321-98765.scope"; a later process with
    // the same pid has other ticks and so never matches an old scope.
    const std::string unit = "velmo-ceiling-" + std::to_string(pid) + "-" + std::to_string(*ticks) + ".scope";
    const bool capped = megabytes > 0;
    // Clamped before the shift, so the product stays below 2^51: 512 becomes 536870912. A negative
    // figure gives a meaningless value here, but `bytes` is used only when `capped`.
    const std::uint64_t bytes = static_cast<std::uint64_t>(std::min(megabytes, largestMegabytes)) << 20;
    // Lifting keeps the process in its scope with both limits at infinity, so a later ceiling
    // comes back through this branch.
    if (inScope(pid, unit, roots.procRoot)) {
        const auto done = capped ? setLimits(*manager, unit, bytes, 0) : setLimits(*manager, unit, unlimited, unlimited);
        if (!done) return failure(done.error().message);
    } else if (capped) {
        if (const auto started = startScope(*manager, pid, unit, bytes); !started) return failure(started.error().message);
        // A process that ended during the wait is not reported here but falls through to the check
        // below, which names the real reason.
        if (!waitForScope(pid, *ticks, unit, roots) && startTicks(pid, roots.procRoot) == ticks) {
            return failure("the process did not enter " + unit);
        }
    }
    // A process that ended since its ticks were read may have left its pid to a newcomer the scope now holds.
    if (startTicks(pid, roots.procRoot) != ticks) {
        // Lifted at best effort: the call fails either way, so the outcome is dropped.
        if (capped) (void)setLimits(*manager, unit, unlimited, unlimited);
        return failure("the process ended");
    }
    // Also reached when a lift finds no scope of ours, which counts as success.
    return std::nullopt;
}

// Reads whatever limit the process's own group has, whoever set it, and needs no bus. Tighter
// limits on parent groups are not looked at.
std::optional<Limit> get(std::int32_t pid, const Roots& roots) {
    const auto path = ProcessFolder(pid, roots.procRoot).cgroupPath();
    const auto mount = cgroupMount(roots);
    if (!path || !mount) return std::nullopt;
    const std::string folder = *mount + *path;
    const auto memory = PseudoFile::readValue(folder + "/memory.max");
    if (!memory) return std::nullopt;
    if (*memory == "max") return Limit{};
    const auto bytes = PseudoFile::parseUnsigned(*memory);
    if (!bytes) return std::nullopt;
    // 536870912 bytes read back as 512; a part of a megabyte is dropped, so a limit below one
    // megabyte shows as 0. A swap limit that cannot be read compares unequal to "0" and leaves
    // `fatal` false.
    return Limit{.megabytes = static_cast<std::int32_t>(std::min<std::uint64_t>(*bytes >> 20, largestMegabytes)),
                 .fatal = PseudoFile::readValue(folder + "/memory.swap.max") == "0"};
}

std::optional<std::uint32_t> owner(std::int32_t pid, const std::string& procRoot) {
    const auto status = ProcessFolder(pid, procRoot).status();
    return status ? status->effectiveUid : std::nullopt;
}

}  // namespace vorna::MemoryCeiling
