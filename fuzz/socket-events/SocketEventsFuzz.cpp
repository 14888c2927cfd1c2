// Fuzz target: a chunk of the kernel's socket destroy events, as the network trail's reader thread receives it.
#include "VornaCore/sampling/SocketTable.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorna;
    std::vector<SocketTable::Socket> events;
    (void)SocketTable::parseEvents({data, size}, events);
    for (const auto& event : events) {
        if (event.protocol != IPPROTO_TCP && event.protocol != IPPROTO_UDP) std::abort();
        if (event.family != AF_INET && event.family != AF_INET6) std::abort();
        if (event.protocol == IPPROTO_UDP && event.txBytes) std::abort();
    }
    return 0;
}
