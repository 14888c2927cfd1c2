// OverloadGuard: the overload guard's record ("guard.json"), its decision per sample, its process trees, its
// memory-ceiling bookkeeping, the actions that carry a decision out, and its text for agents.
#pragma once

#include "VornaCore/assessment/LoadLevel.h"
#include "VornaCore/base/Date.h"
#include "VornaCore/process/ProcessSample.h"
#include "VornaCore/store/VornaStore.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vorna {

class Defaults;
class ProcessControl;
struct ProcessReading;

/// A plain value owned by its caller; the guard's decision updates it and the guard saves it. Stored as
/// "guard.json" in the store folder in the platform's default form: dates as seconds since 2001, maps keyed by
/// process ids as arrays alternating key and value, absent optionals left out.
struct OverloadGuard {
    /// pid to the raw start ticks of its PID/stat: with the pid they name one process across pid reuse.
    using StartTicks = std::map<std::int32_t, std::uint64_t>;

    /// One process tree stopped with SIGSTOP; identified by `root`.
    struct Paused {
        std::int32_t root = 0;
        std::string name;               ///< shown to agents: the tree's heaviest process or its simulator
        std::vector<std::int32_t> pids; ///< the stopped processes, ascending
        std::uint64_t bytes = 0;        ///< memory of the whole tree when it was stopped
        Date since;

        std::int32_t id() const { return root; }
        nlohmann::json toJson() const;
        /// Needs all five keys.
        static std::optional<Paused> fromJson(const nlohmann::json& json);
        bool operator==(const Paused&) const = default;
    };

    /// One process given a memory ceiling.
    struct Limited {
        std::string name;
        std::uint64_t bytes = 0;                ///< memory at the last decision that saw it
        std::optional<bool> confirmed;          ///< the privileged helper's answer, once it answered
        std::optional<bool> ceilingKill;        ///< set when the process has exited
        std::optional<std::int64_t> megabytes;  ///< the ceiling asked for; absent: the record's `ceilingMB`
        std::optional<std::int32_t> guest;      ///< the guest job the process belongs to

        nlohmann::json toJson() const;
        /// Needs "name" and "bytes".
        static std::optional<Limited> fromJson(const nlohmann::json& json);
        bool operator==(const Limited&) const = default;
    };

    /// What one decision reports, for notices; compared by kind and payload, never stored. Only the fields of
    /// its kind are set (the others keep their empty values).
    struct Event {
        enum class Kind { slowed, restored, paused, resumed, ceilingHit, guestCeilingHit };
        Kind kind = Kind::slowed;
        std::int64_t count = 0;  ///< slowed: processes demoted now; restored: processes given back
        Paused tree;             ///< paused, resumed
        bool byTime = false;     ///< resumed: continued because it was stopped for `longestPause`
        std::string name;        ///< ceilingHit, guestCeilingHit
        std::uint64_t bytes = 0; ///< ceilingHit, guestCeilingHit
        std::int32_t guest = 0;  ///< guestCeilingHit: the guest job's process

        static Event slowed(std::int64_t count) { return {.kind = Kind::slowed, .count = count}; }
        static Event restored(std::int64_t count) { return {.kind = Kind::restored, .count = count}; }
        static Event paused(Paused tree) { return {.kind = Kind::paused, .tree = std::move(tree)}; }
        static Event resumed(Paused tree, bool byTime) {
            return {.kind = Kind::resumed, .tree = std::move(tree), .byTime = byTime};
        }
        static Event ceilingHit(std::string name, std::uint64_t bytes) {
            return {.kind = Kind::ceilingHit, .name = std::move(name), .bytes = bytes};
        }
        static Event guestCeilingHit(std::string name, std::uint64_t bytes, std::int32_t guest) {
            return {.kind = Kind::guestCeilingHit, .name = std::move(name), .bytes = bytes, .guest = guest};
        }
        bool operator==(const Event&) const = default;
    };

