// FittedScroll: measuring the content at the viewport's width and fixing the area's height to it.
#include "Velmo_Day/DayPanel/FittedScroll.h"

#include <QEvent>

#include <algorithm>
#include <cmath>

FittedScroll::FittedScroll(QWidget* content, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::NoFocus);
    setBackgroundRole(QPalette::Window);
    viewport()->setAutoFillBackground(false);
    setWidget(content);
    content->setAutoFillBackground(false);
    content->installEventFilter(this);
    fit();
}

void FittedScroll::setLimit(double limit) {
    limit_ = limit;
    fit();
}

void FittedScroll::fit() {
    QWidget* content = widget();
    if (content == nullptr) return;
    const int width = viewport()->width();
    const int needed = content->hasHeightForWidth() && width > 0 ? content->heightForWidth(width)
                                                                  : content->sizeHint().height();
    const int height = std::min(needed, static_cast<int>(std::floor(limit_)));
    setFixedHeight(std::max(0, height));
}

bool FittedScroll::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget() && event->type() == QEvent::LayoutRequest) fit();
    return QScrollArea::eventFilter(watched, event);
}

void FittedScroll::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    fit();
}
