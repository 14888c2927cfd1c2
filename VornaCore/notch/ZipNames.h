// ZipNames: marking the UTF-8 names of a zip archive as UTF-8, which Info-ZIP's zip leaves unmarked wherever
// the machine lacks the one locale it looks for.
#pragma once

#include "VornaCore/base/Result.h"

#include <cstddef>
#include <filesystem>

namespace vorna::ZipNames {

/// The largest central directory read: a hundred thousand entries of long names.
inline constexpr std::size_t directoryLimit = 64 * 1024 * 1024;

/// Sets the language-encoding flag (general purpose bit 11) of every entry, in its central header and its
/// local header, whose name holds non-ASCII bytes that are valid UTF-8, so other tools read the name as it is
/// on disk rather than as code page 437. Other names and the archive's data are left alone. Zip64 archives are
/// read through their zip64 records. Gives the number of entries marked. Fails before writing anything when the
/// file is no zip archive this reads whole (a bad record, a directory over `directoryLimit`); a failed write
/// may leave the entries before it marked.
Result<std::size_t> markUtf8(const std::filesystem::path& archive);

}  // namespace vorna::ZipNames
