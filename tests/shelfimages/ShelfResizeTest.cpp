// Shelf::resize: a smaller, upright copy beside the image, in its own format or else JPEG.
#include "Vorna_ShelfImages/ShelfImages.h"
#include "tests/shelfimages/ShelfImageFixtures.h"
#include "tests/support/TempFolder.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace vorna;
using namespace vorna::test;
namespace fs = std::filesystem;

// The format and size of the image file at `path`, as "jpeg 1200x900".
std::string resizedImage(const fs::path& path) {
    // QImageReader takes the size and format from the image's header without decoding the pixels,
    // and it reports the stored size, before any EXIF turn. An unreadable file gives an empty
    // format and "-1x-1", so a failed copy shows up as a plain text mismatch.
    QImageReader reader(QString::fromStdString(path.string()));
    const QSize size = reader.size();
    return reader.format().toStdString() + " " + std::to_string(size.width()) + "x" + std::to_string(size.height());
}

TEST(ShelfResize, WritesTheSmallerCopyBesideTheImageInItsFormat) {
    TempFolder folder;
    writeImageFile(folder / "photo.jpg", encodedImage(patternedImage(4000, 3000), "jpeg"));
    // The number bounds the longer side: 1200 / 4000 = 0.3, so the height becomes 3000 × 0.3 =
    // 900. The same number goes into the copy's name, after the stem and a space.
    ASSERT_EQ(Shelf::resize((folder / "photo.jpg").string(), 1200), Shelf::ActionResult(folder / "photo 1200.jpg"));
    EXPECT_EQ(resizedImage(folder / "photo 1200.jpg"), "jpeg 1200x900");
    // The name is taken now: the next copy goes beside it.
    EXPECT_EQ(Shelf::resize((folder / "photo.jpg").string(), 1200), Shelf::ActionResult(folder / "photo 1200 2.jpg"));

    writeImageFile(folder / "chart.png", encodedImage(patternedImage(300, 600), "png"));
    // For an upright picture the height is the longer side: 600 shrinks to 100, a sixth, and the
    // width follows from 300 to 50.
    ASSERT_EQ(Shelf::resize((folder / "chart.png").string(), 100), Shelf::ActionResult(folder / "chart 100.png"));
    EXPECT_EQ(resizedImage(folder / "chart 100.png"), "png 50x100");
}

// Qt's TIFF writer seeks back to patch the header with the offset of the first directory: the copy reads back,
// pixels and all, whatever the original's compression.
TEST(ShelfResize, ATiffCopyReadsBackWithItsNewSize) {
    TempFolder folder;
    // These are the values Qt's TIFF writer takes for its compression setting: 0 for none, 1 for
    // LZW.
    for (const int compression : {0, 1}) {
        SCOPED_TRACE(compression == 0 ? "uncompressed" : "LZW");
        QByteArray bytes;
        // A QBuffer can be sought in, which the TIFF writer needs for patching its header.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "tiff");
        writer.setCompression(compression);
        // Without Qt's TIFF plugin the write fails; the test then stops here and shows the
        // writer's own error text.
        ASSERT_TRUE(writer.write(patternedImage(400, 300))) << writer.errorString().toStdString();
        const auto name = "scan" + std::to_string(compression);
        writeImageFile(folder / (name + ".tiff"), bytes.toStdString());
        const auto copy = folder / (name + " 100.tiff");
        ASSERT_EQ(Shelf::resize((folder / (name + ".tiff")).string(), 100), Shelf::ActionResult(copy));
        EXPECT_EQ(resizedImage(copy), "tiff 100x75");
        // Reading the size above needs just the header, so the copy is also decoded in full. A
        // failed decode would give a null image of size 0 × 0.
        const QImage decoded(QString::fromStdString(copy.string()));
        EXPECT_EQ(decoded.size(), QSize(100, 75));
    }
}

TEST(ShelfResize, WritesAJpegWhenQtCannotWriteTheFormat) {
    TempFolder folder;
    writeImageFile(folder / "photo.gif", gifImage(4000, 3000));
    // Qt reads GIF but has no writer for it, so both the content and the extension of the copy
    // change to JPEG.
    ASSERT_EQ(Shelf::resize((folder / "photo.gif").string(), 1200), Shelf::ActionResult(folder / "photo 1200.jpg"));
    EXPECT_EQ(resizedImage(folder / "photo 1200.jpg"), "jpeg 1200x900");
    EXPECT_FALSE(fs::exists(folder / "photo 1200.gif"));
}

