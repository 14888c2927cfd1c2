// Compact: the status answer and the one-line summary of a snapshot.
#include "VornaCore/compact/Compact.h"

#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/base/FigureText.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/disk/DiskHistory.h"

#include <algorithm>
#include <cctype>

namespace vorna::Compact {
namespace {

// Builds the full status object and the one-line summary from the same snapshot. `status` starts
// with a warning when the boot volume is low, adds the advice, load, memory and disk figures, and
// then the sections whose data the snapshot holds. The item encoders write the process entries,
// with the same `me` that the advice receives, so sentences and session labels agree on who is
// calling. `line` reuses the number forms and turns a null into "?". The store folder in the
// context is read for the advice and, on a low disk, for the free-space history.
constexpr std::int64_t lowDiskBelow = 32212254720;  // 30 GiB: exactly that much free is not low
constexpr std::size_t longCPUListed = 8;
constexpr double changeDays = 7;

// Encodes at most `count` items in their given order; nothing is sorted, so the source must
// already have the most important first. An empty source or a count of 0 gives an empty array, not
// null.
template <class T, class Encode>
nlohmann::json firstOf(const std::vector<T>& items, std::size_t count, Encode encode) {
    auto array = nlohmann::json::array();
    for (std::size_t index = 0; index < items.size() && index < count; ++index) array.push_back(encode(items[index]));
    return array;
}

std::string numberText(const nlohmann::json& number) { return number.is_null() ? "?" : number.dump(); }

}  // namespace

nlohmann::json status(const VornaSnapshot& snapshot, int processLimit, const Context& context) {
    const auto& metrics = snapshot.metrics;
    const auto& assessment = snapshot.assessment;
    nlohmann::json json = nlohmann::json::object();

    // Without a boot volume there is no warning, and "disk_low" is missing rather than false. The
    // other volumes are listed under "disks" but never raise it.
    if (const auto boot = metrics.bootVolume(); boot && boot->freeBytes < lowDiskBelow) {
        nlohmann::json low = {
            {"free_gb", gbValue(boot->freeBytes)},
            {"total_gb", gbValue(boot->totalBytes)},
            {"next",
             "Tell the owner the disk is filling up. Call disk_usage: grew_recently says what took the space lately "
             "and advice what can safely go; then suggest_cleanup / suggest_uninstall. Never delete files yourself."}};
        // The history is asked only once the disk is low; without a usable earlier figure the
        // warning stands without the two change keys.
        if (const auto change =
                DiskHistory::freeChange(boot->path, changeDays, boot->freeBytes, context.now, context.store)) {
            low["free_change_gb"] = gbValue(change->bytes);
            low["free_change_since"] = isoDate(change->since);
        }
        json["disk_low"] = std::move(low);
    }

    json["time"] = isoDate(metrics.timestamp);
    json["level"] = rawValue(assessment.level);
    json["reasons"] = assessment.reasons;
    json["recommended_parallel_jobs"] = assessment.recommendedParallelJobs;
    json["recommended_build_threads"] = assessment.recommendedBuildThreads;
    json["advice"] = advice(snapshot, context.me, context.store);
    json["cpu"] = {{"usage_percent", percent(metrics.cpu.usage)},
                   {"free_cores", oneDecimal(metrics.cpu.freeCores)},
                   {"cores", metrics.cpu.logicalCores},
                   {"performance_cores", metrics.cpu.performanceCores},
                   {"load_1m", oneDecimal(metrics.cpu.loadAverage1m)},
                   {"load_5m", oneDecimal(metrics.cpu.loadAverage5m)}};
    const auto& memory = metrics.memory;
    // `gbValue` takes a signed count, hence the casts. "swapouts_per_s" is cut, not rounded, so a
    // rate of 0.9 reads 0.
    json["memory"] = {{"total_gb", gbValue(static_cast<std::int64_t>(memory.totalBytes))},
                      {"used_gb", gbValue(static_cast<std::int64_t>(memory.usedBytes))},
                      {"available_gb", gbValue(static_cast<std::int64_t>(memory.availableBytes))},
                      {"cached_gb", gbValue(static_cast<std::int64_t>(memory.cachedBytes))},
                      {"compressed_gb", gbValue(static_cast<std::int64_t>(memory.compressedBytes))},
                      {"pressure", memory.pressure},
                      {"swap_used_gb", gbValue(static_cast<std::int64_t>(memory.swapUsedBytes))},
                      {"swapouts_per_s", truncated(memory.swapOutsPerSecond)}};
    auto disks = nlohmann::json::array();
    for (const auto& volume : metrics.volumes) {
        disks.push_back({{"path", volume.path},
                         {"name", volume.name},
                         {"free_gb", gbValue(volume.freeBytes)},
                         {"total_gb", gbValue(volume.totalBytes)}});
    }
    json["disks"] = std::move(disks);
    json["thermal"] = metrics.thermalState;
    // Only the number of hung processes is given, not which ones they are.
    json["hung_processes"] = assessment.hungProcesses.size();
    json["low_power_mode"] = metrics.lowPowerMode;

    // Sensors, health and zombies appear only when the snapshot has them; a missing key means not
    // collected, not zero.
    if (snapshot.sensors) json["sensors"] = sensors(*snapshot.sensors);
    if (snapshot.health) {
        auto deductions = nlohmann::json::array();
        for (const auto& deduction : snapshot.health->deductions) {
            deductions.push_back({{"points", deduction.points}, {"reason", deduction.reason}});
        }
        json["health"] = {{"score", snapshot.health->score}, {"deductions", std::move(deductions)}};
    }
    if (snapshot.zombies) {
        auto parents = nlohmann::json::array();
        for (const auto& parent : snapshot.zombies->parents) {
            parents.push_back({{"pid", parent.pid}, {"name", parent.name}, {"count", parent.count}});
        }
        json["zombies"] = {{"count", snapshot.zombies->count}, {"parents", std::move(parents)}};
    }
    const auto me = context.me;
    // An empty list is treated like an absent one, so "long_cpu" never appears as an empty array.
    // It holds up to 8 entries, whereas an advice sentence names up to 4.
    if (snapshot.longCPU && !snapshot.longCPU->empty()) {
        json["long_cpu"] =
            firstOf(*snapshot.longCPU, longCPUListed, [me](const LongCPUProcess& entry) { return longCPU(entry, me); });
    }
    // This test must precede the cast: -1 as an unsigned size would be huge and let every process
    // through.
    if (processLimit >= 1) {
        const auto limit = static_cast<std::size_t>(processLimit);
        const auto encode = [me](const ProcessSample& sample) { return process(sample, me); };
        json["top_processes"] = firstOf(snapshot.processes, limit, encode);
        json["ai_tasks"] = firstOf(snapshot.aiTasks, limit, encode);
        if (me) json["your_agent_pid"] = *me;
        // Passing the list's own size as the count keeps all candidates; `processLimit` decides
        // only whether they appear at all.
        json["owner_apps_quit_candidates"] = firstOf(assessment.quitCandidates, assessment.quitCandidates.size(),
                                                     [](const AppGroup& group) { return app(group); });
    }
    return json;
}

nlohmann::json status(const VornaSnapshot& snapshot, int processLimit) {
    return status(snapshot, processLimit, Context::current());
}

std::string line(const VornaSnapshot& snapshot) {
    const auto& metrics = snapshot.metrics;
    std::string level(rawValue(snapshot.assessment.level));
    // `toupper` is undefined for negative values other than EOF, so the character is taken as
    // unsigned before the call.
    std::transform(level.begin(), level.end(), level.begin(),
                   [](unsigned char character) { return static_cast<char>(std::toupper(character)); });
    std::string text = "Machine load " + level + ":";
    if (snapshot.health) text += " Health " + std::to_string(snapshot.health->score) + "/100.";
    // A figure that is not finite must be caught here, because this text does not pass through the
    // JSON form that `numberText` checks for null.
    const auto freeCores = std::isfinite(metrics.cpu.freeCores) ? FigureText::oneDecimal(metrics.cpu.freeCores) : "?";
    text += " CPU " + numberText(percent(metrics.cpu.usage)) + "% (" + freeCores + " of " +
            std::to_string(metrics.cpu.logicalCores) + " cores free), ";
    text += "memory " + numberText(gbValue(static_cast<std::int64_t>(metrics.memory.usedBytes))) + "/" +
            numberText(gbValue(static_cast<std::int64_t>(metrics.memory.totalBytes))) + " GB, pressure " +
            metrics.memory.pressure + ", ";
    if (const auto boot = metrics.bootVolume()) text += "disk " + numberText(gbValue(boot->freeBytes)) + " GB free";
    text += ", thermal " + metrics.thermalState;
    // Both the sensor report and its CPU temperature must be present. The degrees are cut toward
    // zero, so 61.9 reads 61.
    if (snapshot.sensors && snapshot.sensors->cpuCelsius) {
        text += ", CPU " + numberText(truncated(*snapshot.sensors->cpuCelsius)) + " °C";
    }
    text += ". Parallel heavy jobs now: " + std::to_string(snapshot.assessment.recommendedParallelJobs) +
            ", build threads: " + std::to_string(snapshot.assessment.recommendedBuildThreads) + ".";
    return text;
}

}  // namespace vorna::Compact
