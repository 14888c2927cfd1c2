// The update check: the TestFlight branch, the dispatch, the report's counts and order, the host app's own
// check, and at most four candidates in flight.
#include "VornaCore/appupdates/UpdateCheck.h"

#include "VornaCore/base/Files.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

namespace AppUpdates = vorna::AppUpdates;
namespace Outcomes = AppUpdates::Outcomes;
namespace TestFlight = vorna::TestFlight;
using AppUpdates::Outcome;
using AppUpdates::Source;

// Root of the fixture bundles. A test picks a bundle by name to choose what the check finds in it:
// "Feed" leads to checkFeed, "Nothing" has no update channel, "Beta" is a TestFlight app.
const std::filesystem::path checkApps = std::filesystem::path(VORNA_FIXTURES_DIR) / "appupdates/apps";
// The scripted fetch looks answers up by exact address, so this must stay equal to the feed
// address that the "Feed" bundle leads to.
const std::string checkFeed = "https://updates.example.org/appcast.xml";
// Equals the velmoPage set in the host app test plus "version.json". If the two drift apart, every
// row of that test ends as unreachable.
const std::string checkManifest = "https://velmo.app/apps/vorna/version.json";

// Name and bundle are separate so that many apps can share one bundle on disk and still be told
// apart in the report, which lists them by name.
vorna::Uninstall::App checkApp(const std::string& name, const std::string& bundle,
                               std::optional<std::string> bundleID = std::nullopt) {
    vorna::Uninstall::App app;
    app.name = name;
    app.path = (checkApps / (bundle + ".app")).string();
    app.bundleID = std::move(bundleID);
    app.version = "1.0";
    return app;
}

// This text counts as an update for the "Feed" bundle at version 1.0, so an app whose feed answers
// with it lands in the report's updates.
std::string checkAppcast() {
    return *vorna::Files::read(std::filesystem::path(VORNA_FIXTURES_DIR) / "appupdates/appcast/build-100.xml");
}

// The client's answers: app "77", then the builds query with one beta build of `version` (`build`).
TestFlight::Client checkClient(std::optional<std::string> version, std::string build, bool fails = false) {
    // The lambda copies its captures, so the client stays usable after this function's parameters
    // are gone. `fails` is tested before the address, so even the first request ends in the
    // transport error "down".
    return TestFlight::Client("t", [=](const TestFlight::Request& request) -> TestFlight::ClientResult<std::string> {
        if (fails) return TestFlight::ClientError{TestFlight::ClientError::Kind::transport, "down"};
        // Requests are told apart by address alone: the apps query gets id 77, which later shows
        // up in the update's link, and any other address is answered as the builds query.
        if (request.url.find("/v1/apps?") != std::string::npos) {
            return std::string(R"({"data":[{"id":"77","attributes":{"bundleId":"com.example.beta"}}]})");
        }
        // An empty list is a successful answer without a build. It must lead to Unchecked, not to
        // Failed as a transport error does.
        if (!version) return std::string(R"({"data":[]})");
        // The build's own "version" attribute is the build number; the marketing version sits in
        // `included`, reached through the relationship id "p". For version 2.0 and build 11, the
        // attribute holds "11" and the entry "p" holds "2.0".
        return R"({"data":[{"id":"b","attributes":{"version":")" + build +
               R"("},"relationships":{"preReleaseVersion":{"data":{"id":"p"}},"buildBetaDetail":{"data":{"id":"d"}}}}],)"
               R"("included":[{"type":"preReleaseVersions","id":"p","attributes":{"version":")" + *version +
               R"("}},{"type":"buildBetaDetails","id":"d","attributes":{"internalBuildState":"IN_BETA_TESTING"}}]})";
    });
}

