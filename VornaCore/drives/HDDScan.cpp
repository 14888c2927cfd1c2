// HDDHealth::scan: the USB disks of sysfs, each read through its enclosure's pages or smartctl when allowed.
#include "VornaCore/drives/HDDHealth.h"

#include "VornaCore/drives/SmartAccess.h"
#include "VornaCore/drives/UsbDisks.h"

#include <nlohmann/json.hpp>

namespace vorna {

namespace {

// Lists the USB disks and reads those the caller's filter lets through. A disk with an enclosure
// is read through diagnostic pages, any other through smartctl's report, and both routes end in an
// HDDHealth reading. Without page 0x84 the attribute page is not requested at all, while a missing
// page 0x85 still lets a failed status through.
std::optional<HDDHealth> readDisk(const UsbDisks::Disk& disk, const SmartAccess& smart, Date now) {
    if (disk.enclosure) {
        const auto page84 = smart.diagnosticPage(*disk.enclosure, 0x84, 16);
        if (!page84) return std::nullopt;
        const auto page85 = smart.diagnosticPage(*disk.enclosure, 0x85, 520);
        return HDDHealth::fromStatus(disk.unit, HDDHealth::status(*page84),
                                     page85 ? HDDHealth::attributes(*page85) : std::nullopt, now);
    }
    const auto report = smart.report(disk.block);
    if (!report) return std::nullopt;
    return HDDHealth::fromSmartctl(disk.unit, *report, now);
}

}  // namespace

HDDHealth::Scan HDDHealth::scan(Date now, const std::function<bool(const Unit&)>& shouldRead, const SmartAccess& smart,
                                const std::string& root) {
    Scan result;
    const auto disks = UsbDisks::list(root);
    // Leaves `units` absent, which differs from the empty list of a scan that found no disks.
    if (!disks) return result;
    result.units.emplace();
    for (const auto& disk : *disks) {
        // Added before the filter, so skipped and unreadable disks are listed too.
        result.units->push_back(disk.unit);
        if (!shouldRead || !shouldRead(disk.unit)) continue;
        if (auto reading = readDisk(disk, smart, now)) result.readings.push_back(std::move(*reading));
    }
    return result;
}

}  // namespace vorna
