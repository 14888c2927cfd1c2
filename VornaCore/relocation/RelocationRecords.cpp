// Relocation records: the JSON forms of the model and the records file, read and changed under its lock.
#include "VornaCore/relocation/Relocation.h"

#include "VornaCore/base/FileLock.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/store/VornaStore.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace vorna::Relocation {

using Json::DateForm;

// Turns candidates, records and disks into JSON and back, and keeps the list of moved folders in
// one file. Decoding is all or nothing, for a single object as for the whole file: one bad element
// makes the file count as damaged. Reads go through readRecordsFile and writes through
// writeRecords, which renames a damaged file aside before a new one takes its place. changeRecords
// joins the two under a lock for callers that edit the list, while saveRecords replaces it with a
// list the caller already has.
nlohmann::json Candidate::toJson() const {
    nlohmann::json json{{"id", id}, {"title", title}, {"path", path}, {"regrows", regrows}};
    Json::put(json, "bytes", bytes);
    Json::put(json, "blocked", blocked);
    return json;
}

// Gives a candidate only when the four required keys can be read and neither optional key is
// rejected; there is no partly filled result. The optional values are read straight into the
// candidate, which is simply thrown away on failure.
std::optional<Candidate> Candidate::fromJson(const nlohmann::json& json) {
    Candidate candidate;
    auto id = Json::get<std::string>(json, "id");
    auto title = Json::get<std::string>(json, "title");
    auto path = Json::get<std::string>(json, "path");
    const auto regrows = Json::get<bool>(json, "regrows");
    if (!id || !title || !path || !regrows || !Json::readOptional(json, "bytes", candidate.bytes) ||
        !Json::readOptional(json, "blocked", candidate.blocked)) {
        return std::nullopt;
    }
    // Dereferencing is valid only from here on, since the check above has ruled out empty
    // optionals. The strings are not const so that they can be moved out.
    candidate.id = std::move(*id);
    candidate.title = std::move(*title);
    candidate.path = std::move(*path);
    candidate.regrows = *regrows;
    return candidate;
}

// The keys and the ISO 8601 date form must stay in step with fromJson below: a required key
// renamed on one side alone would make every stored record undecodable, and with it the whole
// file.
nlohmann::json Record::toJson() const {
    nlohmann::json json{
        {"id", id},
        {"title", title},
        {"source", source},
        {"destination", destination},
        {"volumeName", volumeName},
        {"bytes", bytes},
        {"date", Json::encodeDate(date, DateForm::iso8601)},
        {"regrows", regrows},
        {"fallback", fallback},
    };
    Json::put(json, "volumeMount", volumeMount);
    Json::put(json, "volumeID", volumeID);
    return json;
}

// Nine keys are required; "volumeMount" and "volumeID" may be missing. A single failure rejects
// the record, which readRecordsFile then treats as damage to the file.
std::optional<Record> Record::fromJson(const nlohmann::json& json) {
    auto id = Json::get<std::string>(json, "id");
    auto title = Json::get<std::string>(json, "title");
    auto source = Json::get<std::string>(json, "source");
    auto destination = Json::get<std::string>(json, "destination");
    auto volumeName = Json::get<std::string>(json, "volumeName");
    const auto bytes = Json::get<std::int64_t>(json, "bytes");
    const auto date = Json::getDate(json, "date", DateForm::iso8601);
    const auto regrows = Json::get<bool>(json, "regrows");
    const auto fallback = Json::get<bool>(json, "fallback");
    Record record;
    if (!id || !title || !source || !destination || !volumeName || !bytes || !date || !regrows || !fallback ||
        !Json::readOptional(json, "volumeMount", record.volumeMount) ||
        !Json::readOptional(json, "volumeID", record.volumeID)) {
        return std::nullopt;
    }
    record.id = std::move(*id);
    record.title = std::move(*title);
    record.source = std::move(*source);
    record.destination = std::move(*destination);
    record.volumeName = std::move(*volumeName);
    record.bytes = *bytes;
    record.date = *date;
    record.regrows = *regrows;
    record.fallback = *fallback;
    return record;
}

nlohmann::json Disk::toJson() const {
    nlohmann::json json{{"path", path},           {"name", name},     {"totalBytes", totalBytes},
                        {"freeBytes", freeBytes}, {"format", format}, {"encrypted", encrypted}};
    Json::put(json, "problem", problem);
    return json;
}