TEST(UpdateCheck, TestFlightBranch) {
    AppUpdates::Candidate beta;
    beta.app = checkApp("Beta", "Beta", "com.example.beta");
    beta.app.version = "2.0";
    beta.build = "10";
    beta.source = Source::testFlight;
    // Both variants are copied from the finished `beta`, so each differs from it only in the
    // fields reset afterwards.
    auto bare = beta;
    bare.app.version.reset();
    bare.build.reset();
    auto anonymous = beta;
    anonymous.app.bundleID.reset();
    // Builds the expected update. Installed and available are compared as "version (build)" text,
    // and the link ends in the app id 77 that checkClient hands out.
    const auto update = [](std::string installed, std::string available) -> Outcome {
        return AppUpdates::Update{"Beta", (checkApps / "Beta.app").string(), std::move(installed), std::move(available),
                                  Source::testFlight, "itms-beta://testflight.apple.com/v1/app/77", std::nullopt};
    };
    struct Case {
        const char* name;
        AppUpdates::Candidate candidate;
        std::optional<TestFlight::Client> client;
        Outcome expected;
    };
    // Versions are compared first and builds only break a tie: against 2.0 (10), 1.9 (99) is no
    // update while 2.1 (1) is. A missing version or build reads as 0, so 0.1 (1) beats "0 (0)".
    const Case cases[] = {
        {"newer build", beta, checkClient("2.0", "11"), update("2.0 (10)", "2.0 (11)")},
        {"same build", beta, checkClient("2.0", "10"), Outcomes::None{}},
        {"older version, higher build", beta, checkClient("1.9", "99"), Outcomes::None{}},
        {"newer version, lower build", beta, checkClient("2.1", "1"), update("2.0 (10)", "2.1 (1)")},
        {"nothing installed named", bare, checkClient("0.1", "1"), update("0 (0)", "0.1 (1)")},
        {"client fails", beta, checkClient("2.0", "11", true), Outcomes::Failed{"Beta", "down"}},
        {"no build found", beta, checkClient(std::nullopt, ""), Outcomes::Unchecked{"Beta"}},
        {"no client", beta, std::nullopt, Outcomes::Unchecked{"Beta"}},
        {"no bundle identifier", anonymous, checkClient("2.0", "11"), Outcomes::Unchecked{"Beta"}},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(AppUpdates::testFlightOutcome(row.candidate, row.client), row.expected) << row.name;
        // The general dispatch must reach the same outcome without touching the feed fetch. Were
        // this fetch used, its error "no" would show up in place of the expected outcome.
        const AppUpdates::FetchRule unused{[](const std::string&) { return vorna::Result<std::string>(vorna::Error{"no"}); }};
        EXPECT_EQ(AppUpdates::outcome(row.candidate, "us", std::nullopt, row.client, unused), row.expected) << row.name;
    }
}

// A fetch of fixed answers by address (absent: fails), and a sleeper that never waits.
struct CheckScript {
    // Filled or changed only while no check is running; the mutex guards the lookups made by the
    // check, not the tests' own writes.
    std::map<std::string, std::string> answers;
    // Candidates are checked concurrently, so the fetch can be entered from several threads at
    // once, and both the counter and the lookup need the lock.
    std::mutex mutex;
    int fetches = 0;

    // The returned function holds a pointer to this script, so the script must outlive each check
    // that uses it.
    vorna::Http::Fetch fetch() {
        return [this](const std::string& address) -> vorna::Result<std::string> {
            const std::lock_guard lock(mutex);
            // Counted before the lookup, so failed attempts are included. The tests read the
            // number of retries from this.
            ++fetches;
            const auto found = answers.find(address);
            if (found == answers.end()) return vorna::Error{"unreachable"};
            return found->second;
        };
    }

