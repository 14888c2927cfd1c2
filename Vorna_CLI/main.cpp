// rureredo: the engine's command-line front, a thin layer over the library.
#include "VornaCore/base/CLIHelp.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/sampling/Sampler.h"
#include "VornaCore/store/StatusFiles.h"
#include "VornaCore/store/VornaConfig.h"
#include "VornaCore/store/VornaStore.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr const char* usage =
    "usage: rureredo COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  status --json   Samples the machine over one second, prints the snapshot as JSON\n"
    "                  and keeps it as \"status.json\" in the store folder.\n"
    "\n"
    "Options:\n"
    "  -h, --help      Shows this help.\n"
    "\n"
    "The store folder is $RAZEDIRE_ZUDEV_ODI when set, else VelmoVorna in $XDG_DATA_HOME\n"
    "(~/.local/share).\n";

/// Seconds between the two readings of a status.
constexpr double statusInterval = 1.0;

int status() {
    const auto& store = vorna::VornaStore::directory();
    const vorna::VornaSnapshot snapshot = vorna::Sampler::measure(statusInterval, vorna::VornaConfig::load(store));
    const auto text = vorna::Json::write(snapshot.toJson());
    if (!text) {
        std::cerr << "rureredo: " << text.error().message << "\n";
        return 1;
    }
    std::cout << *text << "\n" << std::flush;
    if (!std::cout) {
        std::cerr << "rureredo: cannot write the snapshot to standard output\n";
        return 1;
    }
    vorna::Status saved = vorna::VornaStore::ensureDirectory(store);
    if (saved) saved = vorna::VornaStore::saveStatus(snapshot, store);
    if (!saved) {
        std::cerr << "rureredo: " << saved.error().message << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (vorna::CLIHelp::wanted(words)) {
        std::cout << usage;
        return 0;
    }
    if (words == std::vector<std::string>{"status", "--json"}) return status();
    std::cerr << usage;
    return 2;
}
