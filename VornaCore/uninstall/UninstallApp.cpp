// Uninstall::App: the store JSON form of one installed app.
#include "VornaCore/uninstall/UninstallApp.h"

#include "VornaCore/base/Json.h"

#include <utility>

namespace vorna::Uninstall {

using Json::DateForm;

// Turns an app record into JSON and back, with the same keys and the same ISO 8601 date form on
// both sides; changing either on one side alone would break reading what was written.
nlohmann::json App::toJson() const {
    nlohmann::json json{{"name", name}, {"path", path}, {"running", running}};
    Json::put(json, "bundleID", bundleID);
    Json::put(json, "version", version);
    Json::put(json, "bytes", bytes);
    Json::put(json, "lastUsed", lastUsed, DateForm::iso8601);
    return json;
}

std::optional<App> App::fromJson(const nlohmann::json& json) {
    auto name = Json::get<std::string>(json, "name");
    auto path = Json::get<std::string>(json, "path");
    const auto running = Json::get<bool>(json, "running");
    // Optional values are read directly into the app, while the required ones wait in their own
    // optionals. A failed check returns before anything is moved, so no half-filled app gets out.
    App app;
    if (!name || !path || !running || !Json::readOptional(json, "bundleID", app.bundleID) ||
        !Json::readOptional(json, "version", app.version) || !Json::readOptional(json, "bytes", app.bytes) ||
        !Json::readOptionalDate(json, "lastUsed", DateForm::iso8601, app.lastUsed)) {
        return std::nullopt;
    }
    app.name = std::move(*name);
    app.path = std::move(*path);
    app.running = *running;
    return app;
}

}  // namespace vorna::Uninstall
