// Fuzz target: the uninstall failures file, read back as "apps failures" and "apps retry" read it, each kept
// failure asked whether it can be reached, and what was read saved again.
#include "VornaCore/uninstall/UninstallRun.h"
#include "fuzz/support/Scratch.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace {

vorna::Uninstall::Context failuresContext() {
    vorna::Uninstall::Context context;
    context.store = vorna::fuzz::scratch() / "uninstall-store";
    std::filesystem::create_directories(context.store);
    return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vorna::Uninstall::Context context = failuresContext();
    vorna::fuzz::put(context.store / vorna::Uninstall::failuresFile,
                     std::string_view(reinterpret_cast<const char*>(data), size));
    const auto failures = vorna::Uninstall::savedFailures(context);
    for (const auto& failure : failures) (void)vorna::Uninstall::canAccess(failure);
    vorna::Uninstall::saveFailures(failures, context);
    return 0;
}
