// ExtrasReader: the host's paced reading of the monitor extras, keeping what each slow source gave last.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/drives/HDDWatch.h"
#include "VornaCore/drives/MonitorExtras.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorna {

class Defaults;
class SmartAccess;

/// Meant to be called at every tick of a queue of its own: each source is asked only when its interval has
/// passed, and between those reads `read` answers the values kept from the last one.
class ExtrasReader {
public:
    /// Drives, device batteries and the external-disk scan.
    static constexpr double slowInterval = 600;
    static constexpr double probeInterval = 60;
    static constexpr double addressInterval = 3600;
    /// The time-out of one connect of a latency probe, in seconds.
    static constexpr double probeTimeout = 2;

    /// Where the readings come from; tests hand in fakes.
    struct Sources {
        std::function<std::vector<DriveHealth>()> drives;
        std::function<std::vector<DeviceBattery>()> devices;
        std::function<std::optional<double>()> probe;
        std::function<std::optional<PublicAddress>(Date now)> address;
        std::function<HDDHealth::Scan(Date now, const std::function<bool(const HDDHealth::Unit&)>& shouldRead)> scan;
        std::function<std::optional<bool>()> backupRunning;
        std::function<std::vector<std::string>(const std::set<std::string>& except)> withoutSMART;
    };

    /// The machine's own sources below `root`, SMART data through `smart`, targets and tools from the host's
    /// settings (`settings` may be null: the defaults).
    static Sources live(std::shared_ptr<const SmartAccess> smart, const Defaults* settings,
                        const std::string& root = "/");
    /// What this process may read SMART data with: directly as root, else through the privileged helper on
    /// the socket `settings` names (nothing answers when it is not installed).
    static std::shared_ptr<const SmartAccess> smartAccess(const Defaults* settings);

    explicit ExtrasReader(Sources sources);

    MonitorExtras read(Date now);

private:
    void readDisks(Date now);

    Sources sources_;
    HDDWatch watch_;
    std::optional<Date> lastSlow_;
    std::optional<Date> lastProbe_;
    std::optional<Date> lastAddress_;
    std::vector<DriveHealth> drives_;
    std::vector<DeviceBattery> devices_;
    std::optional<Latency> latency_;
    std::optional<PublicAddress> address_;
    std::optional<std::vector<HDDHealth>> hdds_;
    std::vector<std::string> waiting_;
    std::vector<std::string> noSMART_;
    /// Ids of the disks whose last try gave no reading.
    std::set<std::string> silent_;
};

}  // namespace vorna
