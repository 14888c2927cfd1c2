// SettingsText: building the form's notes and warnings over the panel's colours and symbols.
#include "Velmo_Day/DayPanel/SettingsText.h"

#include "Velmo_Day/DayPanel/PanelStyle.h"
#include "Velmo_Day/DayPanel/PanelSymbols.h"
#include "Velmo_Day/ModuleKit/WrappingLabel.h"

#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

namespace SettingsText {
namespace {

// Builds the form's small text widgets as children of the parent passed in, which must not be
// null. Colours and the callout font are read from that parent once, at build time, so a later
// change of its palette doesn't recolour a finished label or the sign drawn for a warning. The
// colour is set on a copy of the label's palette, in the WindowText role alone.
void setTextColour(QLabel& label, const QColor& colour) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    label.setPalette(palette);
}

QLabel* wrapping(const QString& text, QWidget* parent) { return new WrappingLabel(text, parent); }

}  // namespace

QFont callout(const QWidget& widget) {
    QFont font = widget.font();
    // A 13-point font becomes 12 points, a 9.75-point one 9; the fractional size is kept.
    font.setPointSizeF(font.pointSizeF() * 12.0 / 13.0);
    return font;
}

QLabel* note(const QString& text, QWidget* parent) {
    QLabel* label = wrapping(text, parent);
    label->setFont(callout(*parent));
    setTextColour(*label, PanelStyle::secondary(parent->palette()));
    return label;
}

QLabel* secondary(const QString& text, QWidget* parent) {
    QLabel* label = wrapping(text, parent);
    setTextColour(*label, PanelStyle::secondary(parent->palette()));
    return label;
}

QWidget* warning(const QString& text, bool calloutFont, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setAccessibleName(text);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    // The label belongs to box, yet its font and colours come from parent, so warnings match the
    // notes beside them.
    QLabel* label = wrapping(text, box);
    if (calloutFont) label->setFont(callout(*parent));
    const QColor orange = PanelStyle::orange(parent->palette());
    setTextColour(*label, orange);

    // The sign stands beside the first line, however many lines the text takes.
    const int side = label->fontMetrics().height();
    const qreal scale = parent->devicePixelRatioF();
    // The pixmap is sized in device pixels: a side of 18 at scale 2 makes 36 by 36. With the ratio
    // set before painting, the painter still works in 0 to 18.
    QPixmap sign(QSize(side, side) * scale);
    sign.setDevicePixelRatio(scale);
    // A new QPixmap holds undefined pixels, so it is cleared before the sign is drawn.
    sign.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is handed to the label.
        QPainter painter(&sign);
        painter.setRenderHint(QPainter::Antialiasing);
        // QFontInfo gives the size in pixels even for a font set in points, where
        // QFont::pixelSize() returns -1.
        PanelSymbols::paint(painter, PanelSymbol::warningFill, QRectF(0, 0, side, side), orange,
                            QFontInfo(label->font()).pixelSize());
    }
    auto* mark = new QLabel(box);
    mark->setPixmap(sign);
    row->addWidget(mark, 0, Qt::AlignTop);
    row->addWidget(label, 1);
    return box;
}

}  // namespace SettingsText
