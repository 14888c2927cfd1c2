// VPNDrops: reading the drop list whole and writing it back with the newest drops appended.
#include "VornaCore/netguard/VPNDrops.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"

#include <nlohmann/json.hpp>

namespace vorna::VPNDrops {

std::filesystem::path url(const std::filesystem::path& store) { return store / fileName; }

std::vector<VPNDrop> read(const std::filesystem::path& store) {
    // A failed read and a list that is really empty look the same to the caller.
    const auto text = Files::read(url(store), sizeLimit);
    const auto json = text ? Json::parse(*text) : std::nullopt;
    if (!json) return {};
    return Json::as<std::vector<VPNDrop>>(*json).value_or(std::vector<VPNDrop>{});
}

// `stored` is a copy, so when none is returned the caller's own list is unchanged and can be used
// for another try.
std::optional<std::vector<VPNDrop>> append(std::vector<VPNDrop> stored, const std::vector<VPNDrop>& drops,
                                           const std::filesystem::path& store) {
    stored.insert(stored.end(), drops.begin(), drops.end());
    // Trims from the front, where the oldest drops are: 198 stored and 5 new make 203, so the
    // first 3 go.
    if (stored.size() > keep) stored.erase(stored.begin(), stored.end() - static_cast<std::ptrdiff_t>(keep));
    nlohmann::json list = nlohmann::json::array();
    for (const auto& drop : stored) list.push_back(drop.toJson());
    const auto text = Json::write(list);
    // If the list cannot be turned into text, the file is not touched.
    if (!text || !Files::atomicWrite(url(store), *text, 0600).ok()) return std::nullopt;
    return stored;
}

}  // namespace vorna::VPNDrops