    /// What one decision asks to be done; every list in the order it is to be carried out.
    struct Step {
        std::vector<std::int32_t> demote;
        std::vector<std::int32_t> restore;
        std::vector<std::int32_t> pause;
        std::vector<std::int32_t> resume;
        std::vector<Event> events;
        std::vector<std::int32_t> limit;       ///< ascending; to get `ceilingMB`
        std::vector<std::int32_t> unlimit;     ///< ascending; to have their ceiling lifted
        std::int64_t ceilingMB = 0;
        std::vector<std::int32_t> guestLimit;  ///< ascending; guest-job processes to get `guestCeilingMB`
        std::int64_t guestCeilingMB = 0;
        /// The process each pid of the lists means: a stopped, slowed or limited one as the record named it, any
        /// other as the readings give it. `apply` acts on no pid it lacks.
        StartTicks startTicks;

        /// No priority or signal to change; events and ceiling lists do not count.
        bool isEmpty() const { return demote.empty() && restore.empty() && pause.empty() && resume.empty(); }
        /// Carrying it out needs the memory-ceiling service: it has ceiling lists.
        bool touchesHelper() const { return !limit.empty() || !unlimit.empty() || !guestLimit.empty(); }
        bool operator==(const Step&) const = default;
    };

    /// The readings of one sample and the owner's settings, as one decision takes them.
    struct Readings {
        LoadLevel level = LoadLevel::ok;
        std::string_view pressure;  ///< only "critical" is told apart
        double swapOuts = 0;        ///< swap-outs per second
        std::span<const ProcessSample> tasks;
        bool enabled = false;
        std::int64_t ceilingMB = 0;       ///< 0: none
        std::int64_t guestCeilingMB = 0;  ///< 0 or less: no guest ceiling of its own
        bool simulators = false;
        std::map<std::string, std::string> deviceNames;  ///< device identifier to name
        std::unordered_set<std::int32_t> running;        ///< the queue's turn holders
        /// The guest jobs' processes; absent: read from the store's guest jobs.
        std::optional<std::unordered_set<std::int32_t>> guests;
        Date now;
        /// Ready threads of a process; absent: the sample's `readyThreads` (absent counting 0).
        std::function<std::int64_t(std::int32_t pid)> readyThreads;
        std::filesystem::path store = VornaStore::directory();
        /// The start ticks of the sampled processes. A pid the record names with other ticks is another process:
        /// the one meant has ended. Absent: every pid is taken as the process it names now, and the record gains
        /// no ticks.
        std::optional<StartTicks> startTicks;
    };

    /// pid to its first sample in a list.
    using SampleIndex = std::unordered_map<std::int32_t, const ProcessSample*>;

    /// What `devicesInUse` finds.
    struct DevicesInUse {
        std::set<std::string> devices;              ///< device identifiers
        std::vector<ProcessSample> samples;         ///< each device's tree, its launchd_sim process first
        std::map<std::int32_t, std::string> names;  ///< launchd_sim pid to the device's name
    };

    /// The tree `treeToPause` chooses.
    struct Candidate {
        std::int32_t root = 0;
        std::string name;
        std::vector<std::int32_t> pids;  ///< ascending
        std::uint64_t bytes = 0;
        bool operator==(const Candidate&) const = default;
    };

    /// The file's name in the store folder.
    static constexpr const char* fileName = "guard.json";
    /// The ceiling log's name in the store folder.
    static constexpr const char* ceilingLogName = "ceiling.log";

    static constexpr std::string_view enabledKey = "overloadGuard";
    static constexpr std::string_view ceilingKey = "overloadGuardCeilingMB";
    static constexpr std::string_view simulatorsKey = "overloadGuardSimulators";
    /// Where the simulator devices' folders are (Linux has none unless the owner points here).
    static constexpr std::string_view devicesFolderKey = "simulatorDevicesFolder";
    static constexpr std::int64_t defaultCeilingMB = 12288;
    /// The ceilings offered to the owner, 0 for none.
    static constexpr std::array<std::int64_t, 5> ceilingChoices = {0, 4096, 6144, 8192, 12288};
    /// The longest time a tree stays stopped, in seconds.
    static constexpr double longestPause = 600;
    /// The most lines "ceiling.log" keeps.
    static constexpr std::size_t ceilingLogLines = 500;

    /// Exit-detail bits of a process's end, as `exited` reads them.
    static constexpr std::int64_t noteExitMemory = 0x00020000;
    static constexpr std::int64_t noteExitMemoryVmPageShortage = 0x80000000;
    static constexpr std::int64_t noteExitMemoryVmThrashing = 0x40000000;
    static constexpr std::int64_t noteExitMemoryHiwat = 0x20000000;

