// Geometry: normalising, comparing, hashing and flipping rectangles.
#include "VornaCore/base/Geometry.h"

#include <functional>

namespace vorna {

// minX and minY already give the lower edge, so only the sign of the size is left to turn: y 5
// with height −3 becomes y 2 with height 3.
Rect Rect::normalised() const { return {minX(), minY(), width < 0 ? -width : width, height < 0 ? -height : height}; }

bool Rect::operator==(const Rect& other) const {
    const Rect a = normalised();
    const Rect b = other.normalised();
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

std::size_t hashCombine(std::size_t seed, std::size_t value) {
    // Mixing in the shifted seed makes the order of the values count; the unsigned arithmetic
    // wraps on overflow.
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t RectHash::operator()(const Rect& rect) const {
    const Rect n = rect.normalised();
    // Adding +0 turns −0 into +0, which `==` takes as equal.
    std::size_t seed = 0;
    for (const double value : {n.x, n.y, n.width, n.height}) seed = hashCombine(seed, std::hash<double>{}(value + 0.0));
    return seed;
}

Rect flipped(const Rect& rect, double height) {
    const Rect n = rect.normalised();
    // With a height of 100, y 10 and 20 high gives 100 − 30 = 70.
    return {n.x, height - n.maxY(), n.width, n.height};
}

}  // namespace vorna
