// EngineService's simulator step: the keeper's look while simulators run or the ledger holds some, then its shut-down
// of the idle ones.
#include "VornaCore/service/EngineService.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/process/ProcessSample.h"
#include "VornaCore/queue/QueueTicket.h"
#include "VornaCore/queue/SimHealth.h"
#include "VornaCore/queue/SimLedger.h"
#include "VornaCore/simulators/SimKeeper.h"
#include "VornaCore/store/QueueGuardSettings.h"

#include <algorithm>

namespace vorna {

void EngineService::simulators(const Sample& sample, const std::vector<QueueTicket>& queue, const Defaults& suite,
                               Date now) {
    const auto& store = options_.store;
    // Every reader of the ledger answers alike for no file and for one without devices: a machine without
    // simulators, every Linux machine among them, leaves the file alone instead of rewriting it every tick.
    const bool running = std::any_of(sample.tasks.begin(), sample.tasks.end(),
                                     [](const ProcessSample& process) { return process.name == "launchd_sim"; });
    if (!running) {
        const auto stored = SimLedger::load(store);
        if (!stored || stored->devices.empty()) return;
    }
    const SimLedger ledger = keeper_->look(sample.tasks, queue, now);
    auto shut = options_.shutSimulator;
    if (!shut) shut = [](const std::string& udid) { return SimLedger::shutDown(udid); };
    keeper_->shutDownIdle(ledger, QueueGuardSettings::load(&suite).shutDownIdleSimulators, now, SimHealth::load(store),
                          [store] { return SimLedger::load(store); }, std::move(shut));
}

}  // namespace vorna
