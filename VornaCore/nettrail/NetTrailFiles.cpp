// NetTrailFiles: paths, day names, the coder, owner-only atomic writes, day listing, pruning and deletion.
#include "VornaCore/nettrail/NetTrailFiles.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/RemoveBeneath.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/nettrail/KnownOwners.h"
#include "VornaCore/nettrail/NameDictionary.h"
#include "VornaCore/nettrail/NetTrailDayText.h"
#include "VornaCore/nettrail/NetTrailHealth.h"
#include "VornaCore/nettrail/NetTrailMessages.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <system_error>
#include <type_traits>

namespace vorna::NetTrailFiles {
namespace {

namespace fs = std::filesystem;

// damagedList finds files by this mark, so it must stay equal to the one that Files::keepAside
// puts into the names.
constexpr std::string_view damagedMark = ".damaged-";

// Checks the shape only, not the calendar: "2025-99-99" passes, "2025-3-01" does not. Since only
// digits and dashes get through, a name that passes cannot hold a path separator.
bool isDayName(std::string_view name) {
    if (name.size() != 10) return false;
    for (std::size_t index = 0; index < name.size(); ++index) {
        const bool dash = index == 4 || index == 7;
        if (dash ? name[index] != '-' : (name[index] < '0' || name[index] > '9')) return false;
    }
    return true;
}

}  // namespace

// The other places below are all built on this folder, which is why removing it in deleteAll takes
// every one of them along.
fs::path directory(const fs::path& store) { return store / "nettrail"; }
fs::path days(const fs::path& store) { return directory(store) / "days"; }
fs::path known(const fs::path& store) { return directory(store) / "known-owners.json"; }
fs::path knownCopy(const fs::path& store) { return directory(store) / "known-owners.copy.json"; }
fs::path names(const fs::path& store) { return directory(store) / "names.json"; }
fs::path health(const fs::path& store) { return directory(store) / "health.json"; }
fs::path settings(const fs::path& store) { return directory(store) / "settings.json"; }

// Wider than isDayName: "notes" is accepted and gives "notes.json" in the folder. NUL is refused
// because the system reads a path only up to it, so the file opened would not be the one named.
std::optional<fs::path> day(std::string_view name, const fs::path& folder) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    return folder / (std::string(name) + ".json");
}

// Zero padding makes text order equal date order for years of four digits, which `prune` relies on
// when it compares names. The buffer is ample: three ints of at most 11 characters, two dashes and
// the final NUL come to 36.
std::string dayString(Date date, const Calendar& calendar) {
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", calendar.component(Calendar::Component::year, date),
                  calendar.component(Calendar::Component::month, date),
                  calendar.component(Calendar::Component::day, date));
    return text;
}

