// NetGuardRank: which interfaces are ranked last, and which are given back, on every call.
#include "VornaCore/netguard/NetGuardRank.h"

#include <algorithm>

namespace vorna {

NetGuardRank::NetGuardRank(std::unique_ptr<NetGuardRanker> ranker) : ranker_(std::move(ranker)) {}

std::vector<std::string> NetGuardRank::interfaces() const { return {held_.begin(), held_.end()}; }

std::optional<std::string> NetGuardRank::set(const std::vector<std::string>& names) {
    if (!ranker_->available()) return "this Linux has no interface ranking";
    for (auto held = held_.begin(); held != held_.end();) {
        if (std::find(names.begin(), names.end(), *held) != names.end()) {
            ++held;
            continue;
        }
        ranker_->release(*held);
        held = held_.erase(held);
    }
    std::optional<std::string> failure;
    for (const auto& name : names) {
        if (auto refused = ranker_->rankLast(name)) {
            failure = std::move(refused);
            held_.erase(name);
        } else {
            held_.insert(name);
        }
    }
    return failure;
}

void NetGuardRank::clear() { (void)set({}); }

}  // namespace vorna