    bool slowing = false;
    std::optional<Date> slowingSince;
    std::optional<Date> releasingSince;
    std::optional<Date> lastRelease;
    std::optional<std::int64_t> releasedCount;
    std::optional<std::map<std::int32_t, Date>> demotedAt;
    std::optional<Date> holdOffUntil;
    std::set<std::int32_t> demoted;
    std::vector<Paused> paused;
    std::optional<Date> hotSince;
    std::optional<Date> calmSince;
    std::optional<Date> deadlySince;
    std::optional<Date> safeSince;
    std::optional<Date> lastPause;
    std::map<std::int32_t, Date> cooldowns;
    std::optional<std::set<std::int32_t>> boosted;
    std::int64_t ceilingMB = 0;  ///< 0 or less: no ceiling for processes started by AI
    std::optional<std::int64_t> guestCeilingMB;
    std::map<std::int32_t, Limited> limited;
    std::set<std::string> aiDevices;
    std::optional<std::map<std::int32_t, std::vector<std::string>>> turnUDIDs;
    std::optional<std::map<std::int32_t, std::vector<std::int32_t>>> turnDevices;
    /// The start ticks of every process `demoted`, `paused` and `limited` name, read when the guard first named
    /// it; absent in a record of an older form, whose pids `identify` matches to processes.
    std::optional<StartTicks> startTicks;

    /// The guard is visibly holding AI work back: slowing, or a tree stopped. Ceilings alone do not count.
    bool isActing() const;

    /// The paragraph for AI agents about the ceiling, the slowing and the stopped trees; absent when there is
    /// nothing to tell.
    std::optional<std::string> agentAdvice() const;

    nlohmann::json toJson() const;
    /// Reads every field on its own, so that a damaged one costs that field and not the stopped trees: a field
    /// that is missing, null or of the wrong form keeps its fresh value; `paused` is read tree by tree (a tree
    /// needs all five keys) and the sets element by element. Other keys are ignored. Absent only when `json` is
    /// not an object.
    static std::optional<OverloadGuard> fromJson(const nlohmann::json& json);

    /// The record in "guard.json" of `store`; absent when the file is missing or cannot be read at all (not a
    /// JSON object). Never repairs or removes the file.
    static std::optional<OverloadGuard> load(const std::filesystem::path& store);
    /// `load` of the process's store folder.
    static std::optional<OverloadGuard> load();
    /// Whether "guard.json" of `store` is there but cannot be read at all.
    static bool damagedOnDisk(const std::filesystem::path& store = VornaStore::directory());
    /// The damaged records kept aside in `store` ("guard.json.damaged-<time>"), oldest first.
    static std::vector<std::filesystem::path> damagedCopies(const std::filesystem::path& store = VornaStore::directory());
    /// Every process id in the arrays under `key` ("pids", "demoted") of a record's text, read as far as
    /// each array stays a list of integers, in the order met; the text need not be JSON as a whole.
    static std::vector<std::int32_t> pidsInText(std::string_view text, std::string_view key);

    // ---- Saving and the owner's settings ----

    /// Writes the record to "guard.json" of `store` when it holds something worth keeping (slowing, a stopped
    /// tree, a ceiling, a limited process, or `turnDevices` present), else removes the file. Failures are
    /// ignored. Callers that share the file with other processes go through `update`.
    void save(const std::filesystem::path& store = VornaStore::directory()) const;
    /// Whether `save` writes the record rather than removing the file.
    bool worthKeeping() const;

    /// What the guard gave back of a "guard.json" it could not read whole, so that no process it stopped stays
    /// stopped: the processes its unreadable parts name that started before the file was written.
    struct Rescue {
        bool unreadable = false;              ///< the file could not be read at all, and was kept aside
        std::filesystem::path keptAs;         ///< where it was kept; empty when it could not be moved
        std::string problem;                  ///< why it could not be kept aside
        std::vector<std::int32_t> continued;  ///< stopped processes it named, continued
        std::vector<std::int32_t> restored;   ///< slowed processes it named, given their priority back

        /// One sentence for people: what could not be read, where it is kept, what was given back.
        std::string text() const;
    };

    /// What `update` found and made (below).
    struct Updated;

