// Sensors: one sensor reading of the machine for a snapshot, and the counter readings its rates come from.
#pragma once

#include "VornaCore/base/Uptime.h"
#include "VornaCore/sampling/FanInfo.h"
#include "VornaCore/sampling/Network.h"
#include "VornaCore/sampling/SMC.h"
#include "VornaCore/sampling/SensorReport.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vorna {

namespace Sensors {

/// Where readings look. Empty functions stand for the live machine.
struct Sources {
    std::string root = "/";                       ///< /proc, /sys and /etc below it; also the network sources' root
    UptimeClock uptime;                           ///< the rates' clock; empty: `systemUptime`
    std::function<std::optional<SMC>()> openSMC;  ///< empty: `SMC::open(root)`
    std::function<std::optional<PowerReading>()> powerReading;  ///< empty: `PowerReading::current` below root
    Network::Sources network;                                   ///< how links are listed
};

/// What readings share: their sources, and one SMC connection with the temperature keys found on it. The
/// connection is opened on first use and kept for the context's life; one that cannot be opened is never
/// tried again, and a temperature key list found empty is never looked for again. One lock serialises every
/// use of the connection; nothing else is locked.
class Context {
public:
    explicit Context(Sources sources = {});
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    /// The context of the live machine, made on first use.
    static Context& live();

    const Sources& sources() const { return sources_; }
    /// Seconds on the rates' clock.
    double uptime() const;

    /// The fans of the shared SMC; empty without one.
    std::vector<FanInfo> fans();
    /// The shared SMC's total system power ("PSTR") when above 0 and below 1000 W.
    std::optional<double> systemWatts();

    /// The SMC part of a sensor reading, taken under the lock in one go.
    struct SMCReading {
        std::vector<FanInfo> fans;
        std::optional<double> systemPower;  ///< "PSTR" as read, not yet checked
        std::vector<double> cpu;            ///< the "Tp" keys' readings within 5...130 °C (bounds excluded)
        std::vector<double> gpu;            ///< the "Tg" keys' readings within the same bounds
    };
    SMCReading readSMC();

private:
    /// The shared SMC, opened on first use; the lock must be held.
    SMC* smc();

    Sources sources_;
    std::mutex lock_;
    bool opened_ = false;
    std::optional<SMC> smc_;
    std::optional<std::vector<std::string>> temperatureKeys_;
};

}  // namespace Sensors

/// The counters one reading's rates are computed from; kept in memory only.
struct SensorCounters {
    double time = 0;             ///< seconds on the uptime clock when read
    NetworkCounters interfaces;  ///< per interface, the bytes received and sent
    std::uint64_t diskRead = 0;  ///< bytes read from whole disks since boot
    std::uint64_t diskWrite = 0;

    /// The counters of this instant: the disks first, then the clock, then the interfaces.
    static SensorCounters now(Sensors::Context& context = Sensors::Context::live());

    bool operator==(const SensorCounters&) const = default;
};

namespace Sensors {

/// The report between two counter readings (`since` absent on the first sample: all rates 0). Never fails:
/// whatever cannot be read is absent, zero or empty. Temperatures are the hwmon sensors of chips that are not
/// asleep; the processor's and graphics' come from the SMC's "Tp"/"Tg" keys where it has them, else from the
/// processor chips (coretemp, k10temp, zenpower...) and graphics chips (amdgpu, nouveau, i915...), and on an
/// Intel Mac from applesmc's TC and TG sensors. Graphics use is the busiest awake DRM card's; disk rates
/// count whole disks only; a counter that went backwards gives a rate of 0.
SensorReport read(const std::optional<SensorCounters>& since, const SensorCounters& now,
                  Context& context = Context::live());

/// The SMC processor readings worth believing: those no colder than 25 °C below the coolest plausible
/// reference reading (15 < r < 130), and never below 15 °C.
std::vector<double> cpuFloor(const std::vector<double>& values, const std::vector<double>& reference);

}  // namespace Sensors

}  // namespace vorna
