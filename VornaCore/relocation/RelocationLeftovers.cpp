// Relocation copies in progress: the file that names each running copy, and the removal of the copies that
// interrupted moves left behind.
#include "VornaCore/relocation/Relocation.h"

#include "VornaCore/base/FileLock.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/RemoveBeneath.h"
#include "VornaCore/store/VornaStore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vorna::Relocation {

namespace {

std::vector<Copying> readCopyingFile(const Context& context) {
    const auto json = VornaStore::readJSON(copyingFile(context));
    return json ? copyingEntries(*json) : std::vector<Copying>{};
}

Status writeCopyingFile(const std::vector<Copying>& list, const Context& context) {
    const std::filesystem::path file = copyingFile(context);
    if (list.empty()) {
        if (::unlink(file.c_str()) == 0 || errno == ENOENT) return {};
        return Error{"cannot remove " + file.string() + ": " + std::strerror(errno), errno};
    }
    nlohmann::json array = nlohmann::json::array();
    for (const Copying& entry : list) array.push_back(entry.toJson());
    return VornaStore::writeJSON(array, file);
}

/// Whether the process that made the entry is still that process and running.
bool copierAlive(const Copying& entry) {
    const auto stat = ProcFs::readStat(entry.pid);
    return stat && stat->startTicks == entry.start && stat->state != 'Z' && stat->state != 'X';
}

/// Whether a record vouches for the folder at `path`: it is then a moved folder or its original, never a leftover.
bool recorded(const std::vector<Record>& records, const std::string& path) {
    return std::ranges::any_of(records, [&](const Record& record) {
        return record.destination == path || record.source == path;
    });
}

/// Whether the folder at `path` is the copy `entry` names: a real folder (no link, no file) on the entry's file
/// system, mounted where it was. On an unplugged disk's bare mount point a same-named folder lies on another.
bool sameCopy(const Copying& entry, const std::string& path, const Context& context) {
    return isRealFolder(path) && volumeOf(path, context) == entry.volume;
}

}  // namespace

nlohmann::json Copying::toJson() const {
    return {{"path", path}, {"pid", pid}, {"start", start}, {"volumeMount", volume.mount}, {"volumeID", volume.id}};
}

std::optional<Copying> Copying::fromJson(const nlohmann::json& json) {
    auto path = Json::get<std::string>(json, "path");
    const auto pid = Json::get<std::int32_t>(json, "pid");
    const auto start = Json::get<std::uint64_t>(json, "start");
    auto mount = Json::get<std::string>(json, "volumeMount");
    auto id = Json::get<std::string>(json, "volumeID");
    if (!path || !pid || !start || !mount || !id || *pid <= 0 || !path->starts_with('/') ||
        !(path->ends_with(copyingMarker) || path->ends_with(restoringMarker)) || !mount->starts_with('/') ||
        id->empty()) {
        return std::nullopt;
    }
    return Copying{std::move(*path), *pid, *start, {std::move(*mount), std::move(*id)}};
}

std::filesystem::path copyingFile(const Context& context) { return context.recordsFile.string() + ".copying"; }

std::vector<Copying> copyingEntries(const nlohmann::json& json) {
    std::vector<Copying> list;
    if (!json.is_array()) return list;
    for (const auto& element : json) {
        if (auto entry = Copying::fromJson(element)) list.push_back(std::move(*entry));
    }
    return list;
}

