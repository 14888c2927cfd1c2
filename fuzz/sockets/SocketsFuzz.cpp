// Fuzz target: what the kernel's socket table gives, one reader per input chosen by its first byte, the rest being
// the input: a sock_diag reply chunk (TCP, then UDP), a /proc/net/tcp or tcp6 text, and a descriptor link text.
#include "VornaCore/sampling/SocketOwners.h"
#include "VornaCore/sampling/SocketTable.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorna;
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
        case 1: {
            std::vector<SocketTable::Socket> sockets;
            const int protocol = data[0] % 4 == 0 ? IPPROTO_TCP : IPPROTO_UDP;
            (void)SocketTable::parseReply({data + 1, size - 1}, protocol, sockets);
            for (const auto& socket : sockets) {
                if (protocol == IPPROTO_UDP && socket.txBytes) std::abort();
                (void)socket.localLoopbackOnly();
            }
            break;
        }
        case 2:
            for (const int family : {AF_INET, AF_INET6}) {
                for (const auto& socket : SocketTable::parseProcNet(text, family)) {
                    if (socket.family != family || socket.cookie != 0) std::abort();
                }
            }
            break;
        default: (void)SocketOwners::socketInode(text); break;
    }
    return 0;
}
