// NetTrailKey: reading the ledger's key, and making a new one where none fit is found.
#include "VornaCore/nettrail/NetTrailKey.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Random.h"
#include "VornaCore/base/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorna::NetTrailKey {

namespace {

// Reads the secret key from its file and, in load, makes a random one when none is fit. Both
// existing and load go through netTrailKeyRead, which sorts the file into one of three states:
// existing gives up on anything but fit, while load removes an unfit file before it creates a new
// one. When another process takes the name first, load goes round again to read that key, and a
// second loss ends in an error.
enum class KeyFileState { fit, missing, unfit };

/// Reads the key when the file is fit; `bytes` holds it then.
KeyFileState netTrailKeyRead(const std::filesystem::path& file, std::string& bytes) {
    // A symbolic link fails to open here and so counts as unfit. O_NONBLOCK keeps a FIFO under
    // this name from holding up the open.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return errno == ENOENT ? KeyFileState::missing : KeyFileState::unfit;
    struct stat status {};
    // Asked of the open descriptor, so the file examined is the file read. Mode 0640 leaves 040
    // under the mask and is unfit; 0600 leaves 0.
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || (status.st_mode & 077) != 0 ||
        status.st_size != static_cast<off_t>(size)) {
        return KeyFileState::unfit;
    }
    auto read = Files::readOpened(fd.get(), size);
    if (!read || read->size() != size) return KeyFileState::unfit;
    bytes = std::move(*read);
    return KeyFileState::fit;
}

}  // namespace

std::filesystem::path defaultFile(const std::filesystem::path& settingsFolder) {
    return settingsFolder / "nettrail.key";
}

std::filesystem::path defaultFile() { return defaultFile(Defaults::defaultFolder()); }

std::optional<std::string> existing(const std::filesystem::path& file) {
    std::string bytes;
    if (netTrailKeyRead(file, bytes) != KeyFileState::fit) return std::nullopt;
    return bytes;
}

Result<Loaded> load(const std::filesystem::path& file) {
    Loaded loaded;
    // Two tries: another process may make the key between our look and our write; then its key is read.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto state = netTrailKeyRead(file, loaded.bytes);
        if (state == KeyFileState::fit) return loaded;
        if (state == KeyFileState::unfit) {
            std::error_code error;
            // A name that has gone meanwhile sets no error, and a symbolic link is removed itself,
            // not its target.
            std::filesystem::remove(file, error);
            if (error) return Error{"cannot replace the unfit key " + file.string() + ": " + error.message(),
                                    error.value()};
        }
        if (auto made = Files::createDirectories(file.parent_path(), 0700); !made) return made.error();
        std::string bytes(size, '\0');
        if (!Random::fill(bytes.data(), bytes.size())) return Error{"the kernel gives no random bytes for a key"};
        const auto written = Files::createNew(file, bytes, 0600);
        if (!written) return written.error();
        // Otherwise the name was taken since the look above, and `made` stays false for the next
        // try.
        if (*written == Files::NewFile::created) {
            loaded.bytes = std::move(bytes);
            loaded.made = true;
            return loaded;
        }
    }
    return Error{"cannot make a key at " + file.string() + ": another process keeps replacing it"};
}

}  // namespace vorna::NetTrailKey
