// FanInfo: the fan keys read through an SMC, and the record's JSON form.
#include "VornaCore/sampling/FanInfo.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/sampling/SMC.h"

#include <cmath>

namespace vorna {

namespace {

std::string fanKey(int fan, std::string_view suffix) { return "F" + std::to_string(fan) + std::string(suffix); }

}  // namespace

std::vector<FanInfo> FanInfo::read(SMC& smc) {
    const double count = std::trunc(smc.number("FNum").value_or(0));
    // An unreadable count has become 0, and truncation turns 0.9 into 0, so both give no fans. NaN
    // and infinity are refused before the conversion to int, for which they have no valid value.
    if (!std::isfinite(count) || count < 1) return {};
    std::vector<FanInfo> fans;
    // FNum is one byte on every controller; a larger count is not a fan count.
    const int total = static_cast<int>(std::min(count, 255.0));
    for (int i = 0; i < total; ++i) {
        const auto rpm = smc.number(fanKey(i, "Ac"));
        // The fan is skipped but the index still advances, so ids can have gaps: with three fans
        // and F1Ac unreadable, the result holds ids 0 and 2.
        if (!rpm) continue;
        fans.push_back({
            .id = i,
            .rpm = *rpm,
            .minRPM = smc.number(fanKey(i, "Mn")).value_or(0),
            .maxRPM = smc.number(fanKey(i, "Mx")).value_or(0),
            .targetRPM = smc.number(fanKey(i, "Tg")),
            .manual = isManual(i, [&smc](std::string_view key) { return smc.number(key); }),
        });
    }
    return fans;
}

bool FanInfo::isManual(int fan, const std::function<std::optional<double>(std::string_view)>& read) {
    auto mode = read(fanKey(fan, "md"));
    // Tried only when "md" cannot be read: an "md" of 0 settles the matter even if "Md" is 1.
    if (!mode) mode = read(fanKey(fan, "Md"));
    return mode.value_or(0) == 1;
}

nlohmann::json FanInfo::toJson() const {
    nlohmann::json json = {
        {"id", id}, {"rpm", rpm}, {"minRPM", minRPM}, {"maxRPM", maxRPM}, {"manual", manual},
    };
    Json::put(json, "targetRPM", targetRPM);
    return json;
}

std::optional<FanInfo> FanInfo::fromJson(const nlohmann::json& json) {
    const auto id = Json::get<int>(json, "id");
    const auto rpm = Json::get<double>(json, "rpm");
    const auto minRPM = Json::get<double>(json, "minRPM");
    const auto maxRPM = Json::get<double>(json, "maxRPM");
    const auto manual = Json::get<bool>(json, "manual");
    // These tests ask whether a value is present, not what it is, so a speed of 0 or a `manual` of
    // false is accepted.
    if (!id || !rpm || !minRPM || !maxRPM || !manual) return std::nullopt;
    FanInfo fan{.id = *id, .rpm = *rpm, .minRPM = *minRPM, .maxRPM = *maxRPM, .manual = *manual};
    // Fills the field in place, so the record must exist first; a failure here rejects the whole
    // record, not just the target speed.
    if (!Json::readOptional(json, "targetRPM", fan.targetRPM)) return std::nullopt;
    return fan;
}

}  // namespace vorna
