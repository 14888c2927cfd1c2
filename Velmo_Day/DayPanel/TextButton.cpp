// TextButton: measuring and painting the text and its symbol, mirrored in right-to-left layout.
#include "Velmo_Day/DayPanel/TextButton.h"

#include "Velmo_Day/DayPanel/PanelStyle.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace {

/// Room above and below the text, so the click area is a little taller than the letters.
constexpr int verticalPadding = 2;

}  // namespace

TextButton::TextButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The tone doesn't enter sizeHint, so a repaint is enough.
void TextButton::setTone(Tone tone) {
    tone_ = tone;
    update();
}

// A symbol changes the width and perhaps the height, so the layout is told as well as the painter.
// The repaint is still needed when only the glyph differs and the size stays the same.
void TextButton::setSymbol(std::optional<Symbol> symbol) {
    if (symbol == symbol_) return;
    symbol_ = symbol;
    updateGeometry();
    update();
}

// Only the width may grow; the height stays at the size hint.
void TextButton::setFillsRow(bool fills) {
    setSizePolicy(fills ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Width the symbol adds, gap included: frame 10 with spacing 4 gives 14, while frame 0 with size 9
// and spacing 4 gives 13.
double TextButton::symbolBox() const {
    if (!symbol_) return 0;
    return (symbol_->frame > 0 ? symbol_->frame : symbol_->size) + symbol_->spacing;
}

QSize TextButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    const double width = metrics.horizontalAdvance(text()) + symbolBox();
    const double height = std::max(metrics.height(), symbol_ ? symbol_->size : 0.0) + 2 * verticalPadding;
    // Rounded up so that a fraction isn't cut off: a text 40.3 wide with a symbol box of 14 gives
    // 54.3, hence 55.
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

QSize TextButton::minimumSizeHint() const { return sizeHint(); }

void TextButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor colour = tone_ == Tone::accent ? PanelStyle::accent(palette()) : PanelStyle::secondary(palette());
    const QFontMetricsF metrics(font());
    const double textWidth = metrics.horizontalAdvance(text());
    // Laid out left to right, then mirrored as a whole in right-to-left layout.
    double x = 0;
    QRectF symbolRect;
    if (symbol_ && symbol_->leading) {
        symbolRect = QRectF(x, 0, symbol_->frame > 0 ? symbol_->frame : symbol_->size, height());
        x += symbolBox();
    }
    // One unit wider than the measured text; centring then shifts the text by half a unit.
    const QRectF textRect(x, 0, textWidth + 1, height());
    x += textWidth;
    if (symbol_ && !symbol_->leading) {
        symbolRect = QRectF(x + symbol_->spacing, 0, symbol_->frame > 0 ? symbol_->frame : symbol_->size, height());
    }
    // Reflects a box about the middle of the button: at width 100, a box from 0 to 10 lands at 90
    // to 100. A button that fills its row thus keeps its text at the right edge in right-to-left
    // layout.
    const auto mirrored = [this](const QRectF& r) {
        return layoutDirection() == Qt::RightToLeft ? QRectF(width() - r.right(), r.top(), r.width(), r.height()) : r;
    };
    painter.setFont(font());
    // The symbol below takes its colour from this pen, so text and symbol turn tertiary together
    // when disabled.
    painter.setPen(isEnabled() ? colour : PanelStyle::tertiary(palette()));
    painter.drawText(mirrored(textRect), Qt::AlignCenter, text());
    if (symbol_) {
        // mirrored() moves only the box; the glyph painter gets the layout direction separately.
        PanelGlyphs::paint(painter, symbol_->glyph, mirrored(symbolRect), painter.pen().color(), symbol_->size,
                           layoutDirection(), symbol_->bold);
    }
}
