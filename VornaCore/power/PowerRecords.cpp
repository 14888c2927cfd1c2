// PowerRecords: merging buckets and the stored JSON of buckets and outages.
#include "VornaCore/power/PowerRecords.h"

#include "VornaCore/base/Json.h"

#include <algorithm>

namespace vorna {

namespace {

// Writing and reading share this one form, so a stored date is parsed the way it was written.
constexpr auto recordDateForm = Json::DateForm::iso8601;

// The names are indexed by the enumerator's value, so their order must follow the enum: ups is 0,
// mac 1, charger 2. They also serve as the keys of the meters in a bucket's JSON.
constexpr std::array<std::string_view, 3> measureNames{"ups", "mac", "charger"};

}  // namespace

std::string_view powerMeasureName(PowerMeasure measure) { return measureNames[static_cast<std::size_t>(measure)]; }

std::optional<PowerMeasure> powerMeasureNamed(std::string_view name) {
    // The search compares with the output of `powerMeasureName`, so both directions use the same
    // table and cannot disagree.
    for (const PowerMeasure measure : allPowerMeasures) {
        if (powerMeasureName(measure) == name) return measure;
    }
    return std::nullopt;
}

std::optional<double> PowerBucket::Meter::averageW() const {
    // Watt-hours times 3600 are watt-seconds: 0.5 Wh over 300 s gives 1800 / 300 = 6 W. The check
    // keeps a meter without recorded time from dividing by zero.
    if (seconds > 0) return wh * 3600 / seconds;
    return std::nullopt;
}

nlohmann::json PowerBucket::Meter::toJson() const { return {{"wh", wh}, {"seconds", seconds}, {"maxW", maxW}}; }

std::optional<PowerBucket::Meter> PowerBucket::Meter::fromJson(const nlohmann::json& json) {
    const auto wh = Json::get<double>(json, "wh");
    const auto seconds = Json::get<double>(json, "seconds");
    const auto maxW = Json::get<double>(json, "maxW");
    if (!wh || !seconds || !maxW) return std::nullopt;
    return Meter{*wh, *seconds, *maxW};
}

std::optional<PowerBucket::Meter>& PowerBucket::meter(PowerMeasure measure) {
    // The result refers to the field itself, not to a copy; `merge` and `fromJson` store meters
    // through it. The charger case leaves the switch for the last return, so that every path
    // returns a field.
    switch (measure) {
        case PowerMeasure::ups: return ups;
        case PowerMeasure::mac: return mac;
        case PowerMeasure::charger: break;
    }
    return charger;
}

const std::optional<PowerBucket::Meter>& PowerBucket::meter(PowerMeasure measure) const {
    // The cast is harmless only as long as the other overload just picks a field and writes
    // nothing, because this bucket may be a const object.
    return const_cast<PowerBucket*>(this)->meter(measure);
}

void PowerBucket::merge(const PowerBucket& other) {
    covered += other.covered;
    for (const PowerMeasure measure : allPowerMeasures) {
        const auto& theirs = other.meter(measure);
        // A measure the other bucket lacks leaves this one's meter as it is, so a measure absent
        // from both stays absent instead of becoming a meter of zeros.
        if (!theirs) continue;
        // Energy and time are summed and the average is derived later, which weights it by time:
        // 0.5 Wh in 300 s (6 W) merged with 1 Wh in 300 s (12 W) gives 1.5 Wh in 600 s, or 9 W.
        // The peak is the larger of the two, not a sum.
        Meter mine = meter(measure).value_or(Meter{});
        mine.wh += theirs->wh;
        mine.seconds += theirs->seconds;
        mine.maxW = std::max(mine.maxW, theirs->maxW);
        meter(measure) = mine;
    }
    // The total stays absent only when neither bucket has one; 0 seconds and no value remain
    // different things.
    if (other.onBattery) onBattery = onBattery.value_or(0) + *other.onBattery;
    // The mark only ever gets set: one estimated part makes the whole bucket estimated, and an
    // absent or false value on the other side does not clear it.
    if (other.upsEstimated == true) upsEstimated = true;
}

nlohmann::json PowerBucket::toJson() const {
    nlohmann::json json{{"start", Json::encodeDate(start, recordDateForm)}, {"length", length}, {"covered", covered}};
    for (const PowerMeasure measure : allPowerMeasures) {
        if (const auto& each = meter(measure)) json[std::string(powerMeasureName(measure))] = each->toJson();
    }
    Json::put(json, "onBattery", onBattery);
    Json::put(json, "upsEstimated", upsEstimated);
    return json;
}

std::optional<PowerBucket> PowerBucket::fromJson(const nlohmann::json& json) {
    const auto start = Json::getDate(json, "start", recordDateForm);
    const auto length = Json::get<std::int64_t>(json, "length");
    const auto covered = Json::get<double>(json, "covered");
    if (!start || !length || !covered) return std::nullopt;
    PowerBucket bucket{.start = *start, .length = *length, .covered = *covered};
    for (const PowerMeasure measure : allPowerMeasures) {
        // A missing meter is fine, but one that is present and malformed rejects the whole bucket,
        // so that damaged data does not pass as a measure that had no value.
        if (!Json::readOptional(json, powerMeasureName(measure), bucket.meter(measure))) return std::nullopt;
    }
    if (!Json::readOptional(json, "onBattery", bucket.onBattery) ||
        !Json::readOptional(json, "upsEstimated", bucket.upsEstimated)) {
        return std::nullopt;
    }
    return bucket;
}

std::optional<double> PowerOutage::duration() const {
    if (end) return *end - start;
    return std::nullopt;
}

nlohmann::json PowerOutage::toJson() const {
    nlohmann::json json{{"start", Json::encodeDate(start, recordDateForm)},
                        {"ups", ups},
                        {"startPercent", startPercent},
                        {"lowest", lowest},
                        {"lastSeen", Json::encodeDate(lastSeen, recordDateForm)}};
    Json::put(json, "end", end, recordDateForm);
    Json::put(json, "endPercent", endPercent);
    Json::put(json, "offFrom", offFrom, recordDateForm);
    return json;
}

std::optional<PowerOutage> PowerOutage::fromJson(const nlohmann::json& json) {
    const auto start = Json::getDate(json, "start", recordDateForm);
    auto ups = Json::get<std::string>(json, "ups");
    const auto startPercent = Json::get<std::int64_t>(json, "startPercent");
    const auto lowest = Json::get<std::int64_t>(json, "lowest");
    const auto lastSeen = Json::getDate(json, "lastSeen", recordDateForm);
    // The required keys are checked together before any of the optionals is dereferenced or moved
    // from below.
    if (!start || !ups || !startPercent || !lowest || !lastSeen) return std::nullopt;
    PowerOutage outage{.start = *start, .ups = std::move(*ups), .startPercent = *startPercent, .lowest = *lowest,
                       .lastSeen = *lastSeen};
    // Without "end" the record reads as an outage that is still open; an "end" of the wrong form
    // fails the read instead, so it cannot reopen a finished outage.
    if (!Json::readOptionalDate(json, "end", recordDateForm, outage.end) ||
        !Json::readOptional(json, "endPercent", outage.endPercent) ||
        !Json::readOptionalDate(json, "offFrom", recordDateForm, outage.offFrom)) {
        return std::nullopt;
    }
    return outage;
}

}  // namespace vorna