std::optional<std::string> encode(const nlohmann::json& value) {
    auto text = Json::write(value);
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::optional<nlohmann::json> decode(std::string_view text) { return Json::parse(text); }

namespace {

/// The folder steps of every write, then the encoded bytes, when there are any, in one step.
bool writeBytes(const std::optional<std::string>& bytes, const fs::path& to, const fs::path& store) {
    const fs::path folder = to.parent_path();
    // The outcome is dropped on purpose, as the result reported to the caller is that of the
    // atomic write at the end.
    static_cast<void>(VornaStore::createFolders(folder));
    // Folders made by an earlier version, or by hand, are made private again on every write.
    ::chmod(directory(store).c_str(), 0700);
    ::chmod(folder.c_str(), 0700);
    // Comes after the folder steps, so those happen even when there is nothing to write. Exactly
    // fileLimit bytes are still allowed, the same bound `examine` applies, and one byte more
    // leaves the existing file as it was.
    if (!bytes || bytes->size() > fileLimit) return false;
    return Files::atomicWrite(to, *bytes, 0600).ok();
}

/// A record's text; a day's is written without a tree, the same bytes.
template <class Record>
std::optional<std::string> encoded(const Record& record) {
    if constexpr (std::is_same_v<Record, NetTrailDay>) {
        return NetTrailDayText::write(record);
    } else {
        return encode(record.toJson());
    }
}

// Mirrors `encoded`: a day goes through its own text reader, any other record through a JSON value
// and its fromJson.
template <class Record>
std::optional<Record> decoded(std::string_view text) {
    if constexpr (std::is_same_v<Record, NetTrailDay>) {
        return NetTrailDayText::read(text);
    } else {
        const auto json = decode(text);
        if (!json) return std::nullopt;
        return Record::fromJson(*json);
    }
}

}  // namespace

// A failed encoding is passed on as an absent value, and writeBytes answers it with false.
bool writeJson(const nlohmann::json& value, const fs::path& to, const fs::path& store) {
    return writeBytes(encode(value), to, store);
}

std::optional<nlohmann::json> readJson(const fs::path& from) {
    const auto bytes = Files::read(from, fileLimit);
    if (!bytes) return std::nullopt;
    return decode(*bytes);
}

template <class Record>
bool write(const Record& record, const fs::path& to, const fs::path& store) {
    return writeBytes(encoded(record), to, store);
}

template <class Record>
std::optional<Record> read(const fs::path& from) {
    return examine<Record>(from).record;
}

template <class Record>
Reading<Record> examine(const fs::path& from) {
    Reading<Record> reading;
    std::error_code error;
    const auto status = fs::status(from, error);
    // Only a clear "not found" counts as missing. The status follows links, so a link to nothing
    // is missing too, while other errors go on to the read below.
    if (status.type() == fs::file_type::not_found) return reading;
    // Set ahead of the checks so that each early return from here on reports damage; only a
    // decoded record changes it to good.
    reading.state = FileState::damaged;
    // The second look at `error` is needed because file_size reports failure by returning the
    // largest value, which would otherwise pass for a file that is too large.
    if (!error && status.type() == fs::file_type::regular && fs::file_size(from, error) > fileLimit && !error) {
        // The shift turns bytes into MiB: 67108864 >> 20 is 64.
        reading.problem = "larger than " + std::to_string(fileLimit >> 20) + " MiB";
        return reading;
    }
    // The limit is given to the read as well, since the file can grow after its size was taken.
    const auto bytes = Files::read(from, fileLimit);
    if (!bytes) {
        reading.problem = "cannot be read";
        return reading;
    }
    reading.record = decoded<Record>(*bytes);
    if (!reading.record) {
        reading.problem = "not readable as a record of the trail";
        return reading;
    }
    reading.state = FileState::good;
    return reading;
}

// The records of the trail's files; the templates live here so that their header needs no JSON library.
template bool write(const NetTrailDay&, const fs::path&, const fs::path&);
// A record type new to the trail needs a line in each of the three groups; without it, callers in
// other source files compile but do not link.
template bool write(const KnownOwners&, const fs::path&, const fs::path&);
template bool write(const NetTrailHealth&, const fs::path&, const fs::path&);
template bool write(const NetTrailSettings&, const fs::path&, const fs::path&);
template bool write(const NameDictionary&, const fs::path&, const fs::path&);
template std::optional<NetTrailDay> read(const fs::path&);
template std::optional<KnownOwners> read(const fs::path&);
template std::optional<NetTrailHealth> read(const fs::path&);
template std::optional<NetTrailSettings> read(const fs::path&);
template std::optional<NameDictionary> read(const fs::path&);
template Reading<NetTrailDay> examine(const fs::path&);
template Reading<KnownOwners> examine(const fs::path&);
template Reading<NetTrailHealth> examine(const fs::path&);
template Reading<NetTrailSettings> examine(const fs::path&);
template Reading<NameDictionary> examine(const fs::path&);

std::optional<NetTrailDay> loadDay(std::string_view name, const fs::path& store) {
    return examineDay(name, store).record;
}

// A name of another shape returns the default Reading, which is "missing" with no problem text,
// before any path is built.
Reading<NetTrailDay> examineDay(std::string_view name, const fs::path& store) {
    if (!isDayName(name)) return {};
    return examine<NetTrailDay>(days(store) / (std::string(name) + ".json"));
}

Result<fs::path> keepAside(const fs::path& file, Date now) { return Files::keepAside(file, now); }

// An error while listing ends the loop, and the names found up to then are returned.
std::vector<std::string> damagedList(const fs::path& folder) {
    std::vector<std::string> list;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // A plain day file has exactly 15 characters, 10 for the day and 5 for ".json", so a kept
        // one must be longer. The length test comes first because the substr calls rely on it.
        if (name.size() > 15 && isDayName(std::string_view(name).substr(0, 10)) &&
            std::string_view(name).substr(10).starts_with(".json" + std::string(damagedMark))) {
            list.push_back(name);
        }
    }
    std::sort(list.begin(), list.end(), std::greater<>());
    return list;
}

// Filters by length and suffix, not by isDayName, so "hello-test.json" is listed as "hello-test",
// a name loadDay then refuses. Files kept aside drop out because they do not end in ".json".
std::vector<std::string> dayList(const fs::path& folder) {
    std::vector<std::string> list;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.ends_with(".json") || Text::graphemeCount(name) != 15) continue;
        list.push_back(name.substr(0, name.size() - 5));
    }
    std::sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) { return Text::compare(a, b) > 0; });
    return list;
}

// Steps back in calendar days, so a change of clocks does not move the cut-off. With now on
// 2025-03-31 the cut-off is 2025-03-01: that file goes, and 2025-03-02 to 2025-03-31 stay, thirty
// days with today included.
void prune(Date now, const fs::path& folder, const Calendar& calendar) {
    const auto cutOffDate = calendar.adding(Calendar::Unit::day, -keepDays, now);
    if (!cutOffDate) return;
    const std::string cutOff = dayString(*cutOffDate, calendar);
    for (const std::string& name : dayList(folder)) {
        if (Text::compare(name, cutOff) > 0) continue;
        std::error_code ignored;
        fs::remove(folder / (name + ".json"), ignored);
    }
    for (const std::string& name : damagedList(folder)) {
        // Goes by the day the file was for, its first ten characters, not by the time it was set
        // aside. A file for 2025-03-01 kept aside on 2025-03-30 is removed together with the other
        // files of 2025-03-01.
        if (name.substr(0, 10) > cutOff) continue;
        std::error_code ignored;
        fs::remove(folder / name, ignored);
    }
}

void deleteAll(const fs::path& store) { static_cast<void>(Files::removeBeneath(directory(store))); }

}  // namespace vorna::NetTrailFiles
