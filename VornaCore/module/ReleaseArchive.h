// ReleaseArchive: unpacking a downloaded release archive (tar, possibly compressed, or zip) into a folder.
#pragma once

#include "VornaCore/base/Result.h"

#include <cstdint>
#include <filesystem>

namespace vorna::ReleaseArchive {

/// Bounds on what an archive unpacks to. A file counts its whole length, as its header declares it or as its
/// data reach, whichever is more: a file with holes costs little disk, but a reader may take all of it.
struct Limits {
    /// All files together.
    std::uint64_t total = std::uint64_t{1} << 30;
    /// Any one file.
    std::uint64_t entry = std::uint64_t{256} << 20;
};

/// Extracts every entry of `archive` below `folder`, which must exist, keeping permission bits, time stamps
/// and symbolic links. Refused, ending the extraction: an entry whose name is absolute or holds a ".."
/// component, a hard link whose target is such a name, a symbolic link with an absolute target, an entry that
/// is neither a file, a folder nor a link (a device node, a pipe), any entry that would be written through a
/// symbolic link, and a file over `limits` (checked against its header before anything of it is written, and
/// against its data as they arrive). What was extracted before a failure stays in `folder`.
Status extract(const std::filesystem::path& archive, const std::filesystem::path& folder, const Limits& limits = {});

}  // namespace vorna::ReleaseArchive
