// NotchActivities: the shared activities file, its coder, its lock and the changes made under it.
#include "VornaCore/notch/NotchActivities.h"

#include "VornaCore/base/FileLock.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/Random.h"
#include "VornaCore/base/Text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <locale.h>

namespace vorna {

namespace {

namespace fs = std::filesystem;

// Reading and writing both go through this table, so changing a name makes items already stored
// under the old one unreadable.
constexpr Json::CaseNames<NotchActivity::State, 3> activityStateNames = {{
    {NotchActivity::State::running, "running"},
    {NotchActivity::State::done, "done"},
    {NotchActivity::State::failed, "failed"},
}};

// Shared by activityFromJson and activityToJson; the two must use the same form or stored times
// would shift.
constexpr auto activityDates = Json::DateForm::since1970;

/// The file stays far below this: 20 items of tidied texts. A larger one is not ours and reads as empty.
constexpr std::size_t activitiesLargestFile = 1 << 20;

// A line break is not blank here. `tidy` has turned it into a space before trimming, whereas
// `life` leaves it in place and so refuses the text.
bool activityBlank(char32_t scalar) { return scalar == U'\t' || u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR; }

std::optional<NotchActivity> activityFromJson(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    NotchActivity item;
    auto id = Json::get<std::string>(object, "id");
    auto title = Json::get<std::string>(object, "title");
    const auto stateValue = object.find("state");
    // An absent key is tested before the iterator is used, because the end iterator must not be
    // dereferenced.
    const auto state = stateValue == object.end() ? std::nullopt : Json::decodeEnum(*stateValue, activityStateNames);
    const auto started = Json::getDate(object, "started", activityDates);
    const auto updated = Json::getDate(object, "updated", activityDates);
    const auto expires = Json::getDate(object, "expires", activityDates);
    // All of these fields are required. One that is missing refuses the item, and `decode` then
    // refuses the whole list.
    if (!id || !title || !state || !started || !updated || !expires) return std::nullopt;
    if (!Json::readOptional(object, "detail", item.detail) || !Json::readOptional(object, "percent", item.percent))
        return std::nullopt;
    item.id = std::move(*id);
    item.title = std::move(*title);
    item.state = *state;
    item.started = *started;
    item.updated = *updated;
    item.expires = *expires;
    return item;
}

nlohmann::ordered_json activityToJson(const NotchActivity& item) {
    // The ordered form keeps keys in the order they are set here, so the file's layout is stable.
    // Detail and percent are left out when absent rather than written as null.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["id"] = item.id;
    object["title"] = item.title;
    if (item.detail) object["detail"] = *item.detail;
    if (item.percent) object["percent"] = *item.percent;
    object["state"] = std::string(caseName(item.state));
    object["started"] = Json::encodeDate(item.started, activityDates);
    object["updated"] = Json::encodeDate(item.updated, activityDates);
    object["expires"] = Json::encodeDate(item.expires, activityDates);
    return object;
}

std::vector<NotchActivity> activitiesRead(const fs::path& file) {
    const auto text = Files::read(file, activitiesLargestFile);
    if (!text) return {};
    // Text that cannot be decoded gives the same empty list as a file that could not be read, so
    // callers need no error path.
    return NotchActivities::decode(*text).value_or(std::vector<NotchActivity>{});
}

// An absent percent fits: `start` then stores none and `update` leaves the old one alone.
bool activityPercentFits(std::optional<std::int64_t> percent) { return !percent || (*percent >= 0 && *percent <= 100); }

/// A life held between the shortest and the longest; one that is not a number counts as none, so that no
/// item is ever stored with an expiry that is not a date.
double activityLifeWithin(std::optional<double> life, double fallback) {
    // Only NaN needs replacing, as clamp cannot order it; an infinite life is simply cut to the
    // longest.
    const double span = life && !std::isnan(*life) ? *life : fallback;
    return std::clamp(span, NotchActivities::shortestLife, NotchActivities::longestLife);
}

/// Reads, changes and rewrites the file under its lock, without the items expired by `now`. The lock is the
/// data file's name with "lock" for its extension, a peer contract of every process of the family; when no
/// lock can be had the change goes on unlocked rather than not at all.
NotchActivities::Outcome activitiesChange(
    const fs::path& file, Date now,
    const std::function<NotchActivities::Outcome(std::vector<NotchActivity>&)>& change) {
    (void)VornaStore::createFolders(file.parent_path());
    auto target = file;
    // Called without an argument this strips the extension, so the lock is asked for under the
    // bare name. The copy keeps `file` itself whole for the reading and writing below.
    target.replace_extension();
    // The variable looks idle but has to live until the function returns. Reading, changing and
    // writing must fall under one hold, or two processes could start from the same list and the
    // later write would drop the other's item.
    const auto lock = FileLock::acquire(target, FileLock::Create::yes, 0644);
    auto items = activitiesRead(file);
    // Expired items go before the change runs, so `update` and `end` can no longer reach an item
    // whose time is up.
    std::erase_if(items, [now](const NotchActivity& item) { return item.expires <= now; });
    auto outcome = change(items);
    // This also runs after a refusal, so the expired items leave the file even when nothing else
    // changed.
    if (const auto text = NotchActivities::encode(items)) (void)VornaStore::writeFile(file, *text);
    return outcome;
}

NotchActivity* activityRunning(std::vector<NotchActivity>& items, std::string_view id) {
    // An item that is done or failed is not matched, so it can be neither updated nor ended again.
    // The pointer returned holds only until the vector grows or shrinks.
    const auto found = std::find_if(items.begin(), items.end(), [id](const NotchActivity& item) {
        return item.id == id && item.state == NotchActivity::State::running;
    });
    return found == items.end() ? nullptr : &*found;
}

/// strtod in the C locale, whatever the process's locale says about the decimal point.
locale_t activityNumberLocale() {
    // Created once, on first use, and kept for the life of the process.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

std::string_view caseName(NotchActivity::State state) { return Json::caseName(state, activityStateNames); }

namespace NotchActivities {

fs::path url(const fs::path& store) { return store / fileName; }

std::string tidy(std::string_view text) {
    // Invalid bytes are dealt with first so that the loop below meets whole characters only.
    const std::string valid = Text::validUtf8(text);
    std::string spaced;
    spaced.reserve(valid.size());
    const auto length = static_cast<std::int32_t>(valid.size());
    for (std::int32_t index = 0; index < length;) {
        const std::int32_t begin = index;
        UChar32 scalar = 0;
        U8_NEXT(valid.data(), index, length, scalar);
        const auto type = u_charType(scalar);
        // Each control or format character becomes one space, so "a\nb" turns into "a b" and the
        // words stay apart. Invisible joiners and direction marks count as format characters.
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) {
            spaced.push_back(' ');
        } else {
            // U8_NEXT has moved `index` past the character, so begin to index is exactly its
            // bytes.
            spaced.append(valid, static_cast<std::size_t>(begin), static_cast<std::size_t>(index - begin));
        }
    }
    // Trimming comes before the cut, so leading blanks do not use up the allowed length.
    return Text::prefix(Text::trimmedWhere(spaced, activityBlank), longestText);
}

std::optional<double> life(std::string_view text) {
    // The fixed "root" locale keeps lowercasing independent of the user's language, and makes "2H"
    // equal to "2h".
    std::string lowered = Text::lowercased(Text::trimmedWhere(Text::validUtf8(text), activityBlank), "root");
    if (lowered.empty()) return std::nullopt;
    double factor = 0;
    const char last = lowered.back();
    // "90s" gives 90, "1.5h" gives 5400, and a bare "10" counts as minutes and gives 600.
    if (last == 's' || last == 'm' || last == 'h') {
        factor = last == 's' ? 1 : last == 'm' ? 60 : 3600;
        lowered.pop_back();
    } else {
        std::int32_t end = static_cast<std::int32_t>(lowered.size());
        UChar32 scalar = 0;
        U8_PREV(lowered.data(), 0, end, scalar);
        // Without a unit the last character must be numeric, which refuses words strtod would
        // accept, such as "inf" and "nan", and unknown units such as "5d".
        if (scalar < 0 || !Text::isNumeric(static_cast<char32_t>(scalar))) return std::nullopt;
        factor = 60;
    }
    // strtod skips leading white space, which a whole-text reading must not.
    if (lowered.empty() || std::isspace(static_cast<unsigned char>(lowered.front()))) return std::nullopt;
    char* stop = nullptr;
    const double number = strtod_l(lowered.c_str(), &stop, activityNumberLocale());
    // The number must use up the whole text, so "5x3m" is refused. The negated comparison turns
    // away zero, negative values and NaN together.
    if (stop != lowered.c_str() + lowered.size() || !(number > 0)) return std::nullopt;
    return number * factor;
}

Result<std::string> encode(const std::vector<NotchActivity>& items) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& item : items) array.push_back(activityToJson(item));
    return Json::write(array);
}

std::optional<std::vector<NotchActivity>> decode(std::string_view text) {
    const auto value = Json::parse(text);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<NotchActivity> items;
    items.reserve(value->size());
    for (const auto& element : *value) {
        auto item = activityFromJson(element);
        // All or nothing: a single bad element makes the whole text undecodable instead of
        // yielding a partial list.
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
    }
    return items;
}

std::vector<NotchActivity> current(Date now, const fs::path& file) {
    auto items = activitiesRead(file);
    // Expired items are only hidden from this result. The file is not rewritten and no lock is
    // taken, unlike in activitiesChange.
    std::erase_if(items, [now](const NotchActivity& item) { return !(item.expires > now); });
    // The latest start comes first; items started at the same moment keep their order in the file.
    std::stable_sort(items.begin(), items.end(),
                     [](const NotchActivity& a, const NotchActivity& b) { return a.started > b.started; });
    return items;
}

Outcome start(const std::optional<std::string>& id, std::string_view title, const std::optional<std::string>& detail,
              std::optional<std::int64_t> percent, std::optional<double> life, Date now, const fs::path& file) {
    NotchActivity item;
    item.title = tidy(title);
    // The refusals for title and percent come before the file is touched, so a bad call leaves it
    // as it was.
    if (item.title.empty()) return Refusal::noTitle;
    if (!activityPercentFits(percent)) return Refusal::badPercent;
    const double span = activityLifeWithin(life, defaultLife);
    if (id) item.id = tidy(*id);
    // Covers both a missing id and one that tidies to nothing; the start of a random UUID stands
    // in. Callers learn it from the returned item and need it for `update` and `end`.
    if (item.id.empty()) item.id = Random::uuid(false).substr(0, generatedIdLength);
    if (detail) item.detail = tidy(*detail);
    item.percent = percent;
    item.state = NotchActivity::State::running;
    item.started = now;
    item.updated = now;
    item.expires = now + span;
    return activitiesChange(file, now, [&item](std::vector<NotchActivity>& items) -> Outcome {
        // An earlier item with this id is replaced whatever its state, so starting again never
        // leaves two entries that `update` could confuse.
        std::erase_if(items, [&item](const NotchActivity& old) { return old.id == item.id; });
        items.push_back(item);
        // New items go to the back, so the front holds those started longest ago, and they are
        // dropped first. With one item above `most`, exactly one goes.
        if (items.size() > most) items.erase(items.begin(), items.end() - static_cast<std::ptrdiff_t>(most));
        return item;
    });
}

Outcome update(std::string_view id, const std::optional<std::string>& title, const std::optional<std::string>& detail,
               std::optional<std::int64_t> percent, std::optional<double> life, Date now, const fs::path& file) {
    if (!activityPercentFits(percent)) return Refusal::badPercent;
    return activitiesChange(file, now, [&](std::vector<NotchActivity>& items) -> Outcome {
        // The id is compared as stored, without tidying, so pass the one that `start` returned.
        NotchActivity* item = activityRunning(items, id);
        if (!item) return Refusal::unknown;
        if (title) {
            auto tidied = tidy(*title);
            // A title that tidies to nothing leaves the old one, since an item must have a title.
            // The detail has no such rule and may become empty.
            if (!tidied.empty()) item->title = std::move(tidied);
        }
        if (detail) item->detail = tidy(*detail);
        if (percent) item->percent = percent;
        // Without a new life the item gets its previous span again, counted from now. Updated at
        // 100 with expiry at 700 it has 600 s, so an update at 400 moves the expiry to 1000, as
        // long as 600 lies within the limits.
        const double span = activityLifeWithin(life, item->expires - item->updated);
        item->updated = now;
        item->expires = now + span;
        return *item;
    });
}

Outcome end(std::string_view id, bool failed, const std::optional<std::string>& detail, Date now,
            const fs::path& file) {
    return activitiesChange(file, now, [&](std::vector<NotchActivity>& items) -> Outcome {
        NotchActivity* item = activityRunning(items, id);
        if (!item) return Refusal::unknown;
        item->state = failed ? NotchActivity::State::failed : NotchActivity::State::done;
        if (detail) item->detail = tidy(*detail);
        // Success completes a stated percent, so 40 becomes 100, and an item without one stays
        // without. A failed item keeps the percent it had reached.
        if (!failed && item->percent) item->percent = 100;
        item->updated = now;
        // An ended item stays listed for `endedFor` whatever life it had left, so its result can
        // still be seen before it expires.
        item->expires = now + endedFor;
        return *item;
    });
}

}  // namespace NotchActivities

}  // namespace vorna
