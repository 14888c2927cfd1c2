// AlertWatch: the detail text of each rule's condition, the hold and once-per-episode pacing, and drive events.
#include "VornaCore/assessment/AlertWatch.h"

#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/base/FigureText.h"
#include "VornaCore/drives/Latency.h"

#include <cmath>
#include <utility>

namespace vorna {

namespace {

// Turns successive snapshots into alerts. For each rule but `drive`, a small test yields a detail
// text while its condition holds and nothing otherwise; `update` feeds that into two memories, the
// time the condition was first seen and the rules already fired. Drive alerts bypass both and come
// from the events of `disks`. The result therefore depends on earlier calls, so one watch has to
// see the snapshots in time order.
std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

/// A figure that is not finite meets no threshold: every test is written so that NaN and infinity fail it.
bool atLeast(double value, double threshold) { return std::isfinite(value) && value >= threshold; }

std::optional<std::string> cpuBusy(const SystemMetrics& metrics) {
    const double usage = metrics.cpu.usage;
    // Usage is a fraction, compared before rounding: 0.93 gives "93 %", while 0.896 gives nothing
    // although it would round to 90.
    if (!atLeast(usage, 0.9)) return std::nullopt;
    return std::to_string(FigureText::nearest(usage * 100)) + " %";
}

std::optional<std::string> hot(const std::optional<SensorReport>& sensors) {
    if (!sensors) return std::nullopt;
    // The maximum reading wins whenever it is present, even if it is not finite; the other reading
    // stands in only when the maximum is absent.
    const auto celsius = sensors->cpuMaxCelsius ? sensors->cpuMaxCelsius : sensors->cpuCelsius;
    if (!celsius || !atLeast(*celsius, 95)) return std::nullopt;
    return std::to_string(FigureText::nearest(*celsius)) + " °C";
}

std::optional<std::string> batteryLow(const std::optional<SensorReport>& sensors) {
    if (!sensors || !sensors->battery) return std::nullopt;
    const auto& battery = *sensors->battery;
    // Exactly 20 still counts as low. Either charging or mains power is enough to end the
    // condition.
    if (battery.percent > 20 || battery.charging || battery.onAC) return std::nullopt;
    return std::to_string(battery.percent) + " %";
}

std::optional<std::string> deviceBattery(const std::optional<MonitorExtras>& extras) {
    if (!extras || !extras->devices) return std::nullopt;
    std::vector<std::string> low;
    for (const auto& device : *extras->devices) {
        const auto lowest = device.lowest();
        // 15 is listed, 16 is not. All low devices share one alert, so a second device running low
        // during the same episode fires nothing new.
        if (lowest && *lowest < 16) low.push_back(device.name + ": " + std::to_string(*lowest) + " %");
    }
    if (low.empty()) return std::nullopt;
    return joined(low);
}

std::optional<std::string> offline(const std::optional<MonitorExtras>& extras, const std::vector<std::string>& hosts) {
    if (!extras || !extras->latency || extras->latency->failures < 3) return std::nullopt;
    // The text names all the probe targets the watch was given, not the ones that failed.
    return joined(hosts);
}

/// The detail text of the rule's condition in `snapshot`, or none while the condition does not hold.
std::optional<std::string> conditionDetail(AlertRule rule, const VornaSnapshot& snapshot,
                                           const std::vector<std::string>& probeHosts) {
    switch (rule) {
    case AlertRule::cpuBusy:
        return cpuBusy(snapshot.metrics);
    case AlertRule::memoryPressure:
        if (snapshot.metrics.memory.pressure != "critical") return std::nullopt;
        return "critical";
    case AlertRule::hot:
        return hot(snapshot.sensors);
    case AlertRule::batteryLow:
        return batteryLow(snapshot.sensors);
    case AlertRule::deviceBattery:
        return deviceBattery(snapshot.extras);
    case AlertRule::offline:
        return offline(snapshot.extras, probeHosts);
    case AlertRule::drive:
        break;  // told by the drive-health memory's events instead
    }
    return std::nullopt;
}

}  // namespace

AlertWatch::AlertWatch() : AlertWatch(Latency::hosts(nullptr)) {}

AlertWatch::AlertWatch(std::vector<std::string> probeHosts) : probeHosts_(std::move(probeHosts)) {}

std::vector<AlertWatch::Fired> AlertWatch::update(const VornaSnapshot& snapshot, const std::set<AlertRule>& enabled,
                                                  Date now) {
    std::vector<Fired> alerts;
    for (const AlertRule rule : allAlertRules) {
        if (rule == AlertRule::drive) continue;
        auto detail = enabled.contains(rule) ? conditionDetail(rule, snapshot, probeHosts_) : std::nullopt;
        if (!detail) {
            // Both memories must go together: a kept start time would let the next episode skip
            // its hold, and a kept fired mark would silence it.
            since_.erase(rule);
            fired_.erase(rule);
            continue;
        }
        // `try_emplace` leaves an existing start time alone, so the hold counts from the first
        // sighting. With `cpuBusy` first seen at 0 s and updates at 60 s and 120 s, the alert
        // fires at 120 s. A rule with hold 0 fires on the very update that first sees it.
        const Date start = since_.try_emplace(rule, now).first->second;
        if (fired_.contains(rule)) continue;
        // A start after `now` (the clock went back) leaves a negative time held, which reaches no hold, not even 0.
        if (now - start >= hold(rule)) {
            fired_.insert(rule);
            alerts.push_back({rule, std::move(*detail), std::nullopt});
        }
    }

    if (enabled.contains(AlertRule::drive)) {
        for (const auto& event : disks.update(DiskVerdict::all(snapshot.extras), now)) {
            // An SSD is reported by its steady level, other drives by their current one; if that
            // level is absent, the alert carries `fail`.
            const auto& level = event.disk.isSSD ? event.disk.steady : event.disk.level;
            alerts.push_back({AlertRule::drive, event.disk.name, level.value_or(DiskLevel::fail)});
        }
    }
    return alerts;
}

}  // namespace vorna
