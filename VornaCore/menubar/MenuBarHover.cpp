// MenuBarHover: the hover zone's start and the pointer test.
#include "VornaCore/menubar/MenuBarHover.h"

namespace vorna::MenuBarHover {

namespace {
/// Room kept right of the toggle's distance from its screen's edge.
constexpr double hoverToggleRoom = 24;
}  // namespace

double start(const Rect& screen, std::optional<double> notchRight, const std::optional<Rect>& toggle,
             const std::optional<Rect>& toggleScreen) {
    if (notchRight) return *notchRight;
    if (!toggle || !toggleScreen) return screen.midX();
    const double distance = toggleScreen->maxX() - toggle->minX() + hoverToggleRoom;
    const double candidate = screen.maxX() - distance;
    return candidate >= screen.midX() ? candidate : screen.midX();
}

bool counts(double x, double start, const std::optional<ClosedRange<double>>& occupied,
            const std::optional<Rect>& toggle) {
    if (x < start) return false;
    if (!occupied || !occupied->contains(x)) return true;
    return toggle && toggle->minX() <= x && x <= toggle->maxX();
}

}  // namespace vorna::MenuBarHover
