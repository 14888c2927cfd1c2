// The programs the command-line tests run, built into the folder of the test program.
#pragma once

#include <filesystem>

namespace vorna::test {

inline std::filesystem::path builtFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }
inline std::filesystem::path rureredoProgram() { return builtFolder() / "rureredo"; }

}  // namespace vorna::test
