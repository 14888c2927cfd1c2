// Classifier: the category, owning agent and orphaned flag of every process of one reading of the table.
#pragma once

#include "VornaCore/process/AppIdentity.h"
#include "VornaCore/process/ProcessCategory.h"
#include "VornaCore/process/ProcessReading.h"
#include "VornaCore/store/VornaConfig.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace vorna {

class ProcessTable;

/// What a classifier consults beyond its readings; the defaults are the live program's.
struct ClassifierContext {
    /// The real user id of the classifying program; absent means this program's.
    std::optional<std::uint32_t> me;
    /// Desktop apps outside ".app" folders; empty means `AppIdentity::shared()`.
    std::shared_ptr<AppIdentity> identity;
    /// Whose outermost-bundle cache serves the lookups; none means `ProcessTable::shared()`.
    const ProcessTable* table = nullptr;
};

/// Everything the decision needs about one moment of the process table, built once per reading and then
/// immutable, so it may be used from any thread. Processes of other users are always "system"; the program
/// that classifies and its ancestors are agents or their infrastructure; agents are found by command name
/// or, for interpreters, by an argument marker; guest jobs' processes are tasks; a process below an agent
/// belongs to it; the rest is placed by the app that owns it and its location.
///
/// On Linux an orphan is re-parented to the nearest subreaper, usually the user's service manager, rather than
/// to pid 1; so a parent that is pid 1 or a process named "systemd" of the same user stands for pid 1, and the
/// ancestors of the classifying program end below it as they end below pid 1.
class Classifier {
public:
    using Readings = std::map<std::int32_t, ProcessReading>;

    struct Result {
        ProcessCategory category = ProcessCategory::system;
        std::optional<std::int32_t> agentPid;  ///< the agent the process belongs to
        bool orphaned = false;                 ///< its agent is gone

        bool operator==(const Result&) const = default;
    };

    using Context = ClassifierContext;

    /// The bundle that owns every process whose path contains "/CoreSimulator/".
    static constexpr std::string_view simulatorApp =
        "/Applications/Xcode.app/Contents/Developer/Applications/Simulator.app";

    /// `selfPid` is the classifying process (callers pass their own pid); `guestPids` the guest jobs' roots
    /// (callers pass `GuestJobs::pids()`). Cannot fail.
    Classifier(VornaConfig config, Readings readings, std::int32_t selfPid,
               const std::unordered_set<std::int32_t>& guestPids, Context context = {});

    const VornaConfig& config() const { return config_; }
    const Readings& readings() const { return readings_; }
    /// The readings handed over by a caller done with this classifier, which it must not use afterwards.
    Readings takeReadings() && { return std::move(readings_); }
    /// The nearest agent among the classifying process and its ancestors.
    std::optional<std::int32_t> myAgent() const { return myAgent_; }

    /// The category, agent and orphaned flag of `reading`, which need not be one of the readings.
    /// `rememberedAgent` is the agent the lineage keeps for the process instance, if any.
    Result classify(const ProcessReading& reading, std::optional<std::int32_t> rememberedAgent = {}) const;

    /// The process's name is an agent command, or it is an interpreter whose arguments hold an agent marker.
    bool isAgentCLI(const ProcessReading& reading) const;
    /// The process, or the process responsible for it, belongs to a configured AI app.
    bool isAIApp(const ProcessReading& reading) const;
    /// The nearest agent among the process's ancestors (never the process itself, never pid 0 or 1).
    std::optional<std::int32_t> agentAncestor(const ProcessReading& reading) const;

    /// Explains how the process `pid` of the readings is classified, for people diagnosing a decision;
    /// "no such pid" when the readings lack it.
    std::string explanation(std::int32_t pid) const;

    /// The app bundle that owns the process: the app responsible for it, else the app it runs from, by an
    /// ".app" folder on its path or in its arguments, else by its desktop app (the entry file); absent when none.
    static std::optional<std::string> owningBundle(const ProcessReading& reading, const Readings& readings,
                                                   const Context& context = {});

    /// `explanation(pid)` of a classifier built from a fresh reading of `table` (none means the shared one),
    /// the configuration and guest jobs of `store`, and this process as the classifying one.
    static std::string explain(std::int32_t pid, ProcessTable* table = nullptr,
                               const std::filesystem::path& store = VornaStore::directory());

private:
    static std::optional<std::string> bundleOf(const ProcessReading& reading, const Readings& readings,
                                               const AppIdentity& identity, const ProcessTable& table);
    bool bundleIsAIApp(const ProcessReading& reading, AppIdentity::Claims claims = AppIdentity::Claims::all) const;
    bool standsInForInit(std::int32_t parent, std::uint32_t childUid) const;
    const ProcessReading* find(std::int32_t pid) const;
    Result underAgent(const ProcessReading& reading, std::int32_t agent, bool orphaned) const;

    VornaConfig config_;
    Readings readings_;
    std::uint32_t me_ = 0;
    std::unordered_set<std::int32_t> selfChain_;
    std::optional<std::int32_t> myAgent_;
    std::unordered_set<std::int32_t> agents_;
    std::unordered_set<std::string> commands_;
    std::unordered_set<std::string> apps_;
    std::unordered_set<std::int32_t> guestTree_;
    std::shared_ptr<AppIdentity> identity_;
    const ProcessTable* table_ = nullptr;
};

}  // namespace vorna
