// ShelfImageFiles: how the shelf's image actions open their input and create their output, by the path's own
// bytes (whatever their encoding), and the memory bound every decoding keeps.
#pragma once

#include <QFile>

#include <string>

namespace vorna::Shelf {

/// Opens the regular file at `path` for reading into `file`, which then owns it; false when it cannot.
bool openImageFile(QFile& file, const std::string& path);

/// Creates the file at `path` for writing into `file`, which then owns it; false when the name is taken (also
/// by a link) or the folder refuses it. What exists is never overwritten.
bool createImageFile(QFile& file, const std::string& path);

/// Bounds the memory that decoding one image may take (a process-wide setting of Qt's image readers).
void boundImageDecoding();

}  // namespace vorna::Shelf
