// App update records: the JSON form of updates and reports, read back whole or refused.
#include "VornaCore/appupdates/AppUpdateRecords.h"

#include <gtest/gtest.h>

namespace {

namespace AppUpdates = vorna::AppUpdates;
using vorna::Json::DateForm;

// A report with every mandatory field filled and testFlight left unset. Its first update has no
// release and its second has one, so a round trip covers both forms.
AppUpdates::Report recordsReport() {
    AppUpdates::Report report;
    // This is the moment that ReportsRoundTrip expects as ISO text, so the two must change
    // together.
    report.date = vorna::Date::fromSince1970(1'700'000'000);
    report.checked = 3;
    report.notChecked = 1;
    report.failed = {"Zed"};
    report.tooNew = {"Old Mac App"};
    report.updates.push_back({"Sketchy", "/Applications/Sketchy.app", "1.0", "1.1", AppUpdates::Source::sparkle,
                              "https://example.org/notes", std::nullopt});
    report.updates.push_back({"Velmo Brisko", "/Applications/Velmo Brisko.app", "2.0", "2.1",
                              AppUpdates::Source::velmo, "https://example.org/brisko",
                              vorna::SelfUpdate::Release{"2.1", "210", "https://example.org/b.zip",
                                                         std::string(64, 'a')}});
    return report;
}

TEST(AppUpdateRecords, ReportsRoundTrip) {
    for (const DateForm form : {DateForm::iso8601, DateForm::since1970}) {
        auto report = recordsReport();
        EXPECT_EQ(AppUpdates::Report::fromJson(report.toJson(form), form), report);
        // An empty list is not the same as none: it is written as an empty array and read back as
        // an empty list, while an unset one leaves the key out.
        report.testFlight = std::vector<std::string>{};
        const auto json = report.toJson(form);
        ASSERT_TRUE(json.contains("testFlight"));
        EXPECT_EQ(json["testFlight"], nlohmann::json::array());
        EXPECT_EQ(AppUpdates::Report::fromJson(json, form), report);
    }
    const auto json = recordsReport().toJson(DateForm::iso8601);
    EXPECT_EQ(json["date"], "2023-11-14T22:13:20Z");
    EXPECT_FALSE(json.contains("testFlight"));
    const auto read = AppUpdates::Report::fromJson(json, DateForm::iso8601);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->testFlight);
    // The release is nested in its own update, and its build stays text, not a number.
    EXPECT_EQ(json["updates"][1]["release"]["build"], "210");
}

TEST(AppUpdateRecords, AbsentOptionalsAreLeftOut) {
    const AppUpdates::Update update{"A", "/a.app", "1", "2", AppUpdates::Source::appStore, std::nullopt, std::nullopt};
    const auto json = update.toJson();
    // The whole object is compared, so a "link" or "release" written as null would fail here as
    // well.
    EXPECT_EQ(json, (nlohmann::json{{"name", "A"}, {"path", "/a.app"}, {"installed", "1"}, {"available", "2"},
                                    {"source", "appStore"}}));
    EXPECT_EQ(AppUpdates::Update::fromJson(json), update);
}

TEST(AppUpdateRecords, RefusesWrongRecords) {
    const auto good = recordsReport().toJson(DateForm::iso8601);
    // Works on a copy of the good report, so each case has exactly one thing wrong. It changes the
    // first update, the one without a release.
    const auto withUpdate = [&good](const char* key, const nlohmann::json& value) {
        auto json = good;
        json["updates"][0][key] = value;
        return json;
    };
    const auto without = [&good](const char* key) {
        auto json = good;
        json.erase(key);
        return json;
    };
    // Source names must match exactly: "appStore" is the written form, so "AppStore" and the
    // shortened "app" are refused. An optional field of the wrong type, such as a link of 5, makes
    // the whole report fail and is not read as absent.
    const nlohmann::json cases[] = {
        withUpdate("source", "AppStore"),  withUpdate("source", "Sparkle"),  withUpdate("source", "app"),
        withUpdate("link", 5),             withUpdate("release", "x"),       withUpdate("installed", 1),
        without("date"),                   without("updates"),               without("checked"),
        without("notChecked"),             without("failed"),                without("tooNew"),
    };
    for (const auto& json : cases) {
        EXPECT_FALSE(AppUpdates::Report::fromJson(json, DateForm::iso8601)) << json.dump();
    }
    // testFlight may be missing, but when it is there it has to be a list.
    auto wrongList = good;
    wrongList["testFlight"] = "Beta";
    EXPECT_FALSE(AppUpdates::Report::fromJson(wrongList, DateForm::iso8601));
    // The reader must be told the form that was written: ISO text is not accepted where seconds
    // since 1970 are asked for.
    EXPECT_FALSE(AppUpdates::Report::fromJson(good, DateForm::since1970));
}

}  // namespace
