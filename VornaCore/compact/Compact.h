// Compact: the small JSON answers for AI agents (status, advice, sensors, disk report, items, one line).
#pragma once

#include "VornaCore/base/Date.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {
struct AppGroup;
struct LongCPUProcess;
struct ProcessSample;
struct SensorReport;
struct VornaSnapshot;
namespace DiskUsage {
struct Report;
}
namespace Cleanup {
struct Item;
}
namespace Uninstall {
struct App;
struct Leftover;
}
namespace VornaStore {
struct Action;
}
}  // namespace vorna

namespace vorna::Compact {

/// What an answer reads outside its arguments; the defaults are this process's own.
struct Context {
    std::filesystem::path store;      ///< for "guard.json" and the free-space history
    Date now;                         ///< for the free-space change
    std::optional<std::int32_t> me;   ///< the calling agent
    static Context current();         ///< the store folder, the clock and `Session::myAgent()`
};

// ---- Number forms (null for a number that is not finite) ----

/// One decimal as "%.1f" writes it, read back: 16.0 gives 16, 12.34 gives 12.3, -0.04 gives 0.
nlohmann::json oneDecimal(double value);
/// Gibibytes with one decimal.
nlohmann::json gbValue(std::int64_t bytes);
/// Mebibytes per second with one decimal.
nlohmann::json mbRate(double bytesPerSecond);
/// The fraction × 100 to the nearest whole number, halves away from zero.
nlohmann::json percent(double fraction);
/// Cut toward zero.
nlohmann::json truncated(double value);
/// A moment as ISO 8601 text.
nlohmann::json isoDate(Date date);
/// The command line cut to 160 user-perceived characters and "…".
std::string command(std::string_view arguments);

/// The text of an answer: keys sorted, "/" plain, line breaks only when `pretty`, invalid UTF-8 as U+FFFD;
/// "{}" when it cannot be written.
std::string json(const nlohmann::json& value, bool pretty = false);

// ---- Item encoders ----

nlohmann::json process(const ProcessSample& sample, std::optional<std::int32_t> me);
nlohmann::json longCPU(const LongCPUProcess& entry, std::optional<std::int32_t> me);
nlohmann::json app(const AppGroup& group);
nlohmann::json cleanupItem(const Cleanup::Item& item);
nlohmann::json installedApp(const Uninstall::App& app);
nlohmann::json leftover(const Uninstall::Leftover& leftover);
nlohmann::json action(const VornaStore::Action& action);

// ---- Answers ----

/// The advice sentences: the guard's paragraph first, the advisor's advice, then who keeps the machine busy.
std::vector<std::string> advice(const VornaSnapshot& snapshot, std::optional<std::int32_t> me,
                                const std::filesystem::path& store);
nlohmann::json sensors(const SensorReport& report);
/// The status answer; `processLimit` below 1 leaves the process lists out.
nlohmann::json status(const VornaSnapshot& snapshot, int processLimit, const Context& context);
nlohmann::json status(const VornaSnapshot& snapshot, int processLimit);

/// Where the disk report classifies paths.
struct DiskPlaces {
    std::string home;
    std::vector<std::filesystem::path> appRoots;
    std::filesystem::path trash;
    static DiskPlaces current();  ///< `Xdg::home()`, the host's app roots, the user's freedesktop trash
};
/// The disk report answer, its tree `depth` levels deep.
nlohmann::json diskReport(const DiskUsage::Report& report, int depth, const DiskPlaces& places,
                          const Context& context);
nlohmann::json diskReport(const DiskUsage::Report& report, int depth);

/// The one-line summary for people: "Machine load BUSY: Health 82/100. CPU 71% ...".
std::string line(const VornaSnapshot& snapshot);

}  // namespace vorna::Compact
