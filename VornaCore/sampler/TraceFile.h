// TraceFile: the load trace kept as "trace.json" in the store folder.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/sampler/LoadTrace.h"
#include "VornaCore/store/VornaStore.h"

#include <cstdint>
#include <filesystem>

namespace vorna::VornaStore {

/// A "trace.json" larger than this is not read at all.
inline constexpr std::uintmax_t largestTraceBytes = 8388608;

/// Replaces "trace.json" whole in one atomic write (creating the store folder when missing), untrimmed.
/// A failure leaves the previous file in place and is not reported: the next save tries again.
void saveTrace(const LoadTrace& trace, const std::filesystem::path& store = directory());

/// The stored trace trimmed at `now`; an empty trace (trimmed alike) when the file is missing, unreadable,
/// larger than `largestTraceBytes` or does not decode. The file is never changed.
LoadTrace loadTrace(Date now, const std::filesystem::path& store = directory());

}  // namespace vorna::VornaStore
