// RankService: NetGuardRank over the held record, each use on the fan queue, and the lapse watch.
#include "Vorna_Helper/RankService.h"

#include "Vorna_Helper/FanService.h"

namespace vorna::helper {

RankService::RankService(Opener open, FanService& queue, std::filesystem::path stateFolder,
                         std::chrono::milliseconds lapse)
    : open_(std::move(open)),
      queue_(queue),
      held_(std::make_shared<HeldRankings>(std::move(stateFolder))),
      watch_(lapse, [this] {
          if (!held_->names().empty()) giveBack();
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

RankService::Outcome RankService::set(const std::vector<std::string>& names) {
    watch_.touch();
    Outcome outcome;
    queue_.serially([&] {
        auto& rank = ranking();
        outcome.failure = rank.set(names);
        outcome.held = rank.interfaces();
    });
    watch_.touch();
    return outcome;
}

void RankService::heartbeat() { watch_.touch(); }

void RankService::giveBack() {
    queue_.serially([this] { giveBackHeld(); });
}

void RankService::giveBackHeld() {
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
