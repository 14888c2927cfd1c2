// NotchTimer: countdown arithmetic, what follows a focus period, and the JSON form in each date form.
#include "VornaCore/calendar/NotchTimer.h"

#include "VornaCore/base/Calendar.h"
#include "VornaCore/base/Json.h"

#include <gtest/gtest.h>

#include <vector>

using vorna::Date;
using vorna::NotchTimer;
using DateForm = vorna::Json::DateForm;

namespace {
const Date ten = *vorna::Calendar("UTC", "en_US").date(2026, 3, 10, 10);
}  // namespace

// The timer stores its end and its length in minutes, and the remaining time is worked out from
// the instant passed in. Rounding up keeps 2 on show at 61 seconds left and 1 at 59.5.
TEST(NotchTimer, CountsDownInWholeMinutesRoundedUp) {
    const auto timer = NotchTimer::started(NotchTimer::Kind::focus, 25, ten);
    EXPECT_EQ(timer.ends, ten + 25 * 60);
    EXPECT_EQ(timer.minutes, 25);
    struct Case {
        double elapsed;
        double left;
        std::int64_t minutesLeft;
        bool over;
    };
    // At exactly zero the timer is over. Past the end, left() goes on into negative values while
    // minutesLeft() stops at 0, so 26 minutes in gives -60 seconds but 0 minutes.
    for (const auto& c : std::vector<Case>{
             {0, 1500, 25, false},
             {23 * 60 + 59, 61, 2, false},
             {24 * 60 + 0.5, 59.5, 1, false},
             {25 * 60, 0, 0, true},
             {26 * 60, -60, 0, true},
         }) {
        SCOPED_TRACE(c.elapsed);
        EXPECT_EQ(timer.left(ten + c.elapsed), c.left);
        EXPECT_EQ(timer.minutesLeft(ten + c.elapsed), c.minutesLeft);
        EXPECT_EQ(timer.over(ten + c.elapsed), c.over);
    }
    // A length of zero is accepted and gives a timer that is over at the moment it starts.
    EXPECT_TRUE(NotchTimer::started(NotchTimer::Kind::plain, 0, ten).over(ten));
}

// The rest is counted from the moment next() is asked, not from the end of the focus period. Asked
// at 10:25:30, 30 seconds late, it ends at 10:30:30 and keeps its full 5 minutes. Rest and plain
// timers have no successor, so a chain stops after one rest.
TEST(NotchTimer, AFocusPeriodIsFollowedByARest) {
    const auto focus = NotchTimer::started(NotchTimer::Kind::focus, 25, ten);
    const Date asked = ten + 25 * 60 + 30;
    const auto rest = focus.next(asked);
    ASSERT_TRUE(rest);
    EXPECT_EQ(*rest, (NotchTimer{NotchTimer::Kind::rest, asked + 300, 5}));
    EXPECT_FALSE(rest->next(asked + 300));
    EXPECT_FALSE(NotchTimer::started(NotchTimer::Kind::plain, 10, ten).next(ten + 600));
}

// Each kind has to survive the trip to text and back, because that text is what the JSON stores.
// Matching is case-sensitive, so "Focus" is unknown.
TEST(NotchTimer, KindTexts) {
    for (auto kind : {NotchTimer::Kind::plain, NotchTimer::Kind::focus, NotchTimer::Kind::rest}) {
        EXPECT_EQ(NotchTimer::kindFromText(NotchTimer::text(kind)), kind);
    }
    EXPECT_EQ(NotchTimer::text(NotchTimer::Kind::focus), "focus");
    EXPECT_FALSE(NotchTimer::kindFromText("Focus"));
}

// Reading needs the same date form that was used for writing. The literal object below also fixes
// the key names and the ISO text, which a round trip alone would not notice if both directions
// changed together.
TEST(NotchTimer, RoundTripsThroughEachDateForm) {
    const NotchTimer timer{NotchTimer::Kind::rest, ten + 300, 5};
    for (auto form : {DateForm::iso8601, DateForm::since1970, DateForm::since2001}) {
        EXPECT_EQ(NotchTimer::fromJson(timer.toJson(form), form), timer);
    }
    EXPECT_EQ(timer.toJson(DateForm::iso8601),
              (nlohmann::json{{"kind", "rest"}, {"ends", "2026-03-10T10:05:00Z"}, {"minutes", 5}}));
}

TEST(NotchTimer, RefusesIncompleteOrUnknownObjects) {
    const auto valid = nlohmann::json{{"kind", "focus"}, {"ends", 1773137100}, {"minutes", 25}, {"extra", true}};
    // Shows first that the base object is accepted, extra key included. Each refusal below can
    // then be put down to the one thing changed.
    ASSERT_TRUE(NotchTimer::fromJson(valid, DateForm::since1970));
    // Both helpers edit a fresh copy of the valid object, so changes never pile up from one case
    // to the next.
    const auto with = [&](const char* key, nlohmann::json value) {
        auto json = valid;
        json[key] = std::move(value);
        return json;
    };
    const auto without = [&](const char* key) {
        auto json = valid;
        json.erase(key);
        return json;
    };
    // Bad input gives an empty optional and no conversion is attempted: minutes as the text "25"
    // or as 2.5 are refused, not parsed or rounded. An array with the right values in order is
    // refused as well, since the fields are looked up by key.
    for (const auto& json : std::vector<nlohmann::json>{
             with("kind", "Focus"), with("kind", "break"), with("kind", 1), without("kind"),
             without("minutes"), with("minutes", "25"), with("minutes", 2.5), without("ends"), with("ends", "soon"),
             nlohmann::json::array({"focus", 1773137100, 25}),
         }) {
        EXPECT_FALSE(NotchTimer::fromJson(json, DateForm::since1970)) << json.dump();
    }
}
