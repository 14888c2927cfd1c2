// WrappingLabel: the room at the reading end follows the label's direction and font.
#include "Velmo_Day/ModuleKit/WrappingLabel.h"

#include <QEvent>
#include <QFontMetricsF>

#include <cmath>

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    keepRoom();
}

void WrappingLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange || event->type() == QEvent::FontChange) keepRoom();
}

void WrappingLabel::keepRoom() {
    // One pixel beyond the space, for the antialiased edge of the last letter.
    const int room =
        isRightToLeft() ? static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(QLatin1Char(' ')))) + 1
                        : 0;
    if (contentsMargins().left() != room) setContentsMargins(room, 0, 0, 0);
}
