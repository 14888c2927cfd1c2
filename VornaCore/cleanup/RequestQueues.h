// RequestQueues: the store's queues of requests that wait for the owner or a scan, and the user-folders switch.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/base/Result.h"
#include "VornaCore/store/VornaStore.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

struct QuitSuggestion;
struct CleanupSuggestion;
struct UninstallSuggestion;

namespace VornaStore {

struct ScanRequest;

// Each queue is a folder of the store with "pending" and "done"; a request is the file "<id>.json" in
// "pending" until it is answered, then in "done". Files are replaced whole and atomically without a lock,
// so several processes may add, list and answer at once and the last writer of a file wins.
//
// A request id is outside input and only ever one file-name component: every operation refuses an id that
// is empty, ".", "..", or holds "/" or a NUL (adding or answering writes nothing and fails, looking up finds
// nothing). Missing folders, unreadable files and files that do not decode count as absent.

/// True when `id` can name a queue file.
bool isRequestId(std::string_view id);

// ---- Quit suggestions: "suggestions" ----

/// Saves the suggestion as its pending file, replacing one of the same id.
Status addSuggestion(const QuitSuggestion& suggestion, const std::filesystem::path& store = directory());
/// The pending suggestions, oldest `created` first; equal times keep the folder's listing order.
std::vector<QuitSuggestion> pendingSuggestions(const std::filesystem::path& store = directory());
/// Saves the answered suggestion as its done file and only then removes its pending file, so a failed write
/// leaves the request pending. Works whether or not the pending file still exists; the last answer stays.
Status resolve(const QuitSuggestion& suggestion, const std::filesystem::path& store = directory());
/// The done record of `id` when it decodes, else the pending one, else absent.
std::optional<QuitSuggestion> suggestion(std::string_view id, const std::filesystem::path& store = directory());
/// "suggestions/pending" and "suggestions/done" of the store.
std::filesystem::path pendingDir(const std::filesystem::path& store = directory());
std::filesystem::path doneDir(const std::filesystem::path& store = directory());

// ---- Clean-up suggestions: "cleanups" (as the quit suggestions) ----

Status addCleanup(const CleanupSuggestion& suggestion, const std::filesystem::path& store = directory());
std::vector<CleanupSuggestion> pendingCleanups(const std::filesystem::path& store = directory());
Status resolveCleanup(const CleanupSuggestion& suggestion, const std::filesystem::path& store = directory());
std::optional<CleanupSuggestion> cleanup(std::string_view id, const std::filesystem::path& store = directory());

// ---- Uninstall suggestions: "uninstalls" (as the quit suggestions) ----

Status addUninstall(const UninstallSuggestion& suggestion, const std::filesystem::path& store = directory());
std::vector<UninstallSuggestion> pendingUninstalls(const std::filesystem::path& store = directory());
Status resolveUninstall(const UninstallSuggestion& suggestion, const std::filesystem::path& store = directory());
std::optional<UninstallSuggestion> uninstall(std::string_view id, const std::filesystem::path& store = directory());

// ---- Disk scans: "scans" ----

Status addScan(const ScanRequest& request, const std::filesystem::path& store = directory());
std::vector<ScanRequest> pendingScans(const std::filesystem::path& store = directory());
/// Saves the result text byte for byte as the request's done file, then removes its pending file (only once
/// the result is saved).
Status resolveScan(std::string_view id, std::string_view result, const std::filesystem::path& store = directory());
/// The saved result of a finished scan, each invalid UTF-8 sequence replaced by U+FFFD; absent while the scan
/// is pending or unknown.
std::optional<std::string> scanResult(std::string_view id, const std::filesystem::path& store = directory());

// ---- Whether clean-ups look into the user's folders: the marker "cleanup-user-folders" ----

/// True when the marker exists.
bool scanUserFolders(const std::filesystem::path& store = directory());
/// On: (re)writes the marker with `now` as its ISO 8601 date text. Off: removes it; already off is no failure.
Status setScanUserFolders(bool on, const std::filesystem::path& store = directory(), Date now = Date::now());

}  // namespace VornaStore
}  // namespace vorna
