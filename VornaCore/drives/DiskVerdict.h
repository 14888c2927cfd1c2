// DiskVerdict: the health verdict of one drive (NVMe or external disk) from one reading.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

// Defines the verdict that passes from a raw drive reading to the remembered health state. The
// factory functions fill it, and the health state reads the steady level, the counters and the
// wear step from it.
struct DriveHealth;
struct HDDHealth;
struct MonitorExtras;

// The order is from good to bad, and DiskHealthState compares levels with < and >, so a new level
// must go in its place by severity.
enum class DiskLevel { ok, watch, fail };
enum class DiskReason { smart, unreadable, sectors, media, critical, spare, wear };

std::string_view diskLevelName(DiskLevel level);
std::string_view diskReasonName(DiskReason reason);

struct DiskVerdict {
    enum class Counter { reallocated, pending, uncorrectable, media };
    static constexpr std::array<Counter, 4> allCounters = {Counter::reallocated, Counter::pending,
                                                           Counter::uncorrectable, Counter::media};
    static std::string_view counterName(Counter counter);

    static constexpr std::uint64_t absurdSectors = 65535;
    static constexpr std::uint64_t absurdMediaErrors = 4294967296ULL;
    // Must stay ascending, because wearStep walks it from the end and takes the first step that
    // fits.
    static constexpr std::array<int, 3> wearSteps = {80, 90, 100};

    std::string id;
    std::string name;
    bool isSSD = false;
    std::optional<DiskLevel> level;
    // Absent when the reading allows no lasting judgement; DiskHealthState::update then skips the
    // drive.
    std::optional<DiskLevel> steady;
    std::optional<DiskReason> reason;
    // Holds only counters that were read, so a missing key differs from a stored 0.
    std::map<Counter, std::uint64_t> counts;
    bool complete = false;
    bool smartFailed = false;
    std::optional<int> spare;
    std::optional<int> wear;

    static DiskVerdict ssd(const DriveHealth& drive);
    static DiskVerdict hdd(const HDDHealth& disk);
    /// NVMe verdicts, then external-disk verdicts; empty without extras.
    static std::vector<DiskVerdict> all(const std::optional<MonitorExtras>& extras);

    int wearStep() const;

    bool operator==(const DiskVerdict&) const = default;
};

}  // namespace vorna
