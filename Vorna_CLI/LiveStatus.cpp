// LiveStatus: the kept snapshot when fresh, else a measured one.
#include "Vorna_CLI/LiveStatus.h"

#include "VornaCore/assessment/StatusFiles.h"
#include "VornaCore/sampler/Sampler.h"
#include "VornaCore/store/VornaConfig.h"

namespace vorna::cli::LiveStatus {

VornaSnapshot measure(const std::filesystem::path& store) { return Sampler::measure(interval, VornaConfig::load(store)); }

Taken take(const std::filesystem::path& store) {
    if (auto cached = VornaStore::cachedStatus(freshAge, store)) return {std::move(*cached), false};
    return {measure(store), true};
}

}  // namespace vorna::cli::LiveStatus
