// PowerReading: readings from source descriptions, the main live source, and the JSON form.
#include "VornaCore/power/PowerReading.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/power/NutClient.h"
#include "VornaCore/power/PowerSupplies.h"
#include "VornaCore/power/UPSPoller.h"

#include <algorithm>

namespace vorna {

namespace {

using ReadingKind = PowerReading::Kind;

constexpr Json::CaseNames<ReadingKind, 2> readingKindNames{{{ReadingKind::ups, "ups"}, {ReadingKind::battery, "battery"}}};

/// The live sources and, when upsd answered within the last 10 s, the first UPS it serves, unless upsd had no
/// data of it (its driver gone or stale).
std::vector<PowerReading::Description> liveSources(const PowerOptions& options) {
    // The sysfs sources come first, and `main` returns the first UPS in the list, so a UPS found
    // in sysfs wins over the one from upsd, while a UPS from upsd still wins over an internal
    // battery.
    auto descriptions = PowerSupplies::read(options.root);
    const auto latest = upsPoller(options).latest();
    // Only the front UPS is looked at: when it has no variables, a second one in the same answer
    // is not tried, and the list stays with the sysfs sources.
    if (latest && latest->fresh() && !latest->answer.ups.empty() && !latest->answer.ups.front().variables.empty()) {
        descriptions.push_back(NutClient::describe(latest->answer.ups.front()));
    }
    return descriptions;
}

}  // namespace

std::optional<PowerReading> PowerReading::from(const Description& description) {
    if (!description.kind || description.isPresent == false) return std::nullopt;
    PowerReading reading;
    reading.kind = *description.kind;
    reading.name = description.name;
    const std::int64_t current = description.currentCapacity.value_or(0);
    const std::int64_t maximum = description.maxCapacity.value_or(100);
    std::int64_t scaled = 0;
    // A maximum of 0 or less cannot be divided by, so the current value is then taken as the
    // percentage itself.
    if (maximum < 1) {
        reading.percent = current;
    } else if (__builtin_mul_overflow(current, 100, &scaled)) {
        reading.percent = current / maximum * 100;  // only garbage gets here; never overflow for it
    } else {
        reading.percent = scaled / maximum;
    }
    reading.onBattery = description.onBattery.value_or(false);
    reading.charging = description.isCharging.value_or(false);
    // Zero or negative minutes are dropped here, since the low and shut-down checks of PowerRule
    // compare with `<=` and would take a 0 for an almost empty battery.
    if (reading.onBattery && description.minutesToEmpty.value_or(0) > 0) reading.minutesLeft = description.minutesToEmpty;
    reading.shutdownFlag = description.shutdownFlag.value_or(false);
    return reading;
}

std::optional<PowerReading> PowerReading::main(const std::vector<Description>& descriptions) {
    std::optional<PowerReading> first;
    for (const auto& description : descriptions) {
        auto reading = from(description);
        if (!reading) continue;
        // A UPS ends the search wherever it stands in the list; a battery is only remembered,
        // because a UPS may still follow it.
        if (reading->kind == ReadingKind::ups) return reading;
        if (!first) first = std::move(reading);
    }
    return first;
}

std::optional<PowerReading> PowerReading::current(const PowerOptions& options) {
    auto reading = main(liveSources(options));
    // The levels are looked up after the main source is chosen, and only for a UPS. `upsOnBattery`
    // goes through `main` directly and so skips this step.
    if (reading && reading->kind == ReadingKind::ups) reading->shutdown = UPSShutdown::current(options);
    return reading;
}

std::optional<PowerReading> PowerReading::ups(const PowerOptions& options) {
    auto reading = current(options);
    if (!reading || reading->kind != ReadingKind::ups) return std::nullopt;
    return reading;
}

bool PowerReading::upsOnBattery(const PowerOptions& options) {
    const auto reading = main(liveSources(options));
    return reading && reading->kind == ReadingKind::ups && reading->onBattery;
}

nlohmann::json PowerReading::toJson() const {
    nlohmann::json json{
        {"kind", Json::encodeEnum(kind, readingKindNames)},
        {"name", name},
        {"percent", percent},
        {"onBattery", onBattery},
        {"charging", charging},
    };
    Json::put(json, "minutesLeft", minutesLeft);
    if (shutdown) json["shutdown"] = shutdown->toJson();
    if (shutdownFlag) json["shutdownFlag"] = true;
    return json;
}

std::optional<PowerReading> PowerReading::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto kindValue = json.find("kind");
    // A missing key and an unknown name both end as an absent kind, which the check of the
    // required keys below turns into a failed read.
    const auto kind = kindValue == json.end() ? std::nullopt : Json::decodeEnum(*kindValue, readingKindNames);
    auto name = Json::get<std::string>(json, "name");
    const auto percent = Json::get<std::int64_t>(json, "percent");
    const auto onBattery = Json::get<bool>(json, "onBattery");
    const auto charging = Json::get<bool>(json, "charging");
    if (!kind || !name || !percent || !onBattery || !charging) return std::nullopt;
    // The values are matched to the fields by position, so this line depends on the declaration
    // order in the struct. Swapping the two neighbouring bools there would still compile and
    // exchange their meaning here.
    PowerReading reading{*kind, std::move(*name), *percent, *onBattery, *charging, std::nullopt, std::nullopt};
    std::optional<bool> flag;
    if (!Json::readOptional(json, "minutesLeft", reading.minutesLeft) ||
        !Json::readOptional(json, "shutdown", reading.shutdown) || !Json::readOptional(json, "shutdownFlag", flag)) {
        return std::nullopt;
    }
    reading.shutdownFlag = flag.value_or(false);
    return reading;
}

}  // namespace vorna
