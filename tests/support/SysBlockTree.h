// SysBlockTree: a fixture machine root with the sysfs block devices, /dev links and mountinfo the volume and
// block-device readers look at, built by the test that needs it.
#pragma once

#include "tests/support/TempFolder.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace vorna::test {

class SysBlockTree {
public:
    std::string root() const { return folder_.path().string(); }

    /// A block device at `sysfs` ("/sys/devices/..."), named after its last component, listed in
    /// /sys/class/block and, with `numbers` ("259:2"), in /sys/dev/block. A partition gets a "partition" file.
    void device(const std::string& sysfs, const std::optional<std::string>& numbers = {},
                const std::optional<std::string>& removable = {}, bool partition = false) {
        const auto folder = at(sysfs);
        std::filesystem::create_directories(folder);
        const auto name = folder.filename().string();
        symlink(folder, "/sys/class/block/" + name);
        if (numbers) symlink(folder, "/sys/dev/block/" + *numbers);
        if (removable) write(sysfs + "/removable", *removable + "\n");
        if (partition) write(sysfs + "/partition", "1\n");
    }

    /// `member` (a sysfs folder) is one of the devices `holder` is built on.
    void member(const std::string& holder, const std::string& member) {
        symlink(at(member), holder + "/slaves/" + std::filesystem::path(member).filename().string());
    }

    /// A link at `from` (below the root) to `to` (below the root).
    void link(const std::string& to, const std::string& from) { symlink(at(to), from); }

    void write(const std::string& relative, const std::string& text) {
        const auto file = at(relative);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    std::filesystem::path at(const std::string& relative) const { return folder_.path() / relative.substr(1); }

private:
    void symlink(const std::filesystem::path& target, const std::string& from) {
        const auto path = at(from);
        std::filesystem::create_directories(path.parent_path());
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        std::filesystem::create_directory_symlink(target, path);
    }

    TempFolder folder_;
};

}  // namespace vorna::test
