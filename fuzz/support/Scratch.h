// Scratch: a private folder in memory for fuzz targets whose readers take files, and fast writes into it.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace vorna::fuzz {

/// A folder of this process below /dev/shm (the temporary folder when there is none), removed at exit or, once
/// the process is gone, by the next one to start. One input is written per run, so the files stay in memory
/// and cost microseconds.
const std::filesystem::path& scratch();

/// Replaces the content of `file` with `bytes`, keeping its inode (hard links to it see the new bytes).
void put(const std::filesystem::path& file, std::string_view bytes);

/// An empty file at `root`/`first` and hard links of it at `root`/each of `others` (their folders made), so one
/// `put` gives every reader of those files the same input. Gives the file's path.
std::filesystem::path sharedFile(const std::filesystem::path& root, std::string_view first,
                                 std::initializer_list<std::string_view> others);

}  // namespace vorna::fuzz
