// DesktopNotifier: the Notify call of the freedesktop notification service over the drives' sd-bus `Bus`.
#include "VornaCore/base/DesktopNotifier.h"

#include "VornaCore/base/Bus.h"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace vorna {

DesktopNotifier::DesktopNotifier(std::string busAddress) : address_(std::move(busAddress)) {}

DesktopNotifier::~DesktopNotifier() = default;

Status DesktopNotifier::notify(const std::string& title, const std::string& body) {
    const std::lock_guard lock(mutex_);
    if (!bus_) {
        auto bus = address_.empty() ? Bus::session() : Bus::at(address_);
        if (!bus) return Error{"no session bus: " + bus.error().message};
        bus_ = std::make_unique<Bus>(std::move(*bus));
    }
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout): -1 lets the
    // service choose how long it shows.
    const Bus::Method method{.destination = "org.freedesktop.Notifications",
                             .path = "/org/freedesktop/Notifications",
                             .interface = "org.freedesktop.Notifications",
                             .member = "Notify",
                             .arguments = {std::string(appName), std::uint32_t{0}, std::string(), title, body}};
    const auto reply = bus_->call(method, "asa{sv}i", nlohmann::json::array({nlohmann::json::array(),
                                                                             nlohmann::json::object(), -1}),
                                  timeout);
    if (!reply) {
        bus_.reset();
        return Error{"notification not delivered: " + reply.error().message};
    }
    return {};
}

}  // namespace vorna
