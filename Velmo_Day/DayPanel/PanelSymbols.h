// PanelSymbols: the header, entry and notice symbols of the calendar panel, painted with QPainter.
#pragma once

class QColor;
class QPainter;
class QRectF;

/// The panel's symbols beside those of the rows and the month view (`PanelGlyph`). None of them has a
/// reading direction.
enum class PanelSymbol {
    plus,             ///< before the entry field
    returnKey,        ///< the entry's add button
    xmarkCircleFill,  ///< "keep the digits in the title"
    calendar,         ///< the events' access prompt
    checklist,        ///< the reminders' access prompt
    warningFill,      ///< the warning label
    ellipsisCircle,   ///< the header's menu
};

namespace PanelSymbols {

/// Paints `symbol` centred in `box`, `size` points across (the symbol's font size), in `colour`; `bold` draws
/// the semibold line. The filled symbols leave their inner mark transparent, so the window shows through.
void paint(QPainter& painter, PanelSymbol symbol, const QRectF& box, const QColor& colour, double size,
           bool bold = false);

}  // namespace PanelSymbols
