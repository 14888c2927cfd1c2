// WindowZone: sixteen places on a screen for a window, their rectangles in a screen area, and the zone a
// dragged window snaps to near an edge.
//
// Coordinates have y growing downwards (the top edge is the smallest y). On Linux the area is the work area of
// the root window's _NET_WORKAREA property, or `QScreen::availableGeometry()`, both already y-down.
#pragma once

#include "VornaCore/base/Geometry.h"

#include <array>
#include <optional>
#include <string_view>

namespace vorna::WindowZone {

enum class Zone {
    leftHalf, rightHalf, topHalf, bottomHalf,
    topLeft, topRight, bottomLeft, bottomRight,
    leftThird, centerThird, rightThird, leftTwoThirds, rightTwoThirds,
    maximize, almostMaximize, center,
};

/// The sixteen zones in the order above.
extern const std::array<Zone, 16> allCases;

/// The zone's stored name: its case name ("leftHalf", ..., "center").
std::string_view name(Zone zone);
/// The zone named exactly `text`; absent for any other text.
std::optional<Zone> named(std::string_view text);

/// The zone's rectangle in `area`, each of its four values made whole (halves away from zero). Only `center`
/// looks at the window's `current` size, and never grows the window past the area.
Rect frame(Zone zone, const Rect& area, const Size& current);

/// The zone for a pointer near an edge of `screen`: bands `margin` wide along the edges (the right and bottom
/// ones a point wider), corners reaching `corner` along an edge; the side bands win over the top and bottom.
/// Absent away from the edges, along the bottom edge away from its corners, and more than a point outside.
std::optional<Zone> snapZone(Point pointer, const Rect& screen, double margin, double corner);

}  // namespace vorna::WindowZone
