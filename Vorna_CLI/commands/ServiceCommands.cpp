// The service area: the engine service in the foreground, as the user unit "rureredo.service" runs it.
#include "Vorna_CLI/commands/Areas.h"

#include "VornaCore/service/EngineService.h"

#include <CLI/CLI.hpp>

namespace vorna::cli {

void Areas::registerService(CommandTable& table) {
    table.add({.path = {"daemon"},
               .kind = Kind::action,
               .summary = "Runs the engine service in the foreground until SIGTERM or SIGINT: a tick every 2 s "
                          "samples the machine and runs the overload guard, power, fan and alert rules and "
                          "starts or stops the network trail; events go to standard output. One per user.",
               .synopsis = "daemon",
               .setup = [](CLI::App&) -> Handler { return [](const Call&) { return EngineService::daemon(); }; }});
}

}  // namespace vorna::cli
