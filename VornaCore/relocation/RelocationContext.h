// Relocation::Context: everything the relocation operations take from the machine, so tests can give their own.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/disk/DiskUsage.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorna::Relocation {

/// The size of a folder in kilobytes within `timeout` seconds; absent when it could not be measured in time.
using Measure = std::function<std::optional<std::int64_t>(const std::string& path, double timeout)>;

struct Context {
    std::string home;
    /// The store folder: created before every save of the records, and where the action log lives.
    std::filesystem::path store;
    /// The records file; "relocations.json" in the store unless the environment named another.
    std::filesystem::path recordsFile;
    /// Both off when the environment named the records file: such runs (trials) leave the action log alone
    /// and `restore` skips its free-space test.
    bool logActions = true;
    bool restoreSpaceTest = true;
    /// Disk images may receive folders.
    bool allowImages = false;
    Measure du;
    std::filesystem::path cpTool = "/usr/bin/cp";
    /// util-linux's setpriv, which starts cp with a parent-death signal so the copy ends with the move; empty:
    /// cp is started directly.
    std::filesystem::path deathSignalTool = "/usr/bin/setpriv";
    /// The root under which the mount table (proc/self/mountinfo) and the block devices (sys) are read.
    std::string root = "/";
    /// The mounted volumes, as the disk usage model lists them.
    std::function<std::vector<DiskUsage::Volume>()> volumes;
    /// The machine's name as it goes into the per-machine folder on a disk (already made safe for a path).
    std::string machineName;
    std::uint32_t uid = 0;
    Clock clock;
    /// symlink(2) and the no-replace rename of the move and the way back, as seams for failures no fixture
    /// can make happen at the right step; each gives 0 or an errno. Empty: the system's.
    std::function<int(const std::string& target, const std::string& link)> makeLink;
    std::function<int(const std::string& from, const std::string& to)> rename;

    /// This machine's: Xdg home, the store folder, VELMO_RELOCATIONS_FILE and VELMO_MOVE_ALLOW_IMAGES read
    /// once per process, du, the configured cp, the volume list, the machine name and this user.
    static const Context& live();

    Date now() const { return clock ? clock() : Date::now(); }
    int link(const std::string& target, const std::string& at) const;
    int renameNoReplace(const std::string& from, const std::string& to) const;
};

/// `name` fit to be one path component: "/" and NUL become "-", and an empty name is "machine".
std::string safeMachineName(std::string name);

}  // namespace vorna::Relocation
