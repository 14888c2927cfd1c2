// MenuBarHover: where the hover zone of a screen's menu bar starts, and whether a pointer position counts.
#pragma once

#include "VornaCore/base/Geometry.h"

#include <optional>

namespace vorna::MenuBarHover {

/// `notchRight` when given; else the screen's middle when the toggle or its screen is unknown; else as far
/// from the screen's right edge as the toggle's left edge is from its own screen's right edge, plus 24 points,
/// but never left of the screen's middle.
double start(const Rect& screen, std::optional<double> notchRight, const std::optional<Rect>& toggle,
             const std::optional<Rect>& toggleScreen);

/// Not below `start`; over free space, or over the toggle (edges included) when the x is occupied.
bool counts(double x, double start, const std::optional<ClosedRange<double>>& occupied,
            const std::optional<Rect>& toggle);

}  // namespace vorna::MenuBarHover
