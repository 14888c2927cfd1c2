// QuitPlan: the exact comparison with the Simulator app's path.
#include "VornaCore/assessment/QuitPlan.h"

#include "VornaCore/process/Classifier.h"

namespace vorna::QuitPlans {

QuitPlan forBundle(std::string_view bundlePath) {
    return bundlePath == Classifier::simulatorApp ? QuitPlan::shutDownSimulators : QuitPlan::terminateApp;
}

}  // namespace vorna::QuitPlans
