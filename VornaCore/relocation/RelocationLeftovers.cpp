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

}  // namespace

nlohmann::json Copying::toJson() const { return {{"path", path}, {"pid", pid}, {"start", start}}; }

std::optional<Copying> Copying::fromJson(const nlohmann::json& json) {
    auto path = Json::get<std::string>(json, "path");
    const auto pid = Json::get<std::int32_t>(json, "pid");
    const auto start = Json::get<std::uint64_t>(json, "start");
    if (!path || !pid || !start || *pid <= 0 || !path->starts_with('/') || !path->ends_with(copyingMarker)) {
        return std::nullopt;
    }
    return Copying{std::move(*path), *pid, *start};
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

Status beginCopying(const std::string& path, const Context& context) {
    if (!context.recordsFile.is_absolute()) {
        return Error{"the records file \"" + context.recordsFile.string() + "\" is not an absolute path"};
    }
    const auto self = ProcFs::readStat(static_cast<int>(::getpid()));
    if (!self) return Error{"cannot read this process's own start time"};
    (void)VornaStore::ensureDirectory(context.store);
    (void)VornaStore::createFolders(context.recordsFile.parent_path());
    auto lock = FileLock::acquire(context.recordsFile, FileLock::Create::yes, 0600);
    auto list = readCopyingFile(context);
    for (const Copying& entry : list) {
        if (entry.path == path && copierAlive(entry)) return Error{"another move is copying to " + path};
    }
    std::erase_if(list, [&](const Copying& entry) { return entry.path == path; });
    list.push_back({path, static_cast<std::int32_t>(::getpid()), self->startTicks});
    return writeCopyingFile(list, context);
}

void endCopying(const std::string& path, const Context& context) {
    auto lock = FileLock::acquire(context.recordsFile, FileLock::Create::yes, 0600);
    auto list = readCopyingFile(context);
    // Only this process's own entry: another move of the same folder may have named the same copy meanwhile.
    const auto self = static_cast<std::int32_t>(::getpid());
    if (std::erase_if(list, [&](const Copying& entry) { return entry.path == path && entry.pid == self; }) > 0) {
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
        const bool recorded = std::ranges::any_of(reading.list, [&](const Record& record) {
            return record.destination == entry.path || record.source == entry.path;
        });
        if (!recorded && isRealFolder(entry.path)) {
            if (!Files::removeBeneath(std::filesystem::path(entry.path))) return false;
            removed.push_back(entry.path);
        }
        return true;
    });
    if (list.size() != before) (void)writeCopyingFile(list, context);
    return removed;
}

}  // namespace vorna::Relocation