    /// The locked load-change-save every writer of "guard.json" uses: under the lock on "guard.json.lock",
    /// reads the file afresh (a fresh record when it is missing), keeps only the processes it still names
    /// (`identify`), runs `change`, and saves the record when `change` returns true; the file is
    /// left as it is otherwise. A file that cannot be read at all is kept aside as "guard.json.damaged-<time>"
    /// and what it names is given back through `control` first (`Rescue`); the record then starts fresh.
    static Updated update(const std::function<bool(OverloadGuard&)>& change, ProcessControl& control,
                          const std::filesystem::path& store = VornaStore::directory());

    /// Keeps in `demoted` and `paused` only the processes the record still names: a pid with start ticks while
    /// the process with those ticks lives; a pid without (a record written before they were kept) when the
    /// process it names now started before the record named it (a stopped tree's `since`, a slowed pid's
    /// `demotedAt`, else `written`, when the file was written), whose ticks are then kept. Any other pid leaves
    /// the record: the process it named has ended, and its pid may be another's. `limited` keeps its entries
    /// with ticks, ended or not (the decision tells what ended them), and those without on the same terms.
    void identify(Date written);

    /// The owner's switch (absent: off).
    static bool enabled(const Defaults& suite);
    /// The owner's ceiling: the stored integer, else `defaultCeilingMB`.
    static std::int64_t ownerCeilingMB(const Defaults& suite);
    /// Whether simulator devices are watched (absent: no).
    static bool watchesSimulators(const Defaults& suite);
    /// The devices folder: the stored absolute path, else the home's "Library/Developer/CoreSimulator/Devices".
    static std::filesystem::path devicesFolder(const Defaults& suite);
    /// `ceilingChoices`, with `current` added in order when it is above 0 and not one of them.
    static std::vector<std::int64_t> ceilingChoicesWith(std::int64_t current);

    /// Appends "<ISO time> pid <pid> <name> <MB> MB set" (or "refused: <why>") to "ceiling.log", keeping the
    /// last 500 lines. Control characters in `name` and `why` become spaces and invalid UTF-8 becomes U+FFFD,
    /// so a process name can neither split nor forge a line, nor make the file undecodable.
    static void logCeiling(std::int32_t pid, std::string_view name, std::int64_t megabytes, bool ok,
                           std::string_view why, Date now,
                           const std::filesystem::path& store = VornaStore::directory());

    /// The lines of "ceiling.log", oldest first, without empty ones; none when it is missing or not UTF-8 text.
    static std::vector<std::string> ceilingLog(const std::filesystem::path& store = VornaStore::directory());

    /// The guest ceiling of a running guard: the saved record's `guestCeilingMB` when "status.json" is at most
    /// 60 s old (a future one counts as fresh); 0 when either file is missing or damaged, or sampling stopped.
    static std::int64_t guestCeilingInForce(const std::filesystem::path& store = VornaStore::directory(),
                                            Date now = Date::now());

    // ---- Process trees and simulator devices ----

    /// The samples of processes AI agents started (category aiTask), in order; a pid met twice keeps its first.
    static std::vector<ProcessSample> aiTasks(std::span<const ProcessSample> samples);
    /// The list without the family's own processes ("rureredo", and anything inside the host app's bundle).
    static std::vector<ProcessSample> withoutOwnProcesses(std::span<const ProcessSample> samples);
    static SampleIndex index(std::span<const ProcessSample> samples);
    /// The sampled roots and all their descendants; a loop in the parent ids ends the walk.
    static std::unordered_set<std::int32_t> treePids(const std::unordered_set<std::int32_t>& roots,
                                                     std::span<const ProcessSample> samples);
    /// The topmost ancestor of `pid` within `index`; a pid not in it is its own root.
    static std::int32_t rootPid(std::int32_t pid, const SampleIndex& index);
    /// pid to the guest job whose tree holds it; the smaller guest wins a process two guests reach.
    static std::unordered_map<std::int32_t, std::int32_t> guestOwners(const std::unordered_set<std::int32_t>& guests,
                                                                      std::span<const ProcessSample> samples);
    /// The device identifier after "/Devices/" in a "launchd_sim" process's arguments.
    static std::optional<std::string> simulatorUDID(const ProcessSample& sample);
    /// The booted devices that `users` name in their command lines (by identifier, by a unique name after
    /// "name=", or by a unique name in double quotes), plus the `known` ones still booted, with their trees.
    static DevicesInUse devicesInUse(std::span<const ProcessSample> tasks, std::span<const ProcessSample> users,
                                     const std::set<std::string>& known,
                                     const std::map<std::string, std::string>& deviceNames);
    /// Device identifier (folder name) to the "name" of its XML "device.plist"; unreadable entries are skipped.
    static std::map<std::string, std::string> simulatorNames(const std::filesystem::path& folder);

