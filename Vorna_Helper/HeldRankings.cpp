// HeldRankings: the record {"rankings": [{"interface": "eth0", "ipv4": 100, "ipv6": -1}]} and its updates.
#include "Vorna_Helper/HeldRankings.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"

#include <net/if.h>

#include <system_error>

namespace vorna::helper {

namespace {

/// A name the record may give back: what the helper takes from its callers, 1 to 15 characters without "/".
bool recordedName(const std::string& name) {
    return !name.empty() && name.size() < IF_NAMESIZE && name.find('/') == std::string::npos && name != "." &&
           name != "..";
}

}  // namespace

HeldRankings::HeldRankings(std::filesystem::path folder) : file_(std::move(folder) / "held-rankings.json") {
    const auto text = Files::read(file_);
    const auto parsed = text ? Json::parse(*text) : std::nullopt;
    const auto list = parsed ? Json::get<std::vector<nlohmann::json>>(*parsed, "rankings") : std::nullopt;
    for (const auto& entry : list.value_or(std::vector<nlohmann::json>{})) {
        const auto name = Json::get<std::string>(entry, "interface");
        const auto ipv4 = Json::get<std::int64_t>(entry, "ipv4");
        const auto ipv6 = Json::get<std::int64_t>(entry, "ipv6");
        if (!name || !recordedName(*name) || !ipv4 || !ipv6) continue;
        held_[*name] = {*ipv4, *ipv6};
    }
}

std::vector<std::string> HeldRankings::names() const {
    const std::lock_guard guard(lock_);
    std::vector<std::string> list;
    for (const auto& [name, before] : held_) list.push_back(name);
    return list;
}

void HeldRankings::keep(const std::string& name, const NetworkManagerRanker::Remembered& before) {
    const std::lock_guard guard(lock_);
    held_[name] = before;
    store();
}

std::optional<NetworkManagerRanker::Remembered> HeldRankings::kept(const std::string& name) const {
    const std::lock_guard guard(lock_);
    const auto found = held_.find(name);
    if (found == held_.end()) return std::nullopt;
    return found->second;
}

void HeldRankings::forget(const std::string& name) {
    const std::lock_guard guard(lock_);
    if (held_.erase(name) > 0) store();
}

void HeldRankings::store() const {
    if (held_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
        return;
    }
    auto list = nlohmann::json::array();
    for (const auto& [name, before] : held_) {
        list.push_back({{"interface", name}, {"ipv4", before.ipv4}, {"ipv6", before.ipv6}});
    }
    // A record that cannot be written only costs the give-back after a crash; the ranking still works.
    (void)Files::atomicWrite(file_, Json::write({{"rankings", list}}).valueOr("{}"), 0600);
}

}  // namespace vorna::helper
