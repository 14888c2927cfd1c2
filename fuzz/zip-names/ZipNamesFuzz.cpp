// Fuzz target: an archive as the shelf's zip action marks its UTF-8 names, read through its end records, zip64
// records and central directory, twice, the second time over what the first wrote.
#include "VornaCore/notch/ZipNames.h"
#include "fuzz/support/Scratch.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorna;
    const auto archive = fuzz::scratch() / "archive.zip";
    fuzz::put(archive, std::string_view(reinterpret_cast<const char*>(data), size));
    if (ZipNames::markUtf8(archive)) static_cast<void>(ZipNames::markUtf8(archive));
    return 0;
}
