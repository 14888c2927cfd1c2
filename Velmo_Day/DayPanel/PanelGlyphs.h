// PanelGlyphs: the small symbols of the calendar panel, painted with QPainter so every machine draws the same.
#pragma once

#include <Qt>

class QColor;
class QPainter;
class QRectF;

/// The panel's symbols. The chevrons that point forward or backward follow the reading direction.
enum class PanelGlyph {
    circle,           ///< an open reminder
    checkCircle,      ///< an open reminder under the pointer
    checkCircleFill,  ///< a reminder marked done
    chevronForward,
    chevronBackward,
    chevronDown,
};

namespace PanelGlyphs {

/// Paints `glyph` centred in `box`, `size` points across (the symbol's font size), in `colour`; `bold`
/// draws the semibold line. Forward and backward chevrons point the other way in right-to-left layout.
void paint(QPainter& painter, PanelGlyph glyph, const QRectF& box, const QColor& colour, double size,
           Qt::LayoutDirection direction = Qt::LeftToRight, bool bold = false);

}  // namespace PanelGlyphs
