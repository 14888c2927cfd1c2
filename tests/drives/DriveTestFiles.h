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

}  // namespace vorna::test
