// Fuzz target: the lines the privileged helper's connection stream sends the network trail, read as records and
// as counts of lost records; a record read must hold what the reader promises.
#include "VornaCore/service/TrailConnectStream.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorna;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (const auto connect = TrailConnectStream::parse(line)) {
        if (connect->cookie == 0 || connect->pid <= 0 || connect->tgid <= 0 || connect->ppid < 0 ||
            connect->comm.size() > 15 || !std::isfinite(connect->time.secondsSince1970)) {
            std::abort();
        }
    }
    (void)TrailConnectStream::parseLost(line);
    return 0;
}
