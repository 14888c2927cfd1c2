// rureredo: the engine's command-line front. The commands run many times an hour are answered here; every other
// command is a row of the command table, whose library (and the system libraries it needs: HTTP, TLS, XML,
// archives, D-Bus, X11) is loaded only when such a command runs.
#include "Vorna_CLI/QuickCommands.h"
#include "Vorna_CLI/TableLibrary.h"
#include "VornaCore/module/BundleSwap.h"
#include "VornaCore/module/ModuleApp.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    // An update of the app beside this program cut short may have left it without its bundle: a few stats.
    vorna::BundleSwap::settleAtStart(vorna::ModuleApp::day().name() + ".app");
    const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (const auto status = vorna::cli::QuickCommands::run(words)) return *status;
    return vorna::cli::TableLibrary::run(argc, argv);
}
