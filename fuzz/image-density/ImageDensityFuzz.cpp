// Fuzz target: an image file's bytes as the shelf's PDF reads its stated resolution, from memory and from a
// file; both readings must agree and lie within the range a caller trusts.
#include "VornaCore/notch/ImageDensity.h"
#include "fuzz/support/Scratch.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto inMemory = vorna::ImageDensity::fromBytes(bytes);
    const auto file = vorna::fuzz::scratch() / "image";
    vorna::fuzz::put(file, bytes);
    const auto onDisk = vorna::ImageDensity::fromFile(file);
    if (inMemory != onDisk) std::abort();
    if (inMemory && !(*inMemory >= 1 && *inMemory <= 100000)) std::abort();
    return 0;
}
