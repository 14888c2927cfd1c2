// SimHealth: the health of the simulator service as "sim-health.json" keeps it, the rule "down", and the check
// that probes the service.
#pragma once

#include "VornaCore/base/Bounded.h"
#include "VornaCore/base/Date.h"
#include "VornaCore/queue/SimulatorDates.h"
#include "VornaCore/store/VornaStore.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

/// What a health check runs and where; tests shorten the limit and fake the runner.
struct SimProbing {
    std::filesystem::path store = VornaStore::directory();
    std::string tool;     ///< the simulator control tool; empty: `ToolPaths::simulatorTool()` at each check
    double timeout = 15;  ///< each probe's limit in seconds
    /// Runs a probe; absent: `Bounded::run`.
    std::function<Bounded::Result(const std::string& tool, const std::vector<std::string>& arguments, double timeout)>
        run;
};

struct SimHealthChecked;

/// A plain value. Linux has no simulator service of its own: without the tool every probe fails to start, so a
/// check reads unavailable, never down. The file's dates are seconds since 1970; "state", "checked", "misses" and
/// "devices" (and "name", "misses", "down" and "checked" of each device) are required; its keys are written in
/// the order of the fields below.
struct SimHealth {
    /// Stored by its case name.
    enum class State { ok, notResponding, unavailable };

    /// The health of one simulator, by its UDID.
    struct Device {
        std::string name;  ///< the simulator's name as the caller gave it at the last check
        std::int64_t misses = 0;  ///< consecutive probes without an answer in time
        bool down = false;  ///< two or more misses in a row
        std::optional<Date> since;  ///< when `down` became true
        Date checked;
        std::optional<std::int32_t> probePID;  ///< a probe killed at its limit but not reaped
        std::optional<std::uint64_t> probeStart;  ///< that probe's start in microseconds since 1970

        nlohmann::ordered_json toJson() const;
        static std::optional<Device> fromJson(const nlohmann::json& json);
        bool operator==(const Device&) const = default;
    };

    /// How one probe ended.
    struct Outcome {
        enum class Kind { answered, noAnswer, failed };
        Kind kind = Kind::answered;
        std::string failure;  ///< why a `failed` probe failed

        static Outcome answered() { return {}; }
        static Outcome noAnswer() { return {.kind = Kind::noAnswer}; }
        static Outcome failed(std::string why) { return {.kind = Kind::failed, .failure = std::move(why)}; }
        bool operator==(const Outcome&) const = default;
    };

    using Probing = SimProbing;

    static constexpr std::string_view file = "sim-health.json";
    /// The probes' lock: "sim-probe.lock" in the store.
    static constexpr std::string_view lockTarget = "sim-probe";
    /// Each probe's limit in seconds, and the figure of the no-answer detail.
    static constexpr double timeout = 15;
    /// A check younger than this many seconds is returned without probing.
    static constexpr double reuse = 20;
    /// A notResponding record older than this many seconds no longer counts as down, and a hung probe older than
    /// this no longer holds a new one back.
    static constexpr double stale = 600;
    /// For the callers: how long a job may be silent before the service is worth checking.
    static constexpr double silentBeforeCheck = 180;
    /// The detail after a list probe without an answer.
    static constexpr std::string_view noAnswerDetail = "simctl list gave no answer in 15 s";

    State state = State::ok;
    std::optional<Date> since;  ///< when the current notResponding or unavailable period began
    Date checked = simulatorDistantPast;  ///< when the service was last checked
    std::int64_t misses = 0;  ///< consecutive list probes without an answer in time
    std::optional<std::string> detail;  ///< why the state is not ok
    std::map<std::string, Device> devices;  ///< by UDID
    std::optional<std::int32_t> probePID;
    std::optional<std::uint64_t> probeStart;

    /// The record in the store; absent when the file is missing or does not decode.
    static std::optional<SimHealth> load(const std::filesystem::path& store = VornaStore::directory());
    /// Writes the record as "sim-health.json" in one step (a missing store folder is made with mode 0700);
    /// fails, saying why, when it could not be written.
    Status save(const std::filesystem::path& store = VornaStore::directory()) const;

    /// Probes the service (and the booted simulators among `devices`, UDID to name) unless a check younger than
    /// `reuse` seconds covers them all, saves and returns the record. Probes run one at a time across processes
    /// under "sim-probe.lock": a check that is not forced returns the saved record when another holds it, a
    /// forced one waits. `now` is asked afresh at every step that needs the time.
    static SimHealth check(const std::map<std::string, std::string>& devices, bool force,
                           const std::function<Date()>& now, const Probing& probing = {});
    /// The same check, telling what failed.
    static SimHealthChecked checkTelling(const std::map<std::string, std::string>& devices, bool force,
                                         const std::function<Date()>& now, const Probing& probing = {});

    /// The UDIDs of the booted simulators in the JSON of "simctl list -j devices booted": every "udid" text of
    /// the objects listed per runtime under "devices"; empty for any other shape.
    static std::set<std::string> bootedUdids(std::string_view listing);

    /// A copy with the list probe's outcome applied at `now`: two missed answers in a row make notResponding, a
    /// failure unavailable at once, an answer ok.
    SimHealth after(const Outcome& outcome, Date now) const;
    /// A copy with the probe of one simulator applied at `now`; two missed answers in a row make it down.
    SimHealth after(const std::string& udid, const std::string& name, const Outcome& outcome, Date now) const;
    /// The simulator's entry when it is down.
    std::optional<Device> deviceDown(const std::string& udid) const;

    /// The state is notResponding.
    bool isDown() const;
    /// The state is notResponding and the check lies less than `stale` seconds before `now` (a check after
    /// `now` counts as fresh).
    bool believedDown(Date now) const;

    /// The file form, keys in the order of the fields.
    nlohmann::ordered_json toJson() const;
    static std::optional<SimHealth> fromJson(const nlohmann::json& json);
    bool operator==(const SimHealth&) const = default;
};

/// A check's record, and what kept the check from being made or kept. A check of the last `reuse` seconds, or
/// another process's check under way, answers without either.
struct SimHealthChecked {
    SimHealth record;
    /// Why nothing was probed: the probe lock could not be opened; `record` is then the saved one.
    std::optional<std::string> unchecked;
    /// Why the checked record could not be saved.
    std::optional<std::string> unsaved;
};

/// "ok", "notResponding" or "unavailable".
std::string_view caseName(SimHealth::State state);

}  // namespace vorna
