// Fuzz target: the simulator tool's JSON list of unavailable devices, as the clean-up reads it for their
// folders, each then put to the path-safety test over a fixed home.
#include "VornaCore/cleanup/CleanupContext.h"
#include "VornaCore/cleanup/CleanupFinders.h"
#include "VornaCore/cleanup/CleanupSafety.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vorna::Cleanup::Context context = vorna::Cleanup::Context::forHome("/nonexistent/owner");
    const std::string_view listing(reinterpret_cast<const char*>(data), size);
    for (const auto& folder : vorna::Cleanup::simulatorDeviceFolders(listing)) {
        (void)vorna::Cleanup::isSafePath(folder, context);
    }
    return 0;
}
