// FloatingPanel: the window's flags, its rounded background, Escape and the loss of focus.
#include "Velmo_Day/DayPanel/FloatingPanel.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

FloatingPanel::FloatingPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    // The corners outside the rounded background stay see-through (where the desktop composites windows).
    setAttribute(Qt::WA_TranslucentBackground);
}

void FloatingPanel::setOnEscape(std::function<void()> onEscape) { onEscape_ = std::move(onEscape); }

bool FloatingPanel::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate) emit deactivated();
    return QWidget::event(event);
}

void FloatingPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Escape) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (onEscape_) onEscape_();
    event->accept();
}

void FloatingPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, palette().color(QPalette::Window));
}
