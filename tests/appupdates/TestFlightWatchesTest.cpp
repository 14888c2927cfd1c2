// TestFlight build watches: the life of a new watch, what stays listed, how an upload moves a watch, the newest
// upload's walk over the answer, and the poll's costs and writes.
#include "VornaCore/appupdates/TestFlightWatches.h"

#include "VornaCore/base/Files.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <limits>

namespace {

namespace Watches = vorna::TestFlightWatches;
using vorna::Date;
using vorna::TestFlightWatch;
using State = TestFlightWatch::State;
namespace TestFlight = vorna::TestFlight;

const Date watchNow = Date::fromSince1970(1'700'000'000);

TestFlightWatch watchOf(const std::string& bundleID, Date since, Date until) {
    TestFlightWatch watch;
    watch.bundleID = bundleID;
    watch.name = bundleID;
    watch.since = since;
    watch.until = until;
    return watch;
}

void writeWatchFile(const std::filesystem::path& file, const std::vector<TestFlightWatch>& watches) {
    auto list = nlohmann::json::array();
    for (const auto& watch : watches) list.push_back(watch.toJson());
    ASSERT_TRUE(vorna::VornaStore::writeJSON(list, file));
}

TEST(TestFlightWatches, AddClampsTheLifeAndReplacesAWatchOfTheSameApp) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<double> life;
        double until;
    };
    for (const Case& row : {Case{60, 300}, Case{86400, 21600}, Case{std::nullopt, 3600}, Case{nan, 3600},
                            Case{infinity, 21600}, Case{-infinity, 300}, Case{1000, 1000}}) {
        const vorna::test::TempFolder store;
        const auto file = Watches::url(store.path());
        ASSERT_TRUE(Watches::add("com.example.app", std::nullopt, row.life, watchNow, file));
        const auto listed = Watches::read(file);
        ASSERT_EQ(listed.size(), 1u) << (row.life ? *row.life : -1);
        EXPECT_EQ(listed[0].until - watchNow, row.until);
        EXPECT_EQ(listed[0].state, State::waiting);
        EXPECT_EQ(listed[0].name, "com.example.app");
    }
    const vorna::test::TempFolder store;
    const auto file = Watches::url(store.path());
    ASSERT_TRUE(Watches::add("com.example.a", "A", std::nullopt, watchNow, file));
    ASSERT_TRUE(Watches::add("com.example.b", "", std::nullopt, watchNow, file));
    ASSERT_TRUE(Watches::add("com.example.a", "A again", std::nullopt, watchNow + 5, file));
    const auto listed = Watches::current(watchNow + 10, file);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "com.example.b");
    EXPECT_EQ(listed[1].name, "A again");
    EXPECT_EQ(listed[1].since, watchNow + 5);
    ASSERT_TRUE(Watches::remove("com.example.b", watchNow + 10, file));
    ASSERT_EQ(Watches::read(file).size(), 1u);
}

TEST(TestFlightWatches, CurrentKeepsUnfinishedUntilExpiryAndFinishedFor900Seconds) {
    const vorna::test::TempFolder store;
    const auto file = Watches::url(store.path());
    auto expiring = watchOf("until-now", watchNow - 100, watchNow);
    auto living = watchOf("living", watchNow - 100, watchNow + 1);
    auto oldNews = watchOf("ended-900", watchNow - 2000, watchNow + 100);
    oldNews.state = State::ready;
    oldNews.ended = watchNow - 900;
    auto news = watchOf("ended-899", watchNow - 2000, watchNow - 1000);
    news.state = State::failed;
    news.ended = watchNow - 899;
    writeWatchFile(file, {expiring, living, oldNews, news});
    const auto listed = Watches::current(watchNow, file);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].bundleID, "living");
    EXPECT_EQ(listed[1].bundleID, "ended-899");
    EXPECT_EQ(Watches::read(file).size(), 4u) << "reading rewrites nothing";
}

TEST(TestFlightWatches, AFileWithAnUnknownStateReadsEmpty) {
    const vorna::test::TempFolder store;
    const auto file = Watches::url(store.path());
    auto json = nlohmann::json::array({watchOf("a", watchNow, watchNow + 600).toJson(),
                                       watchOf("b", watchNow, watchNow + 600).toJson()});
    json[1]["state"] = "Waiting";
    ASSERT_TRUE(vorna::VornaStore::writeJSON(json, file));
    EXPECT_TRUE(Watches::read(file).empty());
    ASSERT_TRUE(Watches::add("c", std::nullopt, std::nullopt, watchNow, file));
    const auto listed = Watches::read(file);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].bundleID, "c");
    for (const char* wrong : {"{}", "[1]", R"([{"bundleID":"a"}])", "not json"}) {
        std::ofstream(file) << wrong;
        EXPECT_TRUE(Watches::read(file).empty()) << wrong;
    }
}

