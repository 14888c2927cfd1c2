// NotchNotices: filling the inputs from a snapshot, the owner test and the time measures the rules share.
#include "VornaCore/notch/NotchNotices.h"

#include "VornaCore/assessment/VornaSnapshot.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorna::NotchNotices {

namespace {

/// 2^63 as a double: the first value past the largest 64-bit integer.
constexpr double noticeMinutesCeiling = 9223372036854775808.0;

/// Whole minutes in `seconds`, cut toward zero; 0 for a negative or undefined span, saturated above.
std::int64_t noticeMinutesOf(double seconds) {
    if (!(seconds > 0)) return 0;  // also a span that is not a number
    const double minutes = std::trunc(seconds / 60);
    if (minutes >= noticeMinutesCeiling) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(minutes);
}

}  // namespace

void Inputs::take(const VornaSnapshot* snapshot, std::string_view reasonLanguage) {
    if (!snapshot) return;
    const auto& assessment = snapshot->assessment;
    level = assessment.level;
    if (reasonLanguage == "ru") {
        reasons = assessment.reasonsRu;
    } else if (reasonLanguage == "he") {
        reasons = assessment.reasonsHe   ? *assessment.reasonsHe
                  : assessment.reasonsEn ? *assessment.reasonsEn
                                         : assessment.reasons;
    } else {
        reasons = assessment.reasonsEn ? *assessment.reasonsEn : assessment.reasons;
    }
    const auto boot = snapshot->metrics.bootVolume();
    freeBytes = boot ? std::optional(boot->freeBytes) : std::nullopt;
    if (snapshot->sensors) {
        ups = snapshot->sensors->ups;
        battery = snapshot->sensors->battery;
        cpuMaxCelsius = snapshot->sensors->cpuMaxCelsius;
    } else {
        ups.reset();
        battery.reset();
        cpuMaxCelsius.reset();
    }
    const auto& extras = snapshot->extras;
    devices = extras && extras->devices ? *extras->devices : std::vector<DeviceBattery>{};
    disks = DiskVerdict::all(extras);
    thermalState = snapshot->metrics.thermalState;
}

bool needsOwner(const NotchNotice& notice) {
    return notice.level >= NotchNotice::Level::warning || notice.kind == NotchNotice::Kind::buildReady;
}

std::int64_t wholeMinutesSince(Date date, Date now) { return noticeMinutesOf(now - date); }

std::int64_t wholeMinutesUntil(Date date, Date now) { return noticeMinutesOf(date - now); }

bool recentWithin(Date date, double window, Date now) { return date <= now && now - date < window; }

std::vector<const VPNDrop*> newestFirst(const std::vector<VPNDrop>& drops) {
    std::vector<const VPNDrop*> sorted;
    sorted.reserve(drops.size());
    for (const auto& drop : drops) sorted.push_back(&drop);
    std::stable_sort(sorted.begin(), sorted.end(), [](const VPNDrop* a, const VPNDrop* b) {
        // Dates that are not a number all rank last, so the order stays well defined for the sort.
        if (std::isnan(a->date.secondsSince1970)) return false;
        if (std::isnan(b->date.secondsSince1970)) return true;
        return a->date > b->date;
    });
    return sorted;
}

}  // namespace vorna::NotchNotices
