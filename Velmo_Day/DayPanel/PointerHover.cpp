// PointerHover: a pointer move to the pointer's own place, handed to the window as the window system would.
#include "Velmo_Day/DayPanel/PointerHover.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <optional>

namespace {

/// The pointer's place in `widget`'s window, while Qt has it inside the window; asks the display server.
std::optional<QPoint> pointerIn(const QWidget* widget) {
    const QWidget* window = widget->window();
    const QWindow* handle = window->windowHandle();
    if (handle == nullptr || !window->isVisible() || !window->underMouse()) return std::nullopt;
    const QPoint local = handle->mapFromGlobal(QCursor::pos(handle->screen()));
    if (!QRect(QPoint(0, 0), handle->size()).contains(local)) return std::nullopt;
    return local;
}

}  // namespace

PointerHover::PointerHover(QWidget* widget) {
    timer_.setSingleShot(true);
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, widget, [widget] { follow(widget); });
}

bool PointerHover::over(const QWidget* widget) {
    const std::optional<QPoint> place = pointerIn(widget);
    return place && widget->window()->childAt(*place) == widget;
}

void PointerHover::request() { timer_.start(); }

void PointerHover::follow(QWidget* widget) {
    const std::optional<QPoint> place = pointerIn(widget);
    if (!place || QGuiApplication::mouseButtons() != Qt::NoButton) return;
    QWindow* handle = widget->window()->windowHandle();
    // The window picks the widget under the point and sends leave to the one the pointer was last over and
    // enter to the new one; a widget that stayed under it gets neither.
    const QPointF local(*place);
    QMouseEvent move(QEvent::MouseMove, local, local, QPointF(handle->mapToGlobal(*place)), Qt::NoButton,
                     Qt::NoButton, QGuiApplication::keyboardModifiers());
    QCoreApplication::sendEvent(handle, &move);
}
