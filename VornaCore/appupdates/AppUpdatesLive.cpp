// AppUpdatesLive: the update checks' fetch over Http with its fixed time limit and header.
#include "VornaCore/appupdates/AppUpdatesLive.h"

namespace vorna::AppUpdates {

Http::Fetch live(std::optional<std::filesystem::path> caFile) {
    using namespace std::chrono_literals;
    Http::Options options;
    options.connectTimeout = 15s;
    options.totalTimeout = 15s;
    options.userAgent = "VelmoVorna";
    options.caFile = std::move(caFile);
    options.maxBodyBytes = liveBodyLimit;
    return Http::fetcher(std::move(options));
}

}  // namespace vorna::AppUpdates
