// ShelfImageFiles: how the shelf's image actions open their input and write their output, by the path's own
// bytes (whatever their encoding), and the memory bound every decoding keeps.
#pragma once

#include "VornaCore/base/UniqueFd.h"

#include <QFile>
#include <QIODevice>

#include <memory>
#include <string>

namespace vorna::Shelf {

/// Opens the regular file at `path` for reading into `file`, which then owns it; false when it cannot.
bool openImageFile(QFile& file, const std::string& path);

/// A new output file that remembers whether every write reached it. Qt's PDF writer ignores the results of its
/// writes, and closing a QFile forgets an earlier failed one, so neither can tell a short file from a whole one.
/// Writes always report success to the encoder; finish() tells whether the file is whole. Random access: each
/// write lands where the device stands, as the TIFF writer needs when it seeks back to patch its header.
class ImageOutput final : public QIODevice {
public:
    /// Creates the file at `path`; none when the name is taken (also by a link) or the folder refuses it. What
    /// exists is never overwritten.
    static std::unique_ptr<ImageOutput> create(const std::string& path);

    /// Closes the file; true when every write and the close succeeded.
    bool finish();

    /// The end of what was written so far, where a seek from the end starts.
    qint64 size() const override;

protected:
    qint64 readData(char* data, qint64 length) override;
    qint64 writeData(const char* data, qint64 length) override;

private:
    explicit ImageOutput(UniqueFd descriptor);

    UniqueFd descriptor_;
    qint64 end_ = 0;
    bool failed_ = false;
};

/// Bounds the memory that decoding one image may take (a process-wide setting of Qt's image readers).
void boundImageDecoding();

}  // namespace vorna::Shelf
