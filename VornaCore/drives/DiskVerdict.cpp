// DiskVerdict: the judgement of NVMe and external-disk readings.
#include "VornaCore/drives/DiskVerdict.h"

#include "VornaCore/drives/MonitorExtras.h"

#include <algorithm>

namespace vorna {

// Turns one reading of an NVMe or external disk into a verdict with two levels: the one to show
// now and a steady one fit to be remembered. Implausible values are sorted out first, then the
// worst finding sets the level and the reason. DiskHealthState stores the steady level and the
// counters under the verdict's id and skips a verdict without a steady level. The text names give
// the enumerators a stable spelling.
std::string_view diskLevelName(DiskLevel level) {
    switch (level) {
        case DiskLevel::ok: return "ok";
        case DiskLevel::watch: return "watch";
        case DiskLevel::fail: return "fail";
    }
    // Reached only by a value that is none of the enumerators, for instance one made by a cast.
    return "ok";
}

std::string_view diskReasonName(DiskReason reason) {
    switch (reason) {
        case DiskReason::smart: return "smart";
        case DiskReason::unreadable: return "unreadable";
        case DiskReason::sectors: return "sectors";
        case DiskReason::media: return "media";
        case DiskReason::critical: return "critical";
        case DiskReason::spare: return "spare";
        case DiskReason::wear: return "wear";
    }
    return "smart";
}

// DiskHealthState uses these texts as keys of its stored counters, so a renamed one no longer
// matches older records and growth across the change goes unseen.
std::string_view DiskVerdict::counterName(Counter counter) {
    switch (counter) {
        case Counter::reallocated: return "reallocated";
        case Counter::pending: return "pending";
        case Counter::uncorrectable: return "uncorrectable";
        case Counter::media: return "media";
    }
    return "reallocated";
}

DiskVerdict DiskVerdict::ssd(const DriveHealth& d) {
    DiskVerdict verdict{.id = "ssd:" + (d.serial ? *d.serial : d.name), .name = d.name, .isSSD = true,
                        .complete = true};
    // Percentages over 100 or a huge error count mean a garbled page. The verdict then has no
    // level at all, so no alarm is raised and no stored record changes.
    if (d.availableSpare > 100 || d.spareThreshold > 100 || d.mediaErrors >= absurdMediaErrors) return verdict;
    verdict.counts = {{Counter::media, d.mediaErrors}};
    verdict.spare = d.availableSpare;
    verdict.wear = d.percentUsed;
    if (d.availableSpare < d.spareThreshold || d.mediaErrors > 0) {
        verdict.level = verdict.steady = DiskLevel::fail;
        // When both findings apply, media errors are named before the low spare.
        verdict.reason = d.mediaErrors > 0 ? DiskReason::media : DiskReason::spare;
        return verdict;
    }
    // Low means under twice the drive's own threshold: with a threshold of 10, a spare of 15 is
    // low and 20 is not. The cap keeps a full spare of 100 from counting as low when the threshold
    // is above 50.
    const bool lowSpare = d.availableSpare < std::min(2 * d.spareThreshold, 100);
    const bool worn = d.percentUsed >= 80;
    const int warning = d.criticalWarning;
    // A warning of exactly 2 is treated as passing: it makes the current level fail but leaves the
    // steady one alone. Combined with other bits, as in 3, it is lasting.
    const bool lasting = warning != 0 && warning != 2;
    verdict.level = warning != 0 ? DiskLevel::fail : (worn || lowSpare) ? DiskLevel::watch : DiskLevel::ok;
    verdict.steady = lasting ? DiskLevel::fail : (worn || lowSpare) ? DiskLevel::watch : DiskLevel::ok;
    if (lasting) {
        verdict.reason = DiskReason::critical;
    } else if (lowSpare) {
        verdict.reason = DiskReason::spare;
    } else if (worn) {
        verdict.reason = DiskReason::wear;
    } else if (warning == 2) {
        verdict.reason = DiskReason::critical;
    }
    return verdict;
}

DiskVerdict DiskVerdict::hdd(const HDDHealth& h) {
    DiskVerdict verdict{.id = "hdd:" + h.id, .name = h.name, .isSSD = false, .smartFailed = h.passed == false};
    if (h.reallocated) verdict.counts[Counter::reallocated] = *h.reallocated;
    if (h.pending) verdict.counts[Counter::pending] = *h.pending;
    if (h.uncorrectable) verdict.counts[Counter::uncorrectable] = *h.uncorrectable;
    if (std::any_of(verdict.counts.begin(), verdict.counts.end(),
                    [](const auto& entry) { return entry.second >= absurdSectors; })) {
        // One absurd counter discredits all of them, so only a failed SMART status still gives a
        // level. The verdict also stays incomplete.
        verdict.counts.clear();
        if (verdict.smartFailed) {
            verdict.level = verdict.steady = DiskLevel::fail;
            verdict.reason = DiskReason::smart;
        }
        return verdict;
    }
    verdict.complete = h.passed && h.reallocated && h.pending && h.uncorrectable;
    // An absent counter is not taken as zero; it merely adds no evidence here, and the verdict is
    // marked incomplete above.
    const bool unreadable = (h.pending && *h.pending > 0) || (h.uncorrectable && *h.uncorrectable > 0);
    const bool sectors = h.reallocated && *h.reallocated > 0;
    if (verdict.smartFailed || unreadable) {
        verdict.steady = DiskLevel::fail;
    } else if (sectors) {
        verdict.steady = DiskLevel::watch;
    } else if (!h.unknown()) {
        verdict.steady = DiskLevel::ok;
    }
    // The current level follows the disk's own failing and warning tests and falls back to the
    // steady one, so the two levels may differ.
    verdict.level = h.failing() ? DiskLevel::fail : h.warning() ? std::optional(DiskLevel::watch) : verdict.steady;
    if (verdict.smartFailed) {
        verdict.reason = DiskReason::smart;
    } else if (unreadable) {
        verdict.reason = DiskReason::unreadable;
    } else if (sectors) {
        verdict.reason = DiskReason::sectors;
    }
    return verdict;
}

std::vector<DiskVerdict> DiskVerdict::all(const std::optional<MonitorExtras>& extras) {
    std::vector<DiskVerdict> verdicts;
    if (!extras) return verdicts;
    if (extras->drives) {
        for (const auto& drive : *extras->drives) verdicts.push_back(ssd(drive));
    }
    if (extras->hdds) {
        for (const auto& disk : *extras->hdds) verdicts.push_back(hdd(disk));
    }
    return verdicts;
}

// Gives the highest step reached: 79 gives 0, 85 gives 80 and 130 gives 100. An absent wear counts
// as 0.
int DiskVerdict::wearStep() const {
    const int used = wear.value_or(0);
    for (auto step = wearSteps.rbegin(); step != wearSteps.rend(); ++step) {
        if (*step <= used) return *step;
    }
    return 0;
}

}  // namespace vorna
