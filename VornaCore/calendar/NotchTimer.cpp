// NotchTimer: the countdown arithmetic and its JSON form.
#include "VornaCore/calendar/NotchTimer.h"

#include "VornaCore/base/Json.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace vorna {

namespace {

// The one table behind both directions, so the text written for a kind is the text read back for
// it.
constexpr Json::CaseNames<NotchTimer::Kind, 3> kindNames = {{
    {NotchTimer::Kind::plain, "plain"},
    {NotchTimer::Kind::focus, "focus"},
    {NotchTimer::Kind::rest, "rest"},
}};

constexpr int restMinutes = 5;

}  // namespace

NotchTimer NotchTimer::started(Kind kind, int minutes, Date now) {
    // Stores the end as an instant, so the time left follows from whatever `now` is passed and
    // nothing has to tick; 25 minutes ends at `now` + 1500 seconds.
    return NotchTimer{kind, now + minutes * 60.0, minutes};
}

std::string_view NotchTimer::text(Kind kind) { return Json::caseName(kind, kindNames); }

std::optional<NotchTimer::Kind> NotchTimer::kindFromText(std::string_view text) {
    return Json::caseNamed(text, kindNames);
}

double NotchTimer::left(Date now) const { return ends - now; }

bool NotchTimer::over(Date now) const { return left(now) <= 0; }

std::int64_t NotchTimer::minutesLeft(Date now) const {
    // Rounded up, so 61 seconds show as 2 and the last second still as 1; the clamp keeps 0 once
    // the timer is over.
    return std::max<std::int64_t>(0, std::llround(std::ceil(left(now) / 60)));
}

std::optional<NotchTimer> NotchTimer::next(Date now) const {
    if (kind != Kind::focus) return std::nullopt;
    // The rest runs from `now`, not from `ends`, so a late call does not shorten it.
    return started(Kind::rest, restMinutes, now);
}

nlohmann::json NotchTimer::toJson(Json::DateForm form) const {
    return nlohmann::json{
        {"kind", Json::encodeEnum(kind, kindNames)},
        {"ends", Json::encodeDate(ends, form)},
        {"minutes", minutes},
    };
}

std::optional<NotchTimer> NotchTimer::fromJson(const nlohmann::json& json, Json::DateForm form) {
    const auto kindText = Json::get<std::string>(json, "kind");
    const auto kind = kindText ? kindFromText(*kindText) : std::nullopt;
    const auto ends = Json::getDate(json, "ends", form);
    const auto minutes = Json::get<int>(json, "minutes");
    // An unknown kind or one unreadable field rejects the whole timer; no defaults are filled in.
    if (!kind || !ends || !minutes) return std::nullopt;
    return NotchTimer{*kind, *ends, *minutes};
}

}  // namespace vorna
