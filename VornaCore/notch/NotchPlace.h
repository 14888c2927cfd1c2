// NotchPlace: where the notch's pill window sits at the top of one screen, and the rectangle for a window size.
//
// Coordinates are global screen points with y growing upwards, so a rectangle's top is its largest y. A Qt
// caller takes `QScreen::geometry()` as the frame and `QScreen::availableGeometry()` as the visible rectangle,
// and turns both to y-up with `flipped(rect, primary screen's height)`. No Linux screen reports a camera housing:
// such callers pass safeTop 0 and no side areas, and the pill hangs 4 points below the top of the visible area.
#pragma once

#include "VornaCore/base/Geometry.h"

#include <optional>

namespace vorna {

struct NotchPlace {
    std::optional<Rect> notch;  ///< the camera housing between the two top areas; none without one
    double centre = 0;          ///< x of the vertical line the pill is centred on
    double top = 0;             ///< y of the pill's top edge
    double height = 0;          ///< the band's height: the housing's, or `pillHeight`

    /// The pill's height on a screen without a notch.
    static constexpr double pillHeight = 26;

    /// `frame`: the whole screen; `visible`: without the panels; `safeTop`: the top inset (0 without a notch);
    /// `left`, `right`: the top areas beside the housing. The screen counts as notched only when safeTop is
    /// above 0, both areas are given and the right one starts strictly right of where the left one ends.
    static NotchPlace on(const Rect& frame, const Rect& visible, double safeTop, const std::optional<Rect>& left,
                         const std::optional<Rect>& right);

    /// The window of `size` centred on `centre` (x made whole, halves away from zero) and hanging from `top`.
    Rect frame(const Size& size) const;

    bool operator==(const NotchPlace&) const = default;
};

}  // namespace vorna
