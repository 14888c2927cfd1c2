// SymbolButton: the frame, the tone's colour from the palette, and the painting.
#include "Velmo_Day/DayPanel/SymbolButton.h"

#include "Velmo_Day/DayPanel/PanelStyle.h"

#include <QPainter>

// Draws a button by handing its rectangle and a colour to the paint function given at
// construction, which must be callable since each paint calls it unchecked. The tone and the
// button state decide the colour at paint time, so palette changes show at the next repaint. The
// fixed size policy holds the button to frame_.
SymbolButton::SymbolButton(Paint paint, QSize frame, QWidget* parent)
    : QAbstractButton(parent), paint_(std::move(paint)), frame_(frame) {
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolButton::setTone(Tone tone) {
    tone_ = tone;
    update();
}

void SymbolButton::setDecorative(bool decorative) { setAttribute(Qt::WA_TransparentForMouseEvents, decorative); }

void SymbolButton::paintEvent(QPaintEvent*) {
    QColor colour;
    switch (tone_) {
    case Tone::accent: colour = PanelStyle::accent(palette()); break;
    case Tone::secondary: colour = PanelStyle::secondary(palette()); break;
    case Tone::tertiary: colour = PanelStyle::tertiary(palette()); break;
    case Tone::orange: colour = PanelStyle::orange(palette()); break;
    }
    // Disabled overrides the tone, orange included.
    if (!isEnabled()) colour = PanelStyle::tertiary(palette());
    // A pressed button dims, as borderless buttons do.
    if (isDown()) colour.setAlphaF(colour.alphaF() * 0.6f);
    QPainter painter(this);
    paint_(painter, QRectF(rect()), colour);
}
