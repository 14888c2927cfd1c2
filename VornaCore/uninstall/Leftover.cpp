// Uninstall::Leftover: the JSON form.
#include "VornaCore/uninstall/Leftover.h"

#include "VornaCore/base/Json.h"

namespace vorna::Uninstall {

// Writes a leftover to JSON and reads it back under the same four keys, so a key renamed in one
// direction must be renamed in the other.
nlohmann::json Leftover::toJson() const {
    nlohmann::json json = {{"path", path}, {"folder", folder}, {"byName", byName}};
    Json::put(json, "bytes", bytes);
    return json;
}

std::optional<Leftover> Leftover::fromJson(const nlohmann::json& json) {
    auto path = Json::get<std::string>(json, "path");
    auto folder = Json::get<std::string>(json, "folder");
    auto byName = Json::get<bool>(json, "byName");
    Leftover leftover;
    // The size is read straight into the struct, where a missing one stays empty; the three
    // required values are moved over only once all checks hold.
    if (!path || !folder || !byName || !Json::readOptional(json, "bytes", leftover.bytes)) return std::nullopt;
    leftover.path = std::move(*path);
    leftover.folder = std::move(*folder);
    leftover.byName = *byName;
    return leftover;
}

}  // namespace vorna::Uninstall
