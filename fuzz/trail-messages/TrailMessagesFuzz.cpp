// Fuzz target: what the network trail's collector writes to a client of its control socket, in chunks of the
// sizes the input's first byte picks, cut into lines and read as messages.
#include "VornaCore/nettrail/TrailControlClient.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorna;
    if (size == 0) return 0;
    const std::size_t chunk = std::size_t{data[0]} * 64 + 1;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    LineCutter lines(TrailControlClient::maxLine);
    while (!rest.empty()) {
        const auto piece = rest.substr(0, chunk);
        rest.remove_prefix(piece.size());
        for (const auto& line : lines.feed(piece)) {
            if (line.size() > TrailControlClient::maxLine || line.find('\n') != std::string::npos) std::abort();
            if (const auto message = NetTrailMessage::parse(line)) {
                if (!NetTrailMessage::parse(message->line())) std::abort();
            }
        }
    }
    return 0;
}
