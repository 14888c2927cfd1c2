// PowerHistoryRecording: one reading into its bucket and the outage list, and the demo history made that way.
#include "VornaCore/power/PowerHistory.h"

#include "VornaCore/power/PowerReading.h"

#include <algorithm>
#include <cmath>

namespace vorna {

// Takes UPS and power readings one by one and turns them into outages and five-minute buckets.
// Each reading first updates the outage list; then the time since the previous reading is credited
// to one bucket, whose day is marked dirty for `save`. Readings must come in time order for this
// to work, and a gap or clock jump costs only the step across it. The demo history is made by
// feeding invented readings through the same path, so it follows the same rules.
void PowerHistory::trackOutage(const std::optional<PowerReading>& ups, Date wall) {
    if (!ups || ups->kind != PowerReading::Kind::ups) return;
    const auto open = std::find_if(outages_.rbegin(), outages_.rend(), [](const PowerOutage& each) { return !each.end; });
    const bool hasOpen = open != outages_.rend();
    if (ups->onBattery) {
        if (hasOpen && wall - open->lastSeen <= 86400) {
            if (ups->percent < open->lowest) {
                open->lowest = ups->percent;
                outagesDirty_ = true;
            }
            open->lastSeen = wall;
            seenDirty_ = true;
            // The last-seen time moves with each reading, but the file is due only once 30 s have
            // passed since it was last saved. The absolute value also makes it due after the clock
            // was set far back.
            if (std::abs(wall - seenSaved_) >= 30) outagesDirty_ = true;
            return;
        }
        // An outage not seen for over a day ended unseen: the machine was off when mains came back.
        if (hasOpen) open->end = open->lastSeen;
        // `open` must not be used after this: adding to the vector can move its elements.
        outages_.push_back({.start = wall, .ups = ups->name, .startPercent = ups->percent, .lowest = ups->percent,
                            .lastSeen = wall});
        outagesDirty_ = true;
        return;
    }
    if (!hasOpen) return;
    open->end = wall;
    open->endPercent = ups->percent;
    // `lastSeen` still holds the last reading on battery. If that was at 12:00 and mains is seen
    // at 12:05, the 300 s exceed `offAfter` and the unseen time is marked as starting at 12:00.
    if (wall - open->lastSeen > offAfter) open->offFrom = open->lastSeen;
    outagesDirty_ = true;
}

void PowerHistory::record(const PowerSample& sample, const std::optional<PowerReading>& ups, Date wall,
                          double uptime) {
    trackOutage(ups, wall);
    const std::optional<Last> previous = last_;
    // Replaced even when this reading is then dropped, so after a gap the next step is measured
    // from here.
    last_ = Last{wall, uptime};
    if (!previous || (sample.isEmpty() && !sample.onUPSBattery)) return;
    const double step = wall - previous->wall;
    // A changed wall clock shows as a disagreement: 20 s on the wall against 2 s of uptime differ
    // by 18 and are dropped.
    if (!(step > 0 && step <= maxStep && std::abs((uptime - previous->uptime) - step) < 5)) return;

    const double midpoint = previous->wall.secondsSince1970 + step / 2;
    // The whole step goes to one bucket: readings at 280 and 310 have their midpoint at 295, so
    // all 30 s count in the bucket starting at 0.
    const Date start{std::floor(midpoint / bucket) * bucket};
    const double dayStart = std::floor(start.secondsSince1970 / 86400);
    if (dayStart != keyedDay_) {
        keyedKey_ = dayKey(start);
        keyedDay_ = dayStart;
    }
    std::vector<PowerBucket>* buckets = day(keyedKey_);
    // The day's file is blocked; the step is lost, but the day is not marked dirty and the file is
    // left alone.
    if (!buckets) return;

    // Recording moves forward, so the bucket sought is nearly always the last one.
    auto found = std::find_if(buckets->rbegin(), buckets->rend(), [&](const PowerBucket& each) {
        return each.start == start;
    });
    PowerBucket* target = nullptr;
    if (found != buckets->rend()) {
        target = &*found;
    } else {
        // Only a clock that went back makes a new bucket land before the last one, so the sort is
        // rarely needed.
        const bool inOrder = buckets->empty() || buckets->back().start < start;
        buckets->push_back(PowerBucket{.start = start, .length = bucket});
        if (!inOrder) {
            std::stable_sort(buckets->begin(), buckets->end(),
                             [](const PowerBucket& a, const PowerBucket& b) { return a.start < b.start; });
        }
        // Adding and sorting may have moved the new bucket, so it is looked up again by its start.
        target = &*std::find_if(buckets->begin(), buckets->end(),
                                [&](const PowerBucket& each) { return each.start == start; });
    }

    target->covered += step;
    for (const PowerMeasure measure : allPowerMeasures) {
        const std::optional<double>& watts = measure == PowerMeasure::ups   ? sample.ups
                                             : measure == PowerMeasure::mac ? sample.mac
                                                                            : sample.charger;
        if (!watts) continue;
        PowerBucket::Meter meter = target->meter(measure).value_or(PowerBucket::Meter{});
        // Watts times seconds over 3600 gives watt-hours: 120 W for 30 s adds 1 Wh. A source
        // without a value is skipped, so its seconds can be fewer than the bucket's `covered`.
        meter.wh += *watts * step / 3600;
        meter.seconds += step;
        meter.maxW = std::max(meter.maxW, *watts);
        target->meter(measure) = meter;
    }
    if (sample.ups && sample.upsEstimated) target->upsEstimated = true;
    if (sample.onUPSBattery) target->onBattery = target->onBattery.value_or(0) + step;
    dirty_.insert(keyedKey_);
}

bool PowerHistory::writeDemo(const std::filesystem::path& to, Date now, bool ups, const Calendar& calendar) {
    PowerHistory history(to, [now] { return now; });
    // Begins 35 days back on a bucket boundary, so the ten 30-s readings below span exactly one
    // bucket.
    Date t{std::floor((now.secondsSince1970 - 3024000) / bucket) * bucket};
    double uptime = 1000;
    const Date outageA = now - 1666800;
    const Date outageB = now - 183600;
    while (t < now) {
        const int hour = calendar.component(Calendar::Component::hour, t);
        const int dayOfMonth = calendar.component(Calendar::Component::day, t);
        bool off = ups ? (dayOfMonth % 7 == 3 && (hour == 20 || hour == 21)) : (hour <= 6 || hour >= 23);
        // The machine goes off 3000 s into the first outage and is back only after it ended, which
        // gives that outage an `offFrom`.
        if (ups && t >= outageA + 3000 && t < outageA + 5400) off = true;
        if (off) {
            // Skipping leaves at least 330 s between readings, more than `maxStep`, so nothing is
            // recorded for the time off.
            t += bucket;
            continue;
        }
        const double p = (std::sin(t.secondsSince1970 / 1700) * 0.5 + 0.5) * (hour >= 9 && hour <= 18 ? 14.0 : 4.2) + 9.0;
        const double chargerWatts = p + (hour < 10 ? 18.0 : 2.0);
        for (int each = 0; each < 10; ++each) {
            if (ups) {
                const bool inA = t >= outageA && t < outageA + 5400;
                const bool onBattery = inA || (t >= outageB && t < outageB + 292);
                std::int64_t percent = 100;
                if (onBattery) {
                    const double since = t - (inA ? outageA : outageB);
                    // One percent goes every 40 s. A run of ten readings begun just before the
                    // machine goes off can reach 3240 s, which would give 19, so 21 is the floor.
                    percent = std::max<std::int64_t>(21, 100 - static_cast<std::int64_t>(std::trunc(since / 40)));
                }
                const PowerReading reading{.kind = PowerReading::Kind::ups, .name = "Eaton 5E", .percent = percent,
                                           .onBattery = onBattery, .charging = !onBattery};
                history.record({.ups = p * 1.2 + 6, .mac = p, .onUPSBattery = onBattery}, reading, t, uptime);
            } else {
                history.record({.mac = p, .charger = chargerWatts}, std::nullopt, t, uptime);
            }
            t += 30;
            uptime += 30;
        }
    }
    history.save(now, 300, true);
    // Marks are cleared only by successful writes, so none left means that everything was stored.
    return history.dirty().empty() && !history.outagesDirty() && !history.seenDirty();
}

}  // namespace vorna