TEST(TestFlightWatches, ApplyMovesAWatchOnlyForAnUploadOfItsOwnTime) {
    const Date since = watchNow - 600;
    const auto waiting = watchOf("app", since, watchNow + 3000);
    auto ended = waiting;
    ended.state = State::ready;
    ended.ended = watchNow - 60;
    const auto upload = [&since](double before, const char* processing) {
        return Watches::Upload{"2.0", "11", processing, since - before};
    };
    struct Case {
        const char* name;
        TestFlightWatch watch;
        std::optional<Watches::Upload> upload;
        State state;
        bool ends;
        bool copies;
    };
    const Case cases[] = {
        {"no upload", waiting, std::nullopt, State::waiting, false, false},
        {"no date", waiting, Watches::Upload{"2.0", "11", "VALID", std::nullopt}, State::waiting, false, false},
        {"2701 s before", waiting, upload(2701, "VALID"), State::waiting, false, false},
        {"2700 s before", waiting, upload(2700, "VALID"), State::ready, true, true},
        {"failed", waiting, upload(0, "FAILED"), State::failed, true, true},
        {"invalid", waiting, upload(0, "INVALID"), State::failed, true, true},
        {"unknown state", waiting, upload(0, "SOMETHING_NEW"), State::processing, false, true},
        {"ended", ended, upload(0, "FAILED"), State::ready, true, false},
    };
    for (const Case& row : cases) {
        const auto applied = Watches::apply(row.upload, row.watch, watchNow);
        EXPECT_EQ(applied.checked, watchNow) << row.name;
        EXPECT_EQ(applied.state, row.state) << row.name;
        EXPECT_EQ(applied.ended.has_value(), row.ends) << row.name;
        EXPECT_EQ(applied.build == std::optional<std::string>("11"), row.copies) << row.name;
    }
    auto processing = Watches::apply(upload(0, "PROCESSING"), waiting, watchNow);
    processing = Watches::apply(upload(0, "VALID"), processing, watchNow + 120);
    EXPECT_EQ(processing.state, State::ready);
    EXPECT_EQ(processing.ended, watchNow + 120);
}

// Answers the app lookup with app "77" and the builds query with `builds`, counting requests.
struct UploadScript {
    std::string builds;
    int requests = 0;
    std::vector<std::string> urls;
    std::function<void()> duringBuilds;

    TestFlight::Client client() {
        return TestFlight::Client("t", [this](const TestFlight::Request& request) -> TestFlight::ClientResult<std::string> {
            ++requests;
            urls.push_back(request.url);
            if (request.url.find("/v1/apps?") != std::string::npos) {
                return std::string(R"({"data":[{"id":"77","attributes":{"bundleId":"com.example.app"}}]})");
            }
            if (duringBuilds) duringBuilds();
            return builds;
        });
    }
};

std::string uploadAnswer(const std::string& attributes, const std::string& included = R"([{"type":"preReleaseVersions","id":"p1","attributes":{"version":"2.0"}}])") {
    return R"({"data":[{"id":"b1","attributes":)" + attributes +
           R"(,"relationships":{"preReleaseVersion":{"data":{"id":"p1"}}}}],"included":)" + included + "}";
}

