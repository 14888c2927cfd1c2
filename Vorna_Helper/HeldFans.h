// HeldFans: the fans the helper took into manual mode, with the mode each had, kept in its runtime folder.
#pragma once

#include "VornaCore/sampling/SysfsSMCTransport.h"

#include <filesystem>
#include <mutex>
#include <map>
#include <optional>
#include <vector>

namespace vorna::helper {

/// Written through on every change ("held-fans.json", mode 0600, removed when nothing is held), so a helper
/// that died still knows at its next start which fans to give back and what to give them back to. Also the
/// hwmon transport's memory of each taken fan's pwmN_enable. Safe from several threads.
class HeldFans final : public SysfsSMC::EnableMemory {
public:
    /// Reads what an earlier run left in `folder`; a missing or unreadable record holds nothing.
    explicit HeldFans(std::filesystem::path folder);

    void hold(int fan);
    /// Forgets the fan and its kept mode.
    void release(int fan);
    /// Every fan held or with a kept mode, ascending.
    std::vector<int> fans() const;

    void keep(int fan, std::int64_t enable) override;
    std::optional<std::int64_t> kept(int fan) const override;
    void forget(int fan) override;

private:
    struct Fan {
        bool held = false;
        std::optional<std::int64_t> enable;
    };
    /// Writes the record; call with the lock held.
    void store() const;

    std::filesystem::path file_;
    mutable std::mutex lock_;
    std::map<int, Fan> fans_;
};

}  // namespace vorna::helper
