// Fuzz target: an App Store Connect answer given to every request of the client's three walks (the app, the
// newest beta build, the newest upload), and the same bytes read as the TestFlight watch file and polled with
// that client.
#include "VornaCore/appupdates/TestFlightWatches.h"
#include "VornaCore/base/Json.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const vorna::TestFlight::Client client("token", [&body](const vorna::TestFlight::Request&) {
        return vorna::TestFlight::ClientResult<std::string>(body);
    });
    static_cast<void>(client.appID("com.example.app"));
    static_cast<void>(client.latest("com.example.app"));
    static_cast<void>(client.newestUpload("com.example.app"));
    if (const auto json = vorna::Json::parse(body)) {
        const auto watches = vorna::Json::as<std::vector<vorna::TestFlightWatch>>(*json);
        if (watches) {
            const vorna::Date now = vorna::Date::fromSince1970(1'700'000'000);
            for (const auto& watch : *watches) {
                const auto upload = client.newestUpload(watch.bundleID);
                if (const auto* found = std::get_if<std::optional<vorna::TestFlightWatches::Upload>>(&upload)) {
                    static_cast<void>(vorna::TestFlightWatches::apply(*found, watch, now).toJson());
                }
            }
        }
    }
    return 0;
}
