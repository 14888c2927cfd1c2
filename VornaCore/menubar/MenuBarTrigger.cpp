// MenuBarTrigger: whether a trigger holds, and its JSON form both ways.
#include "VornaCore/menubar/MenuBarTrigger.h"

#include "VornaCore/menubar/MenuBarJson.h"

#include <nlohmann/json.hpp>

#include <array>

namespace vorna {

namespace {

using nlohmann::json;

/// The case names in the order of the variant's alternatives.
constexpr std::array<std::string_view, 7> triggerCaseNames = {
    "batteryBelow", "onBattery", "offline", "appRunning", "externalDisplay", "noExternalDisplay", "hours"};

// Joins several lambdas into one visitor: it inherits from each, and the using-declaration puts
// their call operators into a single overload set, from which `std::visit` picks by the
// alternative's type. An alternative that no lambda accepts fails to compile, so a new condition
// cannot be forgotten where there is no catch-all.
template <class... F>
struct TriggerVisit : F... {
    using F::operator()...;
};

}  // namespace

MenuBarTrigger MenuBarTrigger::make(Condition condition) { return {UUID::random(), std::move(condition), true}; }

bool MenuBarTrigger::holds(const Context& context) const {
    // A disabled trigger answers before its condition is looked at, so no context can make it
    // hold.
    if (!enabled) return false;
    // A context without a battery charge never meets `BatteryBelow`, and the comparison is strict:
    // with a threshold of 20, a charge of 19 holds and 20 does not.
    return std::visit(TriggerVisit{
                          [&](const BatteryBelow& c) { return context.battery && *context.battery < c.threshold; },
                          [&](const OnBattery&) { return context.onBattery; },
                          [&](const Offline&) { return !context.online; },
                          [&](const AppRunning& c) { return context.running.count(c.bundleID) > 0; },
                          [&](const ExternalDisplay&) { return context.externalDisplays > 0; },
                          [&](const NoExternalDisplay&) { return context.externalDisplays == 0; },
                          [&](const Hours& c) {
                              // From 9 to 17 holds for the hours 9 to 16. Equal bounds also come
                              // here and leave an empty range, so 9 to 9 never holds.
                              if (c.to >= c.from) return c.from <= context.hour && context.hour < c.to;
                              // Across midnight either side is enough: from 22 to 6 holds at 23
                              // and at 5, but not at 6 or 12.
                              return context.hour >= c.from || context.hour < c.to;
                          },
                      },
                      condition);
}

json MenuBarTrigger::encodeCondition(const Condition& condition) {
    // The variant's index selects the name, so the table must keep the order of the alternatives:
    // `Offline` is index 2 and gives "offline". Swapping entries in only one of the two would
    // store conditions under the wrong name.
    const std::string_view name = triggerCaseNames[condition.index()];
    // The generic lambda takes the alternatives that have no fields. For the other three the
    // lambda with the exact type wins over it, so a new condition with fields needs its own lambda
    // here or its fields are silently left out.
    return std::visit(TriggerVisit{
                          [&](const BatteryBelow& c) { return Json::encodeCaseValue(name, c.threshold); },
                          [&](const AppRunning& c) {
                              return Json::encodeCase(name, {{"bundleID", c.bundleID}, {"name", c.name}});
                          },
                          [&](const Hours& c) {
                              return Json::encodeCase(name, {{"from", c.from}, {"to", c.to}});
                          },
                          [&](const auto&) { return Json::encodeCase(name); },
                      },
                      condition);
}

Result<MenuBarTrigger::Condition> MenuBarTrigger::readCondition(const json& value) {
    const auto found = Json::decodeCaseAmong(value, triggerCaseNames);
    if (!found) return found.error();
    const auto& name = found->name;
    const auto& fields = found->fields;
    if (name == "batteryBelow") {
        // The threshold has no field name of its own, so it is looked up under the payload key,
        // where `encodeCaseValue` is expected to have put it.
        const auto threshold = MenuBarJson::required<std::int64_t>(fields, Json::payloadKey, "a 64-bit integer");
        if (!threshold) return threshold.error();
        return Condition{BatteryBelow{*threshold}};
    }
    if (name == "appRunning") {
        auto bundleID = MenuBarJson::required<std::string>(fields, "bundleID", "text");
        if (!bundleID) return bundleID.error();
        auto appName = MenuBarJson::required<std::string>(fields, "name", "text");
        if (!appName) return appName.error();
        return Condition{AppRunning{std::move(*bundleID), std::move(*appName)}};
    }
    if (name == "hours") {
        const auto from = MenuBarJson::required<std::int64_t>(fields, "from", "a 64-bit integer");
        if (!from) return from.error();
        const auto to = MenuBarJson::required<std::int64_t>(fields, "to", "a 64-bit integer");
        if (!to) return to.error();
        return Condition{Hours{*from, *to}};
    }
    if (name == "onBattery") return Condition{OnBattery{}};
    if (name == "offline") return Condition{Offline{}};
    if (name == "externalDisplay") return Condition{ExternalDisplay{}};
    // Every name not matched above ends here, so a name added to `triggerCaseNames` needs its own
    // branch before this line, or it would be read as `NoExternalDisplay`.
    return Condition{NoExternalDisplay{}};
}

json MenuBarTrigger::toJson() const {
    return {{"id", id.text()}, {"condition", encodeCondition(condition)}, {"enabled", enabled}};
}

Result<MenuBarTrigger> MenuBarTrigger::read(const json& value) {
    if (const auto checked = MenuBarJson::object(value, "trigger"); !checked) return checked.error();
    const auto idText = MenuBarJson::required<std::string>(value, "id", "text");
    if (!idText) return idText.error();
    const auto id = UUID::parse(*idText);
    if (!id) return Error{"The value under \"id\" is not a UUID."};
    // The condition is fetched as raw JSON instead of through `required`, because its shape
    // depends on the case and is judged by `readCondition`.
    const auto conditionValue = value.find("condition");
    if (conditionValue == value.end()) return Error{"No value for key \"condition\"."};
    auto condition = readCondition(*conditionValue);
    if (!condition) return condition.error();
    const auto enabled = MenuBarJson::required<bool>(value, "enabled", "true or false");
    if (!enabled) return enabled.error();
    // Built only once all three values have been read, so an error never comes with a partly
    // filled trigger.
    return MenuBarTrigger{*id, std::move(*condition), *enabled};
}

Result<MenuBarTrigger> MenuBarTrigger::decode(std::string_view text) {
    return MenuBarJson::decodeText<MenuBarTrigger>(text, "trigger", [](const json& value) { return read(value); });
}

}  // namespace vorna
