// FittedScroll: measuring the content at the viewport's width and fixing the area's height to it.
#include "Velmo_Day/DayPanel/FittedScroll.h"

#include <QEvent>
#include <QLayout>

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

void FittedScroll::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // While hidden the viewport has no width of its own yet: the content is given the height it needs at that
    // narrow width, and its layout spreads that height over the rows. Showing gives the content its final
    // size without always laying it out again, which would leave the rows that tall and the last ones out of
    // reach of the scroll bar.
    if (QWidget* content = widget(); content != nullptr && content->layout() != nullptr) content->layout()->invalidate();
    fit();
}

void FittedScroll::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    fit();
}
