// DiskReport: the sizes of the folders that developer and AI tools fill with regrowable data, and du under a limit.
#pragma once

#include "VornaCore/base/Xdg.h"
#include "VornaCore/store/ToolPaths.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorna::DiskReport {

/// One measured folder; stored as JSON with the field names as keys, `bytes` left out when absent.
struct Entry {
    std::string path;
    /// Kilobytes × 1024; absent when the measurement gave no result in time.
    std::optional<std::int64_t> bytes;
    /// What the folder holds and how it is cleaned; ends in " (size not measured in time)" without a size.
    std::string note;

    nlohmann::json toJson() const;
    /// Absent unless "path" and "note" are texts and "bytes", when there, a whole number.
    static std::optional<Entry> fromJson(const nlohmann::json& value);

    bool operator==(const Entry&) const = default;
};

/// The places of the report that exist below `home` (the other system's cache and data folders at their
/// Linux places), each measured in parallel with `duKilobytes` under `timeout` seconds, largest first (an
/// absent size counting as 0, ties in table order). Read-only; blocks until every measurement has ended.
std::vector<Entry> measure(double timeout, const std::filesystem::path& home = Xdg::home());

/// The size of `path` in kilobytes by `du -sk -- PATH`; absent when du cannot be started, does not finish
/// within `timeout` seconds (its process group is then ended), or prints no number first. A timeout that is
/// not a number or below 0 counts as 0. du's exit status is not looked at: it fails when it could not read
/// a subfolder but still prints the total.
std::optional<std::int64_t> duKilobytes(const std::string& path, double timeout, const std::string& du = ToolPaths::du());

}  // namespace vorna::DiskReport
