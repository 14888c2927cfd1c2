// Fuzz target: shared-mime-info's "globs2" and "subclasses" as the shelf reads them to tell images, the input
// split at its first NUL byte into the two files (all globs2 when there is none), then asked about extensions.
#include "VornaCore/notch/MimeTypes.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto split = text.find('\0');
    vorna::MimeTypes types;
    types.add(text.substr(0, split), split == std::string_view::npos ? std::string_view() : text.substr(split + 1));
    for (const std::string_view path : {"a.png", "B.PNG", "x.C", "photo.heic", "", "a.", ".png", "x.tar.gz"}) {
        (void)types.isImagePath(path);
    }
    if (const auto type = types.type(text.substr(0, 8))) (void)types.isImage(*type);
    return 0;
}
