// Fuzz target: "screen-streams.json" as the notch reads it, and an `opened` over it, which must leave a file of
// this process that decodes, the new stream last.
#include "VornaCore/notch/ScreenBeacon.h"
#include "fuzz/support/Scratch.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorna;
    const auto file = ScreenBeacon::url(fuzz::scratch());
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto decoded = ScreenBeacon::decode(text)) {
        // What decodes is written back whole (its dates may move by a rounding step, never its streams).
        const auto again = ScreenBeacon::encode(*decoded);
        if (!again) std::abort();
        const auto back = ScreenBeacon::decode(*again);
        if (!back || back->pid != decoded->pid || back->streams.size() != decoded->streams.size()) std::abort();
    }
    fuzz::put(file, text);
    (void)ScreenBeacon::load(file);
    ScreenBeacon::opened("fuzz", "Fuzz", Date::fromSince1970(1'700'000'000), file);
    const auto streams = ScreenBeacon::load(file);
    if (streams.empty() || streams.back().id != "fuzz") std::abort();
    return 0;
}
