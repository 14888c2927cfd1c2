// PanelStyle: the calendar panel's fonts in points and its colours by role, taken from the palette.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

class QPalette;

/// One place for how the panel turns a point size and a colour role into Qt values. Points are logical
/// pixels; colours come from the widget's palette (accent = highlight), so light, dark and the screenshot
/// palette all work. Calendar and list colours come from the data (`fromFractions`).
struct DaySource;

namespace PanelStyle {

/// The application's font at `size` points (logical pixels), of `weight`.
QFont font(double size, QFont::Weight weight = QFont::Normal);

QColor primary(const QPalette& palette);
QColor secondary(const QPalette& palette);
QColor tertiary(const QPalette& palette);
QColor accent(const QPalette& palette);
/// Text and marks drawn on the accent colour.
QColor onAccent(const QPalette& palette);
/// The warning colours, lighter on a dark window.
QColor red(const QPalette& palette);
QColor orange(const QPalette& palette);

/// An opaque sRGB colour from fractions 0 to 1.
QColor fromFractions(double red, double green, double blue);
/// A calendar's or list's colour as a filled circle `side` points across, drawn for the screen's pixel ratio.
QIcon sourceDot(const DaySource& source, int side, double pixelRatio);
/// `text` for a button or menu item, shown as it stands: an "&" there would otherwise mark a shortcut letter.
QString literal(const QString& text);

}  // namespace PanelStyle
