// PointerHover: telling Qt the pointer is where it is, so the hover follows widgets that moved under it.
#pragma once

#include <QTimer>

class QWidget;

/// Qt sends enter and leave events only when the pointer moves or a widget is shown or hidden: a widget that a
/// layout moves under a still pointer (the list reloaded, the panel grew) is not entered, and one moved away
/// from it is not left, so each keeps the hover it had, and the next real move leaves the wrong one. A widget
/// with a hover look checks at every paint (which follows every move, and every change of what shows) whether
/// that look is the pointer's, and has the pointer's place dispatched when it is not.
class PointerHover {
public:
    explicit PointerHover(QWidget* widget);

    /// Whether the pointer is over `widget`, as its window would pick the widget under it; false while the
    /// pointer is outside the window.
    static bool over(const QWidget* widget);

    /// Has the window dispatch the enter and leave events of the pointer's present place on the next turn of
    /// the event loop (requests meanwhile make one): outside a paint, and after the layout that moved things.
    void request();

    /// Dispatches them now, as a move of the pointer to where it already is would; does nothing while the
    /// pointer is outside the window or a mouse button is held (a press keeps the widget it began on).
    static void follow(QWidget* widget);

private:
    QTimer timer_;
};
