// NetGuardService: the JSON form of a network service, inside the guard's status.
#include "VornaCore/netguard/NetGuardService.h"

#include "VornaCore/base/Json.h"

namespace vorna {

nlohmann::json NetGuardService::toJson() const {
    return {{"id", id}, {"name", name}, {"bsd", bsd}, {"present", present}, {"wifi", wifi}};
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
