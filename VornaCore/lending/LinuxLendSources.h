// LinuxLendSources: the lending sensor's sources on Linux: logind, GNOME's and KDE's session services on D-Bus,
// the X server's screen saver extension, the power supplies, the ACPI lid and the thermal zones.
#pragma once

#include "VornaCore/base/Result.h"
#include "VornaCore/lending/LendSensor.h"

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace vorna {

class Bus;

class LinuxLendSources final : public LendSensor::Sources {
public:
    using BusOpener = std::function<Result<Bus>()>;
    struct Options {
        /// How the system and session buses are reached; tests give `Bus::at` of their own bus.
        BusOpener systemBus;
        BusOpener sessionBus;
        /// The X display whose idle time counts when Mutter gives none ("" for none).
        std::string display;
        /// The folder holding "proc/" and "sys/".
        std::string root = "/";
        /// The user whose display session counts.
        uid_t uid = ::getuid();
        /// The bound of every bus call and X request, in seconds.
        double timeout = 0.5;
        /// The wall clock, for how long the session has been idle.
        Clock now;
    };

    /// The machine's own buses, the display of $DISPLAY, root "/", this program's user.
    LinuxLendSources();
    explicit LinuxLendSources(Options options);

    bool screenLocked() override;
    double idleSeconds() override;
    bool onAC() override;
    bool lidOpen() override;
    bool displayAssertion(const std::unordered_set<std::int32_t>& excluding) override;
    std::optional<std::uint64_t> thermalPressure() override;

private:
    Options options_;
};

}  // namespace vorna
