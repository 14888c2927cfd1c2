// JobLoad: its JSON form.
#include "VornaCore/queue/JobLoad.h"

#include "VornaCore/base/Json.h"

namespace vorna {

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
    if (!cpu || !level || !pressure || !swapMB || !simulators || !outsideSimulators) return std::nullopt;
    JobLoad load{
        .cpu = *cpu,
        .level = std::move(*level),
        .pressure = std::move(*pressure),
        .swapMB = *swapMB,
        .simulators = *simulators,
        .outsideSimulators = *outsideSimulators,
    };
    const bool optionalsRead = Json::readOptional(json, "performance", load.performance) &&
                               Json::readOptional(json, "efficiency", load.efficiency);
    if (!optionalsRead) return std::nullopt;
    return load;
}

}  // namespace vorna
