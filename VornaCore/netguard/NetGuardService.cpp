// NetGuardService: the JSON form of a network service, inside the guard's status.
#include "VornaCore/netguard/NetGuardService.h"

#include "VornaCore/base/Json.h"

namespace vorna {

nlohmann::json NetGuardService::toJson() const {
    // Members set one by one: an initializer list would copy every value once more, and the status, which
    // holds one service per link, is encoded at every decision.
    nlohmann::json json = nlohmann::json::object();
    json["id"] = id;
    json["name"] = name;
    json["bsd"] = bsd;
    json["present"] = present;
    json["wifi"] = wifi;
    return json;
}

std::optional<NetGuardService> NetGuardService::fromJson(const nlohmann::json& json) {
    auto id = Json::get<std::string>(json, "id");
    auto name = Json::get<std::string>(json, "name");
    auto bsd = Json::get<std::string>(json, "bsd");
    const auto present = Json::get<bool>(json, "present");
    const auto wifi = Json::get<bool>(json, "wifi");
    if (!id || !name || !bsd || !present || !wifi) return std::nullopt;
    return NetGuardService{std::move(*id), std::move(*name), std::move(*bsd), *present, *wifi};
}

}  // namespace vorna
