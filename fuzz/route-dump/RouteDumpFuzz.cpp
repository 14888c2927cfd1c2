// Fuzz target: one datagram of the kernel's route dump, read for its default routes. Every route names an
// interface the namer gave and a gateway that is a whole dotted IPv4 address.
#include "VornaCore/sampling/DefaultRoutes.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    const auto routes = vorna::DefaultRoutes::parse(datagram, [](int index) -> std::optional<std::string> {
        if (index % 5 == 0) return std::nullopt;
        return "if" + std::to_string(index);
    });
    for (const auto& route : routes) {
        if (!route.interface.starts_with("if")) std::abort();
        in_addr address{};
        if (route.gateway && ::inet_pton(AF_INET, route.gateway->c_str(), &address) != 1) std::abort();
    }
    return 0;
}
