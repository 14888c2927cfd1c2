// SystemMetrics: shares and rates between two readings, the per-core means, and the JSON form.
#include "VornaCore/sampling/SystemMetrics.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/PseudoFile.h"
#include "VornaCore/sampling/CoreClusters.h"
#include "VornaCore/sampling/MemoryUse.h"
#include "VornaCore/sampling/ThermalState.h"
#include "VornaCore/sampling/Volumes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numeric>

namespace vorna {

namespace {

/// later − earlier; a counter that went backwards (a failed read, a processor taken offline, a reset)
/// gives 0 instead of wrapping to a huge difference.
double difference(std::uint64_t earlier, std::uint64_t later) {
    return later >= earlier ? static_cast<double>(later - earlier) : 0.0;
}

// The caller must pass a whole above 0. The cap is needed because the two differences are taken
// from separate counters and can disagree: a part of 30 in a whole of 25 gives 1, not 1.2.
double share(double part, double whole) { return std::min(part / whole, 1.0); }

/// The 1, 5 and 15 minute load averages of ROOT/proc/loadavg; 0 for any that cannot be read.
std::array<double, 3> loadAverages(const std::string& root) {
    // Starts as zeros, so an early return or a break below leaves 0 in the places not reached.
    std::array<double, 3> averages{};
    const auto text = ProcFs::readFile("loadavg", root);
    if (!text) return averages;
    const char* position = text->data();
    const char* end = text->data() + text->size();
    for (double& average : averages) {
        while (position < end && *position == ' ') ++position;
        double value = 0;
        const auto [stop, error] = std::from_chars(position, end, value);
        // The first bad number ends the loop, since the position after it is unknown. Averages
        // already stored stay: "0.52 0.58 x" gives 0.52, 0.58 and 0.
        if (error != std::errc() || !std::isfinite(value) || value < 0) break;
        average = value;
        position = stop;
    }
    return averages;
}

}  // namespace

// Only the processor shares and the swap rate come from comparing the two readings. Load, core
// clusters, memory, thermal state, volumes and power mode are read from the sources during this
// call, so they describe the moment of the call, not the interval. A part that cannot be computed
// keeps its default and does not stop the others.
SystemMetrics SystemMetrics::between(const SystemReading& earlier, const SystemReading& later,
                                     const SystemSources& sources) {
    SystemMetrics metrics;
    CPU& cpu = metrics.cpu;
    // A count that cannot be read becomes 1, so freeCores below still has a processor to count
    // with.
    cpu.logicalCores = onlineProcessors(sources.root).value_or(1);

    // A reading without ticks failed; against it, the other reading's totals since boot would pass for
    // the interval's.
    const bool bothRead = earlier.totalTicks > 0 && later.totalTicks > 0;
    const double total = bothRead ? difference(earlier.totalTicks, later.totalTicks) : 0.0;
    // Guards the divisions in share. Two readings taken within the same tick, a failed reading or
    // a total that went backwards all end here and leave the three shares at their defaults.
    if (total > 0) {
        // If the total went from 1000 to 1400 ticks and the busy ones from 300 to 400, the usage
        // is 100 / 400 = 0.25.
        cpu.usage = share(difference(earlier.busyTicks, later.busyTicks), total);
        cpu.user = share(difference(earlier.userTicks, later.userTicks), total);
        cpu.system = share(difference(earlier.systemTicks, later.systemTicks), total);
    }

    const auto averages = loadAverages(sources.root);
    cpu.loadAverage1m = averages[0];
    cpu.loadAverage5m = averages[1];
    cpu.loadAverage15m = averages[2];

    // Cores are paired by position, so lists of different length, as after a processor went on or
    // off between the readings, cannot be compared. The per-core list is then left unset rather
    // than filled with zeros.
    if (!later.cores.empty() && earlier.cores.size() == later.cores.size()) {
        std::vector<double> cores;
        cores.reserve(later.cores.size());
        for (std::size_t i = 0; i < later.cores.size(); ++i) {
            const double coreTotal = difference(earlier.cores[i].total, later.cores[i].total);
            // A core whose counter did not advance gets 0 but keeps its place, because meanUsage
            // finds cores by their index.
            cores.push_back(coreTotal > 0 ? share(difference(earlier.cores[i].busy, later.cores[i].busy), coreTotal)
                                          : 0.0);
        }
        cpu.cores = std::move(cores);
    }

    const CoreClusters clusters = CoreClusters::of(sources.root);
    cpu.performanceCores = clusters.performance;
    cpu.efficiencyCores = clusters.efficiency;

    // Held to at least a millisecond, so the rate below never divides by zero or turns negative
    // when both readings carry the same time or the later one lies before the earlier.
    metrics.sampleSeconds = std::max(later.time - earlier.time, 0.001);
    metrics.memory = MemoryUse::read(sources.root);
    // Has to follow the assignment of the memory figures, which replaces the whole struct and
    // would wipe the rate. Both readings must have the counter; a rise from 200 to 260 over 2
    // seconds gives 30 per second.
    if (earlier.swapOuts && later.swapOuts) {
        metrics.memory.swapOutsPerSecond = difference(*earlier.swapOuts, *later.swapOuts) / metrics.sampleSeconds;
    }
    metrics.thermalState = ThermalState::read(sources.root);
    // Depends on the usage and the processor count set above. A usage of 0.25 on 8 processors
    // leaves 6 free; as a share never exceeds 1, the result does not go below 0.
    cpu.freeCores = (1.0 - cpu.usage) * static_cast<double>(cpu.logicalCores);
    metrics.timestamp = sources.now();
    metrics.volumes = Volumes::mounted(sources.root, sources.capacity);
    metrics.lowPowerMode = ThermalState::lowPowerMode(sources.root);
    return metrics;
}

// Falls back to the first volume in the list when none is mounted at "/", and is absent only for
// an empty list. The caller gets a copy, so it may outlive these metrics.
std::optional<SystemMetrics::Volume> SystemMetrics::bootVolume() const {
    const auto found = std::find_if(volumes.begin(), volumes.end(), [](const Volume& v) { return v.path == "/"; });
    if (found != volumes.end()) return *found;
    if (volumes.empty()) return std::nullopt;
    return volumes.front();
}

// Averages the cores from `first` up to but not including `end`. For shares of 0.2, 0.4 and 0.9,
// the range 0 to 2 gives 0.3.
std::optional<double> SystemMetrics::CPU::meanUsage(std::int64_t first, std::int64_t end) const {
    // Rules out an empty range, which would divide by zero, and any range reaching past the list,
    // which can happen because the cluster counts and the per-core list come from different
    // sources.
    if (!cores || end <= first || first < 0 || static_cast<std::int64_t>(cores->size()) < end) return std::nullopt;
    const double sum = std::accumulate(cores->begin() + first, cores->begin() + end, 0.0);
    return sum / static_cast<double>(end - first);
}

// Takes the efficiency cores to be the first ones in the list. With 4 of them among 12 cores this
// covers 0 to 3, and performanceUsage covers 4 to 11; the two must keep the same split.
std::optional<double> SystemMetrics::CPU::efficiencyUsage() const {
    if (efficiencyCores < 1) return std::nullopt;
    return meanUsage(0, efficiencyCores);
}

std::optional<double> SystemMetrics::CPU::performanceUsage() const {
    // Runs to the end of the list instead of using performanceCores. Without efficiency cores it
    // is the mean over all cores; without a per-core list the end is 0 and the result is absent.
    return meanUsage(efficiencyCores, cores ? static_cast<std::int64_t>(cores->size()) : 0);
}

nlohmann::json SystemMetrics::CPU::toJson() const {
    // These seven keys are the ones fromJson insists on. The values put in afterwards are optional
    // there, so a key moved from one group to the other must move in both methods.
    nlohmann::json json{
        {"usage", usage},
        {"logicalCores", logicalCores},
        {"performanceCores", performanceCores},
        {"efficiencyCores", efficiencyCores},
        {"loadAverage1m", loadAverage1m},
        {"loadAverage5m", loadAverage5m},
        {"freeCores", freeCores},
    };
    Json::put(json, "user", user);
    Json::put(json, "system", system);
    Json::put(json, "cores", cores);
    Json::put(json, "loadAverage15m", loadAverage15m);
    return json;
}

std::optional<SystemMetrics::CPU> SystemMetrics::CPU::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto usage = Json::get<double>(json, "usage");
    const auto logicalCores = Json::get<std::int64_t>(json, "logicalCores");
    const auto performanceCores = Json::get<std::int64_t>(json, "performanceCores");
    const auto efficiencyCores = Json::get<std::int64_t>(json, "efficiencyCores");
    const auto loadAverage1m = Json::get<double>(json, "loadAverage1m");
    const auto loadAverage5m = Json::get<double>(json, "loadAverage5m");
    const auto freeCores = Json::get<double>(json, "freeCores");
    if (!usage || !logicalCores || !performanceCores || !efficiencyCores || !loadAverage1m || !loadAverage5m ||
        !freeCores) {
        return std::nullopt;
    }
    // Filled by position, so the order must match the order of the fields in the struct. Two
    // neighbours of the same type, such as the two core counts, could be swapped without the
    // compiler noticing.
    CPU cpu{*usage, *logicalCores, *performanceCores, *efficiencyCores, *loadAverage1m, *loadAverage5m, *freeCores};
    // An optional value that readOptional rejects fails the whole object, rather than being
    // dropped.
    if (!Json::readOptional(json, "user", cpu.user) || !Json::readOptional(json, "system", cpu.system) ||
        !Json::readOptional(json, "cores", cpu.cores) || !Json::readOptional(json, "loadAverage15m", cpu.loadAverage15m)) {
        return std::nullopt;
    }
    return cpu;
}

