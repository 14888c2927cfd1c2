// SysfsSMC: controller fan keys answered from the kernel's fan attributes (applesmc or hwmon chips).
#pragma once

#include "VornaCore/sampling/SMCTransport.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vorna::SysfsSMC {

// Both transports answer "#KEY", "FNum" and, for fan i counted from 0, "FiAc", "FiMn", "FiMx", "FiTg" (type
// "flt ") and "FiMd" (type "ui8 ", 1 in manual mode) for the attributes that exist when the transport is made;
// values are read afresh on every exchange. At most ten fans are served, since fan 10's keys would not fit in
// four characters. Fan control needs root: a transport made read-only (the default) refuses every write, and
// only the privileged helper makes them writable.

/// The fans of the applesmc driver below `root` (fanN_input, _min, _max, _output as the target, _manual);
/// absent when the driver is not loaded. Writable: "FiMd" sets fanN_manual, "FiTg" fanN_output.
std::unique_ptr<SMCTransport> appleSMC(const std::string& root = "/", bool writable = false);

/// Where a writable hwmon transport keeps the pwmN_enable a fan had before it was taken into manual mode, so
/// that giving it back restores it; the privileged helper keeps it on disk to give fans back after a crash.
class EnableMemory {
public:
    virtual ~EnableMemory() = default;
    virtual void keep(int fan, std::int64_t enable) = 0;
    virtual std::optional<std::int64_t> kept(int fan) const = 0;
    virtual void forget(int fan) = 0;
};

/// The fans of the hwmon chips below `root` in chip order (fanN_input, _min, _max, _target; the mode from
/// pwmN_enable, where 1 is manual); absent when no chip reports a fan. The maximum is fanN_max, else the fan
/// configuration's: the file `fanConfig` (ROOT/etc/okrat/fans.json when empty) holding
/// {"maxRPM": {"<chip name>/fan<N>": rpm}}, named by the chip's name, never by its hwmonN number, which changes
/// at boot. A fan with neither has no "FiMx".
/// The target is fanN_target, else pwmN as a share of the maximum (pwm × max / 255).
/// Writable: "FiMd" 1 sets pwmN_enable to 1, keeping its value in `memory` (one of the transport's own when
/// null); 0 restores the kept value, 2 (the chip's automatic control) when none is kept. "FiTg" writes
/// fanN_target, else pwmN = round(255 × rpm / max) held to 0...255.
std::unique_ptr<SMCTransport> hwmon(const std::string& root = "/", bool writable = false,
                                    std::shared_ptr<EnableMemory> memory = nullptr, const std::string& fanConfig = "");

}  // namespace vorna::SysfsSMC
