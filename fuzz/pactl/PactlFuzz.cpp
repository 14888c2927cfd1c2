// Fuzz target: what "pactl -f json" prints, read as a sink or source listing, as recording streams and as the
// server's information, the way the audio devices read each.
#include "VornaCore/audio/PactlListing.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static_cast<void>(vorna::PactlListing::endpoints(text));
    static_cast<void>(vorna::PactlListing::recordings(text));
    static_cast<void>(vorna::PactlListing::serverDefaults(text));
    return 0;
}
