// VornaStore::ScanRequest: making a request and its store JSON form.
#include "VornaCore/store/ScanRequest.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/store/VornaStore.h"

#include <utility>

namespace vorna::VornaStore {

using Json::DateForm;

ScanRequest ScanRequest::make(std::optional<std::string> volumePath, std::optional<std::string> path, Date now) {
    // The braces fill the fields by position, so this order must follow the declaration order in
    // the struct. volumePath and path share a type, and swapping them would still compile.
    return ScanRequest{newId(), now, std::move(volumePath), std::move(path)};
}

nlohmann::json ScanRequest::toJson() const {
    nlohmann::json json{{"id", id}, {"created", Json::encodeDate(created, DateForm::iso8601)}};
    Json::put(json, "volumePath", volumePath);
    Json::put(json, "path", path);
    return json;
}

std::optional<ScanRequest> ScanRequest::fromJson(const nlohmann::json& json) {
    auto id = Json::get<std::string>(json, "id");
    const auto created = Json::getDate(json, "created", DateForm::iso8601);
    ScanRequest request;
    // Both required values are tested before they are dereferenced below. The optional fields are
    // read straight into the request, and a half-filled one is simply dropped on failure.
    if (!id || !created || !Json::readOptional(json, "volumePath", request.volumePath) ||
        !Json::readOptional(json, "path", request.path)) {
        return std::nullopt;
    }
    request.id = std::move(*id);
    request.created = *created;
    return request;
}

}  // namespace vorna::VornaStore
