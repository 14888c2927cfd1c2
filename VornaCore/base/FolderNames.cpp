// FolderNames: readdir over a duplicate of the descriptor, so the caller's stays open.
#include "VornaCore/base/FolderNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace vorna::FolderNames {

Result<std::vector<std::string>> of(int fd, const std::string& shown) {
    const auto failed = [&](int error) { return Error{"cannot list " + shown + ": " + std::strerror(error), error}; };
    // The duplicate shares the caller's position, so the listing starts over from the top.
    const int listing = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (dir == nullptr) {
        const int error = errno;
        if (listing >= 0) ::close(listing);
        return failed(error);
    }
    ::rewinddir(dir);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) return failed(error);
    return names;
}

}  // namespace vorna::FolderNames
