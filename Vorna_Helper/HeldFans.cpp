// HeldFans: the record {"fans": [{"fan": 0, "held": true, "enable": 5}]} and its updates.
#include "Vorna_Helper/HeldFans.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"

#include <system_error>

namespace vorna::helper {

// Mirrors a map of fans to a small JSON file, so that a restart finds what was taken. Each entry
// joins two facts set independently: the held flag, changed by hold, and the kept mode, changed by
// keep and forget; release drops both. Loading skips entries without a valid fan number, and a
// later duplicate replaces an earlier one. After construction each access takes lock_, and changes
// call store before letting it go.
HeldFans::HeldFans(std::filesystem::path folder) : file_(std::move(folder) / "held-fans.json") {
    const auto text = Files::read(file_);
    const auto parsed = text ? Json::parse(*text) : std::nullopt;
    const auto list = parsed ? Json::get<std::vector<nlohmann::json>>(*parsed, "fans") : std::nullopt;
    for (const auto& entry : list.value_or(std::vector<nlohmann::json>{})) {
        const auto fan = Json::get<int>(entry, "fan");
        if (!fan || *fan < 0) continue;
        fans_[*fan] = {Json::get<bool>(entry, "held").value_or(false), Json::get<std::int64_t>(entry, "enable")};
    }
}

void HeldFans::hold(int fan) {
    const std::lock_guard guard(lock_);
    fans_[fan].held = true;
    store();
}

void HeldFans::release(int fan) {
    const std::lock_guard guard(lock_);
    // Releasing a fan that is not on record writes nothing.
    if (fans_.erase(fan) > 0) store();
}

std::vector<int> HeldFans::fans() const {
    const std::lock_guard guard(lock_);
    std::vector<int> list;
    for (const auto& [fan, state] : fans_) list.push_back(fan);
    return list;
}

void HeldFans::keep(int fan, std::int64_t enable) {
    const std::lock_guard guard(lock_);
    // A new entry starts with held false but is still listed by fans(), so a mode kept before hold
    // is called can also be given back after a crash.
    fans_[fan].enable = enable;
    store();
}

std::optional<std::int64_t> HeldFans::kept(int fan) const {
    const std::lock_guard guard(lock_);
    const auto found = fans_.find(fan);
    if (found == fans_.end()) return std::nullopt;
    return found->second.enable;
}

void HeldFans::forget(int fan) {
    const std::lock_guard guard(lock_);
    const auto found = fans_.find(fan);
    if (found == fans_.end() || !found->second.enable) return;
    found->second.enable.reset();
    // With the mode gone, an entry stays only for its held flag: held with enable 5 becomes held
    // without a mode, while an unheld one disappears.
    if (!found->second.held) fans_.erase(found);
    store();
}

void HeldFans::store() const {
    // No file reads back as nothing held, so the empty record is removed.
    if (fans_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
        return;
    }
    auto list = nlohmann::json::array();
    for (const auto& [fan, state] : fans_) {
        nlohmann::json entry = {{"fan", fan}, {"held", state.held}};
        Json::put(entry, "enable", state.enable);
        list.push_back(entry);
    }
    // A record that cannot be written only costs the give-back after a crash; the fans still work.
    (void)Files::atomicWrite(file_, Json::write({{"fans", list}}).valueOr("{}"), 0600);
}

}  // namespace vorna::helper
