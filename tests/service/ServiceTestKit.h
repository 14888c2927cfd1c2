// ServiceTestKit: an engine service on a temporary store with an injected clock, synthetic samples and recording
// fakes for the memory ceilings, the fan helper, the notifier and the extras; shared by the service's tests.
#pragma once

#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Executor.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/drives/MonitorExtras.h"
#include "VornaCore/fans/FanChoices.h"
#include "VornaCore/guard/LinuxProcessControl.h"
#include "VornaCore/netguard/VPNDetect.h"
#include "VornaCore/power/PowerReading.h"
#include "VornaCore/process/ProcessReading.h"
#include "VornaCore/sampling/SensorReport.h"
#include "VornaCore/service/EngineService.h"
#include "VornaCore/store/QueueGuardSettings.h"
#include "tests/support/ShellChild.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace vorna::test {

/// Acts on real processes and records each demotion.
class ServiceRecordingControl final : public ProcessControl {
public:
    void stop(std::int32_t pid, std::uint64_t ticks) override { live_.stop(pid, ticks); stopped.push_back(pid); }
    void resume(std::int32_t pid, std::uint64_t ticks) override { live_.resume(pid, ticks); }
    void demote(std::int32_t pid, std::uint64_t ticks) override { live_.demote(pid, ticks); demoted.push_back(pid); }
    void restore(std::int32_t pid, std::uint64_t ticks) override { live_.restore(pid, ticks); }
    bool canDemoteCpu(std::int32_t pid) const override { return live_.canDemoteCpu(pid); }

    std::vector<std::int32_t> stopped;
    std::vector<std::int32_t> demoted;

private:
    LinuxProcessControl live_;
};

