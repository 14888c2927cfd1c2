// MenuBarLayout: the arithmetic of a menu bar whose status icons stand in three sections (shown, hidden, always
// hidden) split by two divider items, with a toggle left of the shown icons.
//
// Linux tray hosts (StatusNotifierItem) arrange other programs' icons themselves, so nothing here moves an icon:
// the family's apps measure, call these functions and act on the answers. x values are screen points.
#pragma once

#include "VornaCore/base/Geometry.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::MenuBarLayout {

/// One status icon as measured.
struct Icon {
    std::string app;                      ///< the owning app's name
    std::optional<std::string> bundleID;  ///< the owning app's identifier (desktop id), when known
    std::int32_t pid = 0;
    std::string title;                    ///< the icon's own title; may be empty
    Rect frame;
    std::int64_t ordinal = 0;             ///< tells apart several icons of one owner

    /// The identity across measurements: the bundle id when present (even when empty), else `app`, then "#"
    /// and `ordinal` ("Clock#2").
    std::string key() const;
    /// For display: `app`, or "app — title" when the title is neither empty nor the app's name.
    std::string name() const;

    /// All six fields, the frames by their normalised forms.
    bool operator==(const Icon&) const = default;
};

struct IconHash {
    std::size_t operator()(const Icon& icon) const;
};

enum class Section { shown, hidden, alwaysHidden };
inline constexpr Section allSections[] = {Section::shown, Section::hidden, Section::alwaysHidden};

/// "shown", "hidden", "alwaysHidden".
std::string_view sectionName(Section section);
/// The section named exactly `text` (case-sensitive); absent for any other text.
std::optional<Section> sectionNamed(std::string_view text);

/// The verdict on a layout measured again after a change.
enum class Fit { done, wider, narrower };

/// The icon with `key` goes into `section`.
struct Move {
    std::string key;
    Section section = Section::shown;
    bool operator==(const Move&) const = default;
};

/// The larger of where the menus end and where the notch ends (0 without one).
double leftLimit(double menusEnd, std::optional<double> notchEnd);

/// The width a divider takes to reach from its right edge to `margin` points left of the left limit; never
/// below `minimum`.
double hidingWidth(double dividerMaxX, double leftLimit, double margin, double minimum);

/// The section of the icon whose frame is given, from the middle of the frame against the dividers' x
/// (strictly: a middle exactly on a divider belongs to its right side).
Section section(const Rect& icon, std::optional<double> hiddenDividerX, std::optional<double> alwaysDividerX);

/// Where to drop a dragged icon to put it into `into`: 2 points right of the toggle, or 2 points left of the
/// divider; absent for `alwaysHidden` without that divider.
std::optional<double> dropX(Section into, const Rect& toggle, const Rect& hiddenDivider,
                            const std::optional<Rect>& alwaysDivider);

/// The moves that bring the icons of `current` whose wanted section differs into it, by key (`Text::less`:
/// "B#0" before "a#0"). Keys missing on either side give none.
std::vector<Move> moves(const std::map<std::string, Section>& current, const std::map<std::string, Section>& to);

/// `narrower` when every icon of a non-empty `before` is found in `now` (the first icon of a key counts) less
/// than 2 points from where it was; else `wider` when an icon of `now` ends at or left of `coveredFrom` + 1;
/// else `done`.
Fit check(const std::vector<Icon>& now, const std::vector<Icon>& before, double coveredFrom);

}  // namespace vorna::MenuBarLayout
