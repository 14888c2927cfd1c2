// Fuzz target: the simulator tool's runtime list, read and judged for old runtimes, with the same text read as
// its device list and as its list of registered runtime images.
#include "VornaCore/cleanup/CleanupImages.h"
#include "VornaCore/cleanup/CleanupRuntimes.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto runtimes = vorna::Cleanup::readRuntimeList(text);
    const auto inUse = vorna::Cleanup::runtimesInUse(text);
    (void)vorna::Cleanup::pickOldRuntimes(runtimes, inUse, vorna::Date::fromSince1970(1'800'000'000));
    (void)vorna::Cleanup::parseRegisteredRuntimes(text);
    return 0;
}
