// Geometry: points, sizes and rectangles in points (doubles), with the edges and equality of the screen helpers.
#pragma once

#include <cstddef>

namespace vorna {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

/// An origin and a size. A negative width or height is allowed: the edges are read from the normalised form,
/// so with width −10 at x 50 the left edge is 40 and the right edge 50. Nothing here converts to an integer,
/// so NaN and infinite values pass through as NaN or infinite results.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    static Rect at(Point origin, Size size) { return {origin.x, origin.y, size.width, size.height}; }
    Point origin() const { return {x, y}; }
    Size size() const { return {width, height}; }

    /// The same rectangle with a width and height not below 0.
    Rect normalised() const;

    double minX() const { return width < 0 ? x + width : x; }
    double midX() const { return x + width / 2; }
    double maxX() const { return width < 0 ? x : x + width; }
    double minY() const { return height < 0 ? y + height : y; }
    double midY() const { return y + height / 2; }
    double maxY() const { return height < 0 ? y : y + height; }

    /// Equal when the normalised forms are.
    bool operator==(const Rect& other) const;
};

/// A hash consistent with `Rect::operator==` (0 and −0 hash alike, as they compare equal).
struct RectHash {
    std::size_t operator()(const Rect& rect) const;
};

/// Folds one more value into a hash, for records whose fields hash together.
std::size_t hashCombine(std::size_t seed, std::size_t value);

/// The values from `lower` to `upper`, both included; `lower` must not exceed `upper`.
template <class T>
struct ClosedRange {
    T lower{};
    T upper{};
    bool contains(const T& value) const { return !(value < lower) && !(upper < value); }
    bool operator==(const ClosedRange&) const = default;
};

/// The rectangle measured from the other end of a screen `height` high: a rectangle with y growing downwards
/// becomes one with y growing upwards, and back. The result is normalised.
Rect flipped(const Rect& rect, double height);

}  // namespace vorna
