// Relocation volumes: which mounted file system holds a destination, so a bare mount point is never the disk.
#include "VornaCore/relocation/Relocation.h"

#include "VornaCore/base/MountTable.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vorna::Relocation {

namespace {

/// Whether `path` is `mount` or lies below it.
bool volumeHolds(const std::string& mount, const std::string& path) {
    if (mount == "/") return path.starts_with('/');
    return path == mount || (path.starts_with(mount) && path[mount.size()] == '/');
}

std::optional<std::string> volumeRealPath(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

}  // namespace

std::optional<Volume> volumeOf(const std::string& path, const Context& context) {
    const auto real = volumeRealPath(path);
    struct statfs fileSystem {};
    struct stat entry {};
    if (!real || ::statfs(real->c_str(), &fileSystem) != 0 || ::stat(real->c_str(), &entry) != 0) return std::nullopt;
    // The deepest mount over the path is the one it lives on; of mounts stacked on one point the last listed.
    std::optional<std::string> mount;
    for (const auto& listed : MountTable::read(context.root)) {
        if (volumeHolds(listed.path, *real) && (!mount || listed.path.size() >= mount->size())) mount = listed.path;
    }
    if (!mount) return std::nullopt;
    unsigned int halves[2] = {};
    static_assert(sizeof halves == sizeof fileSystem.f_fsid);
    std::memcpy(halves, &fileSystem.f_fsid, sizeof halves);
    char id[40];
    if (halves[0] != 0 || halves[1] != 0) {
        std::snprintf(id, sizeof id, "fsid:%08x%08x", halves[0], halves[1]);
    } else {
        std::snprintf(id, sizeof id, "dev:%u:%u", ::major(entry.st_dev), ::minor(entry.st_dev));
    }
    return Volume{*mount, id};
}

bool destinationPresent(const Record& record, const Context& context) {
    struct stat entry {};
    if (::stat(record.destination.c_str(), &entry) != 0) return false;
    if (!record.volumeMount || !record.volumeID) return true;
    return volumeOf(record.destination, context) == Volume{*record.volumeMount, *record.volumeID};
}

}  // namespace vorna::Relocation
