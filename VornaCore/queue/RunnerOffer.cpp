// RunnerOffer: freshness and the JSON form of "runners.json".
#include "VornaCore/queue/RunnerOffer.h"

#include "VornaCore/base/QueueCoder.h"

namespace vorna {

using QueueCoder::dateForm;

// Judges whether a runner's offer still counts and converts it to and from JSON. Freshness
// includes its limit: an offer seen 45 seconds ago is still free, one seen 46 seconds ago is not.
bool RunnerOffer::isFree(Date now) const { return free && now - seen <= staleAfter; }

nlohmann::json RunnerOffer::toJson() const {
    nlohmann::json json = {
        {"id", id},
        {"name", name},
        {"free", free},
        {"capabilities", capabilities},
        {"seen", Json::encodeDate(seen, dateForm)},
    };
    Json::put(json, "reason", reason);
    Json::put(json, "guestCeilingMB", guestCeilingMB);
    return json;
}

std::optional<RunnerOffer> RunnerOffer::fromJson(const nlohmann::json& json) {
    auto id = Json::get<std::string>(json, "id");
    auto name = Json::get<std::string>(json, "name");
    const auto free = Json::get<bool>(json, "free");
    auto capabilities = Json::get<std::vector<std::string>>(json, "capabilities");
    const auto seen = Json::getDate(json, "seen", dateForm);
    // All five are checked before any is dereferenced below, so an incomplete entry gives no offer
    // instead of one filled with defaults.
    if (!id || !name || !free || !capabilities || !seen) return std::nullopt;
    RunnerOffer offer{.id = std::move(*id), .name = std::move(*name), .free = *free,
                      .capabilities = std::move(*capabilities), .seen = *seen};
    // A missing optional key is fine, but one that cannot be read rejects the whole offer.
    if (!Json::readOptional(json, "reason", offer.reason) ||
        !Json::readOptional(json, "guestCeilingMB", offer.guestCeilingMB)) {
        return std::nullopt;
    }
    return offer;
}

}  // namespace vorna
