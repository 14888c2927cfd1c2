// MetricHistory: the chart points of the last ten minutes and the network bytes counted while they were fed.
#pragma once

#include "VornaCore/base/Date.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace vorna {

struct SystemMetrics;
struct VornaSnapshot;

/// A plain value with no timers or files of its own; whoever holds it serialises its changes. Only the points
/// are stored ("history.json"); a history rebuilt from them counts its totals over those points alone.
class MetricHistory {
public:
    /// One chart point. Shares are fractions from 0 to 1; rates are bytes per second. Its identity is `date`.
    struct Point {
        Date date;  ///< the time of the metrics the point was taken from
        double cpu = 0;  ///< processor usage, share of all processor time
        double memory = 0;  ///< used memory as a share of physical memory
        std::optional<double> cpuCelsius;
        double netIn = 0;
        double netOut = 0;
        std::optional<double> cpuSystem;  ///< share of processor time in system mode
        std::optional<double> gpu;  ///< graphics utilisation as a share
        double diskRead = 0;
        double diskWrite = 0;
        std::optional<double> watts;  ///< power drawn by the whole system

        /// Keys are the field names, "date" in ISO 8601; absent optionals are left out.
        nlohmann::json toJson() const;
        /// Absent when one of the seven non-optional keys is missing or a value has the wrong type; the four
        /// optional keys may be missing or null; other keys are ignored.
        static std::optional<Point> fromJson(const nlohmann::json& json);

        bool operator==(const Point&) const = default;
    };

    /// Seconds of history kept behind the newest point.
    static constexpr double window = 600;

    MetricHistory() = default;
    /// The history that results from adding `points` in the given order to an empty one.
    explicit MetricHistory(const std::vector<Point>& points);

    /// Adds a point from `metrics` with a processor temperature and (in, out) network rates given apart;
    /// no pair means no traffic. Graphics and power are absent, disk rates 0.
    void add(const SystemMetrics& metrics, std::optional<double> cpuCelsius,
             std::optional<std::pair<double, double>> network);
    /// Adds a point from the snapshot's metrics and, when it has one, its sensor report.
    void add(const VornaSnapshot& snapshot);

    /// Oldest first, dates strictly increasing, the first at most `window` seconds before the last.
    const std::vector<Point>& points() const { return points_; }
    /// Bytes received, summed as rate × time over the gaps under a minute between points.
    double totalIn() const { return totalIn_; }
    /// Bytes sent, summed the same way.
    double totalOut() const { return totalOut_; }
    /// Seconds from the first point to the last; 0 with fewer than two points.
    double span() const;

private:
    /// The one adding rule: a point not later than the last is ignored; a gap under a minute counts towards
    /// the totals with the new point's rates; points more than `window` before the new one are dropped.
    void append(const Point& point);

    std::vector<Point> points_;
    double totalIn_ = 0;
    double totalOut_ = 0;
};

}  // namespace vorna
