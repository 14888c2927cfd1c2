// MenuBarLayout: sections, drop positions, moves and the verdict after a change.
#include "VornaCore/menubar/MenuBarLayout.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/Text.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>

namespace vorna::MenuBarLayout {

namespace {

// Does the arithmetic for a menu bar split by dividers, from measured frames to a verdict, and
// keeps no state. An icon's frame gives its section, and comparing current with wanted sections
// gives a list of moves, for which there are drop positions. After a change, a new measurement is
// checked against the earlier one, matching icons by key rather than by position in the list.
constexpr Json::CaseNames<Section, 3> sectionNames{{
    {Section::shown, "shown"},
    {Section::hidden, "hidden"},
    {Section::alwaysHidden, "alwaysHidden"},
}};

/// How far a dragged icon is dropped from the item it goes beside.
constexpr double dropMargin = 2;
/// How far an icon may stand from where it was and still count as unmoved.
constexpr double movedBy = 2;

}  // namespace

std::string Icon::key() const { return bundleID.value_or(app) + "#" + std::to_string(ordinal); }

std::string Icon::name() const {
    if (title.empty() || title == app) return app;
    return app + " \u2014 " + title;
}

// Equal icons must hash alike, so nothing may be mixed in that operator== does not compare.
std::size_t IconHash::operator()(const Icon& icon) const {
    std::size_t seed = std::hash<std::string>{}(icon.app);
    seed = hashCombine(seed, icon.bundleID ? std::hash<std::string>{}(*icon.bundleID) : 0x5bd1e995);
    seed = hashCombine(seed, std::hash<std::int32_t>{}(icon.pid));
    seed = hashCombine(seed, std::hash<std::string>{}(icon.title));
    seed = hashCombine(seed, RectHash{}(icon.frame));
    return hashCombine(seed, std::hash<std::int64_t>{}(icon.ordinal));
}

std::string_view sectionName(Section section) { return Json::caseName(section, sectionNames); }
std::optional<Section> sectionNamed(std::string_view text) { return Json::caseNamed(text, sectionNames); }

double leftLimit(double menusEnd, std::optional<double> notchEnd) { return std::max(menusEnd, notchEnd.value_or(0)); }

// A divider ending at 1400 with the limit at 600 and margin 10 gives 810; a limit of 1500 gives
// -90, so the minimum is returned.
double hidingWidth(double dividerMaxX, double leftLimit, double margin, double minimum) {
    const double width = dividerMaxX - leftLimit + margin;
    return width < minimum ? minimum : width;
}

Section section(const Rect& icon, std::optional<double> hiddenDividerX, std::optional<double> alwaysDividerX) {
    const double middle = icon.midX();
    // This test comes first because an icon left of both dividers would otherwise count as hidden.
    // With dividers at 800 and 1000, a middle of 700 is always hidden, 900 hidden and 1000 shown.
    if (alwaysDividerX && *alwaysDividerX > middle) return Section::alwaysHidden;
    if (!hiddenDividerX) return Section::shown;
    return *hiddenDividerX > middle ? Section::hidden : Section::shown;
}

std::optional<double> dropX(Section into, const Rect& toggle, const Rect& hiddenDivider,
                            const std::optional<Rect>& alwaysDivider) {
    switch (into) {
        case Section::shown: return toggle.maxX() + dropMargin;
        case Section::hidden: return hiddenDivider.minX() - dropMargin;
        case Section::alwaysHidden:
            if (!alwaysDivider) return std::nullopt;
            return alwaysDivider->minX() - dropMargin;
    }
    return std::nullopt;
}

std::vector<Move> moves(const std::map<std::string, Section>& current, const std::map<std::string, Section>& to) {
    std::vector<Move> result;
    for (const auto& [key, wanted] : to) {
        const auto now = current.find(key);
        if (now != current.end() && now->second != wanted) result.push_back({key, wanted});
    }
    // Keys that Text::less ranks equal keep the map's order, so the result is the same on each
    // run.
    std::stable_sort(result.begin(), result.end(),
                     [](const Move& a, const Move& b) { return Text::less(a.key, b.key); });
    return result;
}

Fit check(const std::vector<Icon>& now, const std::vector<Icon>& before, double coveredFrom) {
    std::unordered_map<std::string, double> leftEdges;
    // try_emplace leaves an existing key alone, which is what makes the first icon of a key count.
    for (const auto& icon : now) leftEdges.try_emplace(icon.key(), icon.frame.minX());
    // Starting from false for an empty list matters: the loop would not run, and the verdict would
    // be narrower with nothing compared.
    bool unmoved = !before.empty();
    for (const auto& icon : before) {
        const auto found = leftEdges.find(icon.key());
        // Written so that a NaN edge counts as moved.
        if (found == leftEdges.end() || !(std::fabs(found->second - icon.frame.minX()) < movedBy)) {
            unmoved = false;
            break;
        }
    }
    if (unmoved) return Fit::narrower;
    // With coveredFrom at 700, an icon ending at 701 is covered and one ending at 702 is not. An
    // empty list gives done.
    const bool covered =
        std::any_of(now.begin(), now.end(), [&](const Icon& icon) { return icon.frame.maxX() <= coveredFrom + 1; });
    return covered ? Fit::wider : Fit::done;
}

}  // namespace vorna::MenuBarLayout
