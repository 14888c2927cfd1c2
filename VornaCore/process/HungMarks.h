// HungMark: the store record of a process whose details read got stuck, and the "hung-v2.json" file of them.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/base/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vorna::VornaStore {

/// Every program of the family that shares the store skips a marked process instead of blocking on it again.
struct HungMark {
    std::string name;  ///< the process's basic name when it was marked
    Date since;        ///< the start of the latest table read that found its details read stuck

    /// {"name": ..., "since": ISO 8601 text}.
    nlohmann::json toJson() const;
    /// Absent unless both keys hold values of their type; other keys are ignored.
    static std::optional<HungMark> fromJson(const nlohmann::json& json);

    bool operator==(const HungMark&) const = default;
};

/// Process key ("PID:START") to mark.
using HungMarks = std::map<std::string, HungMark>;

/// The marks in "hung-v2.json" of `store`; none when the file is missing, unreadable or any mark in it fails
/// to decode.
HungMarks loadHungMarks(const std::filesystem::path& store);

/// Replaces "hung-v2.json" of `store` with the marks in one step; on failure the old file stays.
Status saveHungMarks(const HungMarks& marks, const std::filesystem::path& store);

}  // namespace vorna::VornaStore
