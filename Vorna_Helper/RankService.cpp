// RankService: NetGuardRank over the held record, each use on the fan queue, and the lapse watch.
#include "Vorna_Helper/RankService.h"

#include "Vorna_Helper/FanService.h"

#include <algorithm>
#include <set>

namespace vorna::helper {

RankService::RankService(Opener open, FanService& queue, std::filesystem::path stateFolder,
                         std::chrono::milliseconds lapse)
    : open_(std::move(open)),
      queue_(queue),
      held_(std::make_shared<HeldRankings>(std::move(stateFolder))),
      watch_(lapse, [this](uid_t holder) {
          queue_.serially([this, holder] {
              if (wanted_.erase(holder) > 0) (void)apply(std::nullopt);
          });
      }) {
    // An earlier run that died may have left interfaces ranked last.
    if (!held_->names().empty()) giveBack();
}

RankService::~RankService() = default;

NetGuardRank& RankService::ranking() {
    if (!rank_) {
        auto ranker = open_(held_);
        ranker_ = ranker.get();
        rank_.emplace(std::move(ranker));
    }
    return *rank_;
}

RankService::Outcome RankService::set(uid_t holder, const std::vector<std::string>& names) {
    watch_.touch(holder);
    Outcome outcome;
    queue_.serially([&] {
        if (names.empty()) {
            wanted_.erase(holder);
        } else {
            wanted_[holder] = names;
        }
        auto failure = apply(holder);
        const auto held = ranking().interfaces();
        for (const auto& name : names) {
            if (std::find(held.begin(), held.end(), name) != held.end()) outcome.held.push_back(name);
        }
        std::sort(outcome.held.begin(), outcome.held.end());
        outcome.held.erase(std::unique(outcome.held.begin(), outcome.held.end()), outcome.held.end());
        // Another holder's name that failed is not this caller's failure; a machine without ranking is everyone's.
        if (!ranker_->available() || outcome.held.size() < std::set<std::string>(names.begin(), names.end()).size()) {
            outcome.failure = std::move(failure);
        }
    });
    watch_.touch(holder);
    return outcome;
}

std::optional<std::string> RankService::apply(std::optional<uid_t> last) {
    std::vector<std::string> names;
    const auto add = [&names](const std::vector<std::string>& more) {
        for (const auto& name : more) {
            std::erase(names, name);
            names.push_back(name);
        }
    };
    for (const auto& [holder, wanted] : wanted_) {
        if (holder != last) add(wanted);
    }
    if (last) {
        if (const auto found = wanted_.find(*last); found != wanted_.end()) add(found->second);
    }
    return ranking().set(names);
}

void RankService::heartbeat(uid_t holder) { watch_.touch(holder); }

void RankService::giveBack() {
    queue_.serially([this] { giveBackHeld(); });
}

void RankService::giveBackHeld() {
    wanted_.clear();
    auto& rank = ranking();
    rank.clear();
    // What an earlier run left is held by no ranking of this run; each name goes back once and is forgotten.
    for (const auto& name : held_->names()) ranker_->release(name);
}

RankService::Opener RankService::networkManager(std::optional<std::string> busAddress) {
    return [busAddress = std::move(busAddress)](std::shared_ptr<HeldRankings> held) -> std::unique_ptr<NetGuardRanker> {
        return std::make_unique<NetworkManagerRanker>(busAddress, DefaultRoutes::Source{}, std::move(held));
    };
}

}  // namespace vorna::helper
