// WindowZone: zone rectangles and snapping.
#include "VornaCore/menubar/WindowZone.h"

#include "VornaCore/base/Json.h"

#include <algorithm>
#include <cmath>

namespace vorna::WindowZone {

namespace {

// One table serves `name`, `named` and `allCases`, so its order is also the order of `allCases`
// and has to follow the enum. A new zone needs a row here, a larger count and a case in `frame`.
constexpr Json::CaseNames<Zone, 16> zoneNames{{
    {Zone::leftHalf, "leftHalf"},       {Zone::rightHalf, "rightHalf"},       {Zone::topHalf, "topHalf"},
    {Zone::bottomHalf, "bottomHalf"},   {Zone::topLeft, "topLeft"},           {Zone::topRight, "topRight"},
    {Zone::bottomLeft, "bottomLeft"},   {Zone::bottomRight, "bottomRight"},   {Zone::leftThird, "leftThird"},
    {Zone::centerThird, "centerThird"}, {Zone::rightThird, "rightThird"},     {Zone::leftTwoThirds, "leftTwoThirds"},
    {Zone::rightTwoThirds, "rightTwoThirds"}, {Zone::maximize, "maximize"}, {Zone::almostMaximize, "almostMaximize"},
    {Zone::center, "center"},
}};

// Each value is rounded by itself, so neighbouring zones need not meet exactly: in an area 1000
// wide starting at 0, `centerThird` runs from 333 to 666 while `rightThird` starts at 667.
Rect zoneRect(double x, double y, double width, double height) {
    return {std::round(x), std::round(y), std::round(width), std::round(height)};
}

}  // namespace

const std::array<Zone, 16> allCases = [] {
    std::array<Zone, 16> zones{};
    for (std::size_t index = 0; index < zones.size(); ++index) zones[index] = zoneNames[index].first;
    return zones;
}();

std::string_view name(Zone zone) { return Json::caseName(zone, zoneNames); }
std::optional<Zone> named(std::string_view text) { return Json::caseNamed(text, zoneNames); }

Rect frame(Zone zone, const Rect& area, const Size& current) {
    const double X = area.minX();
    const double Y = area.minY();
    // The size is taken from the normalised rectangle so that it fits the smallest corner in X and
    // Y even if the area was given with a negative width or height.
    const double W = area.normalised().width;
    const double H = area.normalised().height;
    switch (zone) {
        case Zone::leftHalf: return zoneRect(X, Y, W / 2, H);
        case Zone::rightHalf: return zoneRect(X + W / 2, Y, W / 2, H);
        case Zone::topHalf: return zoneRect(X, Y, W, H / 2);
        case Zone::bottomHalf: return zoneRect(X, Y + H / 2, W, H / 2);
        case Zone::topLeft: return zoneRect(X, Y, W / 2, H / 2);
        case Zone::topRight: return zoneRect(X + W / 2, Y, W / 2, H / 2);
        case Zone::bottomLeft: return zoneRect(X, Y + H / 2, W / 2, H / 2);
        case Zone::bottomRight: return zoneRect(X + W / 2, Y + H / 2, W / 2, H / 2);
        case Zone::leftThird: return zoneRect(X, Y, W / 3, H);
        case Zone::centerThird: return zoneRect(X + W / 3, Y, W / 3, H);
        case Zone::rightThird: return zoneRect(X + 2 * W / 3, Y, W / 3, H);
        case Zone::leftTwoThirds: return zoneRect(X, Y, 2 * W / 3, H);
        case Zone::rightTwoThirds: return zoneRect(X + W / 3, Y, 2 * W / 3, H);
        case Zone::maximize: return zoneRect(X, Y, W, H);
        // A twentieth is left free on each side: an area 1000 wide starting at 0 gives x 50 and
        // width 900.
        case Zone::almostMaximize: return zoneRect(X + 0.05 * W, Y + 0.05 * H, 0.9 * W, 0.9 * H);
        case Zone::center: {
            // Capping the size first keeps the offset below from going negative: in an area 1000
            // wide, a window of 600 lands at 200, and one of 1200 is cut to 1000 and lands at 0.
            const double width = std::min(W, current.width);
            const double height = std::min(H, current.height);
            return zoneRect(X + (W - width) / 2, Y + (H - height) / 2, width, height);
        }
    }
    // Reached only by a value that is none of the enumerators; it gets the whole area, as
    // `maximize` does.
    return zoneRect(X, Y, W, H);
}

std::optional<Zone> snapZone(Point pointer, const Rect& screen, double margin, double corner) {
    const double minX = screen.minX();
    const double maxX = screen.maxX();
    const double minY = screen.minY();
    const double maxY = screen.maxY();
    const double px = pointer.x;
    const double py = pointer.y;
    // Inside the screen grown by a point on every side, its left and top edges included.
    const bool near = px >= minX - 1 && px < maxX + 1 && py >= minY - 1 && py < maxY + 1;
    if (!near) return std::nullopt;
    // The side bands come first, so a pointer in both a side band and the top or bottom band is
    // settled here, by its height alone.
    if (px <= minX + margin) {
        if (py <= minY + corner) return Zone::topLeft;
        if (py >= maxY - corner) return Zone::bottomLeft;
        return Zone::leftHalf;
    }
    // The far edge itself lies just past the last whole position: on a screen from 0 to 1920 the
    // pointer stops at 1919. The extra point lets even a margin of 0 match there, as `px <= minX`
    // does on the left.
    if (px >= maxX - margin - 1) {
        if (py <= minY + corner) return Zone::topRight;
        if (py >= maxY - corner) return Zone::bottomRight;
        return Zone::rightHalf;
    }
    // The pointer is outside both side bands by now, so the corner tests below matter only where
    // `corner` reaches further than `margin`; they stretch the corners along the edge.
    if (py <= minY + margin) {
        if (px <= minX + corner) return Zone::topLeft;
        if (px >= maxX - corner) return Zone::topRight;
        return Zone::maximize;
    }
    if (py >= maxY - margin - 1) {
        if (px <= minX + corner) return Zone::bottomLeft;
        if (px >= maxX - corner) return Zone::bottomRight;
    }
    return std::nullopt;
}

}  // namespace vorna::WindowZone
