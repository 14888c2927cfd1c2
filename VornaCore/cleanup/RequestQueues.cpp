// RequestQueues: one pattern of pending and done files shared by the four queues, and the user-folders marker.
#include "VornaCore/cleanup/RequestQueues.h"

#include "VornaCore/assessment/QuitSuggestion.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/cleanup/CleanupSuggestion.h"
#include "VornaCore/store/ScanRequest.h"
#include "VornaCore/uninstall/UninstallSuggestion.h"

#include <algorithm>
#include <system_error>

namespace vorna::VornaStore {
namespace {

namespace fs = std::filesystem;

// Keeps requests as JSON files that move from a queue's pending folder to its done folder once
// answered. The templates hold the shared steps, and the public functions bind them to a queue
// name and a record type. Ids become file names, so functions that take one check it with
// `isRequestId` before building a path. Scans share the adding and listing steps, but their answer
// is plain result text instead of an updated record, so they have their own resolve and read
// functions. A separate marker file in the store acts as an on/off switch by its existence.
Error refused() { return Error{"refused request id: it must be one file name"}; }

// Does not check `id` itself, so callers must have passed it through `isRequestId` first; a "/" in
// it would lead to another folder.
fs::path requestFile(const fs::path& store, std::string_view queue, std::string_view side, std::string_view id) {
    return store / queue / side / (std::string(id) + ".json");
}

/// A file already gone is no failure: answering twice, or two processes answering at once, finds it so.
Status removeIfPresent(const fs::path& file) {
    std::error_code error;
    // For a missing file `fs::remove` returns false and leaves `error` clear, so that case ends as
    // success.
    fs::remove(file, error);
    if (error) return Error{"cannot remove " + file.string() + ": " + error.message()};
    return {};
}

// `Record` needs an `id` and a `toJson()`; the other templates also rely on `fromJson` and
// `created`.
template <class Record>
Status add(std::string_view queue, const Record& record, const fs::path& store) {
    if (!isRequestId(record.id)) return refused();
    return writeJSON(record.toJson(), requestFile(store, queue, pendingFolder, record.id));
}

// Unreadable JSON and JSON that the record type refuses both give nothing, so callers cannot tell
// them from a missing file.
template <class Record>
std::optional<Record> readRecord(const fs::path& file) {
    const auto json = readJSON(file);
    if (!json) return std::nullopt;
    return Record::fromJson(*json);
}

template <class Record>
std::vector<Record> pending(std::string_view queue, const fs::path& store) {
    std::vector<Record> records;
    std::error_code error;
    // With the error code passed in, a pending folder that does not exist yet gives an empty list
    // instead of an exception.
    fs::directory_iterator entries(store / queue / pendingFolder, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path& file = entries->path();
        if (file.extension() != ".json") continue;
        // A file that does not read as a record is skipped, so one bad file does not hide the rest
        // of the queue.
        if (auto record = readRecord<Record>(file)) records.push_back(std::move(*record));
    }
    // Oldest first; directory order is unspecified, so the sort is what gives callers a usable
    // order.
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a.created < b.created; });
    return records;
}

template <class Record>
Status answer(std::string_view queue, const Record& record, const fs::path& store) {
    if (!isRequestId(record.id)) return refused();
    // The done file is written before the pending one is removed. If the write fails, the request
    // stays pending and can be answered again; in the reverse order a failure would lose it.
    if (auto saved = writeJSON(record.toJson(), requestFile(store, queue, doneFolder, record.id)); !saved) {
        return saved;
    }
    return removeIfPresent(requestFile(store, queue, pendingFolder, record.id));
}

template <class Record>
std::optional<Record> lookUp(std::string_view queue, std::string_view id, const fs::path& store) {
    if (!isRequestId(id)) return std::nullopt;
    // Done is read first because both files can exist between the two steps of `answer`, and the
    // answered record must win then.
    if (auto done = readRecord<Record>(requestFile(store, queue, doneFolder, id))) return done;
    return readRecord<Record>(requestFile(store, queue, pendingFolder, id));
}

}  // namespace

