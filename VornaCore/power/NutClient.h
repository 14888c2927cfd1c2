// NutClient: one question to upsd over NUT's network protocol, under a deadline, and the UPS it describes.
#pragma once

#include "VornaCore/power/NutProtocol.h"
#include "VornaCore/power/NutServer.h"
#include "VornaCore/power/PowerReading.h"

#include <optional>
#include <string>
#include <vector>

namespace vorna::NutClient {

/// One UPS and its variables as upsd serves them.
struct Ups {
    std::string name;
    NutProtocol::Variables variables;

    bool operator==(const Ups&) const = default;
};

/// What upsd answered: the UPSes it serves, in its order, the first with its variables. Further ones carry
/// theirs only while no earlier one reports output power (`UPSMeter::reading`), so the meter finds the first
/// that does without a question per UPS of a server that serves hundreds; a UPS whose variables upsd could not
/// give ("DATA-STALE", a driver gone) has none.
struct Answer {
    std::vector<Ups> ups;

    bool operator==(const Answer&) const = default;
};

/// UPSes beyond the first whose variables are asked for the meter.
inline constexpr std::size_t meterSearch = 3;
/// Bytes of one line and of the whole answer beyond which the answer is refused.
inline constexpr std::size_t maxLine = 8192;
inline constexpr std::size_t maxAnswer = 1 << 20;

/// Asks `server` "LIST UPS", then "LIST VAR" as `Answer` says, on one connection that is closed after. Absent
/// when upsd cannot be reached, does not answer within `deadline` seconds in all, closes early, or answers
/// what its protocol does not (garbage, an over-long line or answer, an error to "LIST UPS").
std::optional<Answer> ask(const NutServer& server, double deadline);

/// The description of a UPS from its variables: charge, "OB" and "CHRG" in its status, runtime.
PowerReading::Description describe(const Ups& ups);

}  // namespace vorna::NutClient
