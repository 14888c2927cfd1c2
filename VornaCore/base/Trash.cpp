// Trash: the .trashinfo record, the choice of a free name and the rename into the trash.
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

}  // namespace

fs::path defaultDataHome() { return Xdg::dataHome(); }

Result<fs::path> move(const fs::path& item, const fs::path& dataHome, Date deletedAt, const Calendar& calendar) {
    const auto failure = [&](const std::string& why) {
        return Error{"cannot move " + item.string() + " to the trash: " + why};
    };
    fs::path source = item;
    while (!source.has_filename() && source.has_relative_path()) source = source.parent_path();
    const std::string name = source.filename().string();
    if (name.empty() || name == "." || name == "..") return failure("not a file or folder name");
    std::error_code error;
    const fs::path original = fs::absolute(source, error);
    if (error) return failure(error.message());

    const UniqueFd sourceFolder(::open(original.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!sourceFolder) return failure(std::strerror(errno));
    struct stat itemStat {};
    if (::fstatat(sourceFolder.get(), name.c_str(), &itemStat, AT_SYMLINK_NOFOLLOW) != 0) {
        return failure(std::strerror(errno));
    }

    const fs::path trash = dataHome / "Trash";
    for (const fs::path& folder : {trash / "files", trash / "info"}) {
        if (auto made = Files::createDirectories(folder, 0700); !made) return failure(made.error().message);
    }
    const UniqueFd files(::open((trash / "files").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const UniqueFd info(::open((trash / "info").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!files || !info) return failure(std::strerror(errno));
    struct stat filesStat {};
    if (::fstat(files.get(), &filesStat) != 0) return failure(std::strerror(errno));
    const std::string notSameFileSystem = "not on the same file system as the trash";
    if (filesStat.st_dev != itemStat.st_dev) return failure(notSameFileSystem);

    const std::string record = "[Trash Info]\nPath=" + percentEncoded(original.string()) +
                               "\nDeletionDate=" + deletionDate(deletedAt, calendar) + "\n";
    for (int attempt = 0;; ++attempt) {
        const std::string chosen = trashName(name, attempt);
        const std::string infoName = chosen + ".trashinfo";
        UniqueFd infoFile(::openat(info.get(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!infoFile) {
            if (errno == EEXIST) continue;
            return failure(std::strerror(errno));
        }
        int status = Files::writeAll(infoFile.get(), record);
        if (infoFile.reset() != 0 && status == 0) status = errno;
        if (status == 0) status = Files::renameNoReplace(sourceFolder.get(), name.c_str(), files.get(), chosen.c_str());
        if (status == 0) return trash / "files" / chosen;
        ::unlinkat(info.get(), infoName.c_str(), 0);
        if (status == EEXIST) continue;
        return failure(status == EXDEV ? notSameFileSystem : std::strerror(status));
    }
}

}  // namespace vorna::Trash
