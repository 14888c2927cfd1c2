// Candidates: one Info.plist read and one receipt test per app.
#include "VornaCore/appupdates/Candidates.h"

#include "VornaCore/appupdates/TestFlight.h"
#include "VornaCore/base/InfoPlist.h"
#include "VornaCore/base/UrlParts.h"

#include <filesystem>
#include <system_error>

namespace vorna::AppUpdates {

// The receipt is tested before the property list is required, so an app with a receipt and a
// bundle identifier is still a candidate, without a build, when its Info.plist cannot be read.
std::optional<Candidate> candidate(const Uninstall::App& app) {
    const auto plist = InfoPlist::readBundle(app.path);
    const auto build = plist ? InfoPlist::string(*plist, "CFBundleVersion") : std::nullopt;
    // With an error code the test does not throw on a file system error; a path that cannot be
    // examined counts as having no receipt.
    std::error_code error;
    const bool hasReceipt = std::filesystem::exists(app.path + std::string(TestFlight::receiptSuffix), error);
    if (hasReceipt && app.bundleID) {
        const Source source = TestFlight::isTestFlight(app.path) ? Source::testFlight : Source::appStore;
        return Candidate{app, build, source, std::nullopt};
    }
    if (!plist) return std::nullopt;
    const auto feed = InfoPlist::string(*plist, "SUFeedURL");
    if (!feed) return std::nullopt;
    const auto parts = UrlParts::read(*feed);
    // A feed address that does not parse, or has another scheme such as "http", leaves the app
    // without a channel, so it is not fetched.
    if (!parts || parts->scheme != "https") return std::nullopt;
    return Candidate{app, build, Source::sparkle, feed};
}

std::vector<Candidate> candidates(const std::vector<Uninstall::App>& apps) {
    std::vector<Candidate> found;
    for (const Uninstall::App& app : apps) {
        if (auto one = candidate(app)) found.push_back(std::move(*one));
    }
    return found;
}

}  // namespace vorna::AppUpdates
