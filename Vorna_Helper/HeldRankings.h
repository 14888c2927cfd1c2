// HeldRankings: the interfaces the helper ranked last, with the route metrics each had, kept in its runtime folder.
#pragma once

#include "VornaCore/netguard/NetworkManagerRanker.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorna::helper {

/// Written through on every change ("held-rankings.json" beside "held-fans.json", mode 0600, removed when
/// nothing is held), so a helper that died still knows at its next start which rankings to give back and what
/// to give them back to. The ranker's memory; safe from several threads.
class HeldRankings final : public NetworkManagerRanker::Memory {
public:
    /// Reads what an earlier run left in `folder`; a missing or unreadable record holds nothing.
    explicit HeldRankings(std::filesystem::path folder);

    /// Every interface held, in plain text order.
    std::vector<std::string> names() const;

    void keep(const std::string& name, const NetworkManagerRanker::Remembered& before) override;
    std::optional<NetworkManagerRanker::Remembered> kept(const std::string& name) const override;
    void forget(const std::string& name) override;

private:
    /// Writes the record; call with the lock held.
    void store() const;

    std::filesystem::path file_;
    mutable std::mutex lock_;
    std::map<std::string, NetworkManagerRanker::Remembered> held_;
};

}  // namespace vorna::helper
