// DockLayout: whether the pointer is near the dock's edge, where an item's panel goes, and the numbers of the
// first nine apps.
//
// `isNear` takes screen coordinates with y growing downwards; `panelOrigin` takes window coordinates with y
// growing upwards (a panel above an item has a larger y).
#pragma once

#include "VornaCore/base/Geometry.h"

#include <optional>
#include <string_view>
#include <vector>

namespace vorna::DockLayout {

enum class Edge { bottom, left, right };

/// "bottom", "left", "right".
std::string_view edgeName(Edge edge);
std::optional<Edge> edgeNamed(std::string_view text);

/// Within `reach` of the `edge` of `screen`, the bound included.
bool isNear(Point pointer, const Rect& screen, Edge edge, double reach);

/// The origin of a panel of `size` beside `item` (above it for a bottom dock, beside it for a side one), `gap`
/// points away, then kept within `area`: raised to its left edge + gap and its bottom, then lowered to its right
/// edge − width − gap and its top − height − gap, so when the area is too small the right and top gaps stay.
Point panelOrigin(const Size& size, const Rect& item, const Rect& area, Edge edge, double gap);

template <class T>
struct Numbered {
    int number = 0;  ///< 1 to 9
    T item;
};

/// The first nine elements for which `isApp` holds, in order, numbered 1 to 9; the others are left out.
template <class T, class IsApp>
std::vector<Numbered<T>> numbered(const std::vector<T>& elements, IsApp isApp) {
    std::vector<Numbered<T>> result;
    for (const auto& element : elements) {
        if (result.size() == 9) break;
        if (isApp(element)) result.push_back({static_cast<int>(result.size()) + 1, element});
    }
    return result;
}

}  // namespace vorna::DockLayout
