// GuardFile: "guard.json" as each one who acts on it reads it under its lock: the parts that cannot be read
// given back, a record of an older form matched to its processes.
#pragma once

#include "VornaCore/guard/OverloadGuard.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vorna {

class ProcessControl;

namespace GuardFile {

/// "guard.json" as it was found.
struct Opened {
    std::optional<OverloadGuard> guard;           ///< absent: no file, or one that could not be read at all
    std::optional<OverloadGuard::Rescue> rescue;  ///< what was given back of the parts that could not be read
};

/// Reads "guard.json" of `store` for a caller that holds its lock. A file that cannot be read at all (not a JSON
/// object) is kept aside and each process it names that started before it was written is given back through
/// `control`: continued when a "pids" list names it, restored when "demoted" does. The stopped trees of a
/// readable file that could not be read are continued the same way, and the record keeps only the processes it
/// still names (`OverloadGuard::identify`, as of the file's writing).
Opened open(ProcessControl& control, const std::filesystem::path& store, Date now);

/// The start ticks of the live process at `pid` when it started before `before`; absent when there is none, it
/// is a zombie, or it started at or after `before` (another process at a reused pid).
std::optional<std::uint64_t> ticksIfStartedBefore(std::int32_t pid, Date before);

}  // namespace GuardFile
}  // namespace vorna
