// HDDWatch: paces the SMART reads of external disks and keeps their last readings, linked to the one before.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/drives/HDDHealth.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vorna {

struct HDDWatch {
    static constexpr double interval = 3600;

    struct Update {
        std::vector<HDDHealth> readings;
        std::vector<std::string> waiting;  ///< names of the units without a reading yet
    };

    std::map<std::string, Date> lastTry;
    std::map<std::string, std::uint64_t> lastActivity;
    std::map<std::string, HDDHealth> readings;

    bool busy(const HDDHealth::Unit& unit) const;
    bool due(const HDDHealth::Unit& unit, Date now) const;
    Update update(const std::vector<HDDHealth::Unit>& units, const std::vector<HDDHealth>& newReadings,
                  const std::set<std::string>& tried, Date now);
};

}  // namespace vorna
