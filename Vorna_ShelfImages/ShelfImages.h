// ShelfImages: the shelf's actions that decode pictures: join images into one PDF, and make a smaller copy of one.
//
// They answer like the shelf's other actions (VornaCore/notch/ShelfActions.h): the file written, or an
// `ActionError`; nothing is thrown and nothing half-written is left behind. Both need a QGuiApplication (its
// "offscreen" platform will do) and run on its thread. Every image is decoded within Qt's allocation limit, so
// a small file that declares a gigapixel picture is refused instead of taking the machine's memory.
#pragma once

#include "VornaCore/notch/ShelfActions.h"

#include <string>
#include <vector>

namespace vorna::Shelf {

/// One PDF page per image among `paths` (other files are left out), in their order, each page the image's size
/// at its stated horizontal resolution (72 dots per inch when it states none). The PDF lies beside the first
/// image and bears its name. `nothing` when no image decodes; "cannot write" when the PDF cannot be made.
ActionResult pdf(const std::vector<std::string>& paths);

/// A copy of the image at `path` whose larger side is `side` pixels, turned upright as its orientation says,
/// named "<name> <side>.<extension>" beside it, in the image's own format (JPEG when Qt cannot write that one)
/// at quality 85. `nothing` when the file is no image Qt reads or is not larger than `side`; "cannot read"
/// when it does not decode; "cannot write" when the copy cannot be written.
ActionResult resize(const std::string& path, long long side);

}  // namespace vorna::Shelf