    // ---- The decision ----

    /// Decides from the record and one sample what to demote, restore, stop, continue and limit; updates the
    /// record and touches no process and no file (but the guest jobs' file when `guests` is absent).
    Step step(const Readings& readings);
    /// The demoted tree a release tick gives back: the one demoted last (ties: the larger root).
    static std::unordered_set<std::int32_t> treeToRelease(std::span<const ProcessSample> ai,
                                                          const std::set<std::int32_t>& demoted,
                                                          const std::optional<std::map<std::int32_t, Date>>& demotedAt);
    /// The biggest AI tree of at least 1 GiB whose root is not excluded.
    static std::optional<Candidate> treeToPause(std::span<const ProcessSample> ai,
                                                const std::unordered_set<std::int32_t>& excluded);
    /// Continues the stopped tree of `root` at the owner's request (a 600-s cooldown follows); an empty Step
    /// and no change when no tree of that root is stopped.
    Step resumeByOwner(std::int32_t root, Date now);
    /// The pids `demoted`, `paused` and `limited` name.
    std::set<std::int32_t> namedPids() const;

    // ---- Actions ----

    /// Carries out the priority and signal lists: demote, restore, stop, continue, each list in order; only
    /// positive pids with start ticks in the Step, each to the process those ticks name (one whose pid changed
    /// hands is skipped), each failure ignored. The ceiling lists are the caller's.
    static void apply(const Step& step, ProcessControl& control);
    /// The start ticks of the readings a decision's samples came from (`Sampler::lastReadings()`).
    static StartTicks startTicksOf(const std::map<std::int32_t, ProcessReading>& readings);
    /// Restores every demoted process (ascending), continues every stopped tree, then removes "guard.json"
    /// under its lock. Only the processes `identify` keeps, as of now, are given back. Nothing at
    /// all when `guard` is absent; ceilings are left as they are.
    static void undoAll(const std::optional<OverloadGuard>& guard, ProcessControl& control,
                        const std::filesystem::path& store = VornaStore::directory());

    /// What `undoSaved` gave back (below).
    struct Undone;
    /// `undoAll` of the record saved in "guard.json", read under the lock as `update` reads it (a file that
    /// cannot be read at all is kept aside and what it names given back).
    static Undone undoSaved(ProcessControl& control, const std::filesystem::path& store = VornaStore::directory());

    /// What `resumeSaved` carried out.
    struct Resumed {
        Step step;                     ///< empty when no tree of the root is stopped
        std::optional<Rescue> rescue;  ///< when parts of the file could not be read
    };
    /// The owner's continue of the stopped tree of `root` in "guard.json": `resumeByOwner` under the lock as
    /// `update` runs it, its Step carried out, the record saved.
    static Resumed resumeSaved(std::int32_t root, ProcessControl& control, Date now = Date::now(),
                               const std::filesystem::path& store = VornaStore::directory());
    /// The memory-ceiling service's answer for a limited process.
    void helperAnswered(std::int32_t pid, bool ok);
    /// A limited process ended with exit detail `detail`.
    void exited(std::int32_t pid, std::int64_t detail);
    /// The process was ended for going over its own memory limit (not for the whole machine's shortage).
    static bool isCeilingKill(std::int64_t detail);

    bool operator==(const OverloadGuard&) const = default;
};

struct OverloadGuard::Updated {
    OverloadGuard guard;           ///< the record as changed
    std::optional<Rescue> rescue;  ///< when parts of the file could not be read
};

struct OverloadGuard::Undone {
    std::optional<OverloadGuard> guard;  ///< the record given back; absent when there was none to read
    std::optional<Rescue> rescue;        ///< when parts of the file could not be read
};

}  // namespace vorna