Status beginCopying(const std::string& path, std::string_view what, const Context& context) {
    const std::string caller(what);
    const auto unrecorded = [&](const std::string& why) {
        return Error{"the " + caller + " could not be recorded (" + why + ")"};
    };
    if (!context.recordsFile.is_absolute()) {
        return unrecorded("the records file \"" + context.recordsFile.string() + "\" is not an absolute path");
    }
    const auto self = ProcFs::readStat(static_cast<int>(::getpid()));
    if (!self) return unrecorded("cannot read this process's own start time");
    const std::string parent = std::filesystem::path(path).parent_path().string();
    const auto volume = volumeOf(parent, context);
    if (!volume) return Error{"the file system holding " + parent + " cannot be examined"};
    (void)VornaStore::ensureDirectory(context.store);
    (void)VornaStore::createFolders(context.recordsFile.parent_path());
    auto lock = FileLock::acquire(context.recordsFile, FileLock::Create::yes, 0600);
    auto list = readCopyingFile(context);
    if (std::ranges::any_of(list, [&](const Copying& entry) { return entry.path == path && copierAlive(entry); })) {
        return Error{"another move or restore is copying to " + path};
    }
    // An entry of the same path on another file system (a disk that is away, its bare mount point here) stays for
    // when that disk is back.
    const auto here = [&](const Copying& entry) { return entry.path == path && entry.volume == *volume; };
    const auto named = std::ranges::find_if(list, here);
    std::error_code unexamined;
    if (std::filesystem::exists(std::filesystem::symlink_status(path, unexamined))) {
        // Only the leftover of a copy named here, on the same file system mounted where it was, goes; anything
        // else with that name is someone's and stays.
        const auto reading = readRecords(context);
        if (reading.damaged) {
            return Error{"the records file cannot be read, so nothing tells whether " + path + " is a moved folder; "
                         "it is kept"};
        }
        if (named == list.end() || recorded(reading.list, path) || !sameCopy(*named, path, context)) {
            return Error{path + " is in the way: no move or restore of this machine left it there, so it is kept; "
                                "move it away first"};
        }
        if (const auto removed = Files::removeBeneath(std::filesystem::path(path)); !removed) {
            return Error{"the unfinished copy at " + path + " could not be removed (" + removed.error().message + ")"};
        }
    }
    std::erase_if(list, here);
    list.push_back({path, static_cast<std::int32_t>(::getpid()), self->startTicks, *volume});
    if (const auto written = writeCopyingFile(list, context); !written) return unrecorded(written.error().message);
    return {};
}

void endCopying(const std::string& path, const Context& context) {
    auto lock = FileLock::acquire(context.recordsFile, FileLock::Create::yes, 0600);
    auto list = readCopyingFile(context);
    // Only this process's own entry: another move of the same folder may have named the same copy meanwhile.
    const auto self = ProcFs::readStat(static_cast<int>(::getpid()));
    const auto own = [&](const Copying& entry) {
        return entry.path == path && entry.pid == static_cast<std::int32_t>(::getpid()) && self &&
               entry.start == self->startTicks;
    };
    if (std::erase_if(list, own) > 0) {
        (void)writeCopyingFile(list, context);
    }
}

std::vector<std::string> removeLeftovers(const Context& context) {
    std::vector<std::string> removed;
    if (!context.recordsFile.is_absolute()) return removed;
    struct stat file {};
    if (::lstat(copyingFile(context).c_str(), &file) != 0) return removed;
    // Under the records' lock: no move can record a destination between the test below and the removal.
    auto lock = FileLock::acquire(context.recordsFile, FileLock::Create::yes, 0600);
    const auto reading = readRecords(context);
    // With the records unreadable no record can vouch for a folder, so nothing is removed.
    if (reading.damaged) return removed;
    auto list = readCopyingFile(context);
    const auto before = list.size();
    std::erase_if(list, [&](const Copying& entry) {
        if (copierAlive(entry)) return false;
        // The copy is judged only on its own file system mounted where it was: while its disk is away the entry
        // waits for it, and a folder of the same name on the bare mount point is none of ours.
        if (volumeOf(entry.volume.mount, context) != entry.volume) return false;
        if (!isRealFolder(entry.path)) return true;
        if (!sameCopy(entry, entry.path, context)) return false;
        if (recorded(reading.list, entry.path)) return true;
        if (!Files::removeBeneath(std::filesystem::path(entry.path))) return false;
        removed.push_back(entry.path);
        return true;
    });
    if (list.size() != before) (void)writeCopyingFile(list, context);
    return removed;
}

}  // namespace vorna::Relocation
