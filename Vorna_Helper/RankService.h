// RankService: the helper's interface ranking, on the fan queue, and the giving back of the rankings it holds.
#pragma once

#include "VornaCore/netguard/NetGuardRank.h"
#include "Vorna_Helper/HeldRankings.h"
#include "Vorna_Helper/LapseWatch.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorna::helper {

class FanService;

/// A ranking outlives its caller (NetworkManager keeps a raised metric until the device reconnects), so the
/// rankings are held as the fans are. The group's members share the machine's rankings: each caller (by uid)
/// holds the names of its last call, and an interface stays ranked last while any holder holds it. A holder's
/// names are given back by its next call, after `lapse` without a ranking call or heartbeat of that holder
/// (whoever else calls), by `giveBack` (the stop signals), and at construction when an earlier run left some in
/// its record. Every use of the ranker runs on the fan queue, one call at a time with the fan calls.
class RankService {
public:
    /// Makes the ranker, with `held` as its memory of what each interface had. Called once, at the first use.
    using Opener = std::function<std::unique_ptr<NetGuardRanker>(std::shared_ptr<HeldRankings> held)>;

    /// What a ranking call did: the failure text of the last of the caller's names that failed, and those of its
    /// names held afterwards.
    struct Outcome {
        std::optional<std::string> failure;
        std::vector<std::string> held;
    };

    RankService(Opener open, FanService& queue, std::filesystem::path stateFolder, std::chrono::milliseconds lapse);
    ~RankService();
    RankService(const RankService&) = delete;
    RankService& operator=(const RankService&) = delete;

    /// Makes `names` what `holder` holds ranked last, and gives back what no holder holds any more.
    Outcome set(uid_t holder, const std::vector<std::string>& names);
    void heartbeat(uid_t holder);
    /// Gives every held ranking back now.
    void giveBack();

    /// NetworkManager's ranking, on the system bus or at `busAddress`.
    static Opener networkManager(std::optional<std::string> busAddress);

private:
    /// On the fan queue: the ranking, opened when it is not yet.
    NetGuardRank& ranking();
    void giveBackHeld();
    /// On the fan queue: ranks every holder's names last, `last`'s after the others', so that the failure
    /// returned is of `last`'s names when any of them failed.
    std::optional<std::string> apply(std::optional<uid_t> last);

    Opener open_;
    FanService& queue_;
    std::shared_ptr<HeldRankings> held_;
    NetGuardRanker* ranker_ = nullptr;  ///< owned by `rank_`
    std::optional<NetGuardRank> rank_;
    std::map<uid_t, std::vector<std::string>> wanted_;  ///< by holder; on the fan queue
    LapseWatch watch_;
};

}  // namespace vorna::helper
