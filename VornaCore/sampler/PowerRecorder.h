// PowerRecorder: whether this program records the power history, the one writer per folder, and each sample.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/base/FileLock.h"
#include "VornaCore/power/PowerHistory.h"
#include "VornaCore/power/UPSMeterPoller.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorna {

struct SensorReport;

/// The engine service runs `record` on each sample (at least every 30 s, or the steps are not counted).
/// One thread at a time; the UPS meter reads on its own queue and never makes `record` wait.
class PowerRecorder {
public:
    /// What decides whether a copy of the program records when nobody says.
    struct Installation {
        std::optional<std::filesystem::path> bundle;  ///< the ".app" folder the program runs from
        std::vector<std::filesystem::path> appRoots;
        std::filesystem::path executable;
        std::filesystem::path installPrefix;  ///< empty: none
        std::optional<std::string> recordVariable;  ///< VELMO_POWER_RECORD

        /// This program: its bundle, the app roots of the host suite's settings, /proc/self/exe, the prefix it
        /// is installed under (found from its place beside the installed app folder), and the environment.
        static Installation current();
    };

    /// An installed copy records: its bundle lies in one of the app roots, or its executable under the install
    /// prefix. Any other copy records exactly when VELMO_POWER_RECORD is "1".
    static bool wantedBy(const Installation& installation);

    /// The seams tests replace.
    struct Sources {
        UPSMeter::Poller::Read readMeter = [] { return UPSMeter::read(); };
        UptimeClock uptime = systemUptime;
        Clock clock = Date::now;
        std::string root = "/";  ///< where the charger's power supplies are read
    };

    /// Records into `directory` when `wanted` (absent: `wantedBy(Installation::current())`).
    explicit PowerRecorder(std::filesystem::path directory = PowerHistory::defaultDirectory(),
                           std::optional<bool> wanted = std::nullopt);
    PowerRecorder(std::filesystem::path directory, std::optional<bool> wanted, Sources sources);

    /// One reading: the UPS from the report and the meter, the machine's own watts, the charger's watts when
    /// the machine has a battery. Takes the writer lock first when it is not held yet (and records nothing
    /// without it); saves at most once a minute.
    void record(const std::optional<SensorReport>& report, Date wall, double uptime);
    /// Writes what is due now; with `force` every dirty day and a changed outage list at once.
    void save(bool force);

    bool wanted() const { return wanted_; }
    /// Present once this recorder holds "writer.lock".
    const PowerHistory* history() const { return history_.get(); }
    const std::filesystem::path& directory() const { return directory_; }

private:
    bool openHistory();

    std::filesystem::path directory_;
    bool wanted_;
    Sources sources_;
    std::optional<FileLock> lock_;
    std::unique_ptr<PowerHistory> history_;
    UPSMeter::Poller meter_;
};

}  // namespace vorna
