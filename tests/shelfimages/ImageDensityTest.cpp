// ImageDensity: the resolution an image file states in its own bytes, from PNG, JPEG (JFIF, EXIF) and TIFF.
#include "VornaCore/notch/ImageDensity.h"
#include "tests/shelfimages/ShelfImageFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <optional>
#include <string>

namespace {

using namespace vorna;
using namespace vorna::test;

// Puts the given chunks between IHDR and IDAT, which is where PNG requires pHYs to stand. The
// image data is the single byte "x" and not a compressed picture, so a case built on this can only
// pass if the density is found without decoding.
std::string densityPng(const std::string& chunks) {
    // One by one pixel, 8 bits a sample, truecolour. The length 5 is spelled out because the
    // literal holds NUL bytes, at which a plain C string would end.
    const std::string header = bigEndianBytes(1, 4) + bigEndianBytes(1, 4) + std::string("\x08\x02\0\0\0", 5);
    return pngSignature + pngChunk("IHDR", header) + chunks + pngChunk("IDAT", "x") + pngChunk("IEND", "");
}

// Start marker, the given segments, then a start-of-scan header of length 2 (the length field
// alone) and the end marker. There is no frame or picture data, only what a walk over the segments
// needs.
std::string densityJpeg(const std::string& segments) {
    return std::string("\xFF\xD8", 2) + segments + std::string("\xFF\xDA\x00\x02\xFF\xD9", 6);
}

// TIFF tag numbers, which EXIF shares because its body is a TIFF structure. The first takes a
// rational (type 5), the second a short (type 3).
constexpr std::uint32_t xResolution = 282;
constexpr std::uint32_t resolutionUnit = 296;

struct DensityCase {
    const char* name;
    std::string bytes;
    // Dots per inch, whatever unit the bytes use; nullopt where the bytes state no usable density.
    std::optional<double> expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of a dump of the struct's bytes.
void PrintTo(const DensityCase& c, std::ostream* out) { *out << c.name; }

class ImageDensityTable : public testing::TestWithParam<DensityCase> {};

TEST_P(ImageDensityTable, ReadsTheStatedHorizontalResolution) {
    const auto& c = GetParam();
    const auto density = ImageDensity::fromBytes(c.bytes);
    // Must be an ASSERT: it ends the test before the dereference below could touch an empty
    // optional. An unexpected density shows in the message, a missing one as -1.
    ASSERT_EQ(density.has_value(), c.expected.has_value()) << density.value_or(-1);
    if (c.expected) {
        EXPECT_NEAR(*density, *c.expected, 1e-9);
    }
    // The file reader walks the same bytes through its own reads.
    TempFolder folder;
    writeImageFile(folder / "image", c.bytes);
    // Compared exactly, without the tolerance used above: both readers must arrive at the same
    // double, or both at nothing.
    EXPECT_EQ(ImageDensity::fromFile(folder / "image"), density);
}

// In the TIFF and EXIF cases an entry {tag, 5, 0} makes tiffBytes fill in the offset of the
// rational given after the list, while a nonzero value is written as it stands. Conversions to
// inches: 11811 a metre × 0.0254 = 299.9994, and 236/2 = 118 a centimetre × 2.54 = 299.72. Where
// JFIF and EXIF both appear, a JFIF density with a real unit wins (150 over 200), and one with
// units 0 gives way to EXIF.
INSTANTIATE_TEST_SUITE_P(
    Formats, ImageDensityTable,
    testing::Values(
        DensityCase{"png pHYs 11811 a metre", densityPng(physChunk(11811)), 11811 * 0.0254},
        DensityCase{"png without pHYs", densityPng(""), std::nullopt},
        DensityCase{"png pHYs giving the aspect ratio only", densityPng(physChunk(11811, 0)), std::nullopt},
        DensityCase{"png pHYs of zero", densityPng(physChunk(0)), std::nullopt},
        DensityCase{"png pHYs of one a metre", densityPng(physChunk(1)), std::nullopt},
        DensityCase{"png pHYs beyond any printer", densityPng(physChunk(0xFFFFFFFFU)), std::nullopt},
        DensityCase{"png pHYs after the image data", pngSignature + pngChunk("IDAT", "x") + physChunk(11811),
                    std::nullopt},
        DensityCase{"jfif dots per inch", densityJpeg(jfifSegment(1, 300)), 300},
        DensityCase{"jfif dots per centimetre", densityJpeg(jfifSegment(2, 118)), 118 * 2.54},
        DensityCase{"jfif units 0", densityJpeg(jfifSegment(0, 1)), std::nullopt},
        DensityCase{"jfif density 0", densityJpeg(jfifSegment(1, 0)), std::nullopt},
        DensityCase{"exif 300/1 per inch",
                    densityJpeg(exifSegment(tiffBytes(false, {{xResolution, 5, 0}, {resolutionUnit, 3, 2}}, 300, 1))),
                    300},
        DensityCase{"exif little-endian per centimetre",
                    densityJpeg(exifSegment(tiffBytes(true, {{xResolution, 5, 0}, {resolutionUnit, 3, 3}}, 236, 2))),
                    118 * 2.54},
        DensityCase{"exif without a unit counts inches",
                    densityJpeg(exifSegment(tiffBytes(true, {{xResolution, 5, 0}}, 96, 1))), 96},
        DensityCase{"exif without an absolute unit",
                    densityJpeg(exifSegment(tiffBytes(false, {{xResolution, 5, 0}, {resolutionUnit, 3, 1}}, 300, 1))),
                    std::nullopt},
        DensityCase{"exif over a zero denominator",
                    densityJpeg(exifSegment(tiffBytes(false, {{xResolution, 5, 0}}, 300, 0))), std::nullopt},
        DensityCase{"exif negative signed rational",
                    densityJpeg(exifSegment(
                        tiffBytes(false, {{xResolution, 10, 0}}, static_cast<std::uint32_t>(-300), 1))),
                    std::nullopt},
        DensityCase{"exif pointing past its segment",
                    densityJpeg(exifSegment(tiffBytes(false, {{xResolution, 5, 0xFFFFFFF0U}}, 300, 1))), std::nullopt},
        DensityCase{"jfif aspect ratio, then exif",
                    densityJpeg(jfifSegment(0, 1) + exifSegment(tiffBytes(false, {{xResolution, 5, 0}}, 200, 1))), 200},
        DensityCase{"jfif before exif",
                    densityJpeg(jfifSegment(1, 150) + exifSegment(tiffBytes(false, {{xResolution, 5, 0}}, 200, 1))),
                    150},
        DensityCase{"tiff file", tiffBytes(true, {{xResolution, 5, 0}, {resolutionUnit, 3, 2}}, 600, 2), 300},
        DensityCase{"gif", std::string("GIF89a\x01\0\x01\0\0\0\0;", 14), std::nullopt},
        DensityCase{"empty", "", std::nullopt}));

TEST(ImageDensity, ReadsATiffDirectoryAtTheEndOfALargeFile) {
    // Writers of TIFF often put the directory after the image data; only that part is read.
    std::string tiff = tiffBytes(false, {{xResolution, 5, 0}}, 300, 1);
    // Offset of the directory in the new file: the 8 header bytes plus the padding, 4,000,008.
    const std::uint32_t moved = 8 + 4'000'000;
    // Keeps the "MM" byte order mark and magic number, then writes the new offset big-endian to
    // match them.
    std::string file = tiff.substr(0, 4) + bigEndianBytes(moved, 4) + std::string(4'000'000, '\0');
    // The directory and its rational, moved by the padding: the rational's offset moves with it.
    std::string directory = tiff.substr(8);
    // The entry's value field starts at 2 (entry count) + 8 (tag, type, count) = 10. The rational
    // follows the count, one 12-byte entry and the 4-byte next-directory offset, so its offset
    // goes from 26 to 4,000,026.
    directory.replace(2 + 8, 4, bigEndianBytes(moved + 2 + 12 + 4, 4));
    file += directory;
    TempFolder folder;
    writeImageFile(folder / "scan.tif", file);
    EXPECT_EQ(ImageDensity::fromFile(folder / "scan.tif"), 300);
}

TEST(ImageDensity, GivesNothingForDamagedInputAndNeverReadsPastIt) {
    const std::string exif = exifSegment(tiffBytes(true, {{xResolution, 5, 0}, {resolutionUnit, 3, 2}}, 72, 1));
    const std::string whole = densityJpeg(jfifSegment(0, 1) + exif);
    // Tries each cut short of the whole file. A cut may lose the density but must not change it,
    // so the only answers accepted are nothing and 72, which comes from EXIF because the JFIF
    // segment has units 0.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        const auto density = ImageDensity::fromBytes(whole.substr(0, length));
        EXPECT_TRUE(!density || *density == 72) << length;
    }
    // 2835 pixels a metre × 0.0254 = 72.009 dots per inch.
    const std::string png = densityPng(physChunk(2835));
    for (std::size_t length = 0; length < png.size(); ++length) {
        const auto density = ImageDensity::fromBytes(png.substr(0, length));
        EXPECT_TRUE(!density || std::abs(*density - 72.009) < 1e-3) << length;
    }
    // A chunk length beyond PNG's bound ends the walk; so does a run of empty segments longer than any file has.
    EXPECT_EQ(ImageDensity::fromBytes(pngSignature + std::string("\xFF\xFF\xFF\xFFpHYs", 8)), std::nullopt);
    std::string segments;
    // A segment's length counts its own two bytes, so 2 means no payload. The 400,000 bytes made
    // here stand before a valid 300 dpi JFIF segment, and the expected nullopt shows that the walk
    // gives up before reaching it.
    for (int i = 0; i < 100'000; ++i) segments += std::string("\xFF\xE5\x00\x02", 4);
    EXPECT_EQ(ImageDensity::fromBytes(densityJpeg(segments + jfifSegment(1, 300))), std::nullopt);
    // A TIFF directory claiming 65535 entries in a short file.
    EXPECT_EQ(ImageDensity::fromBytes(std::string("II*\0\x08\0\0\0\xFF\xFF", 10)), std::nullopt);
}

TEST(ImageDensity, GivesNothingForWhatIsNoRegularFile) {
    TempFolder folder;
    EXPECT_EQ(ImageDensity::fromFile(folder / "missing.png"), std::nullopt);
    EXPECT_EQ(ImageDensity::fromFile(folder.path()), std::nullopt);
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
    // reader that opened it like a plain file would hang the test.
    ASSERT_EQ(::mkfifo((folder / "pipe.png").c_str(), 0600), 0);
    EXPECT_EQ(ImageDensity::fromFile(folder / "pipe.png"), std::nullopt);
}

}  // namespace
