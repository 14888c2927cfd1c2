// DiskUsage::sample: a complete report of one fixed machine, for showing a report without a scan.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/disk/DiskUsage.h"

#include <string_view>

namespace vorna::DiskUsage {

/// The name of the pseudo-folder for what a scan does not count (the system, swap, other accounts); its path
/// is "/System".
inline constexpr std::string_view remainderName = "Linux, system and not counted";

/// A 494 GiB startup volume with its size tree, two big files, three locked folders, the advice (limit 30) and
/// the recent growth (500 MiB, limit 12, no earlier scan). The picture is of a machine whose apps live in
/// "/Applications", so the kind table is asked with that app root; only the apps' "Info.plist" files are read.
Report sample(std::string_view home, Date now);

}  // namespace vorna::DiskUsage
