// ImageDensity: PNG, JPEG (JFIF, EXIF) and TIFF resolution fields read through bounded random access.
#include "VornaCore/notch/ImageDensity.h"

#include "VornaCore/base/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>

namespace vorna::ImageDensity {
namespace {

// Up to `length` bytes at `offset`; fewer (or none) past the end of the data.
using DensityFetch = std::function<std::string(std::uint64_t offset, std::size_t length)>;

// Both bounds are themselves accepted by plausibleDensity, through which all three formats pass
// their result.
constexpr double densityLeast = 1;
constexpr double densityMost = 100000;
// In a JPEG a fill byte or a marker without a length uses up a step too, so a long run of either
// also ends the walk.
constexpr int densityMostSteps = 4096;  // PNG chunks or JPEG segments walked before giving up
constexpr double centimetresPerInch = 2.54;

// The fetch over bytes already in memory.
DensityFetch densityWithin(std::string_view bytes) {
    // The closure holds a view, not a copy, so the bytes must outlive the fetch. jpegDensity keeps
    // its EXIF segment in a local string for as long as tiffDensity reads through it.
    return [bytes](std::uint64_t offset, std::size_t length) {
        // substr throws when the offset lies beyond the end, so that case is answered here first.
        // A length that runs past the end is cut by substr itself.
        if (offset >= bytes.size()) return std::string();
        return std::string(bytes.substr(offset, length));
    };
}

std::optional<double> plausibleDensity(double dotsPerInch) {
    // Written as a negated range so that a NaN would fail as well. A zero density, or a negative
    // one from a signed TIFF rational, also ends here as none.
    if (!(dotsPerInch >= densityLeast && dotsPerInch <= densityMost)) return std::nullopt;
    return dotsPerInch;
}

// The caller must have checked that at + width lies within the bytes, and width may be at most 4.
// The bytes 00 00 0B 13 give 11 * 256 + 19 = 2835.
std::uint32_t densityBigEndian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// A TIFF structure's integers in its own byte order, read within one window of bytes.
struct TiffWindow {
    std::string_view bytes;
    bool littleEndian = false;

