// FloatingPanel: the window's flags, its rounded background, Escape and the loss of focus.
#include "Velmo_Day/DayPanel/FloatingPanel.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWindow>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <xcb/xcb.h>

#include <cstdlib>

FloatingPanel::FloatingPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    // The corners outside the rounded background stay see-through (where the desktop composites windows).
    setAttribute(Qt::WA_TranslucentBackground);
}

void FloatingPanel::setOnEscape(std::function<void()> onEscape) { onEscape_ = std::move(onEscape); }

namespace {

/// The X server has the keyboard focus on `window` (on X11; elsewhere never).
bool serverFocusOn(const QWidget* window) {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) return false;
    xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    const bool ours = focus != nullptr && focus->focus == static_cast<xcb_window_t>(window->internalWinId());
    std::free(focus);
    return ours;
}

}  // namespace

bool FloatingPanel::event(QEvent* event) {
    // The panel's views refresh on a later turn of the event loop and ask for their layouts from there, often
    // after the first of them asked for this paint: the layouts come first, so the frame is drawn once, laid out.
    if (event->type() == QEvent::UpdateRequest) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Qt learns of a lost focus only after a delay (see nativeEvent), so a panel shown again within it can
    // hear of the earlier loss after it got the focus back. The server says where the focus is.
    if (event->type() == QEvent::WindowDeactivate && !(isVisible() && serverFocusOn(this))) emit deactivated();
    return QWidget::event(event);
}

bool FloatingPanel::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
    // On X11 Qt keeps a hidden window as its focus window until a timer (about 0.1 s) finds that no focus
    // came back, while the widgets let it go at once. The server's focus for a panel shown again within that
    // time is then no news to Qt: no widget is told, and typing would go nowhere. The widgets are told here,
    // as the focus arrives.
    if (eventType == "xcb_generic_event_t") {
        const auto* generic = static_cast<const xcb_generic_event_t*>(message);
        if ((generic->response_type & 0x7f) == XCB_FOCUS_IN &&
            static_cast<const xcb_focus_in_event_t*>(message)->detail != XCB_NOTIFY_DETAIL_POINTER &&
            QGuiApplication::focusWindow() == windowHandle() && QApplication::activeWindow() != this) {
            QApplication::setActiveWindow(this);
        }
    }
    return QWidget::nativeEvent(eventType, message, result);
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
