// DiskUsage volumes: the sampling's volume list filtered, described from the block devices and ordered.
#include "VornaCore/disk/DiskVolumes.h"

#include "VornaCore/base/BlockDevices.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/disk/DiskPaths.h"
#include "VornaCore/sampling/Volumes.h"

#include <algorithm>
#include <array>

namespace vorna::DiskUsage {
namespace {

/// Where the system mounts what is none of the owner's business: boot loaders, kernel views, snaps and the
/// services' own file systems.
bool hiddenMount(std::string_view path) {
    constexpr std::array<std::string_view, 8> hidden = {"/boot", "/efi",    "/proc",    "/sys",
                                                        "/dev",  "/snap",   "/var/lib", "/var/snap"};
    if (std::any_of(hidden.begin(), hidden.end(), [path](std::string_view folder) { return Paths::under(path, folder); })) {
        return true;
    }
    // Of the /run tree only /run/media survives: /run/user/1000 is hidden, /run/media/ann/stick is
    // listed.
    return Paths::under(path, "/run") && !Paths::under(path, "/run/media");
}

/// Whether the disks under `chain` are all internal; absent when the chain is empty or a disk cannot say.
std::optional<bool> internalDisks(const std::vector<BlockDevices::Device>& chain, const std::string& root) {
    if (chain.empty()) return std::nullopt;
    // An unanswered disk is only noted here, not returned at once, because a later device in the
    // chain may still prove the volume external, and that definite false outweighs the unknown.
    bool unknown = false;
    for (const auto& device : chain) {
        if (device.loop() || device.onUsb()) return false;
        // The loop and USB tests above run for partitions too; only the removable attribute is
        // asked of whole disks alone.
        if (!device.whole()) continue;
        const auto removable = device.attribute("removable", root);
        if (removable == "1") return false;
        // A missing attribute, or one that is neither 0 nor 1, leaves the answer open rather than
        // counting as internal.
        if (removable != "0") unknown = true;
    }
    if (unknown) return std::nullopt;
    return true;
}

}  // namespace

std::vector<Volume> volumes(const std::string& root, const CapacityProbe& probe) {
    std::vector<Volume> result;
    for (const auto& [listed, mount] : Volumes::mounts(root, probe)) {
        const bool startup = listed.path == "/";
        if (!startup && hiddenMount(listed.path)) continue;
        Volume volume;
        volume.path = listed.path;
        volume.name = listed.name;
        volume.totalBytes = listed.totalBytes;
        volume.freeBytes = listed.freeBytes;
        volume.isStartup = startup;
        // With no verdict, as for a mount with an empty device chain, "/" counts as internal and
        // any other volume as external.
        volume.isInternal = internalDisks(BlockDevices::chain(mount, root), root).value_or(startup);
        volume.format = mount.type;
        result.push_back(std::move(volume));
    }
    // Stable, so volumes whose names compare equal keep the order of the mount list.
    std::stable_sort(result.begin(), result.end(), [](const Volume& a, const Volume& b) {
        if (a.isStartup != b.isStartup) return a.isStartup;
        return Text::less(a.name, b.name);
    });
    return result;
}

std::optional<Volume> volume(std::string_view path, const std::vector<Volume>& volumes) {
    const Volume* best = nullptr;
    for (const auto& candidate : volumes) {
        // The startup volume is held back as the fallback below, used only when no other mount
        // point contains the path.
        if (candidate.isStartup || !Paths::under(path, candidate.path)) continue;
        // For /mnt/data/x, /mnt/data (9 characters) replaces /mnt (4); the strict comparison keeps
        // the first of equal lengths.
        if (!best || candidate.path.size() > best->path.size()) best = &candidate;
    }
    if (best) return *best;
    const auto startup = std::find_if(volumes.begin(), volumes.end(), [](const Volume& v) { return v.isStartup; });
    if (startup == volumes.end()) return std::nullopt;
    return *startup;
}

std::optional<Volume> homeVolume(std::string_view home, const std::vector<Volume>& volumes) {
    return volume(home, volumes);
}

}  // namespace vorna::DiskUsage
