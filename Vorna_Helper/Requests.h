// Requests: one request of the helper's line protocol checked and answered.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <sys/types.h>

#include <optional>
#include <string>

namespace vorna {
class SmartAccess;
}

namespace vorna::helper {

class ConnectionStream;
class FanService;
class RankService;

/// What the calls act on.
struct Services {
    FanService& fans;
    RankService& ranks;
    const SmartAccess& smart;
    std::string root;  ///< where /sys is looked up for device names
    /// Absent where the helper was built without its BPF program.
    ConnectionStream* connections = nullptr;
};

/// The reply to `request` (a JSON object) of the user `caller`, who holds the fans and rankings it sets, or none
/// for a heartbeat. A request of the wrong shape (an unknown call, a field missing or of the wrong kind, a device
/// or page that is not served) is answered {"ok": false, "message": ...} and nothing is done.
std::optional<nlohmann::json> answer(const nlohmann::json& request, Services& services, uid_t caller);

}  // namespace vorna::helper
