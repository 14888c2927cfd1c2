// Session: the once-per-process lookup of the agent the running program works for.
#include "VornaCore/process/Session.h"

#include "VornaCore/process/Classifier.h"
#include "VornaCore/process/ProcessTable.h"

#include <unistd.h>

namespace vorna::Session {

std::optional<std::int32_t> myAgent() {
    static const std::optional<std::int32_t> agent = [] {
        // Only this program's ancestors can be its agent, so they alone are read: a short-lived command (a
        // waiting `queue join`, an agent's tool call) must not pay for a reading of the whole machine.
        ProcessTable& table = ProcessTable::shared();
        const auto self = static_cast<std::int32_t>(::getpid());
        Classifier::Readings ancestors;
        for (std::int32_t pid = self; pid > 1 && !ancestors.contains(pid);) {
            auto reading = table.read(pid);
            if (!reading) break;
            pid = reading->ppid;
            ancestors.emplace(reading->pid, std::move(*reading));
        }
        const Classifier classifier(VornaConfig::load(), std::move(ancestors), self, {},
                                    Classifier::Context{{}, {}, &table});
        return classifier.myAgent();
    }();
    return agent;
}

}  // namespace vorna::Session
