// Fuzz target: one entry of the setting "trailSelfTestTargets", read as a self-test target.
#include "VornaCore/nettrail/TrailHostSettings.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorna;
    const auto target = TrailHostSettings::parseTarget({reinterpret_cast<const char*>(data), size});
    if (!target) return 0;
    if (target->host.empty() || target->port == 0) std::abort();
    if (TrailHostSettings::parseTarget(target->text()) != target) std::abort();
    return 0;
}
