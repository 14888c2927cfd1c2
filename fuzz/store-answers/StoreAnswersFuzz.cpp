// Fuzz target: an answer of the App Store, read both as a lookup answer and as an app's store page, and handed
// to the App Store branch of a check as the answer to every fetch.
#include "VornaCore/appupdates/StoreCheck.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    static_cast<void>(vorna::AppUpdates::parseLookup(body));
    static_cast<void>(vorna::AppUpdates::parseStorePage(body));
    vorna::AppUpdates::FetchRule rule;
    rule.fetch = [&body](const std::string&) { return vorna::Result<std::string>(body); };
    vorna::AppUpdates::Candidate candidate;
    candidate.app.name = "Fuzzed";
    candidate.app.path = "/Applications/Fuzzed.app";
    candidate.app.bundleID = "com.example.fuzzed";
    candidate.app.version = "1.0";
    const vorna::AppUpdates::SystemVersion os{14, 0, 0};
    static_cast<void>(vorna::AppUpdates::storeOutcome(candidate, "us", os, rule));
    return 0;
}
