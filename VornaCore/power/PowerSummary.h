// PowerSummary: what a chart of the power history shows for one range: totals per source, bars, outages.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/power/PowerRecords.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorna {

class Calendar;

/// Only reads the power folder, without locks, so it runs in any process while the recorder writes.
struct PowerSummary {
    struct Total {
        PowerMeasure measure = PowerMeasure::ups;
        double kwh = 0;
        double seconds = 0;               ///< measured time
        std::optional<double> averageW;   ///< always set by the summary
        double maxW = 0;
        bool estimated = false;           ///< a UPS value that went in was an estimate

        nlohmann::json toJson() const;
        static std::optional<Total> fromJson(const nlohmann::json& json);
        bool operator==(const Total&) const = default;
    };

    struct Bar {
        Date start;
        double length = 0;                   ///< to the next bar's start, the last one to `to`
        std::map<PowerMeasure, double> wh;   ///< a source only when a bucket of the bar had its meter
        double coverage = 0;                 ///< measured share of the passed part of the bar

        nlohmann::json toJson() const;
        static std::optional<Bar> fromJson(const nlohmann::json& json);
        bool operator==(const Bar&) const = default;
    };

    Date from;
    Date to;
    std::vector<Total> totals;  ///< sources with measured time, in the order ups, mac, charger
    std::vector<Bar> bars;
    double covered = 0;
    double elapsed = 0;  ///< (the earlier of `to` and now) − `from`, at least 0
    std::vector<PowerOutage> outages;  ///< newest start first

    /// covered / elapsed, at most 1; 0 before anything has passed.
    double coverage() const;
    /// The first total with measured time among ups, charger, mac.
    std::optional<Total> main() const;
    /// `main`, then the other totals in their order.
    std::vector<Total> mainFirst() const;
    /// The source's energy over the whole range from its mean power, once it was measured for a quarter of
    /// the range or 6 hours, whichever is less.
    std::optional<double> estimateKWh(const Total& total) const;

    /// The summary of the folder's history over [from, to], at most 1825 days back, in bars of at least `step`
    /// seconds (raised so that long ranges give about 100 bars at most; a step that is not a positive number
    /// takes that minimum). Bars of a day or more start at local midnight in the zone `zoneId` (an IANA name;
    /// the current zone when absent).
    static PowerSummary read(Date from, Date to, double step, const std::optional<std::string>& zoneId, Date now,
                             const std::filesystem::path& directory);
    /// The summary of the given buckets and outages; a step that is not a positive finite number is 300 s.
    static PowerSummary make(const std::vector<PowerBucket>& buckets, const std::vector<PowerOutage>& outages,
                             Date from, Date to, Date now, double step, const Calendar& calendar);

    /// Field names as keys, dates in ISO 8601, "wh" keyed by the source's name.
    nlohmann::json toJson() const;
    static std::optional<PowerSummary> fromJson(const nlohmann::json& json);
    bool operator==(const PowerSummary&) const = default;
};

}  // namespace vorna
