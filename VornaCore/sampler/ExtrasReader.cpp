// ExtrasReader: pacing of the slow readings, the external-disk watch around the scan, and the live sources.
#include "VornaCore/sampler/ExtrasReader.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/drives/ExternalDisks.h"
#include "VornaCore/drives/SmartAccess.h"
#include "VornaCore/helper/FanHelperClient.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace vorna {

namespace {

/// Due when never asked, when the interval has passed, or when the clock went back past the last ask.
bool due(const std::optional<Date>& last, Date now, double interval) {
    // The last test matters after a clock change: asked at 1000 and set back to 400, an interval
    // of 600 would otherwise hold the source until 1600.
    return !last || now - *last >= interval || now < *last;
}

}  // namespace

// Settings are read here once and their values copied into the functions, so `settings` need not
// outlive the call and later changes need new sources.
ExtrasReader::Sources ExtrasReader::live(std::shared_ptr<const SmartAccess> smart, const Defaults* settings,
                                         const std::string& root) {
    const auto hosts = Latency::hosts(settings);
    PublicAddress::Request request;
    request.service = PublicAddress::service(settings);
    std::string backupTool = TimeMachineStatus::defaultTool;
    if (settings) {
        // An empty stored value keeps the default tool.
        if (auto stored = settings->string(TimeMachineStatus::toolKey); stored && !stored->empty()) backupTool = *stored;
    }
    return {
        .drives = [smart, root] { return DriveHealth::read(*smart, root); },
        .devices = [root] { return DeviceBattery::read(DeviceBattery::bluez(), root); },
        .probe = [hosts] { return Latency::probe(hosts, probeTimeout); },
        .address = [request](Date now) { return PublicAddress::fetch(request, now); },
        .scan = [smart, root](Date now, const std::function<bool(const HDDHealth::Unit&)>& shouldRead) {
            return HDDHealth::scan(now, shouldRead, *smart, root);
        },
        .backupRunning = [backupTool] { return TimeMachineStatus::running(backupTool); },
        .withoutSMART = [root](const std::set<std::string>& except) { return ExternalDisks::withoutSMART(except, root); },
    };
}

std::shared_ptr<const SmartAccess> ExtrasReader::smartAccess(const Defaults* settings) {
    if (::geteuid() == 0) return std::make_shared<DirectSmartAccess>();
    return std::make_shared<FanHelperClient>(FanHelperClient::Options{.socket = FanHelperClient::socket(settings)});
}

ExtrasReader::ExtrasReader(Sources sources) : sources_(std::move(sources)) {}

// On the first call no source has been asked yet, so all of them are due and the call can take as
// long as they do together.
MonitorExtras ExtrasReader::read(Date now) {
    if (due(lastSlow_, now, slowInterval)) {
        // Noted before asking, so a source that answers nothing also waits a full interval for its
        // next turn.
        lastSlow_ = now;
        drives_ = sources_.drives();
        devices_ = sources_.devices();
        readDisks(now);
    }
    if (due(lastProbe_, now, probeInterval)) {
        lastProbe_ = now;
        if (!latency_) latency_.emplace();
        // A probe without a result is passed on as well, not skipped.
        latency_->add(sources_.probe(), now);
    }
    if (due(lastAddress_, now, addressInterval)) {
        lastAddress_ = now;
        // A failed fetch keeps the address known before.
        if (auto address = sources_.address(now)) address_ = std::move(*address);
    }
    MonitorExtras extras(drives_, devices_, latency_, address_, hdds_, noSMART_);
    // The waiting list is handed out only together with a disk list.
    if (hdds_) extras.hddsWaiting = waiting_;
    return extras;
}

// Runs one scan, sorts the disks into answering, waiting and silent, and replaces the three kept
// disk results together.
void ExtrasReader::readDisks(Date now) {
    // The backup tool is asked once per scan, and only when some disk would be read.
    std::optional<bool> backup;
    std::set<std::string> tried;
    // Called back by the scan for a disk it may read. Only a disk that passes every test enters
    // `tried`, so one held back by a backup is not taken for silent.
    const auto shouldRead = [&](const HDDHealth::Unit& unit) {
        if (!watch_.due(unit, now) || watch_.busy(unit)) return false;
        // An unknown backup state counts as not running, and storing a plain value keeps the tool
        // from being asked again.
        if (!backup) backup = sources_.backupRunning().value_or(false);
        if (*backup) return false;
        tried.insert(unit.id);
        return true;
    };
    const auto scan = sources_.scan(now, shouldRead);
    // Without a disk list the kept results are dropped, while `silent_` and the watch stay for the
    // next scan.
    if (!scan.units) {
        hdds_.reset();
        waiting_.clear();
        noSMART_.clear();
        return;
    }
    std::set<std::string> answered;
    for (const auto& reading : scan.readings) answered.insert(reading.id);
    // Forgets disks no longer listed, so one that returns later starts without its old mark.
    std::erase_if(silent_, [&](const std::string& id) {
        return std::none_of(scan.units->begin(), scan.units->end(), [&](const auto& unit) { return unit.id == id; });
    });
    // Only disks tried now change their mark; the others keep the outcome of their last try.
    for (const auto& id : tried) {
        if (answered.contains(id)) {
            silent_.erase(id);
        } else {
            silent_.insert(id);
        }
    }
    auto update = watch_.update(*scan.units, scan.readings, tried, now);
    // A disk tried without an answer and holding no earlier reading gives no SMART data: it is not waiting.
    std::set<std::string> withData;
    std::set<std::string> silentNames;
    for (const auto& reading : update.readings) withData.insert(reading.name);
    for (const auto& unit : *scan.units) {
        // A silent disk with an earlier reading still counts as having data.
        if (silent_.contains(unit.id) && !watch_.readings.contains(unit.id)) {
            silentNames.insert(unit.name);
        } else {
            // Disks not tried yet land here too, which keeps them from being reported as lacking
            // SMART data too early.
            withData.insert(unit.name);
        }
    }
    std::erase_if(update.waiting, [&](const std::string& name) { return silentNames.contains(name); });
    hdds_ = std::move(update.readings);
    waiting_ = std::move(update.waiting);
    noSMART_ = sources_.withoutSMART(withData);
}

}  // namespace vorna
