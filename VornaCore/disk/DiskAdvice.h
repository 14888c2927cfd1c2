// DiskUsage advice: what a finished report's large folders and files are, and what the owner can do about them.
#pragma once

#include "VornaCore/disk/DiskUsage.h"

#include <string_view>
#include <vector>

namespace vorna::DiskUsage {

/// At most `limit` entries for the folders of at least 300 MiB and the big files of at least 1 GiB of `report`,
/// in `adviceOrder`. A folder is advised whole unless it is one of the report's containers (home, the volume,
/// the root, the Applications folders, ~/Library and its Application Support) or the account's data, which
/// are looked into; a folder of the owner's own files directly in a container counts only what its advised
/// sub-folders leave; at most eight apps get an entry. A big file is left out when an advised folder holds it
/// or its kind is keep.
std::vector<Advice> advise(const Report& report, std::string_view home, int limit, const KindPlaces& places);
/// `advise` with the host's kind places of `home`.
std::vector<Advice> advise(const Report& report, std::string_view home, int limit);

/// Whether `a` comes before `b`: the safer first (safe, review, keep), then the larger. Used with a stable
/// sort, so equal entries keep the order they were found in.
bool adviceOrder(const Advice& a, const Advice& b);

}  // namespace vorna::DiskUsage
