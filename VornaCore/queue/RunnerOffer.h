// RunnerOffer: another machine's offer to run queue jobs, as "runners.json" keeps it.
#pragma once

#include "VornaCore/base/Date.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

/// A plain value. Its JSON form (the queue coder's) has a key per field; `id`, `name`, `free`,
/// `capabilities` and `seen` are always written and required. The queue keeps `reason` and `guestCeilingMB`
/// as it finds them.
struct RunnerOffer {
    /// An offer not renewed for longer than this many seconds no longer counts.
    static constexpr double staleAfter = 45;
    /// The `reason` of a runner that takes no job because it cannot be reached.
    static constexpr std::string_view noLink = "no link";

    std::string id;  ///< identity of the runner; a job sent there keeps it in `QueueTicket::runner`
    std::string name;  ///< the runner's name for people
    bool free = false;  ///< the runner takes a job now
    std::vector<std::string> capabilities;  ///< what it can run, such as "simulator"
    Date seen;  ///< when the offer was last renewed
    std::optional<std::string> reason;  ///< why it takes no job
    std::optional<std::int64_t> guestCeilingMB;  ///< the memory ceiling it announces for guest jobs

    /// `free`, and seen at most `staleAfter` seconds before `now` (an offer seen later than `now` is fresh).
    bool isFree(Date now) const;

    nlohmann::json toJson() const;
    /// Absent when a required key is missing or a value has the wrong type.
    static std::optional<RunnerOffer> fromJson(const nlohmann::json& json);

    bool operator==(const RunnerOffer&) const = default;
};

}  // namespace vorna
