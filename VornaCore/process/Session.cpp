// Session: the once-per-process lookup of the agent the running program works for.
#include "VornaCore/process/Session.h"

#include "VornaCore/lending/GuestJobs.h"
#include "VornaCore/process/Classifier.h"
#include "VornaCore/process/ProcessTable.h"

#include <unistd.h>

namespace vorna::Session {

std::optional<std::int32_t> myAgent() {
    static const std::optional<std::int32_t> agent = [] {
        ProcessTable& table = ProcessTable::shared();
        const Classifier classifier(VornaConfig::load(), table.read(2.0), static_cast<std::int32_t>(::getpid()),
                                    GuestJobs::pids(), Classifier::Context{{}, {}, &table});
        return classifier.myAgent();
    }();
    return agent;
}

}  // namespace vorna::Session
