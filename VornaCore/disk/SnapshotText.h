// SnapshotText: a volume's snapshot file in the store form, written and read without a JSON tree, because a
// history of 40 snapshots holds about 80,000 folder sizes and is read and written after every complete scan.
#pragma once

#include "VornaCore/disk/DiskHistory.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::DiskHistory::SnapshotText {

/// Byte for byte what `Json::write` makes of the list's `toJson` objects (sorted keys, compact, "\/").
std::string write(const std::vector<Snapshot>& snapshots);

/// The snapshots of `text`: the form `write` gives is read directly, anything else through the store
/// decoder, so both accept the same files. Absent when the text is no list of snapshots.
std::optional<std::vector<Snapshot>> read(std::string_view text);

}  // namespace vorna::DiskHistory::SnapshotText
