// Installed-app candidates: which fixture bundles get which update channel.
#include "VornaCore/appupdates/Candidates.h"

#include "VornaCore/appupdates/TestFlight.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

namespace {

namespace AppUpdates = vorna::AppUpdates;
using AppUpdates::Source;

const std::filesystem::path candidateApps = std::filesystem::path(VORNA_FIXTURES_DIR) / "appupdates/apps";

// The path is put together from the name without looking at the disk, so a name with no bundle
// behind it, such as "Missing", is a valid argument.
vorna::Uninstall::App fixtureApp(const std::string& name, std::optional<std::string> bundleID) {
    vorna::Uninstall::App app;
    app.name = name;
    app.path = (candidateApps / (name + ".app")).string();
    app.bundleID = std::move(bundleID);
    app.version = "1.0";
    return app;
}

TEST(Candidates, ChannelOfEachBundle) {
    const std::string feed = "https://updates.example.org/appcast.xml";
    // An empty `source` means that no candidate is expected at all. `build` and `feed` are then
    // not looked at.
    struct Case {
        const char* app;
        bool bundleID;
        std::optional<Source> source;
        std::optional<std::string> build;
        std::optional<std::string> feed;
    };
    // Store and NoPlist appear with and without a bundle identifier. Without one the receipt does
    // not count: Store still has its feed to fall back on, while NoPlist has none and drops out.
    const Case cases[] = {
        {"Store", true, Source::appStore, "42", std::nullopt},  // the receipt wins over the feed
        {"Beta", true, Source::testFlight, "42", std::nullopt},
        {"Store", false, Source::sparkle, "42", feed},  // a receipt without bundle identifier falls through
        {"NoFeed", false, std::nullopt, {}, {}},
        {"Feed", true, Source::sparkle, "42", feed},
        {"PlainHttp", true, std::nullopt, {}, {}},
        {"UpperScheme", true, std::nullopt, {}, {}},
        {"BadFeed", true, std::nullopt, {}, {}},
        {"NoPlist", true, Source::appStore, std::nullopt, std::nullopt},
        {"NoPlist", false, std::nullopt, {}, {}},
        {"IntegerBuild", true, Source::sparkle, std::nullopt, feed},
        {"Nothing", true, std::nullopt, {}, {}},
        {"BinaryPlist", true, std::nullopt, {}, {}},
        {"EmptyReceipt", true, Source::appStore, std::nullopt, std::nullopt},
        {"Missing", true, std::nullopt, {}, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.app);
        const auto bundleID = test.bundleID ? std::optional<std::string>("com.example.app") : std::nullopt;
        const auto app = fixtureApp(test.app, bundleID);
        const auto candidate = AppUpdates::candidate(app);
        // Stops the test when only one side has a value. After it, a present candidate guarantees
        // that `test.source` can be dereferenced below.
        ASSERT_EQ(candidate.has_value(), test.source.has_value());
        if (!candidate) continue;
        EXPECT_EQ(candidate->app, app);
        EXPECT_EQ(candidate->source, *test.source);
        EXPECT_EQ(candidate->build, test.build);
        EXPECT_EQ(candidate->feed, test.feed);
    }
}

TEST(Candidates, KeepOrderAndLeaveOutAppsWithoutChannel) {
    const auto first = fixtureApp("Store", "com.example.store");
    const auto second = fixtureApp("Nothing", "com.example.nothing");
    // This app has no bundle identifier, and its feed alone must be enough to keep it in the list.
    const auto third = fixtureApp("Feed", std::nullopt);
    const auto found = AppUpdates::candidates({first, second, third});
    ASSERT_EQ(found.size(), 2u);
    // The app without a channel stood between the other two, so these positions show both that it
    // is gone and that the rest kept their order.
    EXPECT_EQ(found[0].app, first);
    EXPECT_EQ(found[1].app, third);
}

TEST(Candidates, FifoInPlaceOfReceiptNeverBlocks) {
    const vorna::test::TempFolder folder;
    const auto bundle = folder / "Piped.app";
    std::filesystem::create_directories(bundle / "Contents/_MASReceipt");
    // Opening a FIFO for reading normally waits until somebody opens it for writing. Nobody does
    // here, so code that simply opened the receipt would hang.
    ASSERT_EQ(::mkfifo((bundle / "Contents/_MASReceipt/receipt").c_str(), 0600), 0);
    vorna::Uninstall::App app;
    app.name = "Piped";
    app.path = bundle.string();
    app.bundleID = "com.example.piped";
    // The clock covers both calls that look at the receipt, the TestFlight check and the candidate
    // lookup.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(vorna::TestFlight::isTestFlight(app.path));
    const auto candidate = AppUpdates::candidate(app);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ASSERT_TRUE(candidate);
    // The receipt's presence is enough for the App Store channel, even though nothing can be read
    // from it.
    EXPECT_EQ(candidate->source, Source::appStore);
}

}  // namespace
