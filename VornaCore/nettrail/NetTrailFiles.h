// NetTrailFiles: the trail folder's files, its JSON coder, day names, and whole-file owner-only writes.
#pragma once

#include "VornaCore/base/Calendar.h"
#include "VornaCore/base/Date.h"
#include "VornaCore/base/Result.h"
#include "VornaCore/nettrail/NetTrailRecords.h"
#include "VornaCore/store/VornaStore.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::NetTrailFiles {

/// Days whose files pruning keeps.
inline constexpr int keepDays = 30;

/// The largest trail file written or read. A busy day's file is a few MB; this bounds what a damaged or
/// hostile file costs in time and memory, and a record that would not be read back is never written.
inline constexpr std::size_t fileLimit = std::size_t{64} << 20;

// ---- Where the files are; computing a place creates nothing ----

std::filesystem::path directory(const std::filesystem::path& store = VornaStore::directory());
std::filesystem::path days(const std::filesystem::path& store = VornaStore::directory());
std::filesystem::path known(const std::filesystem::path& store = VornaStore::directory());
std::filesystem::path knownCopy(const std::filesystem::path& store = VornaStore::directory());
std::filesystem::path names(const std::filesystem::path& store = VornaStore::directory());
std::filesystem::path health(const std::filesystem::path& store = VornaStore::directory());
std::filesystem::path settings(const std::filesystem::path& store = VornaStore::directory());

/// The file of the day `name` in `folder`; absent for a name that is empty, ".", ".." or holds "/" or NUL,
/// since it would name a file outside the folder.
std::optional<std::filesystem::path> day(std::string_view name, const std::filesystem::path& folder);

/// The date's year, month and day in the calendar (its zone included), as "yyyy-MM-dd".
std::string dayString(Date date, const Calendar& calendar);

// ---- The coder: the store's (sorted keys, compact, "/" as "\/", ISO 8601 dates in UTC, whole seconds) ----

/// The text of `value`; absent when it holds a number (or date) that is not finite.
std::optional<std::string> encode(const nlohmann::json& value);
/// The one JSON value of `text`; absent for anything else, invalid UTF-8 included.
std::optional<nlohmann::json> decode(std::string_view text);

// ---- Reading and writing whole files ----

/// Writes `value` at `to`: creates its folder (and missing parents) with mode 0700, sets 0700 on the trail
/// folder of `store` and on that folder, then replaces the file in one step with mode 0600, so readers see the
/// old or the new file, never part of one. A value that cannot be encoded writes nothing. True when written.
bool writeJson(const nlohmann::json& value, const std::filesystem::path& to,
               const std::filesystem::path& store = VornaStore::directory());
/// The JSON value of the file; absent when it is missing, unreadable or not one JSON value.
std::optional<nlohmann::json> readJson(const std::filesystem::path& from);

/// What reading a trail file found: no file, a record, or a file that is there but gives no record.
enum class FileState { missing, good, damaged };

template <class Record>
struct Reading {
    std::optional<Record> record;
    FileState state = FileState::missing;
    /// Why a damaged file gives no record, for people: "larger than 64 MiB", "cannot be read: …", "not
    /// readable as a record of the trail".
    std::string problem;
};

/// A record of the trail (`NetTrailDay`, `KnownOwners`, `NetTrailHealth`, `NetTrailSettings`, `NameDictionary`)
/// written as `writeJson` writes its JSON value (a day through `NetTrailDayText`, the same bytes).
template <class Record>
bool write(const Record& record, const std::filesystem::path& to,
           const std::filesystem::path& store = VornaStore::directory());

/// Such a record read from a file; absent when the file does not decode as one, whole, or holds more than
/// `fileLimit` bytes.
template <class Record>
std::optional<Record> read(const std::filesystem::path& from);
/// `read`, telling a missing file from a damaged one.
template <class Record>
Reading<Record> examine(const std::filesystem::path& from);

/// The stored day named `name`. Only names of the form DDDD-DD-DD are looked up: any other gives none and reads
/// nothing, so a name from outside cannot reach a file beyond the days folder.
std::optional<NetTrailDay> loadDay(std::string_view name, const std::filesystem::path& store = VornaStore::directory());

/// `loadDay`, telling a missing file from a damaged one (a name not of the form DDDD-DD-DD is missing).
Reading<NetTrailDay> examineDay(std::string_view name, const std::filesystem::path& store = VornaStore::directory());

/// Moves the damaged file `file` aside in its folder as its name plus ".damaged-" and the time of `now` in UTC
/// ("2025-03-01.json.damaged-20250301T093000Z"; "-2", "-3"… follow when that name is taken), so that nothing it
/// held is lost when a new file takes its place. The new location, or the reason it could not be moved.
Result<std::filesystem::path> keepAside(const std::filesystem::path& file, Date now);

/// The names of the damaged day files kept aside in `folder`, latest first.
std::vector<std::string> damagedList(const std::filesystem::path& folder);

/// The day names stored in `folder` (names of 15 characters ending in ".json", the suffix dropped), latest
/// first; empty when the folder cannot be listed.
std::vector<std::string> dayList(const std::filesystem::path& folder);

/// Removes the day files of `folder` named for the day `keepDays` calendar days before the day of `now`, and
/// earlier ones, with the damaged files kept aside for those days. Failures are ignored.
void prune(Date now, const std::filesystem::path& folder, const Calendar& calendar = Calendar::current());

/// Removes the trail folder with everything in it, never following a link. Failures are ignored.
void deleteAll(const std::filesystem::path& store = VornaStore::directory());

}  // namespace vorna::NetTrailFiles
