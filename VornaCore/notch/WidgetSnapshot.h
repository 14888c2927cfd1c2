// WidgetSnapshot: the compact summary of the machine that the host's widget shows, made from one snapshot and
// kept as "widget.json" in the family's app-group container.
//
// Making a summary is a pure computation. Saving and loading touch only the one file, without a lock: the
// atomic replacement shows a reader the whole old file or the whole new one.
#pragma once

#include "VornaCore/assessment/LoadLevel.h"
#include "VornaCore/base/Date.h"
#include "VornaCore/base/Result.h"
#include "VornaCore/sampling/NetworkConnection.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

class Defaults;
struct VornaSnapshot;

struct WidgetSnapshot {
    /// One volume of the machine.
    struct Disk {
        std::string name;
        std::int64_t freeBytes = 0;
        std::int64_t totalBytes = 0;
        bool external = false;  ///< not the boot volume

        /// Absent when a key is missing or has the wrong type.
        static std::optional<Disk> fromJson(const nlohmann::json& json);
        bool operator==(const Disk&) const = default;
    };

    /// One of the first app groups of the snapshot.
    struct App {
        std::string name;
        std::string bundlePath;
        double cpuPercent = 0;
        std::uint64_t memoryBytes = 0;
        bool ai = false;  ///< the group is an AI agent (not AI infrastructure or an AI task)

        /// Absent when a key is missing or has the wrong type.
        static std::optional<App> fromJson(const nlohmann::json& json);
        bool operator==(const App&) const = default;
    };

    Date date;  ///< of the snapshot's metrics
    LoadLevel level = LoadLevel::ok;
    std::optional<std::int64_t> health;  ///< the health score
    double cpu = 0;                      ///< processor use as the metrics give it
    std::uint64_t memoryUsed = 0;
    std::uint64_t memoryTotal = 0;
    std::string pressure;
    std::uint64_t swapBytes = 0;
    std::optional<double> cpuCelsius;
    std::int64_t jobs = 0;  ///< the recommended parallel jobs
    std::vector<Disk> disks;  ///< the boot volume first
    std::vector<App> apps;    ///< at most `mostApps`
    std::optional<NetworkConnection> network;  ///< the main link

    static constexpr std::size_t mostApps = 4;
    static constexpr std::string_view fileName = "widget.json";
    /// The key of the host suite that names the app group whose container holds the file.
    static constexpr std::string_view appGroupKey = "widgetAppGroup";
    static constexpr std::string_view defaultAppGroup = "VMTEAM0001.com.okrat.VelmoVorna";

    WidgetSnapshot() = default;
    /// The summary of `snapshot`: its figures copied unchanged, every volume as a disk (the boot volume, and any
    /// other that is not external, first), the first four app groups, and the primary network link.
    explicit WidgetSnapshot(const VornaSnapshot& snapshot);

    /// The file form: one key per field, the three optional ones only when present.
    nlohmann::json toJson() const;
    /// Absent when a required key is missing or any value has the wrong type; the optional keys may be missing
    /// or null; other keys are ignored.
    static std::optional<WidgetSnapshot> fromJson(const nlohmann::json& json);

    /// The suite's app group, else the default.
    static std::string appGroup(const Defaults& suite);
    /// Where the user's data lies when it is known: $XDG_DATA_HOME when absolute, else ~/.local/share of a home
    /// other than "/"; absent otherwise.
    static std::optional<std::filesystem::path> dataHome();
    /// "<data home>/<app group>/widget.json"; absent without a data home or when `appGroup` is no plain file
    /// name (empty, ".", "..", or holding "/" or NUL).
    static std::optional<std::filesystem::path> url(
        std::string_view appGroup, const std::optional<std::filesystem::path>& dataHome = WidgetSnapshot::dataHome());

    /// Writes the summary to `file` in one step, the file 0600 from the first byte and a missing container
    /// made 0700 (the summary names the user's apps); a file that already holds these bytes is left as it is.
    /// On failure the old file stays; the status says why.
    Status save(const std::filesystem::path& file) const;
    /// The summary in `file`; absent when it is missing, unreadable or not a valid summary.
    static std::optional<WidgetSnapshot> load(const std::filesystem::path& file);
};

}  // namespace vorna
