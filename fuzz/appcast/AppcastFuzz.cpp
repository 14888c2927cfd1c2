// Fuzz target: an appcast feed as the update check reads it, chosen against a system version and without one,
// and judged for a candidate with a build and one with only a version.
#include "VornaCore/appupdates/Appcast.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view feed(reinterpret_cast<const char*>(data), size);
    static_cast<void>(vorna::AppUpdates::parseAppcast(feed, std::nullopt));
    vorna::AppUpdates::Candidate candidate;
    candidate.app.name = "Fuzzed";
    candidate.app.path = "/Applications/Fuzzed.app";
    candidate.app.version = "1.0";
    static_cast<void>(vorna::AppUpdates::feedOutcome(candidate, feed, vorna::AppUpdates::SystemVersion{14, 0, 0}));
    candidate.build = "100";
    static_cast<void>(vorna::AppUpdates::feedOutcome(candidate, feed, vorna::AppUpdates::SystemVersion{14, 0, 0}));
    return 0;
}
