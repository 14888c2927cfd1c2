// PanelGlyphs: circles, checks and chevrons drawn as strokes and fills scaled to the symbol's size.
#include "Velmo_Day/DayPanel/PanelGlyphs.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>

#include <algorithm>

namespace PanelGlyphs {
namespace {

/// A check mark inside a circle of radius `r` around `centre`.
QPainterPath check(QPointF centre, double r) {
    QPainterPath path;
    path.moveTo(centre + QPointF(-0.42 * r, 0.02 * r));
    path.lineTo(centre + QPointF(-0.12 * r, 0.32 * r));
    path.lineTo(centre + QPointF(0.44 * r, -0.34 * r));
    return path;
}

/// A chevron pointing right (`dx` 1), left (`dx` -1) or down (`dy` 1), `size` points high.
QPainterPath chevron(QPointF centre, double size, int dx, int dy) {
    const double along = 0.22 * size;   // half the depth of the point
    const double across = 0.40 * size;  // half the spread of the arms
    QPainterPath path;
    if (dy != 0) {
        path.moveTo(centre + QPointF(-across, -along));
        path.lineTo(centre + QPointF(0, along));
        path.lineTo(centre + QPointF(across, -along));
    } else {
        path.moveTo(centre + QPointF(-along * dx, -across));
        path.lineTo(centre + QPointF(along * dx, 0));
        path.lineTo(centre + QPointF(-along * dx, across));
    }
    return path;
}

QPen stroke(const QColor& colour, double width) {
    QPen pen(colour, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

}  // namespace

void paint(QPainter& painter, PanelGlyph glyph, const QRectF& box, const QColor& colour, double size,
           Qt::LayoutDirection direction, bool bold) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = box.center();
    const double line = std::max(1.0, size * (bold ? 0.14 : 0.09));
    const int forward = direction == Qt::RightToLeft ? -1 : 1;
    // The circle's ring sits inside the symbol's square.
    const double r = size / 2 - line / 2;
    switch (glyph) {
    case PanelGlyph::circle:
    case PanelGlyph::checkCircle:
        painter.setPen(stroke(colour, line));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre, r, r);
        if (glyph == PanelGlyph::checkCircle) painter.drawPath(check(centre, r));
        break;
    case PanelGlyph::checkCircleFill:
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(centre, size / 2, size / 2);
        painter.setPen(stroke(Qt::white, line * 1.3));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(check(centre, r));
        break;
    case PanelGlyph::chevronForward:
    case PanelGlyph::chevronBackward:
    case PanelGlyph::chevronDown: {
        painter.setPen(stroke(colour, line));
        painter.setBrush(Qt::NoBrush);
        const int dx = glyph == PanelGlyph::chevronForward ? forward : glyph == PanelGlyph::chevronBackward ? -forward : 0;
        painter.drawPath(chevron(centre, size * 0.75, dx, glyph == PanelGlyph::chevronDown ? 1 : 0));
        break;
    }
    }
    painter.restore();
}

}  // namespace PanelGlyphs
