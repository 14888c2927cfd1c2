// OutsideFile: how the integration reads and rewrites the JSON files of outside programs without harming them.
#pragma once

#include "VornaCore/base/Files.h"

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

/// Where a write to `path` lands: the path itself, or the end of its chain of links, each link's relative
/// destination taken from the link's own folder, whether or not a file is there. Absent when the chain does
/// not end (a loop, or more than 40 links).
std::optional<std::filesystem::path> linkEnd(const std::filesystem::path& path);

/// What is at a path, and whether it may be edited: the file its links lead to stands for the link, so
/// edits go through to it.
struct Found {
    std::filesystem::path target;       ///< the path, or the end of its links
    bool exists = false;                ///< an item is there (a link followed)
    std::optional<std::string> bytes;   ///< a regular file of at most `limit` bytes, read whole
    mode_t mode = 0600;                 ///< the file's permissions; 0600 for a file still to be made
    /// Run as root: the file's owner, or for a file still to be made the owner of the folder it goes into, so
    /// another user's file stays theirs. Absent otherwise.
    std::optional<Files::Owner> owner;
    std::string refusal;                ///< why the file may not be edited; empty when it may
};
Found find(const std::filesystem::path& path);

/// The JSON object in `bytes` (as `Json::parse` reads it); absent for anything else.
std::optional<nlohmann::json> object(std::string_view bytes);

/// The object a file holds; an empty object when it is missing, unreadable, invalid or not an object.
nlohmann::json objectOrEmpty(const std::filesystem::path& path);

/// The member `key` of `object` when it is an object, else an empty object.
nlohmann::json objectAt(const nlohmann::json& object, std::string_view key);
/// The member `key` of `object` when it is a string, else the empty string.
std::string stringAt(const nlohmann::json& object, std::string_view key);

/// Which entries of a hook group are a program's own, by the entry object alone.
using EntryTest = std::function<bool(const nlohmann::json& entry)>;
/// Whether `group` is an object whose "hooks" list holds an entry that passes `ours`.
bool holdsEntry(const nlohmann::json& group, const EntryTest& ours);
/// Takes the entries that pass `ours` out of the groups of `groups` (an event's list) and drops each group
/// they leave empty; every other group, entry and element, also one that cannot be read, keeps its place.
/// Whether anything was taken out.
bool removeEntries(nlohmann::json& groups, const EntryTest& ours);

/// Keeps `bytes` at `copy` with `mode` and `owner` when nothing is there yet: written whole or not at all,
/// never replaced.
void keepCopy(const std::filesystem::path& copy, std::string_view bytes, mode_t mode,
              const std::optional<Files::Owner>& owner);

/// Creates `folder` with its missing parents, each given `owner` when there is one.
Status makeFolder(const std::filesystem::path& folder, const std::optional<Files::Owner>& owner);

}  // namespace vorna::OutsideFile
