// PermissionAsks: Claude Code's permission requests turned into ask files, and the list of those still open.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/integration/PermissionAsk.h"
#include "VornaCore/store/VornaStore.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::PermissionAsks {

/// Measures a file by its path: a transcript's size in bytes, absent when it cannot be known.
using SizeFunction = std::function<std::optional<std::int64_t>(const std::string& path)>;

/// Seconds after which an ask is stale.
inline constexpr double maxAge = 43200;
/// Characters kept of an ask's text, and of a Bash call's note.
inline constexpr std::size_t maxText = 20000;
inline constexpr std::size_t maxNote = 300;
/// Ask files one `pending` call examines.
inline constexpr std::size_t maxFiles = 200;
/// An ask file larger than this is deleted unread.
inline constexpr std::int64_t maxFileBytes = 160000;
/// The notification name of a new ask, for a notifier that posts one.
inline constexpr std::string_view changed = "com.okrat.VelmoNotch.permissionAsk";

/// The folder of ask files, "permission-asks" in the store; only composed here, `record` creates it.
std::filesystem::path directory(const std::filesystem::path& store = VornaStore::directory());

/// The size the file system reports for the item at `path` (links followed); absent when it cannot be read.
std::optional<std::int64_t> fileSize(const std::string& path);

/// The ask a "PermissionRequest" hook document describes, made at `now` with a new id; absent for anything
/// else (not a JSON object, another event, no session or tool). Its text is cut to `maxText` characters, and
/// further, at a character's end, so that its file stays within `maxFileBytes`; either cut sets `cut`.
std::optional<PermissionAsk> parse(std::string_view data, Date now, const SizeFunction& size = fileSize);

/// The gist of a tool call for people: the command, path, address or query the tool names, else the input as
/// indented JSON, else the tool's name.
std::string words(const std::string& tool, const nlohmann::json& input);

/// Parses the document and keeps the ask as "<id>.json" (0600) in `folder` (made 0700), whole in one step and
/// with the ask's date as the file's modification time.
/// Absent when the document is no request, its file would be larger than `maxFileBytes` even with an empty
/// text, or the file could not be written.
std::optional<PermissionAsk> record(std::string_view data, Date now, const std::filesystem::path& folder,
                                    const SizeFunction& size = fileSize);

/// True while the ask is younger than `maxAge` and its transcript has not grown past `offset`.
bool isOpen(const PermissionAsk& ask, Date now, const SizeFunction& size = fileSize);

/// The open asks among the `maxFiles` oldest ask files (by modification time, then name), oldest first (then by
/// id); deletes the files it meets that are closed, too large, unreadable or broken.
std::vector<PermissionAsk> pending(Date now, const std::filesystem::path& folder, const SizeFunction& size = fileSize);

}  // namespace vorna::PermissionAsks
