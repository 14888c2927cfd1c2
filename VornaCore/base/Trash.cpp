// Trash: the choice of a trash (the home one or the one of the item's file system), the .trashinfo record, the
// choice of a free name and the rename into the trash.
#include "VornaCore/base/Trash.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/base/Xdg.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::Trash {
namespace {

namespace fs = std::filesystem;

/// The "Path=" value: every byte but unreserved ASCII and "/" as %XX, as URL paths are escaped.
std::string percentEncoded(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string result;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            result += c;
        } else {
            result += '%';
            result += hex[byte >> 4];
            result += hex[byte & 0xF];
        }
    }
    return result;
}

std::string deletionDate(Date date, const Calendar& calendar) {
    using C = Calendar::Component;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", calendar.component(C::year, date),
                  calendar.component(C::month, date), calendar.component(C::day, date),
                  calendar.component(C::hour, date), calendar.component(C::minute, date),
                  calendar.component(C::second, date));
    return text;
}

/// The name inside the trash for the `attempt`th try: the item's name, then "<name>.1", "<name>.2", ...
/// cut (at a UTF-8 character boundary) so that "<name>.trashinfo" still fits in 255 bytes.
std::string trashName(const std::string& name, int attempt) {
    const std::string suffix = attempt == 0 ? "" : "." + std::to_string(attempt);
    const size_t room = 255 - std::string_view(".trashinfo").size() - suffix.size();
    size_t length = std::min(name.size(), room);
    while (length > 0 && length < name.size() && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
        --length;
    }
    return name.substr(0, length) + suffix;
}

/// The "files" and "info" folders of the trash chosen for one item, and how its record names the item.
struct TrashFolders {
    fs::path files;        ///< where the item lands, for the answer
    UniqueFd filesFd;
    UniqueFd infoFd;
    std::string recorded;  ///< the original path as the record holds it: absolute, or relative to $topdir
};

Error trashFailure(const fs::path& item, const std::string& why, int errnum) {
    return Error{"cannot move " + item.string() + " to the trash: " + why, errnum};
}

/// The folder `name` of `parent`, made with mode 0700 when missing. Absent (errno set) when it is a link, not a
/// folder or not this user's: a trash anyone else controls could hand the item to them.
UniqueFd ownFolder(int parent, const char* name) {
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return UniqueFd();
    UniqueFd folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return folder;
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0) return UniqueFd();
    if (st.st_uid != ::geteuid()) {
        errno = EPERM;
        return UniqueFd();
    }
    return folder;
}

/// Why `ownFolder` refused `folder` (from errno, read first), in words a person can act on.
Error refusedFolder(const fs::path& item, const fs::path& folder) {
    const int error = errno;
    if (error == ELOOP || error == ENOTDIR) return trashFailure(item, folder.string() + " is a link or not a folder", error);
    if (error == EPERM) return trashFailure(item, folder.string() + " is not this user's", error);
    return trashFailure(item, folder.string() + ": " + std::strerror(error), error);
}

/// Opens "files" and "info" inside the trash folder open as `trash` (shown as `shown`).
Result<TrashFolders> openTrash(const fs::path& item, int trash, const fs::path& shown, std::string recorded) {
    TrashFolders folders;
    folders.files = shown / "files";
    folders.recorded = std::move(recorded);
    folders.filesFd = ownFolder(trash, "files");
    if (!folders.filesFd) return refusedFolder(item, shown / "files");
    folders.infoFd = ownFolder(trash, "info");
    if (!folders.infoFd) return refusedFolder(item, shown / "info");
    return folders;
}

/// The mount point of the file system `device` that `original` lies on: its parents walked up while they stay
/// on that device.
Result<fs::path> mountPoint(const fs::path& original, dev_t device) {
    fs::path top = original.parent_path();
    struct stat st {};
    if (::stat(top.c_str(), &st) != 0) return trashFailure(original, std::strerror(errno), errno);
    if (st.st_dev != device) return trashFailure(original, "a file system is mounted there", EBUSY);
    while (top.has_relative_path()) {
        const fs::path parent = top.parent_path();
        if (::stat(parent.c_str(), &st) != 0 || st.st_dev != device) break;
        top = parent;
    }
    return top;
}

