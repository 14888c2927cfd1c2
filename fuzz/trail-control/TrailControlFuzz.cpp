// Fuzz target: what a client writes to the network trail's control socket, in chunks of the sizes the input's
// first byte picks, cut into lines and read as commands.
#include "VornaCore/nettrail/TrailControl.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorna;
    if (size == 0) return 0;
    const std::size_t chunk = std::size_t{data[0]} * 64 + 1;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    LineCutter lines(TrailControl::maxLine);
    while (!rest.empty()) {
        const auto piece = rest.substr(0, chunk);
        rest.remove_prefix(piece.size());
        for (const auto& line : lines.feed(piece)) {
            if (line.size() > TrailControl::maxLine || line.find('\n') != std::string::npos) std::abort();
            (void)NetTrailCommand::parse(line);
        }
    }
    return 0;
}