// "problem" is the one optional key: a disk without it decodes normally, while a missing size or
// format rejects the disk.
std::optional<Disk> Disk::fromJson(const nlohmann::json& json) {
    Disk disk;
    auto path = Json::get<std::string>(json, "path");
    auto name = Json::get<std::string>(json, "name");
    const auto totalBytes = Json::get<std::int64_t>(json, "totalBytes");
    const auto freeBytes = Json::get<std::int64_t>(json, "freeBytes");
    auto format = Json::get<std::string>(json, "format");
    const auto encrypted = Json::get<bool>(json, "encrypted");
    if (!path || !name || !totalBytes || !freeBytes || !format || !encrypted ||
        !Json::readOptional(json, "problem", disk.problem)) {
        return std::nullopt;
    }
    disk.path = std::move(*path);
    disk.name = std::move(*name);
    disk.totalBytes = *totalBytes;
    disk.freeBytes = *freeBytes;
    disk.format = std::move(*format);
    disk.encrypted = *encrypted;
    return disk;
}

namespace {

RecordsReading readRecordsFile(const std::filesystem::path& file) {
    RecordsReading reading;
    struct stat entry {};
    // With no entry at the path the result is an empty list, not damage, as before the first move.
    // lstat also counts a link whose target is gone as an entry, so that case goes on to the read
    // and is reported as damaged.
    if (::lstat(file.c_str(), &entry) != 0) return reading;
    const auto json = VornaStore::readJSON(file);
    // Set before the content is checked and cleared only after the last element, so each early
    // return in between reports damage.
    reading.damaged = true;
    if (!json || !json->is_array()) return reading;
    for (const auto& element : *json) {
        auto record = Record::fromJson(element);
        if (!record) {
            // Drops the records decoded so far. With three elements of which the second is bad,
            // the caller gets an empty list and the damaged flag, not a list of one that looks
            // complete.
            reading.list.clear();
            return reading;
        }
        reading.list.push_back(std::move(*record));
    }
    reading.damaged = false;
    return reading;
}

/// Renames an undecodable records file aside under the first free "<file>.unreadable[-N]" name.
void setAsideUnreadable(const std::filesystem::path& file) {
    for (int number = 1; number < 1000; ++number) {
        std::string aside = file.string() + ".unreadable";
        if (number > 1) aside += "-" + std::to_string(number);
        const int error = Files::renameNoReplace(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str());
        // Only a taken name is worth another try; success and any other error both end the loop.
        if (error != EEXIST) return;
    }
}

/// A records file named by a relative path (or by nothing, as an empty VELMO_RELOCATIONS_FILE does) would be
/// a different file in every working folder.
Status usableRecordsFile(const Context& context) {
    if (context.recordsFile.is_absolute()) return {};
    return Error{"the records file \"" + context.recordsFile.string() + "\" is not an absolute path"};
}

// Writes the whole list, not a difference. `setAside` carries the damaged flag of the caller's
// reading.
Status writeRecords(const std::vector<Record>& list, const Context& context, bool setAside) {
    if (auto unusable = usableRecordsFile(context); !unusable) return unusable;
    (void)VornaStore::ensureDirectory(context.store);
    nlohmann::json array = nlohmann::json::array();
    for (const Record& record : list) array.push_back(record.toJson());
    const auto bytes = Json::write(array, {.escapeSlashes = false, .pretty = true});
    if (!bytes) return bytes.error();
    // Comes after the encoding has succeeded, so a list that cannot be encoded leaves the existing
    // file under its own name.
    if (setAside) setAsideUnreadable(context.recordsFile);
    return VornaStore::writeFile(context.recordsFile, *bytes);
}

}  // namespace

RecordsReading readRecords(const Context& context) { return readRecordsFile(context.recordsFile); }

// Returns the list alone: a damaged file looks the same as an empty one here. Use readRecords
// where the difference matters.
std::vector<Record> records(const Context& context) { return readRecordsFile(context.recordsFile).list; }

void saveRecords(const std::vector<Record>& list, const Context& context) {
    (void)writeRecords(list, context, readRecordsFile(context.recordsFile).damaged);
}

// Runs `change` on the current list and writes the result back. `change` returns whether it
// altered anything; on a damaged file it is given an empty list.
Status changeRecords(const Context& context, const std::function<bool(std::vector<Record>&)>& change) {
    if (auto unusable = usableRecordsFile(context); !unusable) return unusable;
    (void)VornaStore::ensureDirectory(context.store);
    (void)VornaStore::createFolders(context.recordsFile.parent_path());
    // Taken before the read, because a list read earlier could lack a record written in the
    // meantime, and writing it back would drop that record. The local variable keeps the lock
    // object until the function returns, after the write.
    auto lock = FileLock::acquire(context.recordsFile, FileLock::Create::yes, 0600);
    RecordsReading reading = readRecordsFile(context.recordsFile);
    // A declined change counts as success and writes nothing, so a damaged file also stays where
    // it is.
    if (!change(reading.list)) return {};
    return writeRecords(reading.list, context, reading.damaged);
}

}  // namespace vorna::Relocation
