// PanelPlacement: choosing the anchor, the room for the lists, the kept edge, the frame and the refit.
#include "Velmo_Day/DayPanel/PanelPlacement.h"

#include <algorithm>
#include <cmath>

namespace PanelPlacement {

namespace {

/// The first screen whose whole geometry holds `point`.
const Screen* screenAt(const std::vector<Screen>& screens, QPointF point) {
    const auto found = std::find_if(screens.begin(), screens.end(),
                                    [&](const Screen& screen) { return screen.geometry.contains(point); });
    return found == screens.end() ? nullptr : &*found;
}

/// Where the kept edge lies vertically.
double edgeY(const Anchor& anchor) {
    // Without an icon the panel hangs from the top of the area, so such an anchor must have
    // `upward` false, as `anchor` returns it.
    if (!anchor.icon) return anchor.area.top() + gap;
    return anchor.upward ? anchor.icon->top() - gap : anchor.icon->bottom() + gap;
}

}  // namespace

Anchor anchor(const std::optional<QRectF>& icon, const std::vector<Screen>& screens, QPointF cursor) {
    if (icon && icon->width() >= leastIconWidth) {
        if (const Screen* screen = screenAt(screens, icon->center())) {
            // Trays at the bottom are common on Linux: there the panel must open upward to be seen at all.
            return {icon, screen->available, icon->center().y() > screen->geometry.center().y()};
        }
    }
    const Screen* screen = screenAt(screens, cursor);
    if (screen == nullptr && !screens.empty()) screen = &screens.front();
    // With no screens at all the area is an empty rectangle and the functions below still compute
    // with it.
    return {std::nullopt, screen != nullptr ? screen->available : QRectF(), false};
}

double room(const Anchor& anchor) {
    const double kept = edgeY(anchor);
    const double free = anchor.upward ? kept - anchor.area.top() : anchor.area.bottom() - kept;
    // Example: no icon and an area from 0 to 1040 keep the edge at 4, so 1036 is free and 1036 - 8
    // - 470 = 558 is left for the lists.
    return std::max(free - margin - fixedHeight, 0.0);
}

Limits limits(double room) {
    // A room of 558 is cut to 460; the undated list gets 128.8 and the day's list 331.2, cut to
    // 330. A room of 0 still gives 200, split 70 and 130, and `frame` then moves the panel that is
    // too tall.
    const double shared = std::clamp(room, leastLists, mostLists);
    const double undated = std::clamp(undatedShare * shared, leastUndated, mostUndated);
    return {std::min(shared - undated, mostDayList), undated};
}

Edge edge(const Anchor& anchor, QSizeF size, bool rightToLeft) {
    const QRectF& area = anchor.area;
    double x = 0;
    if (anchor.icon) {
        x = anchor.icon->center().x() - size.width() / 2;
    } else {
        x = rightToLeft ? area.left() + margin : area.right() - size.width() - margin;
    }
    // The order matters: the right limit is applied last and wins when both cannot hold.
    // `std::clamp` would not do, as its bounds may then be reversed.
    x = std::min(area.right() - size.width() - margin, std::max(x, area.left() + margin));
    return {{x, edgeY(anchor)}, anchor.upward};
}

QRectF frame(const Edge& edge, QSizeF size, const QRectF& area) {
    const double height = size.height();
    double top = 0;
    if (edge.upward) {
        top = edge.start.y() - height;
        if (top < area.top() + margin) top = std::min(area.top() + margin, area.bottom() - height);
    } else {
        top = edge.start.y();
        // Example: an area from 0 to 1040, a top edge at 30 and a height of 1020 would end at
        // 1050, past 1032, so the top moves up to 12.
        if (top + height > area.bottom() - margin) top = std::max(area.bottom() - margin - height, area.top());
    }
    return {edge.start.x(), top, size.width(), height};
}

Refit refit(QSizeF shown, QSizeF fitted) {
    // Width is tested first because a new width shifts the centred left end, which only a new
    // placing works out; it covers a changed height too.
    if (std::abs(fitted.width() - shown.width()) > threshold) return Refit::place;
    if (std::abs(fitted.height() - shown.height()) > threshold) return Refit::height;
    return Refit::none;
}

}  // namespace PanelPlacement
