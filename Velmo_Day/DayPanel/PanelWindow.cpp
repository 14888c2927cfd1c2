// PanelWindow: building, placing and closing the interim panel window.
#include "Velmo_Day/DayPanel/PanelWindow.h"

#include "Velmo_Day/DayModel/DayModel.h"
#include "Velmo_Day/DayModel/DaySettings.h"
#include "Velmo_Day/DayPanel/DayPanelView.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace {
// Opens the calendar panel in one window that is built on first use and kept. open() tells the
// model first, builds the view only once, then fits, shows and activates the window. The view's
// resize signal runs fit() again, while a settings request or lost activation closes the window;
// closing only hides it, so the next open() reuses the same view.
constexpr int screenMargin = 8;
}  // namespace

PanelWindow& PanelWindow::shared() {
    static auto* window = new PanelWindow();
    return *window;
}

PanelWindow::PanelWindow() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_ShowWithoutActivating, false);
}

void PanelWindow::open() {
    DayModel::shared().onOpen();
    if (view_ == nullptr) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        view_ = new DayPanelView(DayModel::shared(), DaySettings::shared(), false, this);
        layout->addWidget(view_);
        connect(view_, &DayPanelView::wantsResize, this, &PanelWindow::fit);
        connect(view_, &DayPanelView::settingsRequested, this, &QWidget::close);
    }
    fit();
    show();
    raise();
    activateWindow();
}

void PanelWindow::fit() {
    // Resizing comes first because x below depends on width(). QRect::right() is left + width - 1:
    // with a 1920-wide area at 0 and a 300-wide window, x is 1919 - 8 - 300 = 1611.
    resize(sizeHint());
    const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    const int x = isRightToLeft() ? area.left() + screenMargin : area.right() - screenMargin - width();
    move(x, area.top() + screenMargin);
}

bool PanelWindow::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate) close();
    return QWidget::event(event);
}
