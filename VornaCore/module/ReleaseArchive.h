// ReleaseArchive: unpacking a downloaded release archive (tar, possibly compressed, or zip) into a folder.
#pragma once

#include "VornaCore/base/Result.h"

#include <filesystem>

namespace vorna::ReleaseArchive {

/// Extracts every entry of `archive` below `folder`, which must exist, keeping permission bits, time stamps
/// and symbolic links. Refused, ending the extraction: an entry whose name is absolute or holds a ".."
/// component, a hard link whose target is such a name, a symbolic link with an absolute target, an entry that
/// is neither a file, a folder nor a link (a device node, a pipe), and any entry that would be written through a
/// symbolic link. What was extracted before a failure stays in `folder`.
Status extract(const std::filesystem::path& archive, const std::filesystem::path& folder);

}  // namespace vorna::ReleaseArchive
