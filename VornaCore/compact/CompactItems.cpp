// Compact: the item encoders (processes, long-CPU entries, apps, clean-up items, installed apps, leftovers, actions).
#include "VornaCore/compact/Compact.h"

#include "VornaCore/assessment/LongCPUWatch.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/cleanup/CleanupItem.h"
#include "VornaCore/process/AppGroup.h"
#include "VornaCore/process/ProcessSample.h"
#include "VornaCore/store/ActionLog.h"
#include "VornaCore/uninstall/Leftover.h"
#include "VornaCore/uninstall/UninstallApp.h"

namespace vorna::Compact {
namespace {

// Encodes single records as small JSON objects, one function per kind of record, which other
// answers such as the status assemble into lists. The functions depend on their arguments alone
// and keep nothing between calls. Some unknown values are written as null under a fixed key, while
// others are handed to `Json::put`. Process and long-CPU records also carry a session label
// relative to the calling agent `me`.
constexpr std::size_t listedPaths = 5;

// The shift drops the remainder, so 1572864 bytes give 1. It comes before the cast because the
// shifted value fits a signed 64-bit number, whatever the unsigned count was.
std::int64_t wholeMegabytes(std::uint64_t bytes) { return static_cast<std::int64_t>(bytes >> 20); }

}  // namespace

nlohmann::json process(const ProcessSample& sample, std::optional<std::int32_t> me) {
    nlohmann::json json = {{"pid", sample.pid},
                           {"name", sample.name},
                           {"cpu_percent", oneDecimal(sample.cpuPercent)},
                           {"memory_mb", wholeMegabytes(sample.memoryBytes)},
                           {"category", rawValue(sample.category)},
                           {"killable_by_ai", sample.killable(me)}};
    Json::put(json, "app", sample.appName);
    // Without an agent pid there is neither "agent_pid" nor "session", even if the sample is
    // marked as orphaned.
    if (sample.agentPid) {
        json["agent_pid"] = *sample.agentPid;
        // Orphaned wins over ownership, so an orphan whose agent pid equals `me` still reads
        // "orphaned". When the caller is unknown, a task of a living agent reads "other".
        json["session"] = sample.orphaned ? "orphaned" : (me && *me == *sample.agentPid ? "yours" : "other");
    }
    // The command is shortened by `command`, so it may end in "…" and must not be taken as a line
    // that can be run again.
    if (!sample.arguments.empty()) json["command"] = command(sample.arguments);
    return json;
}

nlohmann::json longCPU(const LongCPUProcess& entry, std::optional<std::int32_t> me) {
    nlohmann::json json = {{"pid", entry.pid},
                           {"name", entry.name},
                           {"category", rawValue(entry.category)},
                           {"average_cpu_percent", oneDecimal(entry.averageCPU)},
                           {"minutes", entry.minutes}};
    Json::put(json, "app", entry.appName);
    // Here the category decides, not the agent pid as in `process`: an AI task without a known
    // agent still gets a session, "other".
    if (entry.category == ProcessCategory::aiTask) {
        json["session"] = entry.orphaned ? "orphaned" : (me && entry.agentPid && *me == *entry.agentPid ? "yours" : "other");
    }
    return json;
}

nlohmann::json app(const AppGroup& group) {
    nlohmann::json json = {{"name", group.name},
                           {"cpu_percent", oneDecimal(group.cpuPercent)},
                           {"memory_mb", wholeMegabytes(group.memoryBytes)},
                           {"processes", group.processCount},
                           {"main_pid", group.mainPid},
                           {"category", rawValue(group.category)}};
    Json::put(json, "bundle_id", group.bundleID);
    return json;
}

nlohmann::json cleanupItem(const Cleanup::Item& item) {
    auto pathList = nlohmann::json::array();
    for (std::size_t index = 0; index < item.paths.size() && index < listedPaths; ++index) {
        pathList.push_back(item.paths[index]);
    }
    // The list ends with a note when paths were left out: seven paths give five and "… 2 more",
    // exactly five give no note. Its last element is therefore not always a path.
    if (item.paths.size() > listedPaths) {
        pathList.push_back("… " + std::to_string(item.paths.size() - listedPaths) + " more");
    }
    // "paths" is the full count and "path_list" the shortened sample. An unmeasured size is null,
    // which differs from a measured size of 0.
    nlohmann::json json = {{"id", item.id},
                           {"title", item.title},
                           {"removal", Cleanup::name(item.removal)},
                           {"after", item.after},
                           {"recommended", item.recommended},
                           {"paths", item.paths.size()},
                           {"size_gb", item.bytes ? gbValue(*item.bytes) : nullptr},
                           {"path_list", std::move(pathList)}};
    Json::put(json, "skipped", item.skipped);
    // The password key is present only for administrator removals; its absence stands for no, and
    // false is never written.
    if (item.removal == Cleanup::Removal::admin) {
        json["needs_owner_password"] = true;
        Json::put(json, "terminal_command_for_owner", item.command);
    }
    return json;
}

nlohmann::json installedApp(const Uninstall::App& app) {
    // Size and last use keep their keys and become null when unknown, so "never measured" cannot
    // be mistaken for 0.
    nlohmann::json json = {{"name", app.name},
                           {"path", app.path},
                           {"running", app.running},
                           {"size_gb", app.bytes ? gbValue(*app.bytes) : nullptr},
                           {"last_used", app.lastUsed ? isoDate(*app.lastUsed) : nullptr}};
    Json::put(json, "bundle_id", app.bundleID);
    Json::put(json, "version", app.version);
    return json;
}

nlohmann::json leftover(const Uninstall::Leftover& leftover) {
    // "size_mb" changes its type: 1572864 bytes give 1.5, an unmeasured leftover gives a sentence.
    // "preselected" is the reverse of `byName`, so a match by name alone is left for the owner to
    // tick.
    return {{"path", leftover.path},
            {"folder", leftover.folder},
            {"preselected", !leftover.byName},
            {"size_mb", leftover.bytes ? oneDecimal(static_cast<double>(*leftover.bytes) / 1048576.0)
                                       : nlohmann::json("sandbox data, not measured")}};
}

nlohmann::json action(const VornaStore::Action& action) {
    return {{"time", isoDate(action.date)}, {"actor", action.actor}, {"kind", action.kind},
            {"pid", action.pid},            {"name", action.name},   {"detail", action.detail}};
}

}  // namespace vorna::Compact