TEST(TestFlightWatches, NewestUploadWalksTheAnswer) {
    const std::string valid = R"({"version":"11","processingState":"VALID","uploadedDate":"2023-11-14T22:13:20Z"})";
    const Date uploaded = Date::fromSince1970(1'700'000'000);
    struct Case {
        const char* name;
        std::string answer;
        std::optional<Watches::Upload> expected;
    };
    const Case cases[] = {
        {"whole", uploadAnswer(valid), Watches::Upload{"2.0", "11", "VALID", uploaded}},
        {"fraction and offset",
         uploadAnswer(R"({"version":"11","processingState":"PROCESSING","uploadedDate":"2023-11-15T00:13:20.250+02:00"})"),
         Watches::Upload{"2.0", "11", "PROCESSING", uploaded + 0.25}},
        {"other date form", uploadAnswer(R"({"version":"11","processingState":"VALID","uploadedDate":"14 Nov 2023"})"),
         Watches::Upload{"2.0", "11", "VALID", std::nullopt}},
        {"no pre-release version", uploadAnswer(valid, R"([{"type":"builds","id":"p1","attributes":{"version":"9"}}])"),
         Watches::Upload{std::nullopt, "11", "VALID", uploaded}},
        {"included not a list", uploadAnswer(valid, "{}"), Watches::Upload{std::nullopt, "11", "VALID", uploaded}},
        {"number where text", uploadAnswer(R"({"version":11,"processingState":"VALID"})"), std::nullopt},
        {"no state", uploadAnswer(R"({"version":"11"})"), std::nullopt},
        {"no build", R"({"data":[]})", std::nullopt},
        {"data not a list", R"({"data":{}})", std::nullopt},
    };
    for (const Case& row : cases) {
        UploadScript script{row.answer};
        const auto upload = script.client().newestUpload("com.example.app");
        ASSERT_TRUE(std::holds_alternative<std::optional<Watches::Upload>>(upload)) << row.name;
        EXPECT_EQ(std::get<std::optional<Watches::Upload>>(upload), row.expected) << row.name;
    }
    UploadScript script{uploadAnswer(valid)};
    static_cast<void>(script.client().newestUpload("com.example.app"));
    ASSERT_EQ(script.urls.size(), 2u);
    EXPECT_EQ(script.urls[1],
              "https://api.appstoreconnect.apple.com/v1/builds?filter%5Bapp%5D=77&sort=-uploadedDate&limit=1"
              "&include=preReleaseVersion&fields%5Bbuilds%5D=version,processingState,uploadedDate,preReleaseVersion"
              "&fields%5BpreReleaseVersions%5D=version");
    UploadScript list{"[]"};
    const auto refused = list.client().newestUpload("com.example.app");
    ASSERT_TRUE(std::holds_alternative<TestFlight::ClientError>(refused));
    EXPECT_EQ(std::get<TestFlight::ClientError>(refused).kind, TestFlight::ClientError::Kind::cannotParseResponse);
}

TEST(TestFlightWatches, PollAsksOnlyWhenAWatchIsDue) {
    const vorna::test::TempFolder store;
    const auto file = Watches::url(store.path());
    auto watch = watchOf("com.example.app", watchNow - 600, watchNow + 3000);
    watch.checked = watchNow - 119;
    writeWatchFile(file, {watch});
    const auto before = vorna::Files::identity(file);
    UploadScript script{uploadAnswer(R"({"version":"11","processingState":"PROCESSING","uploadedDate":"2023-11-14T22:13:20Z"})")};
    int supplied = 0;
    const Watches::ClientSupplier supplier = [&] {
        ++supplied;
        return std::optional<TestFlight::Client>(script.client());
    };
    EXPECT_EQ(Watches::poll(watchNow, supplier, file), std::vector{watch});
    EXPECT_EQ(supplied, 0);
    EXPECT_EQ(vorna::Files::identity(file), before);

    const auto polled = Watches::poll(watchNow + 1, supplier, file);
    EXPECT_EQ(supplied, 1);
    EXPECT_EQ(script.requests, 2) << "one app lookup and one builds query";
    ASSERT_EQ(polled.size(), 1u);
    EXPECT_EQ(polled[0].state, State::processing);
    EXPECT_EQ(polled[0].checked, watchNow + 1);
    EXPECT_EQ(Watches::read(file), polled);

    // No client: the watches come back unchanged and nothing is written.
    const auto written = vorna::Files::identity(file);
    const Watches::ClientSupplier none = [] { return std::optional<TestFlight::Client>(); };
    EXPECT_EQ(Watches::poll(watchNow + 500, none, file), polled);
    EXPECT_EQ(vorna::Files::identity(file), written);
}

TEST(TestFlightWatches, PollKeepsWatchesAddedMeanwhileAndLeavesFailedOnesDue) {
    const vorna::test::TempFolder store;
    const auto file = Watches::url(store.path());
    ASSERT_TRUE(Watches::add("com.example.app", "App", std::nullopt, watchNow, file));
    ASSERT_TRUE(Watches::add("com.example.gone", "Gone", std::nullopt, watchNow, file));
    UploadScript script{uploadAnswer(R"({"version":"11","processingState":"VALID","uploadedDate":"2023-11-14T22:13:20Z"})")};
    // Another process adds a watch while the poll waits for the service.
    script.duringBuilds = [&file] {
        ASSERT_TRUE(Watches::add("com.example.late", "Late", std::nullopt, watchNow + 1, file));
    };
    const auto polled = Watches::poll(watchNow + 2, [&] { return std::optional<TestFlight::Client>(script.client()); }, file);
    ASSERT_EQ(polled.size(), 2u);
    EXPECT_EQ(polled[0].state, State::ready);
    // "com.example.gone" is unknown to the fake service (the lookup finds only com.example.app): left unchanged.
    EXPECT_EQ(polled[1].bundleID, "com.example.gone");
    EXPECT_FALSE(polled[1].checked);
    const auto stored = Watches::read(file);
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0], polled[0]);
    EXPECT_EQ(stored[1], polled[1]);
    EXPECT_EQ(stored[2].bundleID, "com.example.late");
}

