/*
 * Picks the volume, works out which folders to walk, walks them under the deadline and shapes the
 * results into one tree. The report is filled in step by step: advice and growth are computed from
 * the finished tree, and the access key must be set before the history is asked for a baseline.
 * Only a scan without a path uses the history, reading the old sizes before it records its own.
 * Problems on the way become empty or locked nodes or an incomplete report.
 */
#include "VornaCore/disk/DiskScan.h"

#include "VornaCore/base/BlockDevices.h"
#include "VornaCore/base/MountTable.h"
#include "VornaCore/disk/DiskAccess.h"
#include "VornaCore/disk/DiskAdvice.h"
#include "VornaCore/disk/DiskHistory.h"
#include "VornaCore/disk/DiskPaths.h"
#include "VornaCore/base/Saturating.h"
#include "VornaCore/disk/DiskTree.h"
#include "VornaCore/disk/DiskVolumes.h"
#include "VornaCore/disk/DiskWalker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <thread>

namespace vorna::DiskUsage {
namespace {

constexpr double recentSeconds = 604'800;
constexpr std::int64_t growthMinimum = 524'288'000;
constexpr int growthLimit = 12;
constexpr int adviceLimit = 30;
constexpr unsigned mostWorkers = 16;

// The nanoseconds become the fraction: 5 s and 250,000,000 ns give 5.25. Changes to the wall clock
// do not move this value, so they neither stretch nor cut a deadline.
double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

Volume fallbackVolume() { return {"/", "machine", 0, 0, 0, true, true, {}}; }

// An explicit volume is taken as it is. Otherwise the holder of the path, or of home without a
// path, is used, then the first startup volume, then the fallback, so there is always a volume to
// report.
Volume chooseVolume(const std::optional<std::string>& path, const std::optional<Volume>& volume,
                    const std::vector<Volume>& volumes, const std::string& home) {
    if (volume) return *volume;
    const auto found = path ? DiskUsage::volume(*path, volumes) : homeVolume(home, volumes);
    if (found) return *found;
    for (const auto& candidate : volumes)
        if (candidate.isStartup) return candidate;
    return fallbackVolume();
}

// Volumes are compared by mount path. A path that no listed volume holds counts as lying on the
// startup volume.
bool onVolume(const std::string& path, const Volume& chosen, const std::vector<Volume>& volumes) {
    const auto holder = DiskUsage::volume(path, volumes);
    return holder ? holder->path == chosen.path : chosen.isStartup;
}

/// Home, then the app roots outside home on the same volume, when the volume holds home; else its own path.
std::vector<std::string> volumeRoots(const Volume& chosen, const std::vector<Volume>& volumes, const std::string& home,
                                     const ScanOptions& options) {
    if (!onVolume(home, chosen, volumes)) return {chosen.path};
    std::vector<std::string> roots{home};
    for (const auto& root : options.appRoots ? options.appRoots() : appRoots()) {
        const auto text = root.lexically_normal().string();
        // Home is walked whole, so an app root below it would be counted twice; roots on other
        // volumes would add bytes that are not this volume's.
        if (text.empty() || text.front() != '/' || Paths::under(text, home) || !onVolume(text, chosen, volumes)) continue;
        if (std::find(roots.begin(), roots.end(), text) == roots.end()) roots.push_back(text);
    }
    return roots;
}

Node combined(const Volume& volume, std::vector<Node> nodes) {
    Node root{volume.name, volume.path, 0, 0, {}, std::nullopt, true, 0};
    for (const auto& node : nodes) {
        // The sums stop at the 64-bit limit instead of wrapping to a negative size.
        root.bytes = Saturating::sum(root.bytes, node.bytes);
        root.files = Saturating::sum(root.files, node.files);
        root.recentBytes = Saturating::sum(root.recentBytes, node.recentBytes);
    }
    std::stable_sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) { return a.bytes > b.bytes; });
    root.children = std::move(nodes);
    return root;
}

// Decides which unmeasured folders the report names: those locked for privacy, six fixed places in
// home, photo libraries and direct children of home. Others are dropped from the list.
bool keptInSkipped(const Node& node, const std::string& home) {
    static constexpr std::array<std::string_view, 6> homePlaces{
        "/.Trash", "/Library/Mail", "/Library/Messages", "/Library/Safari", "/Library/Photos",
        "/Library/Application Support/MobileSync"};
    if (node.lock == Lock::privacy) return true;
    for (const auto place : homePlaces)
        if (node.path.size() == home.size() + place.size() && node.path.starts_with(home) && node.path.ends_with(place))
            return true;
    return node.name.ends_with(".photoslibrary") || Paths::parentPath(node.path) == home;
}

}  // namespace

