// Fuzz target: the /proc readers through their injectable root: a process's stat, status and io (opened afresh and
// held open) and cgroup, the machine's stat and load line, the mount table and the disk views' volumes with a block
// device's sysfs attributes, and the maps scan of the moved folders' users, all given the same bytes.
#include "VornaCore/base/BlockDevices.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/disk/DiskVolumes.h"
#include "VornaCore/process/ProcessFolder.h"
#include "VornaCore/relocation/Relocation.h"
#include "VornaCore/sampling/Volumes.h"
#include "fuzz/support/Scratch.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using namespace vorna;

/// A /proc tree whose files are hard links of one, so one write gives every reader the input.
/// Block device 8:1 (a partition of sda, reached through /sys/dev/block and /dev/sda1) and the by-label
/// link of the input's own name, so the mount table's sources can lead to them.
struct Tree {
    fs::path root = fuzz::scratch() / "root";
    fs::path file = fuzz::sharedFile(root, "proc/1/stat",
                                     {"proc/1/status", "proc/1/io", "proc/1/cgroup", "proc/1/maps", "proc/stat",
                                      "proc/self/mountinfo",
                                      "sys/devices/pci0/block/sda/removable", "sys/devices/pci0/block/sda/sda1/partition",
                                      "sys/devices/pci0/block/sda/sda1/slaves/sda1"});

    Tree() {
        fs::create_directories(root / "sys/class/block");
        fs::create_directories(root / "sys/dev/block");
        fs::create_directories(root / "dev/disk/by-label");
        std::error_code ignored;
        fs::create_directory_symlink(root / "sys/devices/pci0/block/sda", root / "sys/class/block/sda", ignored);
        fs::create_directory_symlink(root / "sys/devices/pci0/block/sda/sda1", root / "sys/class/block/sda1", ignored);
        fs::create_directory_symlink(root / "sys/devices/pci0/block/sda/sda1", root / "sys/dev/block/8:1", ignored);
        fs::create_symlink("../../sda1", root / "dev/disk/by-label/data", ignored);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Tree tree;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz::put(tree.file, text);
    ProcFs::parseStat(text);
    ProcFs::newestPid(text);

    const std::string root = tree.root.string();
    const ProcessFolder folder(1, root);
    folder.stat();
    // As the table reads a held "stat": again and again through one handle.
    if (const UniqueFd stat = folder.openStat()) {
        ProcessFolder::stat(stat.get());
        ProcessFolder::stat(stat.get());
    }
    folder.status();
    folder.disk();
    if (const UniqueFd status = folder.openFile("status")) ProcessFolder::status(status.get());
    if (const UniqueFd io = folder.openFile("io")) ProcessFolder::disk(io.get());
    folder.cgroupPath();
    ProcFs::readTable("1/status", root);
    ProcFs::bootTime(root);
    Volumes::mounted(root, [](const std::string&) { return VolumeCapacity{1 << 30, 1 << 29}; });
    DiskUsage::volumes(root, [](const std::string&) { return VolumeCapacity{1 << 30, 1 << 29}; });
    for (const auto& device : BlockDevices::chain("sda1", root)) device.attribute("removable", root);
    // Process 1 of the tree is this user's, so its maps (the input) are scanned for the folder.
    Relocation::Context context;
    context.root = root;
    context.uid = static_cast<std::uint32_t>(::getuid());
    Relocation::users("/moved/folder", context);
    return 0;
}
