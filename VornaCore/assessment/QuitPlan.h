// QuitPlan: how an app is best ended: asked to terminate, or, for the Simulator app, its simulators shut down.
#pragma once

#include <string_view>

namespace vorna {

enum class QuitPlan { terminateApp, shutDownSimulators };

namespace QuitPlans {

/// `shutDownSimulators` for exactly the Simulator app's bundle path (no normalisation), else `terminateApp`.
QuitPlan forBundle(std::string_view bundlePath);

}  // namespace QuitPlans
}  // namespace vorna
