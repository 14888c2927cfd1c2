// ShelfImageFixtures: image files for the shelf's image tests: pictures encoded by Qt, and the chunks and
// segments that state (or no longer state) a resolution, written into their bytes by hand.
#pragma once

#include "VornaCore/base/Files.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorna::test {

inline std::string bigEndianBytes(std::uint32_t value, int width) {
    std::string bytes;
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xFF);
    return bytes;
}

inline std::string littleEndianBytes(std::uint32_t value, int width) {
    std::string bytes;
    for (int shift = 0; shift < width * 8; shift += 8) bytes += static_cast<char>((value >> shift) & 0xFF);
    return bytes;
}

inline std::uint32_t pngCrc(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFU;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
    }
    return ~crc;
}

inline std::string pngChunk(const std::string& type, const std::string& data) {
    return bigEndianBytes(static_cast<std::uint32_t>(data.size()), 4) + type + data +
           bigEndianBytes(pngCrc(type + data), 4);
}

inline const std::string pngSignature{"\x89PNG\r\n\x1a\n", 8};

/// A "pHYs" chunk of `perMetre` pixels a metre both ways, in `unit` (1: metre, 0: aspect ratio only).
inline std::string physChunk(std::uint32_t perMetre, char unit = 1) {
    return pngChunk("pHYs", bigEndianBytes(perMetre, 4) + bigEndianBytes(perMetre, 4) + std::string(1, unit));
}

/// `png` with its "pHYs" chunk dropped and, when given, `phys` in its place right after "IHDR".
inline std::string pngWithPhys(const std::string& png, const std::optional<std::string>& phys) {
    std::string out = pngSignature;
    std::size_t at = pngSignature.size();
    while (at + 12 <= png.size()) {
        const auto length = (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at])) << 24) |
                            (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16) |
                            (static_cast<std::uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8) |
                            static_cast<unsigned char>(png[at + 3]);
        const std::string type = png.substr(at + 4, 4);
        const std::string chunk = png.substr(at, 12 + std::size_t{length});
        if (type != "pHYs") out += chunk;
        if (type == "IHDR" && phys) out += *phys;
        at += chunk.size();
    }
    return out;
}

/// A JPEG APP0 JFIF segment with `units` (0: aspect ratio, 1: per inch, 2: per centimetre) and `density`.
inline std::string jfifSegment(char units, std::uint32_t density) {
    const std::string body = std::string("JFIF\0\x01\x01", 7) + std::string(1, units) + bigEndianBytes(density, 2) +
                             bigEndianBytes(density, 2) + std::string(2, '\0');
    return std::string("\xFF\xE0", 2) + bigEndianBytes(static_cast<std::uint32_t>(body.size() + 2), 2) + body;
}

/// One entry of a TIFF directory: tag, type (3 short, 5 rational), and its value or the offset of it.
struct TiffEntry {
    std::uint32_t tag;
    std::uint32_t type;
    std::uint32_t value;
};

/// A TIFF structure with one directory of `entries` and, after it, the rational `numerator`/`denominator`;
/// an entry whose value is 0 and type rational points at that rational.
inline std::string tiffBytes(bool littleEndian, const std::vector<TiffEntry>& entries, std::uint32_t numerator = 0,
                             std::uint32_t denominator = 1) {
    const auto number = [littleEndian](std::uint32_t value, int width) {
        return littleEndian ? littleEndianBytes(value, width) : bigEndianBytes(value, width);
    };
    const auto rationalAt = static_cast<std::uint32_t>(8 + 2 + entries.size() * 12 + 4);
    std::string bytes = littleEndian ? std::string("II*\0", 4) : std::string("MM\0*", 4);
    bytes += number(8, 4) + number(static_cast<std::uint32_t>(entries.size()), 2);
    for (const auto& entry : entries) {
        bytes += number(entry.tag, 2) + number(entry.type, 2) + number(1, 4);
        if (entry.type == 3) {
            bytes += number(entry.value, 2) + std::string(2, '\0');
        } else {
            bytes += number(entry.type == 5 && entry.value == 0 ? rationalAt : entry.value, 4);
        }
    }
    return bytes + number(0, 4) + number(numerator, 4) + number(denominator, 4);
}

/// A JPEG APP1 EXIF segment holding `tiff`.
inline std::string exifSegment(const std::string& tiff) {
    const std::string body = std::string("Exif\0\0", 6) + tiff;
    return std::string("\xFF\xE1", 2) + bigEndianBytes(static_cast<std::uint32_t>(body.size() + 2), 2) + body;
}

/// `jpeg` with its APP0 segments dropped and `segments` put right after its start marker.
inline std::string jpegWithSegments(const std::string& jpeg, const std::string& segments) {
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at + 1]) == 0xE0) {
        at += 2 + ((static_cast<std::size_t>(static_cast<unsigned char>(jpeg[at + 2])) << 8) |
                   static_cast<unsigned char>(jpeg[at + 3]));
    }
    return jpeg.substr(0, 2) + segments + jpeg.substr(at);
}

/// A picture of `width` × `height` that is not one flat colour (so JPEG has something to code).
inline QImage patternedImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 3, Qt::darkBlue);
    painter.fillRect(width / 2, height / 3, width / 2, height / 3, Qt::darkRed);
    return image;
}

/// `image` encoded as `format` ("png", "jpeg").
inline std::string encodedImage(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return bytes.toStdString();
}

/// A GIF of `width` × `height` in two colours, coded with a clear code before the dictionary grows, so that
/// every pixel takes one byte (GIF's compression is not needed, and Qt cannot write GIF).
inline std::string gifImage(int width, int height) {
    std::string bytes = "GIF89a" + littleEndianBytes(width, 2) + littleEndianBytes(height, 2);
    bytes += std::string("\xF6\0\0", 3);  // a global table of 128 colours
    for (int colour = 0; colour < 128; ++colour) bytes += colour % 2 ? std::string(3, '\xFF') : std::string(3, '\x20');
    bytes += "," + littleEndianBytes(0, 4) + littleEndianBytes(width, 2) + littleEndianBytes(height, 2) + '\0';
    constexpr char minimumCodeSize = 7;
    constexpr char clearCode = static_cast<char>(128);
    constexpr char endCode = static_cast<char>(129);
    std::string codes;
    const long long pixels = static_cast<long long>(width) * height;
    for (long long pixel = 0; pixel < pixels; ++pixel) {
        if (pixel % 126 == 0) codes += clearCode;
        codes += static_cast<char>((pixel / width / 100 + pixel % width / 100) % 2);
    }
    codes += endCode;
    bytes += minimumCodeSize;
    for (std::size_t at = 0; at < codes.size(); at += 255) {
        const auto block = codes.substr(at, 255);
        bytes += static_cast<char>(block.size()) + block;
    }
    return bytes + '\0' + ';';
}

inline void writeImageFile(const std::filesystem::path& path, const std::string& bytes) {
    ASSERT_TRUE(Files::atomicWrite(path, bytes).ok()) << path;
}

}  // namespace vorna::test