// One rotational disk anywhere in the volume's chain is enough for a single worker, since parallel
// reads would make its heads seek back and forth.
unsigned automaticWorkers(const Volume& volume, const std::string& root) {
    for (const auto& mount : MountTable::read(root)) {
        if (mount.path != volume.path) continue;
        for (const auto& device : BlockDevices::chain(mount, root)) {
            // In sysfs the queue attributes belong to the whole disk, so partitions are passed
            // over.
            if (!device.whole()) continue;
            // A hypervisor's disk says it spins though nothing behind it does, and it serves many reads at once.
            if (device.attribute("queue/rotational", root) == "1" && !device.virtualDisk(root)) return 1;
        }
    }
    // `hardware_concurrency` may return 0 when the count is unknown, which becomes 1; 32
    // processors give 16 workers.
    return std::clamp(std::thread::hardware_concurrency(), 1U, mostWorkers);
}

Report scan(const std::optional<std::string>& path, const std::optional<Volume>& volume, const Access& access,
            double deadline, Progress& progress, const std::string& home, const ScanOptions& options) {
    const auto clock = options.monotonic ? options.monotonic : std::function<double()>(monotonicSeconds);
    const auto start = options.now();
    const auto startMonotonic = clock();
    const auto volumes = options.volumes ? options.volumes() : DiskUsage::volumes();

    Report report;
    report.volume = chooseVolume(path, volume, volumes, home);
    // A path that is not absolute is never resolved against the folder the process happens to run in.
    const bool pathUsable = path && !path->empty() && path->front() == '/';
    const auto roots = path ? (pathUsable ? std::vector<std::string>{*path} : std::vector<std::string>{})
                            : volumeRoots(report.volume, volumes, home, options);

    // Without this a NaN deadline would never pass, because every comparison with NaN is false.
    const double allowed = std::isnan(deadline) || deadline < 0 ? 0 : deadline;
    // `live` owns the source while `settings` holds a bare pointer to it, so it must outlive the
    // walk.
    const auto live = options.source != nullptr ? nullptr : liveDirectories();
    WalkSettings settings;
    settings.source = options.source != nullptr ? options.source : live.get();
    settings.progress = &progress;
    settings.access = access;
    settings.home = home;
    settings.userDirs = Xdg::userDirs(home, Xdg::configHome());
    settings.recentCutoff = start.secondsSince1970 - recentSeconds;
    // The lambda refers to the local `clock`, so the settings must not be used after this function
    // returns. Started at 100 with 30 seconds allowed, the deadline has passed once the clock
    // exceeds 130.
    if (!std::isinf(allowed)) settings.pastDeadline = [&clock, limit = startMonotonic + allowed] { return clock() > limit; };
    settings.workers = options.workers != 0 ? options.workers : automaticWorkers(report.volume);
    auto walked = walk(roots, settings);

    std::vector<Node> nodes;
    for (auto& node : walked.roots)
        if (node) nodes.push_back(std::move(*node));
    const bool holdsHome = !path && onVolume(home, report.volume, volumes);
    if (path) {
        // An unusable path, or one the walk returned nothing for, still gets a root: an empty node
        // locked as not accessible.
        report.root = !nodes.empty() ? std::move(nodes.front())
                                     : Node{std::string(Paths::lastComponent(*path)), *path, 0, 0, {}, Lock::noAccess, true, 0};
    } else {
        if (holdsHome) {
            std::int64_t counted = 0;
            for (const auto& node : nodes) counted = Saturating::sum(counted, node.bytes);
            const auto used = report.volume.usedBytes();
            // The rest is added only when positive: with 298 GiB used and 163 counted it is 135,
            // and with more counted than used there is none.
            if (counted < used)
                nodes.push_back({"Linux, system and not counted", "/System", used - counted, 0, {}, std::nullopt, false, 0});
        }
        // On the volume that holds home even a single node is wrapped, so that home stays a child;
        // `changes` looks only at the root's children. Elsewhere the lone node is the root itself,
        // and no node at all gives an empty root with the volume's name.
        report.root = !holdsHome && nodes.size() == 1 ? std::move(nodes.front()) : combined(report.volume, std::move(nodes));
    }

    report.bigFiles = std::move(walked.bigFiles);
    for (auto& node : walked.skipped)
        if (keptInSkipped(node, home)) report.skipped.push_back(std::move(node));
    report.fullDiskAccess = access.fullDiskAccess;
    report.date = options.now();
    report.seconds = clock() - startMonotonic;
    report.complete = !walked.stopped;
    report.advice = advise(report, home, adviceLimit);
    report.accessKey = access.key();

    const auto accountHome = options.accountHome ? *options.accountHome : DiskUsage::home();
    const auto store = options.store.empty() ? VornaStore::directory() : options.store;
    std::optional<SizeMap> old;
    if (!path) {
        // Must come before `recordSnapshot`, which replaces today's snapshot: at 23:00 the one
        // from 00:30 is 22.5 hours old and may be the baseline.
        if (auto base = DiskHistory::baseline(report.volume.path, report.accessKey, report.date, store)) {
            old = std::move(base->sizes);
            report.recentSince = base->date;
        }
    }
    report.recent = changes(report.root, old, growthMinimum, growthLimit, accountHome);
    // An incomplete scan is not stored, because folders it missed would count as zero and later
    // appear to have grown by their whole size.
    if (!path && report.complete)
        DiskHistory::recordSnapshot(report, report.date, store, options.calendar ? *options.calendar : Calendar::current());
    return report;
}

}  // namespace vorna::DiskUsage
