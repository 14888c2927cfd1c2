// PanelSymbols: strokes and fills scaled to the symbol's size; cut-outs through a layer with DestinationOut.
#include "Velmo_Day/DayPanel/PanelSymbols.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPaintDevice>
#include <QRectF>

#include <algorithm>
#include <cmath>

namespace PanelSymbols {
namespace {

QPen stroke(const QColor& colour, double width) {
    QPen pen(colour, width);
    // Round caps reach half the pen's width past each end point, so a stroke is longer than its
    // coordinates say.
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

/// Paints a filled shape with a mark cut out of it: `shape` fills, then `cut` erases, on a layer of its own
/// so that only the shape loses the mark's pixels.
template <class Shape, class Cut>
void cutOut(QPainter& painter, const QRectF& box, Shape shape, Cut cut) {
    // The layer takes the target's pixel ratio, otherwise the symbol would be scaled up and
    // blurred on a dense screen.
    const double ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    // Rounded up so that a fractional size loses no edge: 13 points at ratio 1.25 are 16.25
    // pixels, so the layer gets 17.
    const QSize pixels(static_cast<int>(std::ceil(box.width() * ratio)), static_cast<int>(std::ceil(box.height() * ratio)));
    if (pixels.isEmpty()) return;
    QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
    // From here the layer is measured in logical points, so `shape` and `cut` can draw in `local`,
    // which has the box's size but starts at 0, 0.
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    QPainter on(&layer);
    on.setRenderHint(QPainter::Antialiasing);
    const QRectF local(0, 0, box.width(), box.height());
    shape(on, local);
    // This mode keeps each existing pixel in proportion to what the mark leaves uncovered. Only
    // the mark's alpha counts, not its colour. Used directly on `painter` it would erase the
    // background behind the symbol as well.
    on.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    cut(on, local);
    on.end();
    painter.drawImage(box.topLeft(), layer);
}

}  // namespace

void paint(QPainter& painter, PanelSymbol symbol, const QRectF& box, const QColor& colour, double size, bool bold) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF c = box.center();
    // The line stays at least 1 point wide: at size 10 the regular line would be 0.9 and becomes
    // 1, while the bold one is 1.4.
    const double line = std::max(1.0, size * (bold ? 0.14 : 0.09));
    const double r = size / 2;
    painter.setBrush(Qt::NoBrush);
    // The outline pen without a fill is the starting state for every symbol; those that need a
    // fill set their own pen and brush.
    painter.setPen(stroke(colour, line));
    switch (symbol) {
    case PanelSymbol::plus: {
        const double arm = 0.42 * size;
        painter.drawLine(c + QPointF(-arm, 0), c + QPointF(arm, 0));
        painter.drawLine(c + QPointF(0, -arm), c + QPointF(0, arm));
        break;
    }
    case PanelSymbol::returnKey: {
        // A line down from the top right, then left to an arrow head.
        QPainterPath path;
        path.moveTo(c + QPointF(0.40 * r, -0.70 * r));
        path.lineTo(c + QPointF(0.40 * r, 0.15 * r));
        path.lineTo(c + QPointF(-0.70 * r, 0.15 * r));
        // A second `moveTo` starts a separate stroke, so the head's upper arm is not joined to the
        // end of the line. The head's tip is the same point where the line ended.
        path.moveTo(c + QPointF(-0.30 * r, -0.25 * r));
        path.lineTo(c + QPointF(-0.70 * r, 0.15 * r));
        path.lineTo(c + QPointF(-0.30 * r, 0.55 * r));
        painter.drawPath(path);
        break;
    }
    case PanelSymbol::xmarkCircleFill: {
        // The square is exactly `size` wide, so lengths taken from `size` and `r` outside the
        // lambdas fit the layer's coordinates too.
        const QRectF square(c.x() - r, c.y() - r, size, size);
        cutOut(painter, square,
               [&](QPainter& on, const QRectF& local) {
                   on.setPen(Qt::NoPen);
                   on.setBrush(colour);
                   on.drawEllipse(local);
               },
               [&](QPainter& on, const QRectF& local) {
                   const QPointF m = local.center();
                   const double arm = 0.28 * r;
                   // Black only stands for full opacity here: the cross is erased from the disc
                   // and shows whatever lies behind the symbol.
                   on.setPen(stroke(Qt::black, line * 1.2));
                   on.drawLine(m + QPointF(-arm, -arm), m + QPointF(arm, arm));
                   on.drawLine(m + QPointF(-arm, arm), m + QPointF(arm, -arm));
               });
        break;
    }
    case PanelSymbol::calendar: {
        const QRectF page(c.x() - 0.85 * r, c.y() - 0.70 * r, 1.70 * r, 1.55 * r);
        painter.drawRoundedRect(page, 0.25 * r, 0.25 * r);
        painter.drawLine(QPointF(page.left(), page.top() + 0.45 * r), QPointF(page.right(), page.top() + 0.45 * r));
        // The two rings run from 0.95 r to 0.55 r above the centre and so cross the page's top
        // edge at 0.70 r.
        painter.drawLine(QPointF(c.x() - 0.45 * r, c.y() - 0.95 * r), QPointF(c.x() - 0.45 * r, c.y() - 0.55 * r));
        painter.drawLine(QPointF(c.x() + 0.45 * r, c.y() - 0.95 * r), QPointF(c.x() + 0.45 * r, c.y() - 0.55 * r));
        break;
    }
    case PanelSymbol::checklist: {
        // Three ticks with a line after each.
        for (int row = -1; row <= 1; ++row) {
            // At size 16, r is 8 and the rows lie 4.96 points apart, the middle one on the centre.
            const double y = c.y() + row * 0.62 * r;
            QPainterPath tick;
            tick.moveTo(c.x() - 0.95 * r, y);
            tick.lineTo(c.x() - 0.75 * r, y + 0.20 * r);
            tick.lineTo(c.x() - 0.40 * r, y - 0.22 * r);
            painter.drawPath(tick);
            painter.drawLine(QPointF(c.x() - 0.10 * r, y), QPointF(c.x() + 0.95 * r, y));
        }
        break;
    }
    case PanelSymbol::warningFill: {
        const QRectF square(c.x() - r, c.y() - r, size, size);
        cutOut(painter, square,
               [&](QPainter& on, const QRectF& local) {
                   QPainterPath triangle;
                   // The tip and the base are inset because the outline adds 0.05 of the size
                   // outside the path: the base at 0.90 reaches 0.95.
                   triangle.moveTo(local.center().x(), local.top() + 0.08 * size);
                   triangle.lineTo(local.right() - 0.04 * size, local.bottom() - 0.10 * size);
                   triangle.lineTo(local.left() + 0.04 * size, local.bottom() - 0.10 * size);
                   // Closing the path gives the tip a round join like the other two corners.
                   triangle.closeSubpath();
                   on.setPen(stroke(colour, 0.10 * size));
                   on.setBrush(colour);
                   on.drawPath(triangle);
               },
               [&](QPainter& on, const QRectF& local) {
                   const double x = local.center().x();
                   on.setPen(stroke(Qt::black, 0.11 * size));
                   // With its round cap the bar ends at 0.675 of the size and the dot begins at
                   // 0.695, so a thin gap keeps the two apart.
                   on.drawLine(QPointF(x, local.top() + 0.38 * size), QPointF(x, local.top() + 0.62 * size));
                   on.setPen(Qt::NoPen);
                   on.setBrush(Qt::black);
                   on.drawEllipse(QPointF(x, local.top() + 0.76 * size), 0.065 * size, 0.065 * size);
               });
        break;
    }
    case PanelSymbol::ellipsisCircle: {
        // The radius is reduced by half the line so that the ring's outer edge lies at r: at size
        // 20 the regular line is 1.8, the radius 9.1 and the outer edge 10.
        painter.drawEllipse(c, r - line / 2, r - line / 2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        const double dot = 0.085 * size;
        // The dots' centres are 0.27 of the size apart and each is 0.17 across, which leaves 0.10
        // between neighbours.
        for (int i = -1; i <= 1; ++i) painter.drawEllipse(c + QPointF(i * 0.27 * size, 0), dot, dot);
        break;
    }
    }
    painter.restore();
}

}  // namespace PanelSymbols