TEST(ShelfResize, TurnsTheCopyUprightAsTheImageSays) {
    TempFolder folder;
    // EXIF orientation 6: the stored landscape picture is shown turned a quarter clockwise.
    constexpr std::uint32_t orientationTag = 274;
    // The entry holds the tag, the TIFF type 3 (a 16-bit SHORT) and the value 6.
    const std::string exif = exifSegment(tiffBytes(false, {{orientationTag, 3, 6}}));
    writeImageFile(folder / "phone.jpg", jpegWithSegments(encodedImage(patternedImage(400, 300), "jpeg"), exif));
    ASSERT_EQ(Shelf::resize((folder / "phone.jpg").string(), 100), Shelf::ActionResult(folder / "phone 100.jpg"));
    // Scaling 400 × 300 to 100 gives 100 × 75, and the quarter turn makes that 75 × 100. As the
    // header's size ignores orientation, this shows that the pixels themselves were turned.
    EXPECT_EQ(resizedImage(folder / "phone 100.jpg"), "jpeg 75x100");
}

TEST(ShelfResize, DoesNothingForWhatIsSmallEnoughOrNoImageQtReads) {
    TempFolder folder;
    writeImageFile(folder / "small.jpg", encodedImage(patternedImage(800, 600), "jpeg"));
    // A limit equal to the longer side leaves nothing to shrink; a limit of 0 is answered the same
    // way.
    EXPECT_EQ(Shelf::resize((folder / "small.jpg").string(), 800), Shelf::ActionResult(Shelf::ActionError::nothing()));
    EXPECT_EQ(Shelf::resize((folder / "small.jpg").string(), 0), Shelf::ActionResult(Shelf::ActionError::nothing()));
    // The explicit length keeps the NUL bytes, at which a plain C string would end. The literal is
    // split after \x18 because the "f" of "ftyp" is a hex digit and would be taken into the
    // escape.
    writeImageFile(folder / "photo.heic", std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24));
    EXPECT_EQ(Shelf::resize((folder / "photo.heic").string(), 100), Shelf::ActionResult(Shelf::ActionError::nothing()));
    writeImageFile(folder / "notes.txt", "hello");
    // With a limit of 1, being small enough cannot be the reason for doing nothing.
    EXPECT_EQ(Shelf::resize((folder / "notes.txt").string(), 1), Shelf::ActionResult(Shelf::ActionError::nothing()));
    EXPECT_EQ(Shelf::resize((folder / "missing.png").string(), 1), Shelf::ActionResult(Shelf::ActionError::nothing()));
    // Three files were written above and "missing.png" was not, so a stray copy would raise the
    // count.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 3);
}

TEST(ShelfResize, CannotReadAPictureThatDoesNotDecode) {
    TempFolder folder;
    // The header is whole, so the size is known; the data is not there, or would be 60000 × 60000 pixels.
    const std::string huge = pngSignature +
                             pngChunk("IHDR", bigEndianBytes(60000, 4) + bigEndianBytes(60000, 4) +
                                                  std::string("\x08\x06\0\0\0", 5)) +
                             pngChunk("IDAT", std::string("\x78\x9C\x03\0\0\0\0\x01", 8)) + pngChunk("IEND", "");
    writeImageFile(folder / "huge.png", huge);
    const std::string jpeg = encodedImage(patternedImage(800, 600), "jpeg");
    writeImageFile(folder / "cut.jpg", jpeg.substr(0, 400));
    for (const auto* name : {"huge.png", "cut.jpg"}) {
        // Either error is accepted, since the point where decoding gives up is up to Qt. What
        // matters is that no path comes back as a success.
        const auto result = Shelf::resize((folder / name).string(), 100);
        EXPECT_TRUE(result == Shelf::ActionResult(Shelf::ActionError::failed("cannot read")) ||
                    result == Shelf::ActionResult(Shelf::ActionError::nothing()))
            << name;
    }
    // Just the two originals remain: a failed resize leaves no partial copy behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
}

}  // namespace
