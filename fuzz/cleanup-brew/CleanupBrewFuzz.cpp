// Fuzz target: the output of Homebrew's clean-up dry run, read for the paths it would remove and its figure,
// and the version reading the old-versions finders apply to folder names.
#include "VornaCore/cleanup/CleanupBrew.h"
#include "VornaCore/cleanup/CleanupVersions.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    const auto leftovers = vorna::Cleanup::readBrewDryRun(output);
    if (leftovers.bytes < 0) __builtin_trap();
    if (size < 4096) {
        if (const auto version = vorna::Cleanup::versionNumbers(output)) {
            (void)vorna::Cleanup::isNewer(*version, {17, 4});
        }
    }
    return 0;
}
