// JobLoad: its making from a snapshot and its JSON form.
#include "VornaCore/queue/JobLoad.h"

#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/queue/SimLedger.h"

#include <algorithm>
#include <cmath>

namespace vorna {

namespace {

// Condenses a machine snapshot and an optional simulator ledger into a small load summary, and
// converts that summary to and from JSON. `from` passes usage fractions through the two `percent`
// helpers: 0.125 becomes 12.5 and rounds to 13, and 1.7 is held to 100. NaN is caught first,
// because clamping would let it through to an integer cast that has no defined result. `fromJson`
// accepts a record as a whole or not at all.
std::int64_t percent(double fraction) {
    if (std::isnan(fraction)) return 0;
    return static_cast<std::int64_t>(std::round(std::clamp(fraction, 0.0, 1.0) * 100));
}

// An absent figure stays absent, so an unknown core kind is not recorded as an idle one.
std::optional<std::int64_t> percent(std::optional<double> fraction) {
    if (!fraction) return std::nullopt;
    return percent(*fraction);
}

}  // namespace

JobLoad JobLoad::from(const VornaSnapshot& snapshot, const SimLedger* ledger) {
    const auto& cpu = snapshot.metrics.cpu;
    const auto& memory = snapshot.metrics.memory;
    // The shift by 20 drops what is below a whole MiB: 1572864 bytes of swap give 1.
    return JobLoad{
        .cpu = percent(cpu.usage),
        .performance = percent(cpu.performanceUsage()),
        .efficiency = percent(cpu.efficiencyUsage()),
        .level = std::string(rawValue(snapshot.assessment.level)),
        .pressure = memory.pressure,
        .swapMB = static_cast<std::int64_t>(memory.swapUsedBytes >> 20),
        .simulators = ledger ? static_cast<std::int64_t>(ledger->devices.size()) : 0,
        .outsideSimulators = ledger ? static_cast<std::int64_t>(ledger->outside().size()) : 0,
    };
}

nlohmann::json JobLoad::toJson() const {
    nlohmann::json json = {
        {"cpu", cpu},
        {"level", level},
        {"pressure", pressure},
        {"swapMB", swapMB},
        {"simulators", simulators},
        {"outsideSimulators", outsideSimulators},
    };
    Json::put(json, "performance", performance);
    Json::put(json, "efficiency", efficiency);
    return json;
}

std::optional<JobLoad> JobLoad::fromJson(const nlohmann::json& json) {
    const auto cpu = Json::get<std::int64_t>(json, "cpu");
    auto level = Json::get<std::string>(json, "level");
    auto pressure = Json::get<std::string>(json, "pressure");
    const auto swapMB = Json::get<std::int64_t>(json, "swapMB");
    const auto simulators = Json::get<std::int64_t>(json, "simulators");
    const auto outsideSimulators = Json::get<std::int64_t>(json, "outsideSimulators");
    // The dereferences below rely on this check, which rejects the record if one required value
    // could not be read.
    if (!cpu || !level || !pressure || !swapMB || !simulators || !outsideSimulators) return std::nullopt;
    JobLoad load{
        .cpu = *cpu,
        .level = std::move(*level),
        .pressure = std::move(*pressure),
        .swapMB = *swapMB,
        .simulators = *simulators,
        .outsideSimulators = *outsideSimulators,
    };
    // These two are read straight into `load`; if either read fails, the values already filled in
    // are discarded with it.
    const bool optionalsRead = Json::readOptional(json, "performance", load.performance) &&
                               Json::readOptional(json, "efficiency", load.efficiency);
    if (!optionalsRead) return std::nullopt;
    return load;
}

}  // namespace vorna