    // The second test subtracts instead of adding at + width, so a huge offset cannot wrap round
    // and appear to fit. The first test keeps that subtraction from going below zero.
    bool has(std::uint64_t at, std::size_t width) const { return at <= bytes.size() && width <= bytes.size() - at; }
    // There is no bounds check here: callers first compare the fetched size or ask `has`.
    std::uint32_t number(std::uint64_t at, std::size_t width) const {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            // Little-endian bytes are taken from the last to the first, so one shift serves both
            // orders. With width 2, the bytes 2A 00 are read as 00, then 2A, which gives 42.
            const auto byte = static_cast<unsigned char>(bytes[at + (littleEndian ? width - 1 - i : i)]);
            value = (value << 8) | byte;
        }
        return value;
    }
};

// A TIFF header and its first directory, fetched from `fetch` (offsets relative to the header). Only the
// directory's entries and the one rational they point to are read.
std::optional<double> tiffDensity(const DensityFetch& fetch) {
    // Two bytes of byte order, two holding the number 42 and four with the offset of the first
    // directory.
    const auto header = fetch(0, 8);
    if (header.size() < 8) return std::nullopt;
    TiffWindow head{header};
    if (header.compare(0, 2, "II") == 0) {
        head.littleEndian = true;
    } else if (header.compare(0, 2, "MM") != 0) {
        return std::nullopt;
    }
    if (head.number(2, 2) != 42) return std::nullopt;
    // Kept in 64 bits so that adding 2 to an offset near the 32-bit limit does not wrap to the
    // start of the data.
    const std::uint64_t directory = head.number(4, 4);
    const auto countBytes = fetch(directory, 2);
    if (countBytes.size() < 2) return std::nullopt;
    const std::uint32_t count = TiffWindow{countBytes, head.littleEndian}.number(0, 2);
    // The count has 16 bits, so this asks for at most 65535 * 12 = 786420 bytes. If fewer come
    // back, the loop below stops after the last whole entry.
    const auto entryBytes = fetch(directory + 2, std::size_t{count} * 12);
    const TiffWindow entries{entryBytes, head.littleEndian};

    constexpr std::uint32_t xResolutionTag = 282;
    constexpr std::uint32_t resolutionUnitTag = 296;
    constexpr std::uint32_t shortType = 3;
    constexpr std::uint32_t rationalType = 5;
    constexpr std::uint32_t signedRationalType = 10;
    std::optional<double> resolution;
    std::uint32_t unit = 2;  // inches unless the directory says otherwise
    // An entry has 12 bytes: tag at 0, type at 2, value count at 4 and the value or its offset at
    // 8.
    for (std::uint32_t i = 0; i < count && entries.has(std::uint64_t{i} * 12, 12); ++i) {
        const std::uint64_t at = std::uint64_t{i} * 12;
        const auto tag = entries.number(at, 2);
        const auto type = entries.number(at + 2, 2);
        const auto valueCount = entries.number(at + 4, 4);
        if (tag == resolutionUnitTag && type == shortType && valueCount >= 1) {
            // A 16-bit value sits in the first two bytes of the four-byte value field in either
            // byte order, so only two are read.
            unit = entries.number(at + 8, 2);
        } else if (tag == xResolutionTag && (type == rationalType || type == signedRationalType) && valueCount >= 1) {
            // A rational needs eight bytes and cannot fit in the entry, so the field holds its
            // offset from the header.
            const auto rationalBytes = fetch(entries.number(at + 8, 4), 8);
            // A rational that is cut off, or below has a zero denominator, skips only this entry;
            // the walk goes on.
            if (rationalBytes.size() < 8) continue;
            const TiffWindow rational{rationalBytes, head.littleEndian};
            const auto numerator = rational.number(0, 4);
            const auto denominator = rational.number(4, 4);
            if (denominator == 0) continue;
            // The signed type reuses the same 32 bits as two's complement. Dividing as doubles
            // keeps fractions: 3000000 / 10000 gives 300, and 725 / 10 gives 72.5.
            resolution = type == signedRationalType
                             ? static_cast<double>(static_cast<std::int32_t>(numerator)) /
                                   static_cast<std::int32_t>(denominator)
                             : static_cast<double>(numerator) / denominator;
        }
    }
    // The unit is applied only after the walk, so the two tags may come in either order.
    if (!resolution) return std::nullopt;
    if (unit == 2) return plausibleDensity(*resolution);
    if (unit == 3) return plausibleDensity(*resolution * centimetresPerInch);
    return std::nullopt;  // 1 states no absolute unit; others are not defined
}

std::optional<double> pngDensity(const DensityFetch& fetch) {
    // The first chunk follows the 8-byte signature that densityThrough has already matched.
    std::uint64_t at = 8;
    for (int step = 0; step < densityMostSteps; ++step) {
        const auto head = fetch(at, 8);
        if (head.size() < 8) return std::nullopt;
        const std::uint32_t length = densityBigEndian(head, 0, 4);
        const std::string_view type = std::string_view(head).substr(4, 4);
        // The length test comes before any use of the value; PNG allows no chunk length above 2^31
        // - 1.
        if (length > 0x7fffffffU || type == "IDAT" || type == "IEND") return std::nullopt;  // pHYs precedes IDAT
        if (type == "pHYs") {
            // The body is four bytes of horizontal and four of vertical pixels per unit, then one
            // byte of unit. The vertical value is not used.
            const auto body = fetch(at + 8, 9);
            if (length != 9 || body.size() < 9) return std::nullopt;
            constexpr int metreUnit = 1;
            if (static_cast<unsigned char>(body[8]) != metreUnit) return std::nullopt;
            // Pixels per metre times 0.0254 gives dots per inch: 2835 becomes about 72.01 and
            // 11811 about 300.
            return plausibleDensity(densityBigEndian(body, 0, 4) * (centimetresPerInch / 100));
        }
        // The 12 covers the length, type and checksum fields, four bytes each; the checksum is not
        // verified. From 8, a header chunk of 13 bytes leads to 8 + 12 + 13 = 33.
        at += 12 + std::uint64_t{length};
    }
    return std::nullopt;
}

std::optional<double> jfifDensity(std::string_view segment) {
    // "JFIF\0", version (2), units (1), X density (2), Y density (2)
    if (segment.size() < 12) return std::nullopt;
    // The identifier fills bytes 0 to 4 and the version 5 and 6, which puts the units at 7 and the
    // horizontal density at 8.
    const auto units = static_cast<unsigned char>(segment[7]);
    const double density = densityBigEndian(segment, 8, 2);
    if (units == 1) return plausibleDensity(density);
    if (units == 2) return plausibleDensity(density * centimetresPerInch);
    return std::nullopt;  // 0 gives only the aspect ratio
}

std::optional<double> jpegDensity(const DensityFetch& fetch) {
    // Skips the two-byte start-of-image marker.
    std::uint64_t at = 2;
    for (int step = 0; step < densityMostSteps; ++step) {
        const auto marker = fetch(at, 2);
        if (marker.size() < 2 || static_cast<unsigned char>(marker[0]) != 0xFF) return std::nullopt;
        const auto code = static_cast<unsigned char>(marker[1]);
        if (code == 0xFF) {  // fill byte before a marker
            // Moves by one byte only, so that the second FF is tried as the first byte of the real
            // marker.
            ++at;
            continue;
        }
        if (code == 0xDA || code == 0xD9) return std::nullopt;  // image data or its end: no more metadata
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {  // markers without a length
            at += 2;
            continue;
        }
        const auto lengthBytes = fetch(at + 2, 2);
        if (lengthBytes.size() < 2) return std::nullopt;
        const std::uint32_t length = densityBigEndian(lengthBytes, 0, 2);
        // The length counts its own two bytes, so a smaller one is damaged and would make `length
        // - 2` wrap to a huge number.
        if (length < 2) return std::nullopt;
        const std::uint64_t body = at + 4;
        if (code == 0xE0) {
            const auto segment = fetch(body, length - 2);
            // The explicit size keeps the closing zero byte in the comparison; a plain literal
            // would end before it.
            if (segment.compare(0, 5, std::string_view("JFIF\0", 5)) == 0) {
                // A JFIF segment that gives only an aspect ratio does not end the walk, so a later
                // EXIF segment can still answer.
                if (const auto density = jfifDensity(segment)) return density;
            }
        } else if (code == 0xE1) {
            const auto segment = fetch(body, length - 2);
            if (segment.size() > 6 && segment.compare(0, 6, std::string_view("Exif\0\0", 6)) == 0) {
                // TIFF offsets count from the byte after the six-byte identifier, so the view has
                // to begin there.
                if (const auto density = tiffDensity(densityWithin(std::string_view(segment).substr(6)))) {
                    return density;
                }
            }
        }
        // With the marker at 2 and a length of 16, the body starts at 6 and the next marker is at
        // 20. Each pass through here moves on by at least four bytes.
        at = body + (length - 2);
    }
    return std::nullopt;
}

std::optional<double> densityThrough(const DensityFetch& fetch) {
    const auto start = fetch(0, 8);
    // The format is told by the leading bytes alone; a file's name plays no part.
    if (start == std::string_view("\x89PNG\r\n\x1a\n", 8)) return pngDensity(fetch);
    if (start.size() >= 3 && start.compare(0, 3, "\xFF\xD8\xFF") == 0) return jpegDensity(fetch);
    // Both signatures contain a zero byte, hence the explicit sizes.
    if (start.size() >= 4 && (start.compare(0, 4, std::string_view("II*\0", 4)) == 0 ||
                              start.compare(0, 4, std::string_view("MM\0*", 4)) == 0)) {
        return tiffDensity(fetch);
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> fromBytes(std::string_view bytes) {
    return densityThrough(densityWithin(bytes));
}

std::optional<double> fromFile(const std::filesystem::path& path) {
    // Non-blocking, so a FIFO in the file's place cannot hold the caller; only a regular file is read.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    // The check is made on the open descriptor, so it concerns the very file that is read even if
    // the path is replaced meanwhile.
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    return densityThrough([&file, size](std::uint64_t offset, std::size_t length) {
        std::string bytes;
        if (offset >= size) return bytes;
        // Cutting the request to what the file holds before allocating keeps a length stated in
        // the data from reserving more memory than the file's size.
        bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, size - offset)));
        std::size_t done = 0;
        while (done < bytes.size()) {
            // pread may return less than asked, so the loop goes on from where it stopped.
            const auto got = ::pread(file.get(), bytes.data() + done, bytes.size() - done,
                                     static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) continue;
            // On an error or an early end, such as a file that shrank after its size was taken,
            // the bytes read so far are returned, and the parsers treat the short answer as
            // truncated data.
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        bytes.resize(done);
        return bytes;
    });
}

}  // namespace vorna::ImageDensity
