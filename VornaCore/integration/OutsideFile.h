// OutsideFile: how the integration reads and rewrites the JSON files of outside programs without harming them.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::OutsideFile {

/// Larger files are not read: they are no settings file, and reading them would cost time and memory.
inline constexpr std::size_t limit = std::size_t{16} << 20;

/// What is at a path: the file a link leads to stands for the link, so edits go through to it.
struct Found {
    std::filesystem::path target;       ///< the path, or the file its link leads to
    bool exists = false;                ///< an item is there (a link followed)
    std::optional<std::string> bytes;   ///< a regular file of at most `limit` bytes, read whole
    mode_t mode = 0600;                 ///< the file's permissions; 0600 for a file still to be made
};
Found find(const std::filesystem::path& path);

/// The JSON object in `bytes` (as `Json::parse` reads it); absent for anything else.
std::optional<nlohmann::json> object(std::string_view bytes);

/// The object a file holds; an empty object when it is missing, unreadable, invalid or not an object.
nlohmann::json objectOrEmpty(const std::filesystem::path& path);

/// The member `key` of `object` when it is a list of objects, else an empty list; outside programs' lists are
/// read only when every element is what they should be.
nlohmann::json objectsAt(const nlohmann::json& object, std::string_view key);
/// The member `key` of `object` when it is an object, else an empty object.
nlohmann::json objectAt(const nlohmann::json& object, std::string_view key);
/// The member `key` of `object` when it is a string, else the empty string.
std::string stringAt(const nlohmann::json& object, std::string_view key);

/// Keeps `bytes` at `copy` with `mode` when nothing is there yet: written whole or not at all, never replaced.
void keepCopy(const std::filesystem::path& copy, std::string_view bytes, mode_t mode);

/// The object written indented, with sorted keys, "/" as it is and a final line break, over `found`'s target,
/// with its mode; false when it could not be written.
bool write(const Found& found, const nlohmann::json& object);

}  // namespace vorna::OutsideFile
