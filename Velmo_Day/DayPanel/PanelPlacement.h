// PanelPlacement: where the floating panel opens, how tall its lists may be, and how it follows its content.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

/// The panel's geometry as pure functions, in Qt's screen coordinates (logical pixels, y growing downward).
/// The panel hangs 4 points under the tray icon, centred on it, or, when the icon lies in the lower half of
/// its screen (a bottom panel), stands 4 points above it and grows upward. Without a usable icon it opens in
/// the top corner (top right, top left in right-to-left layout) of the screen under the cursor. It keeps 8
/// points from the sides of the screen's available area and from the edge it grows toward.
namespace PanelPlacement {

/// Between the icon and the panel, or between the top of the available area and the panel.
inline constexpr double gap = 4;
/// Least distance to the available area's sides and to the edge the panel grows toward.
inline constexpr double margin = 8;
/// A narrower icon is not really on show.
inline constexpr double leastIconWidth = 4;
/// The panel's height without its two scrolling lists.
inline constexpr double fixedHeight = 470;
/// Least and greatest height the two lists share, the undated list's share of it and its bounds, and the
/// greatest height of the day's list.
inline constexpr double leastLists = 200;
inline constexpr double mostLists = 460;
inline constexpr double undatedShare = 0.28;
inline constexpr double leastUndated = 70;
inline constexpr double mostUndated = 130;
inline constexpr double mostDayList = 330;
/// Size changes up to this are noise of the layout, not a new size.
inline constexpr double threshold = 0.5;

/// One screen: its whole geometry and the part left by panels and docks.
struct Screen {
    QRectF geometry;
    QRectF available;
};

/// What the panel is placed against.
struct Anchor {
    /// The tray icon; none for the corner of the screen.
    std::optional<QRectF> icon;
    /// The available area of the screen used; empty when there is no screen.
    QRectF area;
    /// The panel opens above the icon and keeps its bottom edge.
    bool upward = false;
};

/// The edge the panel keeps while its content changes: its top edge, or its bottom edge when it opens
/// upward; `start` is that edge's left end.
struct Edge {
    QPointF start;
    bool upward = false;
};

/// Greatest heights of the day's list and of the undated list.
struct Limits {
    double list = 0;
    double undated = 0;
};

/// What a new content size asks of the shown panel.
enum class Refit { none, height, place };

/// The icon when it is usable (known, at least `leastIconWidth` wide, its centre on a screen), with that
/// screen; otherwise the corner of the first screen under `cursor`, else of the first screen (the primary).
Anchor anchor(const std::optional<QRectF>& icon, const std::vector<Screen>& screens, QPointF cursor);

/// Height left for the two lists between the panel's kept edge and the margin at the far end of the area.
double room(const Anchor& anchor);

/// The lists' greatest heights for `room`: the shared height is `room` within 200 to 460, the undated list
/// takes 0.28 of it within 70 to 130, the day's list the rest up to 330.
Limits limits(double room);

/// The kept edge for a panel of `size`: centred under (or above) the icon, else in the corner, and moved
/// sideways to keep the margin (the right side wins when the panel is wider than the area).
Edge edge(const Anchor& anchor, QSizeF size, bool rightToLeft);

/// The panel's frame for `size` from its kept edge. A panel taller than the room moves back toward the icon
/// until its far edge keeps the margin, but never past the near side of the area, so its header and its entry
/// stay on the screen as far as the screen allows.
QRectF frame(const Edge& edge, QSizeF size, const QRectF& area);

/// A new width places the panel anew; a new height alone moves its far edge; changes up to `threshold`
/// do nothing.
Refit refit(QSizeF shown, QSizeF fitted);

}  // namespace PanelPlacement