nlohmann::json SystemMetrics::Memory::toJson() const {
    nlohmann::json json = {
        {"totalBytes", totalBytes},
        {"usedBytes", usedBytes},
        {"appBytes", appBytes},
        {"wiredBytes", wiredBytes},
        {"compressedBytes", compressedBytes},
        {"cachedBytes", cachedBytes},
        {"availableBytes", availableBytes},
        {"pressure", pressure},
        {"swapUsedBytes", swapUsedBytes},
        {"swapTotalBytes", swapTotalBytes},
        {"swapOutsPerSecond", swapOutsPerSecond},
    };
    Json::put(json, "memAvailableBytes", memAvailableBytes);
    return json;
}

std::optional<SystemMetrics::Memory> SystemMetrics::Memory::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    Memory memory;
    // Stores the value only when it was found and reports whether it was, so the reads can be
    // chained with && below. The chain stops at the first missing key; the half-filled struct is
    // then thrown away.
    const auto read = [&](const char* key, std::uint64_t& into) {
        const auto value = Json::get<std::uint64_t>(json, key);
        if (value) into = *value;
        return value.has_value();
    };
    const auto pressure = Json::get<std::string>(json, "pressure");
    const auto swapOuts = Json::get<double>(json, "swapOutsPerSecond");
    const bool complete = read("totalBytes", memory.totalBytes) && read("usedBytes", memory.usedBytes) &&
                          read("appBytes", memory.appBytes) && read("wiredBytes", memory.wiredBytes) &&
                          read("compressedBytes", memory.compressedBytes) && read("cachedBytes", memory.cachedBytes) &&
                          read("availableBytes", memory.availableBytes) && read("swapUsedBytes", memory.swapUsedBytes) &&
                          read("swapTotalBytes", memory.swapTotalBytes) && pressure && swapOuts;
    if (!complete) return std::nullopt;
    memory.pressure = *pressure;
    memory.swapOutsPerSecond = *swapOuts;
    // Kept out of the completeness check: when no value can be had, the field stays absent and the
    // rest is still accepted.
    memory.memAvailableBytes = Json::get<std::uint64_t>(json, "memAvailableBytes");
    return memory;
}

