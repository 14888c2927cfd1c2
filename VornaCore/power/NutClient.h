// NutClient: a UPS served by NUT's upsd, read with its upsc client under a deadline, and its cached answer.
#pragma once

#include "VornaCore/power/PowerOptions.h"
#include "VornaCore/power/PowerReading.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::NutClient {

/// One UPS and its variables as upsc prints them ("battery.charge: 100" lines).
struct Ups {
    std::string name;
    std::string variables;

    bool operator==(const Ups&) const = default;
};

/// upsc's "name: value" lines as a map; lines without ": " are passed over.
std::map<std::string, std::string, std::less<>> parseVariables(std::string_view text);

/// Every UPS that upsd serves, in its order; names that could reach upsc as an option or hold white space are
/// passed over. Empty when upsc is missing, fails or passes the deadline.
std::vector<std::string> names(const PowerOptions& options);

/// upsc's listing of one UPS's variables; absent when the name is not a UPS name, or upsc fails or passes the
/// deadline.
std::optional<std::string> variables(const std::string& name, const PowerOptions& options);

/// The first UPS that upsd serves on this machine; absent when upsc is missing, upsd does not answer,
/// serves none, or a run passes the deadline.
std::optional<Ups> first(const PowerOptions& options);

/// The description of a UPS from its variables: charge, "OB" and "CHRG" in its status, runtime.
PowerReading::Description describe(const Ups& ups);

/// `first` as last read through the options' cache (the shared one when they name none): never waits for
/// upsc, and starts it at most once per 300 seconds of uptime. Absent until the first read has finished.
std::optional<Ups> latest(const PowerOptions& options);

}  // namespace vorna::NutClient
