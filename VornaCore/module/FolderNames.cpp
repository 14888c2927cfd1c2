// FolderNames: readdir over a duplicate of the descriptor, so the caller's stays its own.
#include "VornaCore/module/FolderNames.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace vorna::FolderNames {

// Reads the entries through a duplicate descriptor: fdopendir takes over the one it is given and
// closedir closes it, so `fd` stays open for the caller.
Result<std::vector<std::string>> of(int fd, const std::string& shown) {
    const int listing = ::dup(fd);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (dir == nullptr) {
        // Saved first, because close may overwrite errno before the message is built.
        const int error = errno;
        if (listing >= 0) ::close(listing);
        return Error{"cannot list " + shown + ": " + std::strerror(error)};
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure; errno, zeroed here, tells the two apart
    // after the loop.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) return Error{"cannot list " + shown + ": " + std::strerror(error)};
    return names;
}

}  // namespace vorna::FolderNames