/// The trash of the file system mounted at `top`: "$top/.Trash/$uid" when ".Trash" is a real sticky folder
/// and that sub-folder can be ours, else "$top/.Trash-$uid".
Result<TrashFolders> topTrash(const fs::path& original, const fs::path& top) {
    const UniqueFd topFd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!topFd) return trashFailure(original, top.string() + ": " + std::strerror(errno), errno);
    const std::string uid = std::to_string(::geteuid());
    std::string recorded = top.has_relative_path() ? original.lexically_relative(top).string()
                                                   : original.relative_path().string();

    struct stat shared {};
    if (::fstatat(topFd.get(), ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(shared.st_mode) &&
        (shared.st_mode & S_ISVTX)) {
        const UniqueFd sharedFd(::openat(topFd.get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sharedFd) {
            const UniqueFd mine = ownFolder(sharedFd.get(), uid.c_str());
            if (mine) return openTrash(original, mine.get(), top / ".Trash" / uid, recorded);
        }
    }
    const std::string own = ".Trash-" + uid;
    const UniqueFd mine = ownFolder(topFd.get(), own.c_str());
    if (!mine) return refusedFolder(original, top / own);
    return openTrash(original, mine.get(), top / own, std::move(recorded));
}

/// The trash an item on `device` goes to: the home trash when it shares the item's file system, else the
/// trash of the item's own file system.
Result<TrashFolders> chooseTrash(const fs::path& original, dev_t device, const fs::path& dataHome) {
    const fs::path home = dataHome / "Trash";
    if (auto made = Files::createDirectories(dataHome, 0700); !made) {
        return trashFailure(original, made.error().message, made.error().errnum);
    }
    const UniqueFd data(::open(dataHome.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!data) return trashFailure(original, dataHome.string() + ": " + std::strerror(errno), errno);
    const UniqueFd homeTrash = ownFolder(data.get(), "Trash");
    if (!homeTrash) return refusedFolder(original, home);
    struct stat st {};
    if (::fstat(homeTrash.get(), &st) != 0) return trashFailure(original, std::strerror(errno), errno);
    if (st.st_dev == device) return openTrash(original, homeTrash.get(), home, original.string());
    auto top = mountPoint(original, device);
    if (!top) return top.error();
    return topTrash(original, *top);
}

}  // namespace

fs::path defaultDataHome() { return Xdg::dataHome(); }

Result<fs::path> move(int folder, std::string_view name, const fs::path& originalPath, const fs::path& dataHome,
                      Date deletedAt, const Calendar& calendar) {
    const std::string entry(name);
    if (entry.empty() || entry == "." || entry == ".." || entry.find('/') != std::string::npos ||
        entry.find('\0') != std::string::npos) {
        return trashFailure(originalPath, "not a file or folder name", EINVAL);
    }
    struct stat itemStat {};
    if (::fstatat(folder, entry.c_str(), &itemStat, AT_SYMLINK_NOFOLLOW) != 0) {
        return trashFailure(originalPath, std::strerror(errno), errno);
    }
    auto trash = chooseTrash(originalPath, itemStat.st_dev, dataHome);
    if (!trash) return trash.error();
    struct stat filesStat {};
    if (::fstat(trash->filesFd.get(), &filesStat) != 0) return trashFailure(originalPath, std::strerror(errno), errno);
    const std::string notSameFileSystem = "no trash on its file system";
    if (filesStat.st_dev != itemStat.st_dev) return trashFailure(originalPath, notSameFileSystem, EXDEV);

    const std::string record = "[Trash Info]\nPath=" + percentEncoded(trash->recorded) +
                               "\nDeletionDate=" + deletionDate(deletedAt, calendar) + "\n";
    for (int attempt = 0;; ++attempt) {
        const std::string chosen = trashName(entry, attempt);
        const std::string infoName = chosen + ".trashinfo";
        UniqueFd infoFile(
            ::openat(trash->infoFd.get(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!infoFile) {
            if (errno == EEXIST) continue;
            return trashFailure(originalPath, std::strerror(errno), errno);
        }
        int status = Files::writeAll(infoFile.get(), record);
        if (infoFile.reset() != 0 && status == 0) status = errno;
        if (status == 0) status = Files::renameNoReplace(folder, entry.c_str(), trash->filesFd.get(), chosen.c_str());
        if (status == 0) return trash->files / chosen;
        ::unlinkat(trash->infoFd.get(), infoName.c_str(), 0);
        if (status == EEXIST) continue;
        return trashFailure(originalPath, status == EXDEV ? notSameFileSystem : std::strerror(status), status);
    }
}

Result<fs::path> move(const fs::path& item, const fs::path& dataHome, Date deletedAt, const Calendar& calendar) {
    fs::path source = item;
    while (!source.has_filename() && source.has_relative_path()) source = source.parent_path();
    const std::string name = source.filename().string();
    if (name.empty() || name == "." || name == "..") return trashFailure(item, "not a file or folder name", EINVAL);
    std::error_code error;
    const fs::path original = fs::absolute(source, error);
    if (error) return trashFailure(item, error.message(), error.value());
    const UniqueFd sourceFolder(::open(original.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!sourceFolder) return trashFailure(item, std::strerror(errno), errno);
    return move(sourceFolder.get(), name, original, dataHome, deletedAt, calendar);
}

}  // namespace vorna::Trash
