// ShelfResize: a smaller copy of one image, upright, beside it.
#include "Vorna_ShelfImages/ShelfImages.h"

#include "Vorna_ShelfImages/ShelfImageFiles.h"

#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace vorna::Shelf {

ActionResult resize(const std::string& path, long long side) {
    if (side < 1 || !isImage(path)) return ActionError::nothing();
    QFile source;
    if (!openImageFile(source, path)) return ActionError::nothing();
    QImageReader reader(&source);
    QByteArray format = reader.format();
    if (format.isEmpty()) return ActionError::nothing();

    // The stored size, before any turn: a copy is never larger than the original, nor the same size.
    const QSize stored = reader.size();
    const long long larger = std::max(stored.width(), stored.height());
    if (side >= larger) return ActionError::nothing();

    boundImageDecoding();
    const double scale = static_cast<double>(side) / larger;
    const auto scaledSide = [scale](int pixels) { return std::max(1, static_cast<int>(std::lround(pixels * scale))); };
    // Decoded straight to the smaller size (JPEG scales while it decodes), smoothly, then turned upright.
    reader.setScaledSize(QSize(scaledSide(stored.width()), scaledSide(stored.height())));
    reader.setQuality(100);
    reader.setAutoTransform(true);
    QImage thumbnail;
    if (!reader.read(&thumbnail)) return ActionError::failed("cannot read");

    const std::filesystem::path original(path);
    auto name = original.stem().string() + " " + std::to_string(side);
    if (original.has_extension()) name += original.extension().string();
    auto target = freeURL(original.parent_path() / name);
    if (!QImageWriter::supportedImageFormats().contains(format)) {
        // No writer for the format (GIF, for one): the copy becomes a JPEG.
        target = freeURL(std::filesystem::path(target).replace_extension("jpg"));
        format = "jpeg";
    }
    const auto output = ImageOutput::create(target.string());
    if (!output) return ActionError::failed("cannot write");
    QImageWriter writer(output.get(), format);
    constexpr int copyQuality = 85;
    writer.setQuality(copyQuality);
    const bool encoded = writer.write(thumbnail);
    if (output->finish() && encoded) return target;
    ::unlink(target.c_str());
    return ActionError::failed("cannot write");
}

}  // namespace vorna::Shelf
