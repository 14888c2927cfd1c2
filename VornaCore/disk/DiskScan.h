// DiskUsage::scan: how the space of one volume, or of one folder, is used: the size tree, the big files, the
// folders not measured, the advice and the folders that grew.
#pragma once

#include "VornaCore/base/Calendar.h"
#include "VornaCore/disk/DirectorySource.h"
#include "VornaCore/disk/DiskProgress.h"
#include "VornaCore/disk/DiskUsage.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorna::DiskUsage {

struct ScanOptions {
    unsigned workers = 0;  ///< 0: the online processors, at most 16, or 1 on a spinning disk
    Clock now = Date::now;
    /// Seconds of CLOCK_MONOTONIC, for the deadline and `seconds`.
    std::function<double()> monotonic;
    std::filesystem::path store;  ///< empty: `VornaStore::directory()`
    std::function<std::vector<Volume>()> volumes;  ///< empty: `DiskUsage::volumes()`
    std::optional<std::string> accountHome;  ///< absent: `DiskUsage::home()`, where the growth is named from
    std::optional<Calendar> calendar;        ///< absent: `Calendar::current()`
    DirectorySource* source = nullptr;       ///< none: the live file system
    std::function<std::vector<std::filesystem::path>()> appRoots;  ///< empty: `DiskUsage::appRoots()`
};

/// The report of `path` alone (absolute), or of `volume`, or of the volume that holds `home`. Never fails: every
/// problem ends in a smaller tree, a skipped folder or an incomplete report. `deadline` is in seconds: NaN or
/// negative counts as 0 (the walk stops at its first checkpoint), infinity as none.
Report scan(const std::optional<std::string>& path, const std::optional<Volume>& volume, const Access& access,
            double deadline, Progress& progress, const std::string& home, const ScanOptions& options = {});

/// The automatic worker count for a scan of `volume`: the online processors, at most 16, or 1 when a disk the
/// volume sits on is rotational and not a hypervisor's virtual disk. `root` is where the mount table and sysfs are
/// read (tests give a fixture).
unsigned automaticWorkers(const Volume& volume, const std::string& root = "/");

}  // namespace vorna::DiskUsage
