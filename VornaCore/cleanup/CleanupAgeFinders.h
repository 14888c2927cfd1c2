// The clean-up finders that work by age alone: old entries of the temporary folder, old logs and unfinished
// downloads; the executables of the user's processes they leave alone; and the guarded removal of temporary files.
#pragma once

#include "VornaCore/base/Date.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::Cleanup {

struct Context;

/// The executable paths of the processes of this program's real user (`getuid`), from a table read with a
/// deadline of 2 seconds; processes without a path are passed over.
std::vector<std::string> userProcessPaths(const Context& context);

/// The real path of the context's temporary folder; absent when it cannot be resolved.
std::optional<std::string> resolvedTemporaryFolder(const Context& context);

/// The entries of the temporary folder unchanged for more than 3 days at `now` (by `newestChange`, depth 2 for a
/// folder), sorted. Never offered: names starting "com.apple." or ".", "TemporaryItems", "systemd-private-*",
/// anything but files and folders (links included), entries of another user in a shared (sticky) folder, entries
/// whose look meets a socket or a FIFO, and entries that are or hold an executable of `userPaths`.
std::vector<std::string> oldTempFiles(Date now, const std::vector<std::string>& userPaths, const Context& context);

/// The newest modification time of `path` (a link not followed) and, down to `depth` levels, of the first 500
/// names of each listing; the distant past when nothing can be read.
Date newestChange(const std::string& path, int depth);

/// The regular files below "~/Library/Logs" changed more than 30 days before `now`, sorted: links and folders
/// are never followed, entries at level 5 or deeper (a direct child is level 1) and the contents of ".app" folders
/// are passed over, and the walk stops at 5,000 finds.
std::vector<std::string> oldLogs(Date now, const Context& context);

/// The top-level entries of the download folder that `oldPartialDownload` accepts, sorted; none unless the
/// folder exists, is a folder and passes the safety test.
std::vector<std::string> partialDownloads(Date now, const Context& context);

/// `folder` + "/" + `name` when the name's extension, lowercased, is a partial download's and the entry (a link
/// not followed) was last changed more than a day before `now`.
std::optional<std::string> oldPartialDownload(std::string_view name, const std::string& folder, Date now);

/// "crdownload", "download", "part", "opdownload", "partial".
const std::set<std::string, std::less<>>& partialDownloadExtensions();

/// Removes the paths of a "temp-files" item, each only when it is canonical and inside the real temporary
/// folder; the removal opens every component beneath that folder and never follows a link. Gives one line per
/// path that was refused or failed.
std::vector<std::string> removeTempFiles(const std::vector<std::string>& paths, const Context& context);

}  // namespace vorna::Cleanup
