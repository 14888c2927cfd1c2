// MetricHistory: building chart points, the adding rule with its totals, and the points' JSON form.
#include "VornaCore/assessment/MetricHistory.h"

#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/sampling/SystemMetrics.h"

namespace vorna {
namespace {

/// A gap this long or longer means the history was not fed in between, so its traffic is not counted.
constexpr double longestCountedGap = 60;

MetricHistory::Point pointFrom(const SystemMetrics& metrics) {
    // A total of 0 is replaced by 1 to keep the division defined, so 0 used bytes of 0 give a
    // share of 0. Otherwise 8 GB used of 16 GB give 0.5.
    const double total = metrics.memory.totalBytes == 0 ? 1.0 : static_cast<double>(metrics.memory.totalBytes);
    return MetricHistory::Point{
        .date = metrics.timestamp,
        .cpu = metrics.cpu.usage,
        .memory = static_cast<double>(metrics.memory.usedBytes) / total,
        .cpuSystem = metrics.cpu.system,
    };
}

}  // namespace

nlohmann::json MetricHistory::Point::toJson() const {
    nlohmann::json json = {
        {"date", Json::encodeDate(date, Json::DateForm::iso8601)},
        {"cpu", cpu},
        {"memory", memory},
        {"netIn", netIn},
        {"netOut", netOut},
        {"diskRead", diskRead},
        {"diskWrite", diskWrite},
    };
    Json::put(json, "cpuCelsius", cpuCelsius);
    Json::put(json, "cpuSystem", cpuSystem);
    Json::put(json, "gpu", gpu);
    Json::put(json, "watts", watts);
    return json;
}

std::optional<MetricHistory::Point> MetricHistory::Point::fromJson(const nlohmann::json& json) {
    const auto date = Json::getDate(json, "date", Json::DateForm::iso8601);
    const auto cpu = Json::get<double>(json, "cpu");
    const auto memory = Json::get<double>(json, "memory");
    const auto netIn = Json::get<double>(json, "netIn");
    const auto netOut = Json::get<double>(json, "netOut");
    const auto diskRead = Json::get<double>(json, "diskRead");
    const auto diskWrite = Json::get<double>(json, "diskWrite");
    if (!date || !cpu || !memory || !netIn || !netOut || !diskRead || !diskWrite) return std::nullopt;
    Point point{.date = *date,
                .cpu = *cpu,
                .memory = *memory,
                .netIn = *netIn,
                .netOut = *netOut,
                .diskRead = *diskRead,
                .diskWrite = *diskWrite};
    // Absence alone does not fail a read, which is why the result of each read is tested and not
    // the field. A failure discards the partly filled point.
    const bool optionalsRead = Json::readOptional(json, "cpuCelsius", point.cpuCelsius) &&
                               Json::readOptional(json, "cpuSystem", point.cpuSystem) &&
                               Json::readOptional(json, "gpu", point.gpu) &&
                               Json::readOptional(json, "watts", point.watts);
    if (!optionalsRead) return std::nullopt;
    return point;
}

// Replays the points through the same rule as live ones, so points out of order are skipped, old
// ones fall out of the window and the totals are counted anew.
MetricHistory::MetricHistory(const std::vector<Point>& points) {
    for (const auto& point : points) append(point);
}

void MetricHistory::add(const SystemMetrics& metrics, std::optional<double> cpuCelsius,
                        std::optional<std::pair<double, double>> network) {
    Point point = pointFrom(metrics);
    point.cpuCelsius = cpuCelsius;
    // Without a pair the rates stay 0, and the point is still added and moves the window on.
    if (network) {
        point.netIn = network->first;
        point.netOut = network->second;
    }
    append(point);
}

void MetricHistory::add(const VornaSnapshot& snapshot) {
    Point point = pointFrom(snapshot.metrics);
    // Without a report the optional fields stay absent and the rates stay 0, so the chart still
    // gets its processor and memory values.
    if (const auto& report = snapshot.sensors) {
        point.cpuCelsius = report->cpuCelsius;
        point.netIn = report->networkInBytesPerSec;
        point.netOut = report->networkOutBytesPerSec;
        // The report holds a whole percentage; the chart wants a share.
        if (report->gpuPercent) point.gpu = *report->gpuPercent / 100.0;
        point.diskRead = report->diskReadBytesPerSec;
        point.diskWrite = report->diskWriteBytesPerSec;
        point.watts = report->systemWatts;
    }
    append(point);
}

double MetricHistory::span() const {
    // Reading the front or back of an empty vector is undefined, so this case has to leave first.
    if (points_.empty()) return 0;
    return points_.back().date - points_.front().date;
}

void MetricHistory::append(const Point& point) {
    if (!points_.empty()) {
        // Keeps the dates strictly rising, which the gap below and the span rely on. A snapshot
        // fed twice has an equal date the second time and adds no traffic again.
        if (point.date <= points_.back().date) return;
        const double gap = point.date - points_.back().date;
        if (gap < longestCountedGap) {
            // The new point's rate stands for the whole gap: 1000 bytes per second after 2 seconds
            // adds 2000 bytes. The first point has no gap and adds nothing, and neither does a gap
            // of exactly 60 seconds.
            totalIn_ += point.netIn * gap;
            totalOut_ += point.netOut * gap;
        }
    }
    points_.push_back(point);
    // With the newest point at 1000 s the cutoff is 400 s: a point at 400 stays and one at 399
    // goes.
    const Date cutoff = point.date - window;
    // The new point lies after the cutoff, so the walk stops at it at the latest.
    std::size_t stale = 0;
    while (points_[stale].date < cutoff) ++stale;
    // Only the points are dropped. The totals keep the traffic counted for them, so they can cover
    // a longer time than the span.
    points_.erase(points_.begin(), points_.begin() + static_cast<std::ptrdiff_t>(stale));
}

}  // namespace vorna
