// LendRule: the lending decision and the JSON form of its inputs and state.
#include "VornaCore/lending/LendRule.h"

#include "VornaCore/base/Json.h"

namespace vorna {
namespace {

// Decides from one `LendInputs` whether new guest work may start and whether a running guest job
// must stop, and turns those inputs and the resulting `LendState` into JSON and back. Both
// decisions depend on their argument alone, with no state kept between calls. In the JSON half one
// name table per enumeration serves writing and reading alike, and a read ends at the first key it
// cannot use, with an error that names it.
constexpr Json::CaseNames<Thermal, 4> thermalNames{{{Thermal::nominal, "nominal"},
                                                     {Thermal::fair, "fair"},
                                                     {Thermal::serious, "serious"},
                                                     {Thermal::critical, "critical"}}};
constexpr Json::CaseNames<MemoryPressureLevel, 3> pressureNames{{{MemoryPressureLevel::normal, "normal"},
                                                                  {MemoryPressureLevel::warning, "warning"},
                                                                  {MemoryPressureLevel::critical, "critical"}}};
// A new reason needs a row here, a place in the enumeration and one in `allLendReasons`. The rows
// keep the order in which `state` tests the reasons.
constexpr Json::CaseNames<LendReason, 10> reasonNames{{{LendReason::off, "off"},
                                                        {LendReason::onBattery, "onBattery"},
                                                        {LendReason::lidClosed, "lidClosed"},
                                                        {LendReason::call, "call"},
                                                        {LendReason::hot, "hot"},
                                                        {LendReason::memory, "memory"},
                                                        {LendReason::ownWork, "ownWork"},
                                                        {LendReason::busy, "busy"},
                                                        {LendReason::inUse, "inUse"},
                                                        {LendReason::free, "free"}}};

// One message covers both failures because `readLendKey` reports only false, without saying which
// it met.
Error lendKeyError(std::string_view record, std::string_view key) {
    return Error{std::string(record) + ": \"" + std::string(key) + "\" is missing or holds a value of the wrong type"};
}

/// Reads `key` of `json` into `into`; false when it is missing or of the wrong type.
template <class T>
bool readLendKey(const nlohmann::json& json, std::string_view key, T& into) {
    // Stays empty both for an absent key and for a value that does not decode, so one test below
    // covers the two, and `into` keeps its old value on failure.
    std::optional<T> value;
    // The branch is picked at compile time from the field's type: an enumeration needs its own
    // name table, while flags and numbers go through `Json::get`.
    if constexpr (std::is_same_v<T, Thermal>) {
        if (const auto found = json.find(key); found != json.end()) value = Json::decodeEnum(*found, thermalNames);
    } else if constexpr (std::is_same_v<T, MemoryPressureLevel>) {
        if (const auto found = json.find(key); found != json.end()) value = Json::decodeEnum(*found, pressureNames);
    } else if constexpr (std::is_same_v<T, LendReason>) {
        if (const auto found = json.find(key); found != json.end()) value = Json::decodeEnum(*found, reasonNames);
    } else {
        value = Json::get<T>(json, key);
    }
    if (!value) return false;
    into = *value;
    return true;
}

}  // namespace

std::string_view rawValue(Thermal thermal) { return Json::caseName(thermal, thermalNames); }
std::optional<Thermal> thermalFromRawValue(std::string_view text) { return Json::caseNamed(text, thermalNames); }
std::string_view rawValue(MemoryPressureLevel level) { return Json::caseName(level, pressureNames); }
std::optional<MemoryPressureLevel> memoryPressureFromRawValue(std::string_view text) {
    return Json::caseNamed(text, pressureNames);
}
std::string_view rawValue(LendReason reason) { return Json::caseName(reason, reasonNames); }
std::optional<LendReason> lendReasonFromRawValue(std::string_view text) { return Json::caseNamed(text, reasonNames); }

// The keys must stay the same as in `fromJson`, which requires each of them: renaming one on this
// side alone makes written inputs unreadable.
nlohmann::json LendInputs::toJson() const {
    return {{"idleSeconds", Json::number(idleSeconds)},
            {"screenLocked", screenLocked},
            {"secondsSinceLock", Json::number(secondsSinceLock)},
            {"onAC", onAC},
            {"lidOpen", lidOpen},
            {"displayAssertion", displayAssertion},
            {"thermal", rawValue(thermal)},
            {"memoryPressure", rawValue(memoryPressure)},
            {"otherCPUPercent", Json::number(otherCPUPercent)},
            {"ownQueueBusy", ownQueueBusy},
            {"idleThresholdMinutes", idleThresholdMinutes},
            {"allowed", allowed}};
}

// Keys are read in the order of the fields and the first bad one ends the read, so with "onAC" and
// "thermal" both missing the error names "onAC". The record is filled locally, so a failure hands
// out no half-read inputs; keys it does not know are ignored.
Result<LendInputs> LendInputs::fromJson(const nlohmann::json& json) {
    constexpr std::string_view record = "lending inputs";
    if (!json.is_object()) return Error{std::string(record) + ": not an object"};
    LendInputs inputs;
    if (!readLendKey(json, "idleSeconds", inputs.idleSeconds)) return lendKeyError(record, "idleSeconds");
    if (!readLendKey(json, "screenLocked", inputs.screenLocked)) return lendKeyError(record, "screenLocked");
    if (!readLendKey(json, "secondsSinceLock", inputs.secondsSinceLock)) return lendKeyError(record, "secondsSinceLock");
    if (!readLendKey(json, "onAC", inputs.onAC)) return lendKeyError(record, "onAC");
    if (!readLendKey(json, "lidOpen", inputs.lidOpen)) return lendKeyError(record, "lidOpen");
    if (!readLendKey(json, "displayAssertion", inputs.displayAssertion)) return lendKeyError(record, "displayAssertion");
    if (!readLendKey(json, "thermal", inputs.thermal)) return lendKeyError(record, "thermal");
    if (!readLendKey(json, "memoryPressure", inputs.memoryPressure)) return lendKeyError(record, "memoryPressure");
    if (!readLendKey(json, "otherCPUPercent", inputs.otherCPUPercent)) return lendKeyError(record, "otherCPUPercent");
    if (!readLendKey(json, "ownQueueBusy", inputs.ownQueueBusy)) return lendKeyError(record, "ownQueueBusy");
    if (!readLendKey(json, "idleThresholdMinutes", inputs.idleThresholdMinutes)) {
        return lendKeyError(record, "idleThresholdMinutes");
    }
    if (!readLendKey(json, "allowed", inputs.allowed)) return lendKeyError(record, "allowed");
    return inputs;
}

nlohmann::json LendState::toJson() const { return {{"free", free}, {"reason", rawValue(reason)}}; }

Result<LendState> LendState::fromJson(const nlohmann::json& json) {
    constexpr std::string_view record = "lending state";
    if (!json.is_object()) return Error{std::string(record) + ": not an object"};
    LendState state;
    if (!readLendKey(json, "free", state.free)) return lendKeyError(record, "free");
    if (!readLendKey(json, "reason", state.reason)) return lendKeyError(record, "reason");
    return state;
}

namespace LendRule {

// The order of the tests decides which reason is reported: a hot machine on battery gives
// `onBattery`, not `hot`.
LendState state(const LendInputs& inputs) {
    const auto notFree = [](LendReason reason) { return LendState{false, reason}; };
    if (!inputs.allowed) return notFree(LendReason::off);
    if (!inputs.onAC) return notFree(LendReason::onBattery);
    if (!inputs.lidOpen) return notFree(LendReason::lidClosed);
    if (inputs.displayAssertion) return notFree(LendReason::call);
    // Stricter than `mustGiveBack`: `fair` is already enough to refuse new work.
    if (inputs.thermal != Thermal::nominal) return notFree(LendReason::hot);
    if (inputs.memoryPressure != MemoryPressureLevel::normal) return notFree(LendReason::memory);
    if (inputs.ownQueueBusy) return notFree(LendReason::ownWork);
    // Exactly 35 still passes; only a value above it counts as busy.
    if (inputs.otherCPUPercent > 35.0) return notFree(LendReason::busy);
    // Has to come before the idle test, which it overrides: with a threshold of 5 minutes and 10 s
    // idle, a screen locked for 60 s gives `free`, but one locked for 59 s falls through and gives
    // `inUse`. The tests above still apply to a locked machine.
    if (inputs.screenLocked && inputs.secondsSinceLock >= lockedAway) return {true, LendReason::free};
    // Without a positive threshold the idle test never holds, even for an idle time below 0 (a clock that went
    // back): no threshold is asked for then.
    if (inputs.idleThresholdMinutes > 0 &&
        inputs.idleSeconds < static_cast<double>(inputs.idleThresholdMinutes) * 60.0) {
        // A threshold of 5 means 300 s: 299 s idle ends here, 300 s is free. The minutes become a
        // double before the multiplication, so a huge threshold cannot overflow the integer.
        return notFree(LendReason::inUse);
    }
    return {true, LendReason::free};
}

// Does not look at the idle threshold or at other processor use. With a threshold of 5 minutes and
// 90 s idle on an otherwise quiet, unlocked machine, `state` refuses new work as `inUse`, yet a
// running job may stay.
bool mustGiveBack(const LendInputs& inputs) {
    // A locked screen outweighs recent input, so a key pressed at the lock screen does not count
    // as the owner's return.
    const bool ownerBack = inputs.idleSeconds < 60.0 && !inputs.screenLocked;
    // The heat test relies on the declaration order of `Thermal`; moving a case there changes
    // which heat stops a job.
    return ownerBack || !inputs.onAC || !inputs.lidOpen || inputs.displayAssertion ||
           inputs.thermal >= Thermal::serious || inputs.memoryPressure == MemoryPressureLevel::critical ||
           inputs.ownQueueBusy;
}

}  // namespace LendRule
}  // namespace vorna