// Keeps an id to a single path component: "a/b" and ".." would leave the queue's folder, and a NUL
// would cut the path short when it reaches the system.
bool isRequestId(std::string_view id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
           id.find('\0') == std::string_view::npos;
}

Status addSuggestion(const QuitSuggestion& suggestion, const fs::path& store) {
    return add(suggestionsQueue, suggestion, store);
}
std::vector<QuitSuggestion> pendingSuggestions(const fs::path& store) {
    return pending<QuitSuggestion>(suggestionsQueue, store);
}
Status resolve(const QuitSuggestion& suggestion, const fs::path& store) {
    return answer(suggestionsQueue, suggestion, store);
}
std::optional<QuitSuggestion> suggestion(std::string_view id, const fs::path& store) {
    return lookUp<QuitSuggestion>(suggestionsQueue, id, store);
}
fs::path pendingDir(const fs::path& store) { return store / suggestionsQueue / pendingFolder; }
fs::path doneDir(const fs::path& store) { return store / suggestionsQueue / doneFolder; }

Status addCleanup(const CleanupSuggestion& suggestion, const fs::path& store) {
    return add(cleanupsQueue, suggestion, store);
}
std::vector<CleanupSuggestion> pendingCleanups(const fs::path& store) {
    return pending<CleanupSuggestion>(cleanupsQueue, store);
}
Status resolveCleanup(const CleanupSuggestion& suggestion, const fs::path& store) {
    return answer(cleanupsQueue, suggestion, store);
}
std::optional<CleanupSuggestion> cleanup(std::string_view id, const fs::path& store) {
    return lookUp<CleanupSuggestion>(cleanupsQueue, id, store);
}

Status addUninstall(const UninstallSuggestion& suggestion, const fs::path& store) {
    return add(uninstallsQueue, suggestion, store);
}
std::vector<UninstallSuggestion> pendingUninstalls(const fs::path& store) {
    return pending<UninstallSuggestion>(uninstallsQueue, store);
}
Status resolveUninstall(const UninstallSuggestion& suggestion, const fs::path& store) {
    return answer(uninstallsQueue, suggestion, store);
}
std::optional<UninstallSuggestion> uninstall(std::string_view id, const fs::path& store) {
    return lookUp<UninstallSuggestion>(uninstallsQueue, id, store);
}

Status addScan(const ScanRequest& request, const fs::path& store) { return add(scansQueue, request, store); }
std::vector<ScanRequest> pendingScans(const fs::path& store) { return pending<ScanRequest>(scansQueue, store); }

// Takes an id instead of a record, since the done file holds the result and nothing of the
// request. The order is that of `answer`: save first, then remove the pending file.
Status resolveScan(std::string_view id, std::string_view result, const fs::path& store) {
    if (!isRequestId(id)) return refused();
    // The result is already the scan's own text: it is kept as given, not encoded again.
    if (auto saved = writeFile(requestFile(store, scansQueue, doneFolder, id), result); !saved) return saved;
    return removeIfPresent(requestFile(store, scansQueue, pendingFolder, id));
}

// Reads the done file alone, so a scan that is still pending gives nothing, the same as an unknown
// or refused id.
std::optional<std::string> scanResult(std::string_view id, const fs::path& store) {
    if (!isRequestId(id)) return std::nullopt;
    const auto bytes = Files::read(requestFile(store, scansQueue, doneFolder, id));
    if (!bytes) return std::nullopt;
    return Text::validUtf8(*bytes);
}

// If the check itself fails, `exists` returns false, so the switch then reads as off.
bool scanUserFolders(const fs::path& store) {
    std::error_code error;
    return fs::exists(store / cleanupUserFoldersMarker, error);
}

// The date is written as the marker's content, but `scanUserFolders` looks at nothing beyond the
// file's existence. Switching off twice succeeds, because a missing marker is no failure for
// `removeIfPresent`.
Status setScanUserFolders(bool on, const fs::path& store, Date now) {
    const fs::path marker = store / cleanupUserFoldersMarker;
    if (on) return writeJSON(Json::encodeDate(now, Json::DateForm::iso8601), marker);
    return removeIfPresent(marker);
}

}  // namespace vorna::VornaStore
