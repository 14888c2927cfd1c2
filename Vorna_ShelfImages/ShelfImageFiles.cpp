// ShelfImageFiles: opening by the path's bytes, the output that keeps its write failures, and the decoding bound.
#include "Vorna_ShelfImages/ShelfImageFiles.h"

#include "VornaCore/base/Files.h"

#include <QImageReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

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

std::unique_ptr<ImageOutput> ImageOutput::create(const std::string& path) {
    UniqueFd descriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!descriptor) return nullptr;
    return std::unique_ptr<ImageOutput>(new ImageOutput(std::move(descriptor)));
}

ImageOutput::ImageOutput(UniqueFd descriptor) : descriptor_(std::move(descriptor)) {
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

bool ImageOutput::finish() {
    QIODevice::close();
    if (descriptor_ && descriptor_.reset() != 0) failed_ = true;
    return !failed_;
}

qint64 ImageOutput::size() const { return end_; }

qint64 ImageOutput::readData(char*, qint64) { return -1; }

qint64 ImageOutput::writeData(const char* data, qint64 length) {
    // At the device's own position: Qt's TIFF writer seeks back to write the offset of the first directory into
    // the header, and an append would put it past the end and leave the header pointing at nothing.
    // A refused write is remembered for finish() and the rest is taken and dropped, never refused back: Qt's PNG
    // writer loses its table of rows when libpng's error jumps out of a refused write.
    if (!failed_ && (!descriptor_ || ::lseek(descriptor_.get(), pos(), SEEK_SET) != pos() ||
                     Files::writeAll(descriptor_.get(), std::string_view(data, static_cast<std::size_t>(length))) != 0)) {
        failed_ = true;
    }
    end_ = std::max(end_, pos() + length);
    return length;
}

void boundImageDecoding() {
    // Room for a 100-megapixel photo in 32-bit pixels; a declared gigapixel picture fails to decode instead.
    constexpr int shelfDecodingLimitMegabytes = 512;
    QImageReader::setAllocationLimit(shelfDecodingLimitMegabytes);
}

}  // namespace vorna::Shelf
