// Scratch: a private folder in memory for fuzz targets whose readers take files, and fast writes into it.
#pragma once

#include <filesystem>
#include <string_view>

namespace vorna::fuzz {

/// A folder of this process below /dev/shm (the temporary folder when there is none), removed at exit or, once
/// the process is gone, by the next one to start. One input is written per run, so the files stay in memory
/// and cost microseconds.
const std::filesystem::path& scratch();

/// Replaces the content of `file` with `bytes`, keeping its inode (hard links to it see the new bytes).
void put(const std::filesystem::path& file, std::string_view bytes);

}  // namespace vorna::fuzz