// A caller that polls every two seconds asks about a watch without an upload, one whose requests fail, or one
// it has no client for, once every two minutes; the report says what failed.
TEST(TestFlightWatches, KeptAskTimesPollEachWatchAtMostEveryTwoMinutes) {
    const vorna::test::TempFolder store;
    const auto file = Watches::url(store.path());
    ASSERT_TRUE(Watches::add("com.example.app", "App", std::nullopt, watchNow, file));
    ASSERT_TRUE(Watches::add("com.example.gone", "Gone", std::nullopt, watchNow, file));
    struct Case {
        const char* name;
        std::function<TestFlight::ClientResult<std::string>(const TestFlight::Request&)> answer;
        bool client;
        std::optional<TestFlight::ClientError::Kind> failure;
    };
    const auto noBuild = [](const TestFlight::Request& request) -> TestFlight::ClientResult<std::string> {
        if (request.url.find("/v1/apps?") != std::string::npos) {
            return std::string(R"({"data":[{"id":"77","attributes":{"bundleId":"com.example.app"}}]})");
        }
        return std::string(R"({"data":[]})");
    };
    const auto refused = [](const TestFlight::Request&) -> TestFlight::ClientResult<std::string> {
        return TestFlight::ClientError{TestFlight::ClientError::Kind::userAuthenticationRequired, "HTTP status 401"};
    };
    const Case cases[] = {
        {"no build yet, and an unknown app", noBuild, true, std::nullopt},
        {"the token refused", refused, true, TestFlight::ClientError::Kind::userAuthenticationRequired},
        {"no client", refused, false, std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        int requests = 0;
        int supplied = 0;
        const Watches::ClientSupplier supplier = [&]() -> std::optional<TestFlight::Client> {
            ++supplied;
            if (!row.client) return std::nullopt;
            return TestFlight::Client("t", [&](const TestFlight::Request& request) {
                ++requests;
                return row.answer(request);
            });
        };
        Watches::AskedTimes asked;
        int polls = 0;
        int failures = 0;
        for (double at = 2; at <= 242; at += 2) {
            const auto report = Watches::pollReporting(watchNow + at, supplier, file, &asked);
            polls += report.neededClient;
            EXPECT_EQ(report.noClient, report.neededClient && !row.client);
            if (report.failure) {
                ++failures;
                EXPECT_EQ(report.failure->kind, *row.failure);
            }
            EXPECT_EQ(report.watches.size(), 2u);
        }
        EXPECT_EQ(polls, 3) << "at 2, 122 and 242 seconds";
        EXPECT_EQ(supplied, 3);
        EXPECT_EQ(failures, row.failure ? 3 : 0);
        EXPECT_EQ(requests, !row.client ? 0 : row.failure ? 6 : 9) << "each watch once a poll";
        // Without kept times every poll asks again, as the file alone would have it.
        EXPECT_TRUE(Watches::pollReporting(watchNow + 243, supplier, file).neededClient);
    }
}

// A poll whose write fails (the store mounted read-only, in a private mount namespace) still answers what it found
// and leaves the file as it was.
TEST(TestFlightWatches, APollThatCannotWriteLeavesTheFileAsItWas) {
    if (::geteuid() != 0) GTEST_SKIP() << "a private read-only mount needs root";
    const vorna::test::TempFolder store;
    const auto file = Watches::url(store.path());
    ASSERT_TRUE(Watches::add("com.example.app", "App", std::nullopt, watchNow, file));
    const auto before = vorna::Files::read(file);
    ASSERT_TRUE(before);
    UploadScript script{uploadAnswer(R"({"version":"11","processingState":"VALID","uploadedDate":"2023-11-14T22:13:20Z"})")};
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string folder = store.path().string();
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            ::_exit(2);
        }
        const auto polled =
            Watches::poll(watchNow + 2, [&] { return std::optional<TestFlight::Client>(script.client()); }, file);
        ::_exit(polled.size() == 1 && polled[0].state == State::ready ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the poll answers the upload it found";
    EXPECT_EQ(vorna::Files::read(file), before);
}

}  // namespace
