// App Store branch and the retrying fetch: scenarios over a fake fetch and a sleeper that records its waits.
#include "VornaCore/appupdates/StoreCheck.h"

#include "VornaCore/base/Files.h"

#include <gtest/gtest.h>

namespace {

namespace AppUpdates = vorna::AppUpdates;
using AppUpdates::Outcome;
using AppUpdates::SystemVersion;
namespace Outcomes = AppUpdates::Outcomes;

// Answers each address from a list of bodies (empty: the fetch fails) and records what was asked and waited.
struct StoreScript {
    // Keyed by the address without its query. Each fetch uses up the first body in its list, so
    // the order of the bodies is the order of the tries.
    std::map<std::string, std::vector<std::string>> answers;
    std::vector<std::string> fetched;
    std::vector<int> waits;
    // The token handed out by rule() shares its state with this source, so a stop requested in the
    // middle of a wait is seen by the code under test.
    std::stop_source stopDuringWait;
    bool stopOnWait = false;

    // Both functions capture `this`, so the script must outlive the rule and must not be moved
    // while the rule is in use.
    AppUpdates::FetchRule rule() {
        AppUpdates::FetchRule made;
        made.fetch = [this](const std::string& address) -> vorna::Result<std::string> {
            fetched.push_back(address);
            // Cuts the query off, so ".../lookup?bundleId=x" finds the list under ".../lookup".
            // Without a '?' the whole address is the key.
            const std::string key = address.substr(0, address.find('?'));
            auto& queue = answers[key];
            // An address nobody prepared gets an empty list from operator[] and fails as
            // "unreachable". An empty body fails as "HTTP 500", so a test can tell from the
            // message which of the two happened.
            if (queue.empty()) return vorna::Error{"unreachable"};
            std::string body = queue.front();
            // The body is removed before it is looked at, so a failing try is used up as well and
            // the next try sees the next entry.
            queue.erase(queue.begin());
            if (body.empty()) return vorna::Error{"HTTP 500"};
            return body;
        };
        made.sleep = [this](std::chrono::seconds duration, std::stop_token stop) {
            waits.push_back(static_cast<int>(duration.count()));
            // The stop is requested before the return value is formed, so this very wait already
            // reports that it was cut short.
            if (stopOnWait) stopDuringWait.request_stop();
            return !stop.stop_requested();
        };
        made.stop = stopDuringWait.get_token();
        return made;
    }
};

const std::string storeLookup = "https://itunes.apple.com/lookup";
const std::string storePage = "https://apps.apple.com/us/app/id42";

// The default version is the "2.0" that storeUpdate expects as installed, so the two have to
// change together.
AppUpdates::Candidate storeCandidate(std::optional<std::string> version = "2.0") {
    AppUpdates::Candidate candidate;
    candidate.app.name = "Sketchy";
    candidate.app.path = "/Applications/Sketchy.app";
    candidate.app.bundleID = "com.example.sketchy";
    candidate.app.version = std::move(version);
    return candidate;
}

std::string storePageFixture() {
    return *vorna::Files::read(std::filesystem::path(VORNA_FIXTURES_DIR) / "appupdates/store/page.html");
}

std::string storeLookupAnswer(const nlohmann::json& first) {
    // json::array spells out that `results` is a list, since a braced list with a single element
    // can be taken for that element itself.
    return nlohmann::json{{"resultCount", 1}, {"results", nlohmann::json::array({first})}}.dump();
}

Outcome storeUpdate(std::string available, std::optional<std::string> link = "https://apps.example/sketchy") {
    return AppUpdates::Update{"Sketchy", "/Applications/Sketchy.app", "2.0", std::move(available),
                              AppUpdates::Source::appStore, std::move(link), std::nullopt};
}

TEST(StoreCheck, LookupScenarios) {
    const nlohmann::json newer{{"version", "2.1"}, {"trackViewUrl", "https://apps.example/sketchy"}};
    auto newerNeeding = [&newer](const char* minimum) {
        auto json = newer;
        json["minimumOsVersion"] = minimum;
        return storeLookupAnswer(json);
    };
    const Outcome none = Outcomes::None{};
    // This failure carries no message: an answer came but could not be used. `refused` carries the
    // error of the last fetch, so the two must not be equal.
    const Outcome failed = Outcomes::Failed{"Sketchy"};
    const Outcome refused = Outcomes::Failed{"Sketchy", "HTTP 500"};
    struct Case {
        const char* name;
        std::vector<std::string> lookups;
        std::vector<std::string> pages;
        std::optional<SystemVersion> os;
        Outcome outcome;
        int fetches;
        std::vector<int> waits;
        bool stopOnWait = false;
        std::optional<std::string> version = "2.0";
    };
    const SystemVersion sonoma{14, 0, 0};
    const std::string page = storePageFixture();
    // "every try fails" has a good fourth answer that must stay unused: three tries, with waits of
    // 3 and 6 seconds between them. For kind "software" with a track the version comes from the
    // store page, so 2.3.1 is expected and not the lookup's 9.9. When that page cannot be fetched,
    // one lookup and three page tries make four fetches.
    const Case cases[] = {
        {"second try answers", {"", storeLookupAnswer(newer)}, {}, sonoma, storeUpdate("2.1"), 2, {3}},
        {"every try fails", {"", "", "", storeLookupAnswer(newer)}, {}, sonoma, refused, 3, {3, 6}},
        {"stopped while waiting", {"", storeLookupAnswer(newer)}, {}, sonoma, refused, 1, {3}, true},
        {"empty results", {R"({"results":[]})"}, {}, sonoma, none, 1, {}},
        {"numeric version", {storeLookupAnswer({{"version", 3}})}, {}, sonoma, none, 1, {}},
        {"not JSON", {"<html>"}, {}, sonoma, none, 1, {}},
        {"a result that is no object", {R"({"results":[{"version":"3.0"},7]})"}, {}, sonoma, none, 1, {}},
        {"not newer", {storeLookupAnswer({{"version", "2.0"}})}, {}, sonoma, none, 1, {}},
        {"no own version", {storeLookupAnswer(newer)}, {}, sonoma, none, 1, {}, false, std::nullopt},
        {"other kind", {storeLookupAnswer({{"version", "2.1"}, {"kind", "mac-software"}})}, {}, sonoma,
         storeUpdate("2.1", std::nullopt), 1, {}},
        {"same minimum", {newerNeeding("14.0")}, {}, sonoma, storeUpdate("2.1"), 1, {}},
        {"newer minimum", {newerNeeding("14.1")}, {}, SystemVersion{14, 0, 5}, Outcomes::TooNew{"Sketchy"}, 1, {}},
        {"no system limit", {newerNeeding("14.1")}, {}, std::nullopt, storeUpdate("2.1"), 1, {}},
        {"software without track", {storeLookupAnswer({{"version", "2.1"}, {"kind", "software"}})}, {}, sonoma,
         failed, 1, {}},
        {"software page", {storeLookupAnswer({{"version", "9.9"}, {"kind", "software"}, {"trackId", 42},
                                              {"trackViewUrl", "https://apps.example/sketchy"}})},
         {page}, sonoma, storeUpdate("2.3.1"), 2, {}},
        {"software page too new", {storeLookupAnswer({{"version", "9.9"}, {"kind", "software"}, {"trackId", 42}})},
         {page}, SystemVersion{11, 7, 0}, Outcomes::TooNew{"Sketchy"}, 2, {}},
        {"software page unreadable", {storeLookupAnswer({{"version", "2.1"}, {"kind", "software"}, {"trackId", 42}})},
         {"<html></html>"}, sonoma, failed, 2, {}},
        {"software page not fetched", {storeLookupAnswer({{"version", "2.1"}, {"kind", "software"}, {"trackId", 42}})},
         {"", "", ""}, sonoma, refused, 4, {3, 6}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh script for each case, because lists are used up and a requested stop cannot be
        // taken back.
        StoreScript script;
        script.answers[storeLookup] = test.lookups;
        script.answers["https://apps.apple.com/us/app/id42"] = test.pages;
        script.stopOnWait = test.stopOnWait;
        EXPECT_EQ(AppUpdates::storeOutcome(storeCandidate(test.version), "US", test.os, script.rule()), test.outcome);
        // Failed tries are counted too, since an address is recorded before its answer is chosen.
        EXPECT_EQ(static_cast<int>(script.fetched.size()), test.fetches);
        EXPECT_EQ(script.waits, test.waits);
    }
}

TEST(StoreCheck, AddressesEncodeTheirValues) {
    const AppUpdates::StoreEndpoints endpoints;
    // Left as they are, '&' and '=' would split the value into further parameters and '+' could be
    // read as a space.
    EXPECT_EQ(AppUpdates::lookupAddress(endpoints, std::string("a&b=c+d"), "US"),
              "https://itunes.apple.com/lookup?bundleId=a%26b%3Dc%2Bd&country=US&entity=macSoftware");
    // A missing identifier leaves the bare name without '='.
    EXPECT_EQ(AppUpdates::lookupAddress(endpoints, std::nullopt, "de"),
              "https://itunes.apple.com/lookup?bundleId&country=de&entity=macSoftware");
    // The country is written in lower case in the page's path, whereas the lookup passes it on as
    // given.
    EXPECT_EQ(AppUpdates::pageAddress(endpoints, "US", 42), "https://apps.apple.com/us/app/id42?platform=mac");
    // Letters, digits and "-._~" stay as they are. Other bytes are encoded one at a time, so é,
    // two bytes in UTF-8, becomes %C3%A9.
    EXPECT_EQ(AppUpdates::queryEncoded("com.Example-app_1~ é"), "com.Example-app_1~%20%C3%A9");
}

TEST(StoreCheck, ReadsStorePages) {
    // Both arguments are pasted in as raw JSON. A string therefore needs its own quotes, and a
    // bare 5 gives a subtitle that is a number.
    const auto pageWith = [](const std::string& subtitle, const std::string& information) {
        return "<script id=\"serialized-server-data\">{\"data\":[{\"data\":{\"shelfMapping\":{\"mostRecentVersion\":"
               "{\"items\":[{\"primarySubtitle\":" + subtitle + "}]},\"information\":" + information +
               "}}}]}</script>";
    };
    using Page = AppUpdates::StorePage;
    struct Case {
        std::string page;
        std::optional<Page> read;
    };
    // With two requirements in one object the expected 13.1 is the one written first, although key
    // "a" sorts before "b". Sorting the keys and taking the first would give 12.4. The stray 0xFF
    // stands behind the closing tag, and still the whole page is refused because it is not UTF-8.
    const Case cases[] = {
        {storePageFixture(), Page{"2.3.1", "12.0"}},
        {pageWith("\"Version 2.3.1\"", "[\"Works on macOS\"]"), Page{"2.3.1", std::nullopt}},
        {pageWith("\"Version 2.3.1\"", "{\"b\":\"Requires macOS 13.1\",\"a\":\"Requires macOS 12.4\"}"),
         Page{"2.3.1", "13.1"}},
        {pageWith("\"Version two\"", "[]"), std::nullopt},
        {pageWith("5", "[]"), std::nullopt},
        {pageWith("\"Version 1\"", "[]").substr(0, 80), std::nullopt},
        {"<script id=\"serialized-server-data\">{\"data\":[]}</script>", std::nullopt},
        {"<script id=\"serialized-server-data\">not json</script>", std::nullopt},
        {pageWith("\"Version 2\"", "[]") + "\xff", std::nullopt},
        {"<html><body>no data</body></html>", std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.page.substr(0, 120));
        EXPECT_EQ(AppUpdates::parseStorePage(test.page), test.read);
    }
}

TEST(StoreCheck, FeedBranchFetchesWithTheSameRule) {
    auto candidate = storeCandidate();
    candidate.source = AppUpdates::Source::sparkle;
    StoreScript script;
    // Without a feed address there is nothing to ask, so the outcome is no update and not a
    // failure, and no fetch is made.
    EXPECT_EQ(AppUpdates::sparkleOutcome(candidate, std::nullopt, script.rule()), Outcome{Outcomes::None{}});
    EXPECT_TRUE(script.fetched.empty());
    candidate.feed = "https://feeds.example/appcast.xml";
    // The feed that cannot be fetched fails its app with the last fetch's error.
    const Outcome unreachable = Outcomes::Failed{"Sketchy", "unreachable"};
    EXPECT_EQ(AppUpdates::sparkleOutcome(candidate, std::nullopt, script.rule()), unreachable);
    // The script has no answers, so each fetch fails. Three tries with waits of 3 and 6 seconds
    // are the same pattern as in the store branch.
    EXPECT_EQ(script.fetched.size(), 3u);
    EXPECT_EQ(script.waits, (std::vector<int>{3, 6}));
    StoreScript stopped;
    // The stop comes before the first try, so nothing may be fetched, and the message is the one
    // for a stopped check and not a fetch error.
    stopped.stopDuringWait.request_stop();
    const Outcome stoppedOutcome = Outcomes::Failed{"Sketchy", std::string(AppUpdates::checkStopped)};
    EXPECT_EQ(AppUpdates::sparkleOutcome(candidate, std::nullopt, stopped.rule()), stoppedOutcome);
    EXPECT_TRUE(stopped.fetched.empty());
}

// g++ 12 at -Og takes std::stop_source's own constructor for a read of the object before it is made.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST(StoreCheck, RealSleepEndsWhenStopped) {
    std::stop_source stop;
    stop.request_stop();
    // The 60 seconds must not pass: the stop is already requested, so the call returns false
    // without waiting them out.
    EXPECT_FALSE(AppUpdates::sleepUnlessStopped(std::chrono::seconds(60), stop.get_token()));
    std::stop_source running;
    // A wait that runs to its end returns true, which tells the caller to go on. Zero seconds
    // keeps the test quick.
    EXPECT_TRUE(AppUpdates::sleepUnlessStopped(std::chrono::seconds(0), running.get_token()));
}
#pragma GCC diagnostic pop

}  // namespace
