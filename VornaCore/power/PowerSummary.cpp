// PowerSummary: reading a range of the history into totals, calendar-aligned bars and the outages it touched.
#include "VornaCore/power/PowerSummary.h"

#include "VornaCore/base/Calendar.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/power/PowerHistory.h"

#include <algorithm>
#include <cmath>

namespace vorna {

namespace {

// Turns stored power buckets and outages into the summary a chart draws, and carries that summary
// to JSON and back. Control runs from read, which cuts the range, settles the bar length and loads
// the records, to make, which does the arithmetic on what it is handed. Inside make the sums per
// source come first, because they decide the main source whose measured time gives the bars their
// coverage. Energy stays in Wh in the bars and becomes kWh in the totals. Decoding is all or
// nothing: one unusable required field rejects the whole object.
constexpr auto summaryDateForm = Json::DateForm::iso8601;
constexpr double day = 86400;
constexpr double week = 604800;
/// More days than any range the history can hold, and well within an int.
constexpr double maxBarDays = 1e7;
/// The order in which a source counts as the main one.
constexpr std::array<PowerMeasure, 3> mainOrder{PowerMeasure::ups, PowerMeasure::charger, PowerMeasure::mac};

// Steps of a day or more are counted in calendar days from local midnight, so only the first bar
// can start mid-day: from Monday 15:00 with a step of 86400 the starts are Monday 15:00, Tuesday
// 00:00 and so on. An empty or reversed range gives no starts.
std::vector<Date> barStarts(Date from, Date to, double step, const Calendar& calendar) {
    std::vector<Date> starts;
    // Worked out in floating point and held to the span first: a step of 1e15 s is one bar, and no day count
    // beyond an int's range reaches the conversion.
    const double spanDays = std::ceil((to - from) / day) + 1;
    // The extra day in the span matters because days are counted from the midnight before the
    // start. From 15:00 to 14:00 the next day is one day rounded up, which would still cut at
    // midnight; two days reach past the end and leave one bar. The lower bound of 1 also keeps the
    // clamp's limits in order.
    const double mostDays = spanDays >= 1 && spanDays < maxBarDays ? spanDays : maxBarDays;
    const int days = static_cast<int>(std::clamp(std::round(step / day), 1.0, mostDays));
    for (Date current = from; current < to;) {
        starts.push_back(current);
        Date next = current + step;
        if (step >= day) {
            if (const auto added = calendar.adding(Calendar::Unit::day, days, calendar.startOfDay(current))) {
                next = *added;
            }
        }
        // The loop ends only if each start is later than the one before, so a calendar result that
        // does not move forward is replaced by the plain step.
        current = next > current ? next : current + step;
    }
    return starts;
}

}  // namespace

double PowerSummary::coverage() const {
    // Written as a negated comparison so that a NaN is caught together with zero and negative
    // values.
    if (!(elapsed > 0)) return 0;
    return std::min(1.0, covered / elapsed);
}

// The totals are stored in another order than the one that ranks sources, so the ranking is the
// outer loop and the totals are searched for each rank.
std::optional<PowerSummary::Total> PowerSummary::main() const {
    for (const PowerMeasure measure : mainOrder) {
        for (const auto& total : totals) {
            if (total.measure == measure && total.seconds > 0) return total;
        }
    }
    return std::nullopt;
}

std::vector<PowerSummary::Total> PowerSummary::mainFirst() const {
    const auto first = main();
    if (!first) return totals;
    std::vector<Total> ordered{*first};
    for (const auto& total : totals) {
        // Leaves out the main source, which already stands at the front; this relies on one total
        // per source.
        if (total.measure != first->measure) ordered.push_back(total);
    }
    return ordered;
}

std::optional<double> PowerSummary::estimateKWh(const Total& total) const {
    const double range = to - from;
    // For a range of 24 hours both limits are 21600 s; a 4-hour range needs 1 hour of measurement,
    // and a 30-day range needs 6 hours.
    if (!total.averageW || !(elapsed > 0) || total.seconds < std::min(range / 4, 21600.0)) return std::nullopt;
    // Watts times seconds are joules, and 3600000 of them make a kWh: a mean of 200 W over 86400 s
    // gives 4.8 kWh.
    return range * *total.averageW / 3600000;
}

PowerSummary PowerSummary::read(Date from, Date to, double step, const std::optional<std::string>& zoneId, Date now,
                                const std::filesystem::path& directory) {
    const Calendar calendar = zoneId ? Calendar(*zoneId, "") : Calendar::current();
    // The outer min keeps the start from passing the end, so a reversed range becomes an empty one
    // instead of a negative span.
    const Date start = std::min(std::max(from, to - PowerHistory::keepOutageDays * day), to);
    const double span = to - start;
    // Zero stands for an unusable step; it takes the branch for short steps below, so nothing is
    // divided by it, and then loses to the minimum.
    const double asked = step > 0 && std::isfinite(step) ? step : 0;
    const double n = asked <= 60 ? span / 60 : span / asked;
    // Above 100 bars the minimum becomes whole weeks, which barStarts can align to midnight. For
    // 1825 days in steps of a day, 1825 / 700 is about 2.6 and rounds up to 3 weeks, giving about
    // 87 bars.
    const double minimum = n > 100 ? std::max(1.0, std::ceil(span / 100 / week)) * week : 300;
    const double used = std::max(asked, minimum);
    return make(PowerHistory::buckets(start, to, directory), PowerHistory::outages(start, to, now, directory), start,
                to, now, used, calendar);
}

PowerSummary PowerSummary::make(const std::vector<PowerBucket>& buckets, const std::vector<PowerOutage>& outages,
                                Date from, Date to, Date now, double step, const Calendar& calendar) {
    // barStarts needs a positive finite step, since with zero its loop would never advance.
    if (!(step > 0 && std::isfinite(step))) step = 300;
    PowerSummary summary{.from = from, .to = to};

    struct Sums {
        double wh = 0;
        double seconds = 0;
        double maxW = 0;
        bool estimated = false;
    };
    // A source gets an entry only once a bucket has its meter, so a missing entry means it was
    // never seen.
    std::map<PowerMeasure, Sums> sums;
    for (const auto& bucket : buckets) {
        summary.covered += bucket.covered;
        for (const PowerMeasure measure : allPowerMeasures) {
            const auto& meter = bucket.meter(measure);
            if (!meter) continue;
            Sums& sum = sums[measure];
            sum.wh += meter->wh;
            sum.seconds += meter->seconds;
            sum.maxW = std::max(sum.maxW, meter->maxW);
            // One estimated bucket is enough to mark the whole UPS total as estimated.
            if (measure == PowerMeasure::ups && bucket.upsEstimated == true) sum.estimated = true;
        }
    }

    const std::vector<Date> starts = barStarts(from, to, step, calendar);
    // Seconds of measurement per bar, at the same index as the bar itself.
    std::vector<double> measured(starts.size(), 0);
    for (std::size_t index = 0; index < starts.size(); ++index) {
        // The length comes from the neighbouring starts and not from the step, because a first bar
        // can be partial and a local day is 23 or 25 hours long when the clocks change.
        const Date end = index + 1 < starts.size() ? starts[index + 1] : to;
        summary.bars.push_back({.start = starts[index], .length = end - starts[index]});
    }

    // The same ranking as main(), applied to the sums because the totals are not built yet. The
    // two must agree, or the bars' coverage would describe another source than the one shown
    // first.
    std::optional<PowerMeasure> mainSource;
    for (const PowerMeasure measure : mainOrder) {
        if (sums.contains(measure) && sums[measure].seconds > 0) {
            mainSource = measure;
            break;
        }
    }

    for (const auto& bucket : buckets) {
        // The last bar whose start is not after the bucket's.
        const auto after = std::upper_bound(starts.begin(), starts.end(), bucket.start);
        // Nothing starts at or before this bucket, which is also the case when there are no bars;
        // going on would make the index below wrap around.
        if (after == starts.begin()) continue;
        const auto index = static_cast<std::size_t>(after - starts.begin() - 1);
        if (mainSource) {
            const auto& meter = bucket.meter(*mainSource);
            measured[index] += meter ? meter->seconds : 0;
        } else {
            // With no source measured at all, the time the bucket itself covered stands in.
            measured[index] += bucket.covered;
        }
        for (const PowerMeasure measure : allPowerMeasures) {
            if (const auto& meter = bucket.meter(measure)) summary.bars[index].wh[measure] += meter->wh;
        }
    }

    for (std::size_t index = 0; index < summary.bars.size(); ++index) {
        Bar& bar = summary.bars[index];
        // A bar still running is judged by the part that has passed: 90 s measured in the first
        // 120 s of a 300 s bar is 0.75. A bar in the future has a negative value here and gets 0.
        const double passed = std::min(bar.start + bar.length, now) - bar.start;
        bar.coverage = passed > 0 ? std::min(1.0, measured[index] / passed) : 0;
    }

    for (const PowerMeasure measure : allPowerMeasures) {
        const auto found = sums.find(measure);
        // Skipping sources without measured time also keeps the mean below from dividing by zero;
        // 50 Wh over 1800 s is 100 W.
        if (found == sums.end() || !(found->second.seconds > 0)) continue;
        const Sums& sum = found->second;
        summary.totals.push_back({.measure = measure, .kwh = sum.wh / 1000, .seconds = sum.seconds,
                                  .averageW = sum.wh * 3600 / sum.seconds, .maxW = sum.maxW,
                                  .estimated = sum.estimated});
    }

    for (const auto& outage : outages) {
        // An outage counts when it overlaps the range, even if it began earlier; one that ends
        // exactly at the start of the range does not.
        if (outage.start < to && PowerHistory::effectiveEnd(outage, now) > from) summary.outages.push_back(outage);
    }
    std::stable_sort(summary.outages.begin(), summary.outages.end(),
                     [](const PowerOutage& a, const PowerOutage& b) { return a.start > b.start; });

    summary.elapsed = std::max(0.0, std::min(to, now) - from);
    return summary;
}

nlohmann::json PowerSummary::Total::toJson() const {
    nlohmann::json json{{"measure", std::string(powerMeasureName(measure))},
                        {"kwh", kwh},
                        {"seconds", seconds},
                        {"maxW", maxW},
                        {"estimated", estimated}};
    Json::put(json, "averageW", averageW);
    return json;
}

std::optional<PowerSummary::Total> PowerSummary::Total::fromJson(const nlohmann::json& json) {
    const auto name = Json::get<std::string>(json, "measure");
    const auto measure = name ? powerMeasureNamed(*name) : std::nullopt;
    const auto kwh = Json::get<double>(json, "kwh");
    const auto seconds = Json::get<double>(json, "seconds");
    const auto maxW = Json::get<double>(json, "maxW");
    const auto estimated = Json::get<bool>(json, "estimated");
    if (!measure || !kwh || !seconds || !maxW || !estimated) return std::nullopt;
    Total total{.measure = *measure, .kwh = *kwh, .seconds = *seconds, .maxW = *maxW, .estimated = *estimated};
    // Read apart from the required fields because the mean may be absent; only a failed read
    // rejects the total.
    if (!Json::readOptional(json, "averageW", total.averageW)) return std::nullopt;
    return total;
}

nlohmann::json PowerSummary::Bar::toJson() const {
    auto energies = nlohmann::json::object();
    for (const auto& [measure, value] : wh) energies[std::string(powerMeasureName(measure))] = value;
    return {{"start", Json::encodeDate(start, summaryDateForm)}, {"length", length}, {"wh", energies}, {"coverage", coverage}};
}

std::optional<PowerSummary::Bar> PowerSummary::Bar::fromJson(const nlohmann::json& json) {
    const auto start = Json::getDate(json, "start", summaryDateForm);
    const auto length = Json::get<double>(json, "length");
    const auto energies = Json::get<std::map<std::string, double>>(json, "wh");
    const auto coverage = Json::get<double>(json, "coverage");
    if (!start || !length || !energies || !coverage) return std::nullopt;
    Bar bar{.start = *start, .length = *length, .coverage = *coverage};
    for (const auto& [name, value] : *energies) {
        const auto measure = powerMeasureNamed(name);
        // An unknown source name rejects the whole bar rather than losing its energy unnoticed.
        if (!measure) return std::nullopt;
        bar.wh[*measure] = value;
    }
    return bar;
}

nlohmann::json PowerSummary::toJson() const {
    // The three lists are created here, so that they are written even when empty; fromJson refuses
    // a summary that lacks one.
    auto json = nlohmann::json{{"from", Json::encodeDate(from, summaryDateForm)},
                               {"to", Json::encodeDate(to, summaryDateForm)},
                               {"totals", nlohmann::json::array()},
                               {"bars", nlohmann::json::array()},
                               {"covered", covered},
                               {"elapsed", elapsed},
                               {"outages", nlohmann::json::array()}};
    for (const auto& total : totals) json["totals"].push_back(total.toJson());
    for (const auto& bar : bars) json["bars"].push_back(bar.toJson());
    for (const auto& outage : outages) json["outages"].push_back(outage.toJson());
    return json;
}

std::optional<PowerSummary> PowerSummary::fromJson(const nlohmann::json& json) {
    const auto from = Json::getDate(json, "from", summaryDateForm);
    const auto to = Json::getDate(json, "to", summaryDateForm);
    auto totals = Json::get<std::vector<Total>>(json, "totals");
    auto bars = Json::get<std::vector<Bar>>(json, "bars");
    const auto covered = Json::get<double>(json, "covered");
    const auto elapsed = Json::get<double>(json, "elapsed");
    auto outages = Json::get<std::vector<PowerOutage>>(json, "outages");
    if (!from || !to || !totals || !bars || !covered || !elapsed || !outages) return std::nullopt;
    return PowerSummary{.from = *from, .to = *to, .totals = std::move(*totals), .bars = std::move(*bars),
                        .covered = *covered, .elapsed = *elapsed, .outages = std::move(*outages)};
}

}  // namespace vorna
