// AudioDevice: the transport code as text.
#include "VornaCore/audio/AudioDevice.h"

namespace vorna {

std::string transportText(std::uint32_t transport) {
    if (transport == 0) return {};
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>(transport >> shift & 0xFF);
    return text;
}

}  // namespace vorna
