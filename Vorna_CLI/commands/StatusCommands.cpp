// The status area: the machine's snapshot.
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/commands/Areas.h"

#include "VornaCore/sampling/Sampler.h"
#include "VornaCore/store/StatusFiles.h"
#include "VornaCore/store/VornaConfig.h"
#include "VornaCore/store/VornaStore.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace vorna::cli {

namespace {

/// A snapshot this young is the engine service's own and is printed as it is.
constexpr double freshStatusAge = 10.0;
/// Seconds between the two readings of a measured status.
constexpr double statusInterval = 1.0;

int status() {
    const auto& store = VornaStore::directory();
    if (const auto cached = VornaStore::cachedStatus(freshStatusAge, store)) return Output::json(cached->toJson());

    const VornaSnapshot snapshot = Sampler::measure(statusInterval, VornaConfig::load(store));
    if (Output::json(snapshot.toJson()) != 0) return 1;
    if (!(std::cout << std::flush)) return Output::fail("cannot write the snapshot to standard output");
    Status saved = VornaStore::ensureDirectory(store);
    if (saved) saved = VornaStore::saveStatus(snapshot, store);
    return saved ? 0 : Output::fail(saved.error().message);
}

}  // namespace

void Areas::registerStatus(CommandTable& table) {
    table.add({.path = {"status"},
               .kind = Kind::read,
               .summary = "Prints the machine's snapshot as JSON: the engine's own while at most 10 seconds old, "
                          "else one measured over a second and kept as \"status.json\" in the store folder.",
               .synopsis = "status [--json]",
               .setup = [](CLI::App&) -> Handler { return [](const Call&) { return status(); }; }});
}

}  // namespace vorna::cli
