// NotchPlace: the pill's place from a screen's rectangles.
#include "VornaCore/notch/NotchPlace.h"

#include <cmath>

namespace vorna {

NotchPlace NotchPlace::on(const Rect& frame, const Rect& visible, double safeTop, const std::optional<Rect>& left,
                          const std::optional<Rect>& right) {
    if (safeTop > 0 && left && right && right->minX() > left->maxX()) {
        // With y growing upwards, a rectangle starts at its lower edge, hence the subtraction. A
        // frame top of 982, safeTop 32 and areas meeting the housing at 640 and 820 give x 640, y
        // 950, width 180, height 32.
        const Rect housing{left->maxX(), frame.maxY() - safeTop, right->minX() - left->maxX(), safeTop};
        return {housing, housing.midX(), frame.maxY(), safeTop};
    }
    return {std::nullopt, frame.midX(), visible.maxY() - 4, pillHeight};
}

Rect NotchPlace::frame(const Size& size) const {
    // Only x is rounded: centre 730 and width 181 give 639.5, so 640.
    return {std::round(centre - size.width / 2), top - size.height, size.width, size.height};
}

}  // namespace vorna
