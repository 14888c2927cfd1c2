// SimHealth's check: bounded "simctl" probes under the probe lock, a recent check reused, a hung probe waited out.
#include "VornaCore/queue/SimHealth.h"

#include "VornaCore/base/FileLock.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/queue/JobProbe.h"
#include "VornaCore/store/ToolPaths.h"

#include <string>
#include <utility>

namespace vorna {

namespace {

/// What one probe gave: its outcome, its output, and the process it left hung (killed but not reaped).
struct ProbeResult {
    SimHealth::Outcome outcome;
    std::string output;
    // Set only when a probe timed out, was reported stuck and had a positive pid; the callers
    // store it with a start stamp so that a later check can recognise the process.
    std::optional<std::int32_t> hung;
};

// Runs one "simctl" command and sorts its end into three outcomes: no answer in time, a failure
// with its reason, or an answer. A `run` given in `probing` takes the place of `Bounded::run`, and
// an empty `tool` selects the default one.
ProbeResult probeSimctl(const SimHealth::Probing& probing, const std::vector<std::string>& words) {
    const std::string tool = probing.tool.empty() ? ToolPaths::simulatorTool() : probing.tool;
    std::vector<std::string> arguments{"simctl"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    const auto result = probing.run ? probing.run(tool, arguments, probing.timeout)
                                    : Bounded::run(tool, arguments, probing.timeout);
    // Tested before the status, because the exit status of a run that was cut off says nothing
    // about the service; its output is left out as well.
    if (result.timedOut) {
        ProbeResult probe{.outcome = SimHealth::Outcome::noAnswer()};
        if (result.stuck && result.pid > 0) probe.hung = result.pid;
        return probe;
    }
    if (result.status != 0) {
        // The first 300 bytes only: a character cut in two there becomes U+FFFD.
        std::string why = Text::trimmed(Text::validUtf8(std::string_view(result.errors).substr(0, 300)));
        // A failure without any error text still needs a reason to show: status 1 gives "simctl
        // exit 1".
        if (why.empty()) why = "simctl exit " + std::to_string(result.status);
        return {.outcome = SimHealth::Outcome::failed(std::move(why)), .output = result.output};
    }
    return {.outcome = SimHealth::Outcome::answered(), .output = result.output};
}

/// The recorded probe is the process it was (same start stamp, not 0, not a zombie) and younger than `stale`.
bool probeStillRuns(const std::optional<std::int32_t>& pid, const std::optional<std::uint64_t>& start, Date now) {
    // A recorded start of 0 identifies no process, so it must not be allowed to match a 0 read
    // back below.
    if (!pid || !start || *pid <= 0 || *start == 0) return false;
    // The system hands pids out again; the equal start stamp is what tells the recorded probe from
    // a later process with the same pid.
    if (JobProbe::startTime(*pid) != *start) return false;
    // The stamp is in microseconds: 1700000000000000 becomes 1700000000 s, so with a `stale` of
    // 600 the probe counts until just before 1700000600. After that a new probe is started even if
    // the old process is still there.
    return now.secondsSince1970 - static_cast<double>(*start) / 1e6 < SimHealth::stale;
}

std::optional<std::uint64_t> stampOf(const std::optional<std::int32_t>& pid) {
    if (!pid) return std::nullopt;
    return JobProbe::startTime(*pid);
}

// The service check and the check of each simulator asked for must be younger than `reuse`; one
// missing or older entry makes the whole record insufficient. With no simulators asked for, the
// service check alone decides.
bool coversAll(const SimHealth& cached, const std::map<std::string, std::string>& devices,
               const std::function<Date()>& now) {
    if (now() - cached.checked >= SimHealth::reuse) return false;
    for (const auto& [udid, name] : devices) {
        const auto entry = cached.devices.find(udid);
        if (entry == cached.devices.end() || now() - entry->second.checked >= SimHealth::reuse) return false;
    }
    return true;
}

/// The device probes after an answered list: booted simulators only, a hung one ending the walk; simulators no
/// longer booted are dropped.
SimHealth probeDevices(SimHealth record, const std::map<std::string, std::string>& devices, bool force,
                       const std::set<std::string>& booted, const std::function<Date()>& now,
                       const SimHealth::Probing& probing) {
    for (const auto& [udid, name] : devices) {
        if (!booted.contains(udid)) continue;
        const auto entry = record.devices.find(udid);
        // While the earlier probe of this simulator still hangs, the look counts as another one
        // without an answer and no second process is piled on top of it. `force` probes
        // regardless.
        if (!force && entry != record.devices.end() &&
            probeStillRuns(entry->second.probePID, entry->second.probeStart, now())) {
            record = record.after(udid, name, SimHealth::Outcome::noAnswer(), now());
            continue;
        }
        const auto probe = probeSimctl(probing, {"getenv", udid, "HOME"});
        record = record.after(udid, name, probe.outcome, now());
        // `at` throws for an unknown key, so this relies on `after` having made or kept the entry
        // for `udid`.
        auto& device = record.devices.at(udid);
        // Written after every probe, also when nothing hung, so that the pid of an earlier hung
        // probe does not outlive a finished one.
        device.probePID = probe.hung;
        device.probeStart = stampOf(probe.hung);
        // Simulators later in the map keep the entries they had; the clean-up below still runs.
        if (probe.hung) break;
    }
    std::erase_if(record.devices, [&booted](const auto& entry) { return !booted.contains(entry.first); });
    return record;
}

}  // namespace

// One malformed part makes the result empty, even when UDIDs were already collected from earlier
// runtimes; a device object without a string "udid" is just skipped.
// {"devices":{"r":[{"udid":"A"},{}]}} gives A.
std::set<std::string> SimHealth::bootedUdids(std::string_view listing) {
    const auto json = Json::parse(listing);
    if (!json || !json->is_object()) return {};
    const auto runtimes = json->find("devices");
    if (runtimes == json->end() || !runtimes->is_object()) return {};
    std::set<std::string> booted;
    for (const auto& [runtime, list] : runtimes->items()) {
        if (!list.is_array()) return {};
        for (const auto& device : list) {
            if (!device.is_object()) return {};
            if (const auto udid = Json::get<std::string>(device, "udid")) booted.insert(*udid);
        }
    }
    return booted;
}

SimHealth SimHealth::check(const std::map<std::string, std::string>& devices, bool force,
                           const std::function<Date()>& now, const Probing& probing) {
    return checkTelling(devices, force, now, probing).record;
}

// Answers from the stored record when that is recent enough; otherwise it takes the probe lock,
// reads the record again, probes the list and then the simulators, and saves. Next to the record
// it returns the message of a lock that could not be opened, or of a save that failed.
SimHealthChecked SimHealth::checkTelling(const std::map<std::string, std::string>& devices, bool force,
                                         const std::function<Date()>& now, const Probing& probing) {
    const SimHealth cached = load(probing.store).value_or(SimHealth());
    if (!force && coversAll(cached, devices, now)) return {cached, std::nullopt, std::nullopt};

    (void)VornaStore::ensureDirectory(probing.store);
    const auto target = probing.store / lockTarget;
    const auto unlockable = [&cached](const Error& error) {
        return SimHealthChecked{cached, "the probe lock cannot be opened: " + error.message, std::nullopt};
    };
    // Declared at function level so that the lock is held over the second load, the probes and the
    // save.
    std::optional<FileLock> lock;
    // A forced check waits its turn, because its caller wants a new probe; an unforced one that
    // finds the lock taken returns the cached record at once.
    if (force) {
        auto taken = FileLock::acquire(target);
        if (!taken) return unlockable(taken.error());
        lock.emplace(std::move(*taken));
    } else {
        auto taken = FileLock::tryAcquire(target);
        if (!taken) return unlockable(taken.error());
        if (!*taken) return {cached, std::nullopt, std::nullopt};
        lock.emplace(std::move(**taken));
    }

    // Another process may have checked while this one waited for the lock.
    SimHealth record = load(probing.store).value_or(SimHealth());
    // A list probe still hanging from before counts as no answer again. Without a list it is not
    // known what is booted, so the simulators are not probed either.
    if (!force && probeStillRuns(record.probePID, record.probeStart, now())) {
        record = record.after(Outcome::noAnswer(), now());
    } else {
        // Cleared before the new probe, so that a pid remains in the record only if this very
        // probe hangs.
        record.probePID.reset();
        record.probeStart.reset();
        const auto probe = probeSimctl(probing, {"list", "-j", "devices", "booted"});
        record = record.after(probe.outcome, now());
        if (probe.hung) {
            record.probePID = probe.hung;
            record.probeStart = stampOf(probe.hung);
        }
        // A failed list must not get this far: its output would read as nothing booted, and
        // `probeDevices` would drop every simulator's entry.
        if (probe.outcome.kind == Outcome::Kind::answered) {
            record = probeDevices(std::move(record), devices, force, bootedUdids(probe.output), now, probing);
        }
    }
    // The fresh record is returned even when it could not be stored, with the reason beside it.
    if (const Status saved = record.save(probing.store); !saved.ok()) {
        return {std::move(record), std::nullopt, saved.error().message};
    }
    return {std::move(record), std::nullopt, std::nullopt};
}

}  // namespace vorna
