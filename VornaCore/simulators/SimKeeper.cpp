// SimKeeper: names refreshed while simulators run, the ledger rewritten per look, idle simulators shut down in turn.
#include "VornaCore/simulators/SimKeeper.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/guard/OverloadGuard.h"
#include "VornaCore/process/ProcessSample.h"
#include "VornaCore/queue/QueueTicket.h"
#include "VornaCore/store/ActionLog.h"
#include "VornaCore/store/QueueGuardSettings.h"

#include <algorithm>
#include <cctype>

namespace vorna {

namespace {

// The form of `std::equal` with both ends gives false for unequal lengths instead of reading past
// the shorter string. The characters are taken as unsigned because `toupper` is undefined for
// negative values.
bool equalsFolded(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::toupper(x) == std::toupper(y);
    });
}

/// Whether the newest ledger still shows the chosen simulator as idle as it was chosen.
bool stillIdle(const SimLedger& newest, const SimLedger::Device& chosen, Date now) {
    const auto device = newest.devices.find(chosen.udid);
    // Any change of `lastNamed` since the choice means that the simulator was used in between, so
    // it is spared.
    if (device == newest.devices.end() || !device->second.outside() || device->second.lastNamed != chosen.lastNamed) {
        return false;
    }
    return std::none_of(newest.claims.begin(), newest.claims.end(), [&](const SimLedger::Claim& claim) {
        // A claim no later than `lastNamed` is no news. Of the later ones, a claim without a key
        // could mean any simulator and so protects this one too, whatever its age; one with a key
        // must give its UDID, in either case, or its exact name.
        if (claim.at <= chosen.lastNamed) return false;
        if (claim.key.empty()) return true;
        return (equalsFolded(claim.key, chosen.udid) || claim.key == device->second.name) &&
               now - claim.at <= SimLedger::idleAfter;
    });
}

}  // namespace

SimKeeper::SimKeeper(std::filesystem::path store, NamesReader readNames)
    : store_(std::move(store)), readNames_(std::move(readNames)) {
    if (!readNames_) {
        readNames_ = [] {
            return OverloadGuard::simulatorNames(
                OverloadGuard::devicesFolder(Defaults(std::string(QueueGuardSettings::suite))));
        };
    }
}

SimKeeper::~SimKeeper() = default;

SimLedger SimKeeper::look(std::span<const ProcessSample> all, const std::vector<QueueTicket>& tickets, Date now) {
    bool running = false;
    // An empty map counts as lacking a name, so the first look that sees a running simulator reads
    // the names at once.
    bool unknown = names_.empty();
    for (const auto& process : all) {
        if (process.name != "launchd_sim") continue;
        running = true;
        if (const auto id = SimLedger::launchdDevice(process.arguments); id && !names_.contains(*id)) unknown = true;
    }
    // With `namesLife` at 60, names read at 100 are kept at 160 and read again at 161, or sooner
    // for a UDID they lack.
    if (running && (now - namesRead_ > namesLife || unknown)) {
        namesRead_ = now;
        names_ = readNames_();
    }

    std::vector<SimLedger::Job> jobs;
    for (const auto& ticket : tickets) {
        if (ticket.state == QueueTicket::State::running && !ticket.runner) jobs.push_back(SimLedger::Job::of(ticket));
    }
    // The update is done inside `change`, on the ledger it hands over, so no copy kept by the
    // keeper can overwrite claims made by others.
    return SimLedger::change([&](SimLedger& ledger) { ledger.update(all, names_, jobs, now); }, store_);
}

void SimKeeper::shutDownIdle(const SimLedger& ledger, bool enabled, Date now, const std::optional<SimHealth>& health,
                             Latest latest, Shut shut) {
    // An absent health record does not hold the shut-downs back.
    if (!enabled || (health && health->believedDown(now))) return;
    std::vector<SimLedger::Device> chosen;
    {
        // Guards `tried_`, which `tried` and other callers may use at the same time; it is
        // released before the slow work is handed over.
        const std::lock_guard guard(lock_);
        for (auto& device : ledger.idle(now)) {
            const auto last = tried_.find(device.udid);
            if (last != tried_.end() && now - last->second < retryAfter) continue;
            // Marked before the outcome is known, so a failed or skipped shut-down waits as well:
            // tried at 1000, the simulator comes up again at 1600.
            tried_[device.udid] = now;
            chosen.push_back(std::move(device));
        }
    }
    if (chosen.empty()) return;
    // The pass runs after this call has returned, so it owns all it needs. Its `now` is the moment
    // of the choice, not of the run.
    queue_.submit([chosen = std::move(chosen), now, latest = std::move(latest), shut = std::move(shut),
                   store = store_] {
        for (const auto& device : chosen) {
            // Asked anew for each simulator, since the shut-downs before it may have taken long
            // enough for someone to start using this one. Without a ledger nothing is shut down.
            const auto newest = latest();
            if (!newest || !stillIdle(*newest, device, now)) continue;
            if (shut(device.udid)) {
                VornaStore::log({.date = Date::now(),
                                 .actor = "vorna",
                                 .kind = "simulator_shutdown",
                                 .pid = 0,
                                 .name = device.name,
                                 .detail = "unused for 15 min"},
                                store);
            }
        }
    });
}

std::map<std::string, Date> SimKeeper::tried() const {
    const std::lock_guard guard(lock_);
    return tried_;
}

}  // namespace vorna
