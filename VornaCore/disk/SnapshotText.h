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

/// One snapshot of a file as it stands there: what decides whether it is kept, and its text.
struct Stored {
    Date date;
    std::string accessKey;
    std::string_view text;  ///< the snapshot's object within the text it was found in
};

/// The snapshots of `text` without their sizes decoded, when `text` is exactly what `write` gives for the
/// snapshots `read` finds in it (so a list of them joins to what `write` gives for those); absent for any
/// other text, even one `read` takes.
std::optional<std::vector<Stored>> stored(std::string_view text);

/// Makes `text` the list text of the stored snapshots, in their order. It is built in `text`'s own memory when
/// the snapshots of `list` that lie in `text` come first and in their order there, as `stored(text)` gave
/// them with some left out; the others may lie anywhere.
void joinInto(std::string& text, const std::vector<Stored>& list);

}  // namespace vorna::DiskHistory::SnapshotText
