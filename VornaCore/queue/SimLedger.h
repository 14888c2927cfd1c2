// SimLedger: the booted simulators and who answers for each, as "simulators.json" keeps them, and what the queue reads.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/queue/JobProcesses.h"
#include "VornaCore/queue/SimulatorDates.h"
#include "VornaCore/store/VornaStore.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

struct ProcessSample;
struct QueueTicket;

/// A plain value. Linux has no simulators of the other platform, so the file is normally absent: no ledger,
/// no simulator takes a slot. The file's dates are seconds since 1970; "devices", "claims" and "updated" are
/// required, "owners" may be left out.
struct SimLedger {
    /// A booted simulator.
    struct Device {
        std::string udid;  ///< upper case
        std::string name;  ///< from the device folder, or "Simulator"
        bool ai = false;  ///< an AI agent booted it
        std::optional<std::int32_t> agent;  ///< the agent process answerable for it
        Date firstSeen;  ///< when this boot was first seen
        Date lastNamed;  ///< the last time an AI process or a queue job used it, or a claim touched it
        bool inJob = false;  ///< a running queue job uses it
        std::uint64_t bytes = 0;  ///< memory of its process tree at the last update
        std::optional<std::int32_t> root;  ///< its "launchd_sim" process; another id means a new boot

        /// Booted by an AI agent and not accounted for by a queue job.
        bool outside() const { return ai && !inJob; }

        nlohmann::json toJson() const;
        static std::optional<Device> fromJson(const nlohmann::json& json);
        bool operator==(const Device&) const = default;
    };

    /// An agent's announcement that it boots or drives a simulator.
    struct Claim {
        std::string key;  ///< a UDID or name as the agent gave it; empty when it named none
        std::optional<std::int32_t> agent;
        Date at;
        std::optional<bool> boots;  ///< absent: may account for a boot; false: uses a booted simulator only

        nlohmann::json toJson() const;
        static std::optional<Claim> fromJson(const nlohmann::json& json);
        bool operator==(const Claim&) const = default;
    };

    /// A running queue job as the ledger sees it.
    struct Job {
        std::int32_t holder = 0;  ///< the root of the job's process tree
        std::optional<std::int32_t> agent;
        bool turnOnly = false;  ///< holds a turn only and runs no command of its own

        /// The ticket's holder and agent; a turn only unless it runs its command.
        static Job of(const QueueTicket& ticket);
        bool operator==(const Job&) const = default;
    };

    static constexpr std::string_view file = "simulators.json";
    /// The changes' lock: "simulators.lock" in the store.
    static constexpr std::string_view lockTarget = "simulators";
    /// Seconds a claim lives, and after which an AI-booted simulator nobody used is idle.
    static constexpr double idleAfter = 900;
    /// A ledger updated longer ago than this many seconds is not trusted for slot counts.
    static constexpr double stale = 30;
    /// `current` gives a ledger updated at most this many seconds ago.
    static constexpr double fresh = 60;

    std::map<std::string, Device> devices;  ///< by UDID
    std::optional<std::map<std::string, Date>> owners;  ///< simulators treated as the user's, when marked so
    std::vector<Claim> claims;  ///< oldest first
    Date updated = simulatorDistantPast;  ///< the last update

    /// The ledger in the store, whatever its age; absent when the file is missing or does not decode.
    static std::optional<SimLedger> load(const std::filesystem::path& store = VornaStore::directory());
    /// The stored ledger when it was updated at most `fresh` seconds before `now`.
    static std::optional<SimLedger> current(Date now, const std::filesystem::path& store = VornaStore::directory());

    /// The one way the file is written: under "simulators.lock" (waiting for it), reads the ledger (the empty one
    /// when the file is missing or does not decode), lets `body` change it, writes it in one step and returns it.
    /// A body that throws leaves the file as it was; one that calls `change` again gets std::logic_error at once
    /// instead of waiting for its own lock. A failed write is not reported.
    static SimLedger change(const std::function<void(SimLedger&)>& body,
                            const std::filesystem::path& store = VornaStore::directory());
    /// Records an agent's announcement that it boots (`boots`) or uses a simulator named by each key (UDID or
    /// name, as given); no keys: one claim naming none when it boots, none otherwise. Claims older than
    /// `idleAfter` go. Fails, saying why, when the ledger could not be written: the claim is then not kept.
    static Status claim(const std::vector<std::string>& keys, std::optional<std::int32_t> agent, bool boots, Date now,
                      const std::filesystem::path& store = VornaStore::directory());

    /// The devices booted by AI agents outside queue jobs, by name in code-point order.
    std::vector<Device> outside() const;
    /// Recomputes the ledger from one sample of the machine's processes: the booted simulators ("launchd_sim"),
    /// which an AI agent booted (named by an AI or job process, or claimed, within 20 s of the first sighting) and
    /// for which agent, which a running job uses, which are the user's, their memory and when they were last used.
    /// `names`: UDID (either case) to name. A sample need not be a tree: a pid listed twice counts once (the first),
    /// and a loop of parents ends the walks.
    void update(std::span<const ProcessSample> all, const std::map<std::string, std::string>& names,
                const std::vector<Job>& jobs, Date now);
    /// The device folder a "launchd_sim" command line names: the 36 characters after its first "/Devices/", as
    /// written, when there are 36 and exactly four of them are "-".
    static std::optional<std::string> launchdDevice(std::string_view arguments);
    /// The devices of `outside` last used `idleAfter` seconds or more before `now`.
    std::vector<Device> idle(Date now) const;

    /// The simulators a job booted: those in `after` but not in `before` nor `others` that the ledger (updated at
    /// most `stale` seconds before `now`) holds as AI-booted, and that `named` holds, or without names whose agent
    /// is `agent`. Ascending.
    static std::vector<std::string> bootedByJob(const std::set<std::string>& before, const std::set<std::string>& after,
                                                const std::set<std::string>& named,
                                                const std::optional<SimLedger>& ledger,
                                                const std::set<std::string>& others,
                                                std::optional<std::int32_t> agent, Date now);
    /// The UDIDs of the booted simulators in the bytes of `ps -axo comm=,args=`.
    static std::set<std::string> bootedIn(std::string_view listing);
    /// The same over this machine's `ps`, limited to 10 s; absent when the listing fails.
    static std::optional<std::set<std::string>> bootedNow(const JobQueue::ProcessAccess& access = {});
    /// Shuts the simulator down with the simulator tool (empty: the setting "simulatorToolPath"), limited to
    /// `timeout` seconds; whether it said so.
    static bool shutDown(const std::string& udid, const std::string& tool = {}, double timeout = 15);

    /// The devices of `outside` not answered for by `agent` (all of them without an agent; those without an
    /// agent always count); 0 when the ledger was updated more than `stale` seconds before `now`.
    std::int64_t takenSlots(std::optional<std::int32_t> agent, Date now) const;

    /// The file form, keys sorted as the queue's coder writes them.
    nlohmann::json toJson() const;
    static std::optional<SimLedger> fromJson(const nlohmann::json& json);
    bool operator==(const SimLedger&) const = default;
};

}  // namespace vorna
