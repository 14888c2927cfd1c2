// Uninstall::Context: what the uninstall operations take from the machine besides the home and the roots.
#pragma once

#include "VornaCore/base/Date.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorna {

class ProcessTable;

namespace Uninstall {

/// The size of a file or folder in kilobytes within `timeout` seconds; absent when it could not be measured.
using Measure = std::function<std::optional<std::int64_t>(const std::string& path, double timeout)>;

/// Each field left empty means the live machine's own, so callers name only what they replace (tests: all of it).
struct Context {
    /// Whose processes count as running an app; empty: `ProcessTable::shared()`.
    ProcessTable* processes = nullptr;
    /// The user whose processes count; absent: this program's real user id.
    std::optional<std::uint32_t> uid;
    /// Empty: `DiskReport::duKilobytes` with the configured du.
    Measure measure;
    /// The store folder of the failures file and the action log; empty: `VornaStore::directory()`.
    std::filesystem::path store;
    /// The data home whose "Trash" takes items of its file system; empty: `Trash::defaultDataHome()`.
    std::filesystem::path dataHome;
    /// Dates the trash records and the action-log line; empty: `Date::now`.
    Clock clock;

    ProcessTable& processTable() const;
    std::uint32_t user() const;
    std::optional<std::int64_t> kilobytes(const std::string& path, double timeout) const;
    const std::filesystem::path& storeFolder() const;
    std::filesystem::path trashDataHome() const;
    Date now() const;
};

/// The size in bytes (kilobytes × 1024) of each path, measured in parallel on the shared pool with the context's
/// measure; absent where that failed, ran out of time or gave a figure below 0. Returns when all have ended.
std::vector<std::optional<std::int64_t>> measureInParallel(const std::vector<std::string>& paths, double timeout,
                                                           const Context& context);

}  // namespace Uninstall
}  // namespace vorna
