// ShelfPdf: images joined into one PDF, a page per image at the image's own size.
#include "Vorna_ShelfImages/ShelfImages.h"

#include "VornaCore/notch/ImageDensity.h"
#include "VornaCore/notch/MimeTypes.h"
#include "Vorna_ShelfImages/ShelfImageFiles.h"

#include <QImage>
#include <QImageReader>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <unistd.h>

#include <filesystem>

namespace vorna::Shelf {
namespace {

// Decodes the first image of the file as it is stored (no orientation applied) into `image`; false when it
// does not decode. The readers reuse the pixels of an image of the same size and format: photos of one camera
// then cost one allocation, not one each (the first touch of a fresh 48 MB buffer was a third of the time).
bool pdfPageImage(const std::string& path, QImage& image) {
    QFile file;
    if (!openImageFile(file, path)) return false;
    QImageReader reader(&file);
    reader.setAutoTransform(false);
    return reader.read(&image);
}

}  // namespace

ActionResult pdf(const std::vector<std::string>& paths) {
    const MimeTypes types = MimeTypes::read();
    std::vector<std::string> images;
    for (const auto& path : paths) {
        if (types.isImagePath(path)) images.push_back(path);
    }
    if (images.empty()) return ActionError::nothing();

    const auto target = freeURL(std::filesystem::path(images.front()).replace_extension("pdf"));
    const auto output = ImageOutput::create(target.string());
    if (!output) return ActionError::failed("cannot write");
    boundImageDecoding();

    int pages = 0;
    bool broken = false;
    {
        QPdfWriter writer(output.get());
        writer.setCreator(QStringLiteral("rureredo"));
        // One device pixel a point, so a page's rectangle is its size in points.
        constexpr int pointsPerInch = 72;
        writer.setResolution(pointsPerInch);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
        QPainter painter;
        QImage image;
        for (const auto& path : images) {
            // Decoded before its page begins, so a file that does not decode leaves no empty page.
            if (!pdfPageImage(path, image)) continue;
            const double density = ImageDensity::fromFile(path).value_or(pointsPerInch);
            const QSizeF points(image.width() * pointsPerInch / density, image.height() * pointsPerInch / density);
            writer.setPageSize(QPageSize(points, QPageSize::Point, QString(), QPageSize::ExactMatch));
            if (pages == 0 ? !painter.begin(&writer) : !writer.newPage()) {
                broken = true;
                break;
            }
            painter.drawImage(QRectF(QPointF(0, 0), points), image);
            ++pages;
        }
        if (painter.isActive()) painter.end();
    }
    const bool written = output->finish() && !broken;
    if (pages > 0 && written) return target;
    ::unlink(target.c_str());
    return written ? ActionError::nothing() : ActionError::failed("cannot write");
}

}  // namespace vorna::Shelf
