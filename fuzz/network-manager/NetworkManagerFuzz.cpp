// Fuzz target: a NetworkManager device's properties as GetAll hands them over (JSON of the reply), read into a
// device. A device read must carry the values it was read from.
#include "VornaCore/netguard/NetworkManagerClient.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto properties = nlohmann::json::parse(data, data + size, nullptr, false);
    if (properties.is_discarded()) return 0;
    const auto device = vorna::NetworkDevice::fromProperties("/d", properties);
    if (device && (device->interface != properties["Interface"] || device->type != properties["DeviceType"] ||
                   device->carrier().empty() != (device->interface.empty() && device->ipInterface.empty()))) {
        std::abort();
    }
    return 0;
}
