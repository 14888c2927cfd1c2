// EngineService's network guard step: the runner from start to stop, its changes from the command line, its
// events in the journal, and the VPN watch with the drop list and logind's sleep notices.
#include "VornaCore/service/EngineService.h"

#include "VornaCore/base/Executor.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/netguard/NetGuardFiles.h"
#include "VornaCore/netguard/NetGuardJournal.h"
#include "VornaCore/netguard/NetGuardRunner.h"
#include "VornaCore/netguard/VPNDetect.h"
#include "VornaCore/netguard/VPNDrops.h"
#include "VornaCore/netguard/VPNWatch.h"
#include "VornaCore/service/SleepNotices.h"

#include <nlohmann/json.hpp>

#include <atomic>

namespace vorna {

void EngineService::startNetGuard() {
    const auto folder = NetGuardFiles::directory(options_.store);
    netGuardRunner_ = NetGuardRunner::make(*options_.netGuard, folder, options_.netGuardTimer);
    // The runner calls back on its own queue; the journal is written on the tick queue, as every line is.
    netGuardRunner_->onEvent = [queue = tickQueue_, journal = options_.journal](const NetGuardHistoryEntry& entry) {
        queue->submit([journal, line = "netguard: " + entry.line()] { journal(line); });
    };
    // A failover that moved no traffic is no switch: the journal says so beside the event, once per change.
    netGuardRunner_->onStatus = [queue = tickQueue_, journal = options_.journal,
                                 lines = NetGuardJournal()](const NetGuardStatus& status) mutable {
        for (auto& line : lines.said(status)) queue->submit([journal, line = "netguard: " + line] { journal(line); });
    };
    if (const auto& damaged = netGuardRunner_->damagedConfig()) {
        tickQueue_->submit([journal = options_.journal, line = "netguard: " + *damaged] { journal(line); });
    }
    netGuardRunner_->start();
    if (options_.sleepBus && options_.sleepBus->empty()) return;
    sleepNotices_ = std::make_unique<SleepNotices>(
        options_.sleepBus, *tickQueue_,
        [this](bool sleeping, Date at) {
            if (sleeping) {
                vpnWatch_->willSleep(at);
                say("sleep: the machine went to sleep at " + Json::isoText(at));
            } else {
                vpnWatch_->didWake(at);
                say("sleep: the machine woke at " + Json::isoText(at));
            }
        },
        [this](const std::string& reason) { say("sleep: no sleep notices (" + reason + ")"); });
}

void EngineService::netGuard(Date now) {
    if (const auto change = NetGuardFiles::takeChange(NetGuardFiles::directory(options_.store))) {
        if (const auto applied = NetGuardFiles::applied(*change, netGuardRunner_->config())) {
            netGuardRunner_->set(applied->config);
            if (applied->retry) netGuardRunner_->retry();
        } else {
            say("netguard: a configuration change with a value of the wrong type or out of its range was dropped");
        }
    }

    const auto reading = options_.vpnReading();
    // The service is the list's one writer: it is read once, then kept as written.
    if (!vpnDrops_) vpnDrops_ = VPNDrops::read(options_.store);
    const auto changes = vpnWatch_->update(reading, *vpnDrops_, now);
    for (const auto& name : changes.up) say("vpn: " + name + " is up");
    if (changes.drops.empty()) return;
    for (const auto& drop : changes.drops) {
        say("vpn: " + drop.name + " dropped at " + Json::isoText(drop.date) + " " + drop.summary());
    }
    if (auto written = VPNDrops::append(*vpnDrops_, changes.drops, options_.store)) {
        vpnDrops_ = std::move(*written);
        clear("vpn-drops");
    } else {
        sayOnce("vpn-drops", std::string(VPNDrops::fileName) + " not written");
    }
}

void EngineService::stopNetGuard() {
    if (sleepNotices_) sleepNotices_->cancel();
    // Gives back the ranking and removes the status file, which readers would otherwise trust for a minute.
    if (netGuardRunner_) netGuardRunner_->stop();
}

}  // namespace vorna