nlohmann::json SystemMetrics::Volume::toJson() const {
    return {{"path", path}, {"name", name}, {"totalBytes", totalBytes}, {"freeBytes", freeBytes}};
}

std::optional<SystemMetrics::Volume> SystemMetrics::Volume::fromJson(const nlohmann::json& json) {
    auto path = Json::get<std::string>(json, "path");
    auto name = Json::get<std::string>(json, "name");
    const auto totalBytes = Json::get<std::int64_t>(json, "totalBytes");
    const auto freeBytes = Json::get<std::int64_t>(json, "freeBytes");
    if (!path || !name || !totalBytes || !freeBytes) return std::nullopt;
    return Volume{std::move(*path), std::move(*name), *totalBytes, *freeBytes};
}

nlohmann::json SystemMetrics::toJson() const {
    // Made an array explicitly, because a default json value is null and an empty volume list
    // would then be written as null instead of [].
    nlohmann::json volumeList = nlohmann::json::array();
    for (const auto& volume : volumes) volumeList.push_back(volume.toJson());
    return {
        {"timestamp", Json::encodeDate(timestamp, Json::DateForm::iso8601)},
        {"sampleSeconds", sampleSeconds},
        {"cpu", cpu.toJson()},
        {"memory", memory.toJson()},
        {"volumes", std::move(volumeList)},
        {"thermalState", thermalState},
        {"lowPowerMode", lowPowerMode},
    };
}

// All or nothing: one member that is missing or cannot be read, even inside the nested processor
// or memory object, makes the whole result absent, so a caller never sees metrics partly filled
// with defaults.
std::optional<SystemMetrics> SystemMetrics::fromJson(const nlohmann::json& json) {
    const auto timestamp = Json::getDate(json, "timestamp", Json::DateForm::iso8601);
    const auto sampleSeconds = Json::get<double>(json, "sampleSeconds");
    auto cpu = Json::get<CPU>(json, "cpu");
    auto memory = Json::get<Memory>(json, "memory");
    auto volumes = Json::get<std::vector<Volume>>(json, "volumes");
    auto thermalState = Json::get<std::string>(json, "thermalState");
    const auto lowPowerMode = Json::get<bool>(json, "lowPowerMode");
    if (!timestamp || !sampleSeconds || !cpu || !memory || !volumes || !thermalState || !lowPowerMode) {
        return std::nullopt;
    }
    // Also filled by position, in the order of the struct's fields. The larger members are moved
    // out of their optionals, which must not be used after this.
    return SystemMetrics{*timestamp, *sampleSeconds, std::move(*cpu), std::move(*memory), std::move(*volumes),
                         std::move(*thermalState), *lowPowerMode};
}

}  // namespace vorna
