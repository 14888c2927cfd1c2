// fakeTool: an executable /bin/sh script standing in for an outside program in a test.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vorna::test {

/// Writes "<folder>/<name>" running `body` with /bin/sh, makes it executable and returns its path.
inline std::string fakeTool(const std::filesystem::path& folder, const std::string& name, const std::string& body) {
    const std::filesystem::path file = folder / name;
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    ::chmod(file.c_str(), 0755);
    return file.string();
}

}  // namespace vorna::test