/// What the fakes were asked; the clocks the service reads.
struct ServiceBed {
    TempFolder home;
    std::filesystem::path store = home / "store";
    std::filesystem::path defaults = home / "okrat";
    std::filesystem::path dataHome = home / "data";
    Date start = Date::fromSince1970(1'800'000'000);
    double seconds = 0;   ///< since `start`, by every clock
    double sleptFor = 0;  ///< what CLOCK_BOOTTIME is ahead by

    std::vector<std::pair<std::int32_t, std::int64_t>> ceilings;
    std::optional<std::string> refuseCeilings;  ///< the reason every ceiling is refused with
    std::vector<std::tuple<int, std::string, double>> fanCalls;
    bool helperAbsent = false;
    int heartbeats = 0;
    std::vector<std::pair<std::string, std::string>> notices;
    bool notifierFails = false;
    std::optional<PowerReading> power;
    std::vector<std::string> journal;
    std::mutex extrasMutex;
    int extrasReads = 0;
    std::vector<DiskUsage::Volume> volumes;  ///< what the disk step lists
    int volumeReads = 0;
    std::optional<std::string> mountInfo = "36 1 8:1 / / rw - ext4 /dev/sda1 rw\n";  ///< what the relocation step reads
    int relocationWatches = 0;
    std::vector<std::string> relocationChanges;  ///< what each relocation watch pass gives
    std::shared_ptr<ServiceRecordingControl> control = std::make_shared<ServiceRecordingControl>();
    /// The network guard's system: no services, every probe ok; its clock follows the bed's.
    std::vector<NetGuardService> netServices;
    std::mutex vpnMutex;
    VPNDetect::Reading vpn;  ///< what each tick's VPN reading gives
    std::optional<std::string> sleepBus = "";  ///< none are read unless a test serves them
    Executor::SerialQueue queue{"test.service.exits"};

    Defaults suite() const { return Defaults(std::string(QueueGuardSettings::suite), defaults); }

    EngineService::Options options() {
        EngineService::Options options;
        options.store = store;
        options.defaultsFolder = defaults;
        options.dataHome = dataHome;
        options.now = [this] { return start + seconds; };
        options.uptime = [this] { return 1000 + seconds; };
        options.boot = [this] { return 1000 + seconds + sleptFor; };
        // The trail's names resolve to nothing: no test asks a real resolver.
        options.trailResolve = [](const std::string&) { return std::vector<NetAddress>{}; };
        options.setCeiling = [this](std::int32_t pid, std::int64_t megabytes) {
            ceilings.emplace_back(pid, megabytes);
            return refuseCeilings;
        };
        options.setFan = [this](int fan, std::string_view mode, double rpm) {
            fanCalls.emplace_back(fan, std::string(mode), rpm);
            if (helperAbsent) return FanHelperClient::Reply{false, "privileged helper not available"};
            return FanHelperClient::Reply{true, "done"};
        };
        options.heartbeat = [this] {
            ++heartbeats;
            return Status();
        };
        options.notify = [this](const std::string& title, const std::string& body) -> Status {
            notices.emplace_back(title, body);
            if (notifierFails) return Error{"no notification service"};
            return {};
        };
        options.readExtras = [this](Date) {
            const std::lock_guard lock(extrasMutex);
            ++extrasReads;
            MonitorExtras extras;
            extras.noSMART = std::vector<std::string>{"sdz"};
            return extras;
        };
        options.powerReading = [this] { return power; };
        options.control = control;
        options.recordPower = false;
        options.powerDirectory = store / "power";
        options.journal = [this](const std::string& line) { journal.push_back(line); };
        options.volumes = [this] {
            ++volumeReads;
            return volumes;
        };
        options.mountInfo = [this] { return mountInfo; };
        options.relocationWatch = [this] {
            ++relocationWatches;
            return relocationChanges;
        };
        NetGuardEnvironment netGuard;
        netGuard.services = [this] { return netServices; };
        netGuard.check = [](const std::string&, bool) { return NetGuardResult::ok; };
        netGuard.rank = [](const std::vector<std::string>&, NetGuardEnvironment::RankDone done) { done(std::nullopt); };
        netGuard.primary = [] { return std::optional<std::string>(); };
        netGuard.counters = [] { return std::map<std::string, std::uint64_t>(); };
        netGuard.now = [] { return bootClock(); };
        netGuard.date = [] { return Date::now(); };
        options.netGuard = netGuard;
        options.vpnReading = [this] {
            const std::lock_guard lock(vpnMutex);
            return vpn;
        };
        options.sleepBus = sleepBus;
        return options;
    }
};

/// How many journal lines start with `start`.
inline long journalLines(const ServiceBed& bed, const std::string& start) {
    return std::count_if(bed.journal.begin(), bed.journal.end(),
                         [&](const std::string& line) { return line.starts_with(start); });
}

/// A snapshot at the bed's time with a load level, a processor temperature and one fan of 1000 to 6000 rpm.
inline VornaSnapshot serviceSnapshot(const ServiceBed& bed, LoadLevel level = LoadLevel::ok,
                                     std::optional<double> celsius = 50, bool fanManual = false) {
    VornaSnapshot snapshot;
    snapshot.metrics.timestamp = bed.start + bed.seconds;
    snapshot.assessment.level = level;
    SensorReport sensors;
    sensors.cpuMaxCelsius = celsius;
    FanInfo fan;
    fan.id = 0;
    fan.rpm = 1200;
    fan.minRPM = 1000;
    fan.maxRPM = 6000;
    fan.manual = fanManual;
    sensors.fans = {fan};
    sensors.hasFans = true;
    snapshot.sensors = sensors;
    return snapshot;
}

/// The state letter of a process ("S", "T", "Z"), '?' when it cannot be read.
inline char serviceProcessState(pid_t pid) {
    const auto stat = ProcFs::readStat(pid);
    return stat ? stat->state : '?';
}

inline bool serviceProcessReaches(pid_t pid, char state) {
    return waitUntil([&] { return serviceProcessState(pid) == state; });
}

/// A process of this test standing for one AI started, and the reading its sample came from.
inline ProcessSample serviceTask(pid_t pid, std::string name) {
    ProcessSample sample;
    sample.pid = pid;
    sample.ppid = static_cast<std::int32_t>(::getpid());
    sample.name = std::move(name);
    sample.memoryBytes = 1048576;
    sample.category = ProcessCategory::aiTask;
    return sample;
}

inline ProcessReading serviceReading(pid_t pid) {
    ProcessReading reading;
    reading.pid = pid;
    reading.startTicks = ProcFs::readStat(pid).value().startTicks;
    return reading;
}

}  // namespace vorna::test
