// PanelStyle: point sizes through the screen's logical density, colour roles from the palette.
#include "Velmo_Day/DayPanel/PanelStyle.h"
#include <QPixmap>
#include <QPainter>
#include "Velmo_Day/DayStore/DayStoreTypes.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>

namespace PanelStyle {
namespace {

constexpr double pointsPerInch = 72;
constexpr double defaultDensity = 96;

// Lightness runs from 0 to 255, so 128 splits the range in half.
bool darkWindow(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

QColor withAlpha(QColor colour, double alpha) {
    // Multiplies the alpha the colour already has instead of replacing it: 0.5 with a factor of
    // 0.3 becomes 0.15.
    colour.setAlphaF(static_cast<float>(colour.alphaF() * alpha));
    return colour;
}

}  // namespace

QFont font(double size, QFont::Weight weight) {
    QFont made = QGuiApplication::font();
    // Qt's points are typographic (1/72 inch); the panel's are logical pixels. Going through the screen's
    // logical density keeps fractional sizes such as 11.5, which pixel sizes would round away.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Before there is a screen the density falls back to 96, which also keeps the division below
    // defined.
    const double density = screen != nullptr ? screen->logicalDotsPerInchY() : defaultDensity;
    // Example: 11.5 logical pixels at a density of 96 are 11.5 * 72 / 96 = 8.625 typographic
    // points.
    made.setPointSizeF(size * pointsPerInch / density);
    made.setWeight(weight);
    return made;
}

QColor primary(const QPalette& palette) { return palette.color(QPalette::WindowText); }

QColor secondary(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }

QColor tertiary(const QPalette& palette) { return withAlpha(palette.color(QPalette::WindowText), 0.3); }

QColor accent(const QPalette& palette) { return palette.color(QPalette::Highlight); }

QColor onAccent(const QPalette& palette) { return palette.color(QPalette::HighlightedText); }

QColor red(const QPalette& palette) { return darkWindow(palette) ? QColor(255, 69, 58) : QColor(255, 59, 48); }

QColor orange(const QPalette& palette) { return darkWindow(palette) ? QColor(255, 159, 10) : QColor(255, 149, 0); }

QColor fromFractions(double red, double green, double blue) {
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue));
}

QIcon sourceDot(const DaySource& source, int side, double pixelRatio) {
    // The pixmap is sized in device pixels: side 10 at ratio 2 gives 20 by 20.
    QPixmap pixmap(QSize(side, side) * pixelRatio);
    // Set before the painter opens, so that the ellipse below can be given in logical points and
    // still fill the whole pixmap.
    pixmap.setDevicePixelRatio(pixelRatio);
    // A new pixmap's pixels are undefined, so the corners around the dot must be cleared first.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fromFractions(source.red, source.green, source.blue));
    painter.drawEllipse(QRectF(0, 0, side, side));
    return QIcon(pixmap);
}

QString literal(const QString& text) {
    // `replace` changes the string in place, so it works on a copy of the constant argument. "R&D"
    // becomes "R&&D", which a button shows as "R&D".
    QString shown = text;
    return shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace PanelStyle
