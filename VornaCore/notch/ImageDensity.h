// ImageDensity: the horizontal resolution that a file's first image states in its own bytes, in dots per inch.
//
// Qt's image reader cannot tell a stated resolution from none (it fills in 72), so the shelf's PDF reads it
// here. Sources: PNG's "pHYs" chunk (unit metre), JPEG's JFIF APP0 segment (dots per inch or per centimetre),
// the EXIF APP1 segment's XResolution with ResolutionUnit, and a TIFF file's first directory (the same two
// tags; a missing unit means inches). In a JPEG the first segment that states a resolution wins. Values that no
// real image carries (below 1 or above 100000 dots per inch) count as none, so a caller's fallback applies.
//
// The bytes are outside input: every read is bounded by the data present, walks stop after a fixed number of
// chunks or segments, and damaged or truncated data gives none, never a failure.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vorna::ImageDensity {

/// The stated horizontal resolution of the image held in `bytes`; none when it states none we trust.
std::optional<double> fromBytes(std::string_view bytes);

/// The same for the regular file at `path`, reading only the parts that matter (a TIFF's directory may lie at
/// its end); none when the file cannot be opened or is not a regular file.
std::optional<double> fromFile(const std::filesystem::path& path);

}  // namespace vorna::ImageDensity
