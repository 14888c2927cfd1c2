// UninstallSuggestion and Uninstall::App: a new pending suggestion for an app and the strict store forms.
#include "VornaCore/uninstall/UninstallSuggestion.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/uninstall/UninstallApp.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using vorna::Date;
using vorna::UninstallSuggestion;
using vorna::Uninstall::App;

// This is 2023-11-14T22:13:20Z, the text expected below. It falls on a whole second, so writing it
// in the store's form, which shows no fraction, loses nothing and the round trips can compare for
// equality.
const Date now = Date::fromSince1970(1700000000);

// All optional fields are filled here, so its store form carries every key. The last use lies 90
// days of 86400 seconds before `now`, which gives the 2023-08-16T22:13:20Z expected further down.
App fullApp() {
    return App{"Old Tool", "/Applications/Old Tool.app", "com.example.oldtool", "2.4.1", 734003200, now - 86400 * 90,
               false};
}

// A failed write returns its error message as the text, so the comparison fails and shows the
// reason instead of dereferencing an absent result.
std::string text(const json& value) {
    auto written = vorna::Json::write(value);
    return written ? *written : written.error().message;
}

TEST(UninstallSuggestion, NewSuggestionNamesTheAppAndIsPending) {
    const auto suggestion = UninstallSuggestion::make("Unused for 90 days", fullApp(), now);
    EXPECT_EQ(suggestion.id.size(), 36u);
    EXPECT_NE(suggestion.id, UninstallSuggestion::make("", fullApp(), now).id);

    // The app's own size is not what the answer freed: a new suggestion counts 0 bytes.
    EXPECT_EQ(text(suggestion.toJson()),
              R"({"appName":"Old Tool","appPath":"\/Applications\/Old Tool.app","bytes":0,)"
              R"("created":"2023-11-14T22:13:20Z","id":")" + suggestion.id +
                  R"(","reason":"Unused for 90 days","removed":false,"status":"pending"})");
    // The text above holds neither `deleted` nor `answeredAt`, so this also checks that both read
    // back as absent.
    EXPECT_EQ(UninstallSuggestion::fromJson(suggestion.toJson()), suggestion);
}

TEST(UninstallSuggestion, ReadingRequiresEveryKeyButDeletedAndTheAnswerTime) {
    auto answered = UninstallSuggestion::make("unused", fullApp(), now);
    // Together with what `make` fills in, these assignments put all ten keys into the store form.
    answered.status = "removed";
    answered.removed = true;
    answered.deleted = true;
    answered.bytes = 734003200;
    answered.answeredAt = now + 30;
    const json complete = answered.toJson();
    // This must hold before the cases below mean anything: if the complete form were refused
    // already, every expected refusal would pass for the wrong reason.
    ASSERT_EQ(UninstallSuggestion::fromJson(complete), answered);

    // Each pass erases one key from a fresh copy, so a refusal can only come from that key.
    for (const char* key : {"id", "created", "reason", "appPath", "appName", "status", "removed", "bytes"}) {
        json missing = complete;
        missing.erase(key);
        EXPECT_EQ(UninstallSuggestion::fromJson(missing), std::nullopt) << key;
    }
    json optionalGone = complete;
    optionalGone.erase("deleted");
    // Absence has two accepted forms: `deleted` is gone altogether, while `answeredAt` is present
    // but null.
    optionalGone["answeredAt"] = nullptr;
    auto unanswered = answered;
    unanswered.deleted.reset();
    unanswered.answeredAt.reset();
    EXPECT_EQ(UninstallSuggestion::fromJson(optionalGone), unanswered);

    // An optional key may be missing, but when present it needs the right type; 1 does not pass
    // for true, nor "0" for a number. The first pair spells out its type so that the braced ones
    // can follow it.
    for (const auto& [key, value] : {std::pair<const char*, json>{"deleted", "yes"}, {"removed", 1},
                                     {"answeredAt", 1700000000}, {"bytes", "0"}}) {
        json changed = complete;
        changed[key] = value;
        EXPECT_EQ(UninstallSuggestion::fromJson(changed), std::nullopt) << key;
    }
}

TEST(UninstallApp, OptionalFieldsAreLeftOutAndReadBackAbsent) {
    // The four absent values are the bundle ID, version, size and last use; they must vanish from
    // the text rather than appear as null.
    const App bare{"Mys", "/Applications/My.apps.app", std::nullopt, std::nullopt, std::nullopt, std::nullopt, true};
    EXPECT_EQ(text(bare.toJson()), R"({"name":"Mys","path":"\/Applications\/My.apps.app","running":true})");
    EXPECT_EQ(App::fromJson(bare.toJson()), bare);

    EXPECT_EQ(text(fullApp().toJson()),
              R"({"bundleID":"com.example.oldtool","bytes":734003200,"lastUsed":"2023-08-16T22:13:20Z",)"
              R"("name":"Old Tool","path":"\/Applications\/Old Tool.app","running":false,"version":"2.4.1"})");
    EXPECT_EQ(App::fromJson(fullApp().toJson()), fullApp());
    EXPECT_EQ(fullApp().id(), "/Applications/Old Tool.app");
}

TEST(UninstallApp, ReadingRequiresNamePathAndRunningAndRefusesWrongTypes) {
    const json complete = fullApp().toJson();
    for (const char* key : {"name", "path", "running"}) {
        json missing = complete;
        missing.erase(key);
        EXPECT_EQ(App::fromJson(missing), std::nullopt) << key;
    }
    for (const auto& [key, value] : {std::pair<const char*, json>{"bundleID", 7}, {"version", false},
                                     {"bytes", "big"}, {"lastUsed", "last week"}, {"running", "no"}}) {
        json changed = complete;
        changed[key] = value;
        EXPECT_EQ(App::fromJson(changed), std::nullopt) << key;
    }
}

}  // namespace
