// ShelfImageFiles: opening by the path's bytes, and the decoding bound.
#include "Vorna_ShelfImages/ShelfImageFiles.h"

#include "VornaCore/base/UniqueFd.h"

#include <QImageReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorna::Shelf {

bool openImageFile(QFile& file, const std::string& path) {
    // Non-blocking, so a FIFO in the image's place cannot hold the action; only a regular file is read.
    UniqueFd descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (!descriptor || ::fstat(descriptor.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    if (!file.open(descriptor.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return false;
    descriptor.release();
    return true;
}

bool createImageFile(QFile& file, const std::string& path) {
    UniqueFd descriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!descriptor) return false;
    if (!file.open(descriptor.get(), QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::unlink(path.c_str());
        return false;
    }
    descriptor.release();
    return true;
}

void boundImageDecoding() {
    // Room for a 100-megapixel photo in 32-bit pixels; a declared gigapixel picture fails to decode instead.
    constexpr int shelfDecodingLimitMegabytes = 512;
    QImageReader::setAllocationLimit(shelfDecodingLimitMegabytes);
}

}  // namespace vorna::Shelf
