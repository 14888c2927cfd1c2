// DriveTestFiles: writes the files of the sysfs trees and fake tools the drive tests build.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace vorna::test {

inline void writeDriveFile(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

/// A power_supply tree below `root`: a laptop battery (scope System), "Desk Keyboard" at 50 %, a mouse with a
/// garbage capacity and "Travel Mouse" at 20 %.
inline void writeDeviceSupplies(const std::filesystem::path& root) {
    const auto supplies = root / "sys/class/power_supply";
    writeDriveFile(supplies / "BAT0/scope", "System\n");
    writeDriveFile(supplies / "BAT0/model_name", "Laptop\n");
    writeDriveFile(supplies / "BAT0/capacity", "90\n");
    writeDriveFile(supplies / "hid-1-battery/scope", "Device\n");
    writeDriveFile(supplies / "hid-1-battery/model_name", "Desk Keyboard\n");
    writeDriveFile(supplies / "hid-1-battery/capacity", "50\n");
    writeDriveFile(supplies / "hid-2-battery/scope", "Device\n");
    writeDriveFile(supplies / "hid-2-battery/model_name", "Trackpad Mouse\n");
    writeDriveFile(supplies / "hid-2-battery/capacity", "garbage\n");
    writeDriveFile(supplies / "hid-3-battery/scope", "Device\n");
    writeDriveFile(supplies / "hid-3-battery/model_name", "Travel Mouse\n");
    writeDriveFile(supplies / "hid-3-battery/capacity", "20\n");
}

}  // namespace vorna::test