    static AppUpdates::CheckOptions options() {
        AppUpdates::CheckOptions options;
        // Returns at once, so retries cost no time, and gives false after a stop request so that
        // the caller can tell a cut wait from a finished one.
        options.sleep = [](std::chrono::seconds, std::stop_token stop) { return !stop.stop_requested(); };
        // A fixed clock lets the report's date be compared exactly.
        options.now = [] { return vorna::Date::fromSince1970(1'700'000'000); };
        options.ownPath = "/opt/okrat/Velmo Brisko.app";
        return options;
    }
};

TEST(UpdateCheck, CountsAndSortsTheReport) {
    CheckScript script;
    // With neither apps nor an own version there is nothing to check, yet the report still carries
    // its date. It also leaves the fetch counter at 0 for the count further down.
    const auto empty = AppUpdates::check({}, std::nullopt, "us", std::nullopt, std::nullopt, script.fetch(),
                                         CheckScript::options());
    EXPECT_EQ(empty.checked, 0);
    EXPECT_EQ(empty.notChecked, 0);
    EXPECT_EQ(empty.testFlight, std::vector<std::string>{});
    EXPECT_TRUE(empty.updates.empty() && empty.failed.empty() && empty.tooNew.empty());
    EXPECT_EQ(empty.date, vorna::Date::fromSince1970(1'700'000'000));

    // Ten apps: three without a channel, a TestFlight app without a client, six feeds that cannot be fetched.
    std::vector<vorna::Uninstall::App> apps;
    // Given out of order and in mixed case, so that the sorting of both lists below is really
    // exercised.
    for (const char* name : {"Zed", "alpha", "Beta"}) apps.push_back(checkApp(name, "Feed"));
    for (const char* name : {"N1", "N2", "N3"}) apps.push_back(checkApp(name, "Nothing"));
    apps.push_back(checkApp("Tester", "Beta", "com.example.beta"));
    for (const char* name : {"F4", "F5", "F6"}) apps.push_back(checkApp(name, "Feed"));
    const auto failing = AppUpdates::check(apps, std::nullopt, "us", std::nullopt, std::nullopt, script.fetch(),
                                           CheckScript::options());
    // The ten apps split into 3 not checked, 6 checked and 1 listed under TestFlight. A feed that
    // failed still counts as checked.
    EXPECT_EQ(failing.notChecked, 3);
    EXPECT_EQ(failing.checked, 6);
    EXPECT_EQ(failing.testFlight, std::vector<std::string>{"Tester"});
    // Failed names are sorted by character code, which puts capitals first and "alpha" last. The
    // updates below are sorted without regard to case, so there "alpha" comes first.
    EXPECT_EQ(failing.failed, (std::vector<std::string>{"Beta", "F4", "F5", "F6", "Zed", "alpha"}));
    // Six feeds at three attempts each give 18; the apps without a channel and the TestFlight app
    // add none.
    EXPECT_EQ(script.fetches, 18) << "three fetches per feed";
    // Each failed with the last fetch's error.
    for (const auto& name : failing.failed) EXPECT_EQ(failing.reasons.at(name), "unreachable") << name;

    script.answers[checkFeed] = checkAppcast();
    // Keeps Zed, alpha and Beta, the three "Feed" apps added first, whose feed now answers.
    apps.resize(3);
    const auto updated = AppUpdates::check(apps, std::nullopt, "us", std::nullopt, std::nullopt, script.fetch(),
                                           CheckScript::options());
    // Must be an ASSERT, since the lines below index the list.
    ASSERT_EQ(updated.updates.size(), 3u);
    EXPECT_EQ(updated.updates[0].name, "alpha");
    EXPECT_EQ(updated.updates[1].name, "Beta");
    EXPECT_EQ(updated.updates[2].name, "Zed");
    EXPECT_TRUE(updated.failed.empty());
}

// A feed that is no appcast fails its app alone, with the reason; the other apps are checked as ever.
TEST(UpdateCheck, AFeedThatIsNoAppcastFailsItsAppAlone) {
    // One entity of 500,000 characters, referenced 2,000 times below: about half a megabyte of
    // text that would grow to 1,000,000,000 characters if expanded.
    std::string hostile = "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY e \"" + std::string(500'000, 'x') +
                          "\">]><rss><channel><item><sparkle:version>";
    for (int i = 0; i < 2'000; ++i) hostile += "&e;";
    hostile += "</sparkle:version></item></channel></rss>";
    // Three ways of not being an appcast: the entity document, a web page served in place of the
    // feed, and a real appcast cut off after 200 characters.
    const std::string notFeeds[] = {hostile, "<!DOCTYPE html><html><body><p>Moved</body></html>",
                                    checkAppcast().substr(0, 200)};
    for (const std::string& answer : notFeeds) {
        // A new script for each answer starts the fetch count at 0 again.
        CheckScript script;
        script.answers[checkFeed] = checkAppcast();
        script.answers["https://hostile.example.org/appcast.xml"] = answer;
        std::vector<vorna::Uninstall::App> apps;
        for (int i = 0; i < 29; ++i) apps.push_back(checkApp("App" + std::to_string(i), "Feed"));
        // Placed at index 11 of 30, with apps before and after it, so a failure that spread to its
        // neighbours or ended the run would show in the counts.
        apps.insert(apps.begin() + 11, checkApp("Hostile", "HostileFeed"));
        const auto report = AppUpdates::check(apps, std::nullopt, "us", std::nullopt, std::nullopt, script.fetch(),
                                              CheckScript::options());
        EXPECT_EQ(report.checked, 30);
        EXPECT_EQ(report.failed, std::vector<std::string>{"Hostile"});
        EXPECT_EQ(report.reasons, (std::map<std::string, std::string>{{"Hostile", "the feed is not a valid appcast"}}));
        EXPECT_EQ(report.updates.size(), 29u);
        // Only a fetch that fails is retried. One that delivers unusable text is final, hence 30
        // fetches for 30 apps.
        EXPECT_EQ(script.fetches, 30) << "a feed that arrived is not fetched again";
        // The report must survive being written and read back, failure reason included. Both
        // directions have to use the same date form.
        const auto stored = AppUpdates::Report::fromJson(report.toJson(vorna::Json::DateForm::iso8601),
                                                         vorna::Json::DateForm::iso8601);
        ASSERT_TRUE(stored);
        EXPECT_EQ(*stored, report);
    }
}

TEST(UpdateCheck, ChecksTheHostAppLastAgainstItsManifest) {
    // 64 hexadecimal digits, the length of a SHA-256 digest in text form.
    const std::string sha(64, 'a');
    const auto manifest = [&sha](const char* version, const char* build) {
        return nlohmann::json{{"version", version}, {"build", build}, {"url", "https://velmo.app/Velmo.zip"},
                              {"sha256", sha}}.dump();
    };
    struct Case {
        const char* name;
        std::optional<std::string> answer;
        bool update;
        bool failed;
        // Left empty where no reason is expected. That includes the unreadable manifest, which
        // fails the app without recording a reason.
        std::map<std::string, std::string> reasons = {};
    };
    // Installed is 3.0 (300), and the build alone decides: 2.9 (302) is an update despite its
    // lower version. This differs from the TestFlight rule, where the version comes first.
    const Case cases[] = {
        {"same version, newer build", manifest("3.0", "301"), true, false},
        {"same version and build", manifest("3.0", "300"), false, false},
        {"newer build, lower version", manifest("2.9", "302"), true, false},
        {"manifest missing", std::nullopt, false, true, {{"Velmo Brisko", "unreachable"}}},
        {"manifest unreadable", std::string("<html>"), false, true},
    };
    for (const Case& row : cases) {
        CheckScript script;
        // Without an entry the scripted fetch fails with "unreachable", which is how the missing
        // manifest is played.
        if (row.answer) script.answers[checkManifest] = *row.answer;
        auto options = CheckScript::options();
        options.endpoints.velmoPage = "https://velmo.app/apps/vorna/";
        // The app list is empty and an own version is passed, so the single checked entry is the
        // host app itself.
        const auto report = AppUpdates::check({}, AppUpdates::OwnVersion{"3.0", "300"}, "us", std::nullopt,
                                              std::nullopt, script.fetch(), options);
        EXPECT_EQ(report.checked, 1) << row.name;
        EXPECT_EQ(script.fetches, 1) << row.name << ": fetched once, without the retry";
        EXPECT_EQ(report.failed, row.failed ? std::vector<std::string>{"Velmo Brisko"} : std::vector<std::string>{})
            << row.name;
        EXPECT_EQ(report.reasons, row.reasons) << row.name;
        ASSERT_EQ(report.updates.size(), row.update ? 1u : 0u) << row.name;
        // Rows without an update have nothing more to compare, and the list they would index is
        // empty.
        if (!row.update) continue;
        const auto& update = report.updates[0];
        EXPECT_EQ(update.name, "Velmo Brisko");
        // Path and link come from the options, and `installed` is the bare version without the
        // build, unlike the TestFlight form "2.0 (10)".
        EXPECT_EQ(update.path, "/opt/okrat/Velmo Brisko.app");
        EXPECT_EQ(update.installed, "3.0");
        EXPECT_EQ(update.source, Source::velmo);
        EXPECT_EQ(update.link, "https://velmo.app/apps/vorna/");
        ASSERT_TRUE(update.release);
        EXPECT_EQ(update.available, update.release->version);
    }
}

TEST(UpdateCheck, NeverMoreThanFourCandidatesInFlight) {
    std::mutex mutex;
    std::condition_variable changed;
    int inFlight = 0;
    int started = 0;
    int mostInFlight = 0;
    int permits = 0;
    // Each call counts itself in, then sleeps until the test grants a permit. Waiting gives up the
    // mutex, so other candidates can enter meanwhile and be counted.
    const vorna::Http::Fetch blocking = [&](const std::string&) -> vorna::Result<std::string> {
        std::unique_lock lock(mutex);
        ++started;
        mostInFlight = std::max(mostInFlight, ++inFlight);
        changed.notify_all();
        changed.wait(lock, [&] { return permits > 0; });
        --permits;
        --inFlight;
        changed.notify_all();
        // The answer has to be a success: an error would be fetched again and each retry would
        // count as another start.
        return std::string("<rss/>");
    };
    std::vector<vorna::Uninstall::App> apps;
    for (int i = 0; i < 10; ++i) apps.push_back(checkApp("App" + std::to_string(i), "Feed"));
    std::optional<vorna::AppUpdates::Report> report;
    // The check blocks until its candidates are done, so it needs its own thread while this one
    // hands out permits.
    std::thread checking([&] {
        report = AppUpdates::check(apps, std::nullopt, "us", std::nullopt, std::nullopt, blocking,
                                   CheckScript::options());
    });
    for (int released = 0; released < 10; ++released) {
        std::unique_lock lock(mutex);
        // Each release lets exactly one more candidate start, until none is left.
        const int expected = std::min(10, 4 + released);
        // Waits for the check to settle before the next permit. After 0 releases 4 have started
        // and 4 are in flight; after 6 it is 10 and 4; after 9 it is 10 and 1.
        changed.wait(lock, [&] { return started >= expected && inFlight == std::min(4, 10 - released); });
        EXPECT_EQ(started, expected);
        ++permits;
        changed.notify_all();
    }
    // Only after the join may `mostInFlight` and `report` be read without the lock.
    checking.join();
    EXPECT_EQ(mostInFlight, 4);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->checked, 10);
}

TEST(UpdateCheck, AStoppedCheckStillReports) {
    CheckScript script;
    // g++ 12 at -Og takes std::stop_source's own constructor for a read of the object before it is made.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    std::stop_source stop;
#pragma GCC diagnostic pop
    // Requested before the check begins, so the app must end as failed with checkStopped as its
    // reason, without a single fetch.
    stop.request_stop();
    auto options = CheckScript::options();
    options.stop = stop.get_token();
    const auto report = AppUpdates::check({checkApp("Feedy", "Feed")}, std::nullopt, "us", std::nullopt, std::nullopt,
                                          script.fetch(), options);
    EXPECT_EQ(report.failed, std::vector<std::string>{"Feedy"});
    EXPECT_EQ(report.reasons.at("Feedy"), AppUpdates::checkStopped);
    EXPECT_EQ(script.fetches, 0);
}

}  // namespace
