// Relocation move and restore: copy, compare, link, and the way back, each undoing its own steps on failure.
#include "VornaCore/relocation/Relocation.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/MountTable.h"
#include "VornaCore/base/RemoveBeneath.h"
#include "VornaCore/disk/DiskVolumes.h"
#include "VornaCore/sampling/Volumes.h"
#include "VornaCore/store/ActionLog.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace vorna::Relocation {

namespace {

constexpr double sizeTimeout = 600;
constexpr std::int64_t restoreMargin = 2000000000;

std::string gigabytes(std::int64_t bytes) { return std::to_string(bytes / (std::int64_t{1} << 30)); }
std::string mebibytes(std::int64_t bytes) { return std::to_string(bytes / (std::int64_t{1} << 20)); }

bool anyEntry(const std::string& path) {
    struct stat entry {};
    return ::lstat(path.c_str(), &entry) == 0;
}

bool reachable(const std::string& path) {
    struct stat entry {};
    return ::stat(path.c_str(), &entry) == 0;
}

std::string lastComponent(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

void removeQuietly(const std::string& path) { (void)Files::removeBeneath(std::filesystem::path(path)); }

[[noreturn]] void refuse(const std::string& text) { throw Failure(Failure::Kind::refused, text); }

/// The real path of `path`, or of its nearest existing ancestor with the rest appended.
std::filesystem::path resolvedAsFar(const std::string& path) {
    std::error_code error;
    return std::filesystem::weakly_canonical(path, error);
}

/// Whether `path`, once links are resolved, is `folder` or lies inside it: a copy there would copy into itself.
bool insideOf(const std::string& path, const std::string& folder) {
    const auto inner = resolvedAsFar(path);
    const auto outer = resolvedAsFar(folder);
    if (inner.empty() || outer.empty()) return false;
    const std::string innerText = inner.string();
    const std::string outerText = outer.string();
    return innerText == outerText || innerText.starts_with(outerText + "/");
}

void logAction(const Context& context, const std::string& actor, const std::string& kind, const std::string& name,
               const std::string& detail) {
    if (!context.logActions) return;
    VornaStore::log({context.now(), actor, kind, 0, name, detail}, context.store);
}

/// The first file system mounted at `folder` or anywhere below it: a copy would copy its content, and the folder
/// set aside could never be removed.
std::optional<std::string> mountInside(const std::string& folder, const Context& context) {
    const auto real = resolvedAsFar(folder).string();
    for (const auto& mount : MountTable::read(context.root)) {
        if (mount.path == real || mount.path.starts_with(real + "/")) return mount.path;
    }
    return std::nullopt;
}

std::string inUseText(const std::vector<std::string>& names) {
    std::string joined;
    for (const auto& name : names) joined += (joined.empty() ? "" : ", ") + name;
    return "in use by " + joined + "; quit it first";
}

}  // namespace

std::string destination(const std::string& source, const std::string& mountPoint, const Context& context) {
    // The source is taken by its real path, so a home reached through a link is known by its real path too.
    std::string relative = lastComponent(source);
    for (const std::string& home : {context.home, resolvedAsFar(context.home).string()}) {
        if (!home.empty() && source.starts_with(home + "/")) relative = source.substr(home.size() + 1);
    }
    const std::string first = mountPoint + "/Velmo Brisko — " + context.machineName + "/" + relative;
    std::string choice = first;
    for (int number = 2; reachable(choice); ++number) choice = first + " " + std::to_string(number);
    return choice;
}

Record move(const MoveRequest& request, const Context& context) {
    if (!request.disk && !request.destinationRoot) refuse("no disk or destination folder given; nothing was changed");
    if (!request.source.starts_with('/')) refuse(request.source + " is not an absolute path; nothing was changed");
    if (request.destinationRoot && !request.destinationRoot->starts_with('/')) {
        refuse("the destination folder " + *request.destinationRoot + " is not an absolute path; nothing was changed");
    }
    // Through a link in its parent path the folder would be set aside, linked and removed in a folder that the
    // path names only by the link; it is moved and recorded where it really lies.
    const std::string source = realParentPath(request.source);
    if (!isRealFolder(source)) refuse(source + " is not a folder here");
    if (const auto mount = mountInside(source, context)) {
        refuse("a file system is mounted at " + *mount + "; unmount it first");
    }
    // Copies that interrupted moves left go first: they would take the space and the names this move needs.
    const bool leftoversRemoved = !removeLeftovers(context).empty();
    std::string target;
    if (request.destinationRoot) {
        target = *request.destinationRoot + "/" + lastComponent(source);
        if (anyEntry(target)) refuse(target + " exists already; nothing was changed");
    }
    const std::int64_t bytes = size(source, sizeTimeout, context);
    if (request.disk) {
        const Disk& disk = *request.disk;
        if (disk.problem) refuse(disk.name + ": " + *disk.problem);
        std::int64_t freeBytes = disk.freeBytes;
        if (leftoversRemoved) {
            if (const auto capacity = Volumes::statCapacity(disk.path)) freeBytes = std::max(freeBytes, capacity->availableBytes);
        }
        const std::int64_t needed = bytes + bytes / 10 + 1000000000;
        if (freeBytes < needed) {
            refuse(disk.name + " has " + gigabytes(freeBytes) + " GB free, " + gigabytes(needed) + " GB needed");
        }
    }
    if (const auto names = users(source, context); !names.empty()) refuse(inUseText(names));
    if (target.empty()) target = destination(source, request.disk->path, context);
    if (insideOf(target, source)) refuse("the destination " + target + " lies inside " + source + "; nothing was changed");

    // The copy is filled under a marker name that the copies file holds until the move is recorded, so a copy
    // left by a move that was killed is known for what it is and removed by the next move or check.
    const std::string copying = target + std::string(copyingMarker);
    (void)Files::createDirectories(std::filesystem::path(target).parent_path());
    if (const auto begun = beginCopying(copying, "move", context); !begun) {
        refuse(begun.error().message + "; nothing was changed");
    }
    try {
        copyTree(source, copying, context);
    } catch (const Failure&) {
        endCopying(copying, context);
        throw;
    }
    const auto undoCopy = [&](const std::string& path) {
        removeQuietly(path);
        endCopying(copying, context);
    };
    if (const auto differs = difference(source, copying)) {
        undoCopy(copying);
        throw Failure(Failure::Kind::mismatch, "the copy differs from the original (" + *differs + "); nothing was changed");
    }
    if (const int error = context.renameNoReplace(copying, target)) {
        undoCopy(copying);
        throw Failure(Failure::Kind::linkFailed, std::string("could not name the copy: ") + std::strerror(error));
    }

    // Recorded before the original is touched: a move that no record names must never replace it.
    const std::string volumeName = request.disk ? request.disk->name : *request.destinationRoot;
    Record record{request.id, request.title, source, target, volumeName, bytes, context.now(), request.regrows, false};
    if (const auto volume = volumeOf(target, context)) {
        record.volumeMount = volume->mount;
        record.volumeID = volume->id;
    }
    const auto saved = changeRecords(context, [&](std::vector<Record>& list) {
        std::erase_if(list, [&](const Record& other) { return other.source == source; });
        list.push_back(record);
        return true;
    });
    if (!saved) {
        undoCopy(target);
        throw Failure(Failure::Kind::linkFailed,
                      "the move could not be recorded (" + saved.error().message + "); nothing was changed");
    }
    endCopying(copying, context);
    // Undoes the record, then the copy: a copy stays for as long as a record names it.
    const auto unrecordAndThrow = [&](std::string text) {
        const auto forgotten = changeRecords(context, [&](std::vector<Record>& list) {
            return std::erase_if(list, [&](const Record& other) { return other == record; }) > 0;
        });
        if (forgotten) {
            removeQuietly(target);
        } else {
            text += "; the move stays recorded (" + forgotten.error().message + "), and so does its copy at " + target;
        }
        throw Failure(Failure::Kind::linkFailed, text);
    };
    const std::string aside = source + ".vorna-moving";
    if (const int error = context.renameNoReplace(source, aside)) {
        unrecordAndThrow(std::string("could not set the original aside: ") + std::strerror(error));
    }
    if (const int error = context.link(target, source)) {
        const std::string text = std::string("could not create the link: ") + std::strerror(error);
        // The copy on the disk goes only once the original is back: until then it is the one good copy.
        if (context.renameNoReplace(aside, source) == 0) unrecordAndThrow(text);
        (void)changeRecords(context, [&](std::vector<Record>& list) {
            return std::erase_if(list, [&](const Record& other) { return other == record; }) > 0;
        });
        throw Failure(Failure::Kind::linkFailed, text + "; the folder is at " + aside + " and " + target);
    }
    if (const auto removed = Files::removeBeneath(std::filesystem::path(aside)); !removed) {
        const std::string why = "the original set aside at " + aside + " could not be removed (" +
                                removed.error().message + ")";
        // Untouched, the original goes back in place of the link; once partly removed, the copy is the one whole
        // folder and the move stands.
        if (!difference(target, aside) && ::unlink(source.c_str()) == 0) {
            if (context.renameNoReplace(aside, source) == 0) unrecordAndThrow(why + "; nothing was changed");
            (void)context.link(target, source);
        }
        logAction(context, request.actor, "moved", request.title, mebibytes(bytes) + " MB → " + volumeName);
        throw Failure(Failure::Kind::linkFailed,
                      "moved to " + target + " behind a link, but " + why + "; remove what is left of it by hand");
    }
    logAction(context, request.actor, "moved", request.title, mebibytes(bytes) + " MB → " + volumeName);
    return record;
}

void restore(const Record& asked, const std::string& actor, const Context& context) {
    // Only a move the records file holds is undone: its destination is deleted at the end.
    std::optional<Record> stored;
    for (Record& record : records(context)) {
        if (record.source == asked.source && record.destination == asked.destination) stored = std::move(record);
    }
    if (!stored) refuse("no recorded move of " + asked.source);
    const Record& record = *stored;
    // A move recorded through a link in its parent path is brought back where the folder really lies.
    const std::string source = realParentPath(record.source);
    if (!destinationPresent(record, context)) refuse("connect " + record.volumeName + " first");
    // A real folder at the source is someone's data unless the watch put it there for a missing disk.
    struct stat entry {};
    if (::lstat(source.c_str(), &entry) == 0 && !S_ISLNK(entry.st_mode) && !(S_ISDIR(entry.st_mode) && record.fallback)) {
        refuse(source + " is not the link or temporary folder this move left; nothing was changed");
    }

    std::int64_t kilobytes = record.bytes / 1024;
    if (context.du) {
        if (const auto measured = context.du(record.destination, sizeTimeout); measured && *measured >= 0) {
            kilobytes = *measured;
        }
    }
    const std::int64_t bytes = kilobytes > INT64_MAX / 1024 ? INT64_MAX : kilobytes * 1024;
    if (context.restoreSpaceTest) {
        std::int64_t freeBytes = 0;
        if (context.volumes) {
            if (const auto volume = DiskUsage::homeVolume(context.home, context.volumes())) freeBytes = volume->freeBytes;
        }
        if (freeBytes < bytes || freeBytes - bytes < restoreMargin) {
            refuse("the machine has " + gigabytes(freeBytes) + " GB free, " + gigabytes(bytes) + " GB needed");
        }
    }
    auto names = users(record.destination, context);
    if (isRealFolder(source)) {
        for (auto& name : users(source, context)) names.push_back(std::move(name));
    }
    if (!names.empty()) refuse(inUseText(names));

    // Named in the copies file like a move's copy: a restore killed while copying leaves a folder the next check
    // knows for its own, and a folder someone else put at that name is never taken for one.
    const std::string back = source + std::string(restoringMarker);
    if (const auto begun = beginCopying(back, "restore", context); !begun) {
        refuse(begun.error().message + "; nothing was changed");
    }
    const auto undoCopy = [&] {
        removeQuietly(back);
        endCopying(back, context);
    };
    try {
        copyTree(record.destination, back, context);
    } catch (const Failure&) {
        endCopying(back, context);
        throw;
    }
    if (const auto differs = difference(record.destination, back)) {
        undoCopy();
        throw Failure(Failure::Kind::mismatch, "the copy differs (" + *differs + "); nothing was changed");
    }
    if (anyEntry(source)) removeQuietly(source);
    if (const int error = context.renameNoReplace(back, source)) {
        (void)context.link(record.destination, source);
        undoCopy();
        throw Failure(Failure::Kind::linkFailed, std::string("could not put it back: ") + std::strerror(error));
    }
    endCopying(back, context);
    // The copy on the disk goes only once no record points at it any more.
    const auto forgotten = changeRecords(context, [&](std::vector<Record>& list) {
        return std::erase_if(list, [&](const Record& other) { return other.source == record.source; }) > 0;
    });
    if (!forgotten) {
        throw Failure(Failure::Kind::linkFailed, "the folder is back at " + source +
                                                     ", but the move could not be forgotten (" +
                                                     forgotten.error().message + "); the copy stays at " +
                                                     record.destination);
    }
    removeQuietly(record.destination);
    pruneEmptyParents(record.destination);
    logAction(context, actor, "moved_back", record.title, mebibytes(bytes) + " MB ← " + record.volumeName);
}

}  // namespace vorna::Relocation
