// NetGuardCommand: a one-shot command to the network guard (pause, resume, pin, unpin), the rules that refuse
// it against the guard's status, and the change it makes to the configuration.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/netguard/NetGuard.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorna {

struct NetGuardStatus;

struct NetGuardCommand {
    enum class Action { pause, resume, pin, unpin };
    enum class Refusal {
        off,         ///< the guard is not on
        time,        ///< the duration is not one of the choices
        unknown,     ///< no enabled link with that id
        notWorking,  ///< the link to pin is not ok
    };

    /// The durations in minutes a pause or pin may have.
    static constexpr std::array<std::int64_t, 2> choices{15, 60};
    /// A command older (or newer) than this many seconds is stale.
    static constexpr double freshFor = 30;

    Action action = Action::pause;
    std::optional<std::string> service;  ///< the link to pin
    std::optional<std::int64_t> minutes;  ///< none: without an end
    Date date;                           ///< when the command was made

    /// Why the command cannot be carried out against `status`; none when it can.
    std::optional<Refusal> refusal(const NetGuardStatus& status) const;
    /// The configuration after the command; `enabled` never changes.
    NetGuardConfig applied(const NetGuardConfig& config) const;

    /// "service" and "minutes" are left out when none.
    nlohmann::json toJson() const;
    /// "action" and "date" are required.
    static std::optional<NetGuardCommand> fromJson(const nlohmann::json& json);

    bool operator==(const NetGuardCommand&) const = default;
};

std::string_view caseName(NetGuardCommand::Action action);
std::string_view caseName(NetGuardCommand::Refusal refusal);
std::optional<NetGuardCommand::Action> netGuardAction(std::string_view text);

}  // namespace vorna
