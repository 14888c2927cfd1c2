// UpdateCheck: one check of the installed apps for updates: each app's channel asked by up to four workers,
// the outcomes folded into one report, and the host app checked last against its maker's manifest.
#pragma once

#include "VornaCore/appupdates/AppUpdateRecords.h"
#include "VornaCore/appupdates/StoreCheck.h"
#include "VornaCore/appupdates/TestFlightClient.h"
#include "VornaCore/base/Date.h"
#include "VornaCore/base/Http.h"
#include "VornaCore/module/SelfUpdate.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {
class Defaults;
}

namespace vorna::AppUpdates {

/// Where the check's questions go; each value is a setting of the host suite.
struct UpdateEndpoints {
    static constexpr std::string_view lookupKey = "appStoreLookupURL";
    static constexpr std::string_view webKey = "appStoreWebURL";
    static constexpr std::string_view connectKey = "appStoreConnectURL";
    static constexpr std::string_view testFlightHostKey = "testFlightHost";
    static constexpr std::string_view velmoPageKey = "velmoPage";
    static constexpr std::string_view caFileKey = "updatesCAFile";

    /// The store's app lookup and its web pages.
    std::string lookup = StoreEndpoints{}.lookup;
    std::string web = StoreEndpoints{}.pages;
    /// The App Store Connect API (scheme and host).
    std::string connect = std::string(TestFlight::apiBase);
    /// The host of TestFlight links.
    std::string testFlightHost = std::string(TestFlight::defaultHost);
    /// The maker's host, whose manifest the host app is checked against.
    std::string makerHost = std::string(SelfUpdate::defaultMakerHost);
    /// The host app's page: the link of its update.
    std::string velmoPage = SelfUpdate::makerAddress(SelfUpdate::defaultMakerHost, "/apps/vorna/");
    /// A PEM bundle that replaces the system's trust for the check's fetches.
    std::optional<std::filesystem::path> caFile;

    StoreEndpoints store() const { return {lookup, web}; }

    /// A client signed with the key stored in `store`, asking `connect` and trusting `caFile`; none without a
    /// usable key (then no key file is read).
    std::optional<TestFlight::Client> testFlightClient(
        const std::filesystem::path& store = VornaStore::directory()) const;

    /// The suite's values where they are valid, the defaults elsewhere; the maker host is the module settings'
    /// one, and the page's default lies on it.
    static UpdateEndpoints read(const Defaults& suite);
    /// An absolute "https" address with a host, as libcurl reads it.
    static bool isAddress(std::string_view text);
    /// A host name: letters, digits, "-" and "." only, not empty.
    static bool isHostName(std::string_view text);
};

/// The one outcome of a candidate from the source it names: the App Store, its feed, or TestFlight.
Outcome outcome(const Candidate& candidate, std::string_view country, std::optional<SystemVersion> os,
                const std::optional<TestFlight::Client>& testFlight, const FetchRule& rule,
                const UpdateEndpoints& endpoints = {});

/// The TestFlight branch: unchecked without a client, a bundle identifier or a build found; failed with the
/// client's error when it fails; an update when the build's version, or at an equal version its build number, is newer
/// ("0" standing for what the app does not name).
Outcome testFlightOutcome(const Candidate& candidate, const std::optional<TestFlight::Client>& testFlight,
                          std::string_view testFlightHost = TestFlight::defaultHost);

/// The host app's own version and build.
struct OwnVersion {
    std::string version;
    std::string build;
};

/// The name the host app's update and failure carry.
inline constexpr std::string_view ownName = "Velmo Brisko";

struct CheckOptions {
    Sleeper sleep = sleepUnlessStopped;
    /// Stopping ends every wait at once and fails every fetch not yet begun; the report is still made.
    std::stop_token stop;
    Clock now = Date::now;
    UpdateEndpoints endpoints;
    /// The path of the host app's update. Absent: the bundle the program runs from, else the program itself.
    std::optional<std::string> ownPath;
};

/// The most candidates checked at once.
inline constexpr std::size_t checkWorkers = 4;

/// Checks the apps with a channel (at most `checkWorkers` at a time, taken in list order) and then, when
/// `own` is given, the host app against its manifest. Updates are sorted by name in the user's locale without
/// regard to case; the name lists in plain text order; an app whose fetch failed has the fetch's error among
/// the reasons. Without `os` nothing is too new. Never fails.
Report check(const std::vector<Uninstall::App>& apps, const std::optional<OwnVersion>& own, std::string_view country,
             std::optional<SystemVersion> os, const std::optional<TestFlight::Client>& testFlight,
             const Http::Fetch& fetch, const CheckOptions& options = {});

}  // namespace vorna::AppUpdates
