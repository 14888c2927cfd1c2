// FanHelperClient: calls of the privileged helper over its socket, one call per connection.
#pragma once

#include "VornaCore/base/Result.h"
#include "VornaCore/drives/SmartAccess.h"
#include "VornaCore/helper/MemoryCeiling.h"

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

class Defaults;

/// Checks the server before every call: a socket served by anyone but root (by default) is refused, so a
/// process that took the socket's place learns nothing and is told nothing. Failures are texts: a helper
/// that does not answer gives "privileged helper not available", one too busy to serve the helper's reason
/// ("helper busy: ..."). Each call is independent; one client may be used from several threads.
class FanHelperClient final : public SmartAccess {
public:
    /// The host suite's key of the socket path.
    static constexpr std::string_view socketKey = "fanHelperSocket";

    struct Options {
        std::string socket;  ///< empty: `FanHelperIDs::socketPath`
        /// Whether a server running as this user may answer; by default only root.
        std::function<bool(uid_t)> serverAllowed;
        double fanTimeout = 25;   ///< seconds for "setFan" and "resetAll": the engine may take 19 s
        double otherTimeout = 5;  ///< seconds for every other call
        /// Where `setMemoryLimit` finds the user's service manager and the process.
        MemoryCeiling::Roots ceilingRoots;
    };

    /// A helper's answer to a call that says whether it did it.
    struct Reply {
        bool ok = false;
        std::string message;
        bool operator==(const Reply&) const = default;
    };
    /// The helper's answer to "setLastRank": whether every name was ranked (else why not), and the names it holds
    /// ranked last after the call.
    struct RankReply {
        bool ok = false;
        std::string message;
        std::vector<std::string> held;
        bool operator==(const RankReply&) const = default;
    };

    FanHelperClient();
    explicit FanHelperClient(Options options);

    /// The socket path the suite names under `socketKey` (an absolute path), else the helper's own.
    static std::string socket(const Defaults* suite);

    /// The helper's status object (held in JSON text, so this header needs no JSON).
    Result<std::string> status() const;
    /// `mode` "manual" at `rpm`, or "auto"; a failure to reach the helper is a reply that is not ok.
    Reply setFan(int fan, std::string_view mode, double rpm) const;
    Result<bool> resetAll() const;
    /// Keeps the helper from giving manual fans back; it answers nothing.
    Status heartbeat() const;
    /// Ranks `interfaces` last and gives back the rest; an unchanged ranking must come again within the helper's
    /// lapse, or it is given back.
    RankReply setLastRank(const std::vector<std::string>& interfaces) const;
    /// The protocol's answer to "setMemoryLimit", given without the helper: ceilings are set by the calling
    /// process through the user's own service manager (`MemoryCeiling::set`), never by root.
    Reply setMemoryLimit(std::int32_t pid, std::int64_t megabytes) const;

    std::optional<nlohmann::json> report(const std::string& device) const override;
    std::optional<std::vector<std::uint8_t>> diagnosticPage(const std::string& sgDevice, std::uint8_t page,
                                                             std::uint16_t length) const override;

private:
    /// Sends `request` and gives the reply object (none for a heartbeat).
    Result<nlohmann::json> call(const nlohmann::json& request, double timeout, bool answered = true) const;
    Reply reply(const nlohmann::json& request, double timeout) const;

    Options options_;
};

}  // namespace vorna
