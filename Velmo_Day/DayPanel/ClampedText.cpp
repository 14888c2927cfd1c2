// ClampedText: line breaking with QTextLayout, the line limit and the elided last line.
#include "Velmo_Day/DayPanel/ClampedText.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

ClampedText::ClampedText(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClampedText::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void ClampedText::setMaxLines(int lines) {
    if (lines == maxLines_) return;
    maxLines_ = std::max(0, lines);
    updateGeometry();
    update();
}

void ClampedText::setColour(const QColor& colour) {
    if (colour == colour_) return;
    colour_ = colour;
    update();
}

void ClampedText::setStruck(bool struck) {
    if (struck == struck_) return;
    struck_ = struck;
    update();
}

QFont ClampedText::shownFont() const {
    QFont shown = font();
    shown.setStrikeOut(struck_);
    return shown;
}

QStringList ClampedText::lines(int width) const {
    QStringList shown;
    if (text_.isEmpty() || width <= 0) return shown;
    const QFont used = shownFont();
    QTextLayout layout(text_, used);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(layoutDirection());
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        const bool last = maxLines_ > 0 && shown.size() + 1 == maxLines_;
        if (last) {
            const QString rest = text_.mid(line.textStart()).simplified();
            shown << QFontMetrics(used).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        shown << text_.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return shown;
}

int ClampedText::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    const qsizetype count = std::max<qsizetype>(1, lines(width - margins.left() - margins.right()).size());
    return static_cast<int>(count) * QFontMetrics(shownFont()).height() + margins.top() + margins.bottom();
}

QSize ClampedText::sizeHint() const {
    const QFontMetrics metrics(shownFont());
    // One line as wide as the text; the layout narrows it and asks for the height at that width.
    const QMargins margins = contentsMargins();
    return QSize(std::max(1, static_cast<int>(std::ceil(metrics.horizontalAdvance(text_)))), metrics.height())
        .grownBy(margins);
}

QSize ClampedText::minimumSizeHint() const {
    const QFontMetrics metrics(shownFont());
    return QSize(metrics.horizontalAdvance(QStringLiteral("…")), metrics.height()).grownBy(contentsMargins());
}

void ClampedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The widget's direction, not the text's, decides the paragraph: a time in a right-to-left panel still
    // stands at the right.
    painter.setLayoutDirection(layoutDirection());
    painter.setFont(shownFont());
    painter.setPen(colour_.isValid() ? colour_ : palette().color(QPalette::WindowText));
    const int lineHeight = QFontMetrics(shownFont()).height();
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), Qt::AlignLeading | Qt::AlignVCenter);
    const QRect area = contentsRect();
    int top = area.top();
    for (const QString& line : lines(area.width())) {
        painter.drawText(QRect(area.left(), top, area.width(), lineHeight), static_cast<int>(align), line);
        top += lineHeight;
    }
}

void ClampedText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange) updateGeometry();
    QWidget::changeEvent(event);
}
