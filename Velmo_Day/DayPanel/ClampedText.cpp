// ClampedText: line breaking with QTextLayout, the line limit and the elided last line.
#include "Velmo_Day/DayPanel/ClampedText.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

/// A line width in pixels no text in the panel comes near, for measuring a line that is not broken.
constexpr double unbounded = 1e6;

}  // namespace

ClampedText::ClampedText(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClampedText::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    relayout();
}

void ClampedText::setMaxLines(int lines) {
    if (lines == maxLines_) return;
    maxLines_ = std::max(0, lines);
    relayout();
}

void ClampedText::relayout() {
    linesWidth_ = -1;
    textWidth_ = -1;
    updateGeometry();
    update();
}

void ClampedText::refont() {
    shownFont_.reset();
    ellipsisWidth_ = -1;
    relayout();
}

void ClampedText::setColour(const QColor& colour) {
    if (colour == colour_) return;
    colour_ = colour;
    update();
}

void ClampedText::setStruck(bool struck) {
    if (struck == struck_) return;
    struck_ = struck;
    refont();
}

QFont ClampedText::shownFont() const {
    // One font kept: a font made anew finds its glyph engines anew for every text laid out with it.
    if (!shownFont_) {
        shownFont_ = font();
        if (struck_) shownFont_->setStrikeOut(true);
    }
    return *shownFont_;
}

QString ClampedText::lineText(const QString& text) {
    // A line feed in the text (a title written on two lines) breaks the line here too.
    QString lines = text;
    return lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\n'), QChar::LineSeparator);
}

QTextOption ClampedText::lineOption(QTextOption::WrapMode wrap) {
    QTextOption option;
    option.setWrapMode(wrap);
    // Each text takes its own direction ("Buy milk!" keeps its "!" at the end in a right-to-left panel); the
    // widget's direction only aligns it.
    option.setTextDirection(Qt::LayoutDirectionAuto);
    return option;
}

QStringList ClampedText::shownLines() const { return lines(contentsRect().width()); }

QStringList ClampedText::lines(int width) const {
    if (width == linesWidth_) return lines_;
    QStringList& shown = lines_;
    shown.clear();
    linesWidth_ = width;
    if (text_.isEmpty() || width <= 0) return shown;
    const QFont used = shownFont();
    const QString text = lineText(text_);
    // A text of one line that fits whole stays one line, whatever the limit: the width measured for the
    // size hint says so without laying the text out again (most of the panel's texts are such).
    if (!text.contains(QChar::LineSeparator) && !text.contains(QChar::ParagraphSeparator) && textWidth() <= width) {
        shown << text.trimmed();
        return shown;
    }
    QTextLayout layout(text, used);
    layout.setTextOption(lineOption(QTextOption::WrapAtWordBoundaryOrAnywhere));
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        const bool last = maxLines_ > 0 && shown.size() + 1 == maxLines_;
        if (last) {
            // The rest on one line; no-break spaces stay as they are, they are narrower than a space.
            const QString rest = text.mid(line.textStart()).replace(QChar::LineSeparator, QLatin1Char(' ')).trimmed();
            // Whether it fits is the layout's answer, as for every other line: the font metrics' eliding
            // measures direction marks and isolates differently and would cut a text that fits.
            shown << (naturalWidth(rest) <= width ? rest : QFontMetrics(used).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        shown << text.mid(line.textStart(), line.textLength()).trimmed();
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
    // One line as wide as the text; the layout narrows it and asks for the height at that width. The width
    // is the one the lines are broken and elided with, which has fractions of a pixel: rounded to the
    // nearest pixel it could fall short and cut the text's end.
    const QMargins margins = contentsMargins();
    return QSize(std::max(1, static_cast<int>(std::ceil(textWidth()))), QFontMetrics(shownFont()).height())
        .grownBy(margins);
}

QSize ClampedText::minimumSizeHint() const {
    if (ellipsisWidth_ < 0) ellipsisWidth_ = naturalWidth(QStringLiteral("…"));
    return QSize(static_cast<int>(std::ceil(ellipsisWidth_)), QFontMetrics(shownFont()).height())
        .grownBy(contentsMargins());
}

double ClampedText::textWidth() const {
    if (textWidth_ < 0) textWidth_ = naturalWidth(text_);
    return textWidth_;
}

double ClampedText::naturalWidth(const QString& text) const {
    QTextLayout layout(lineText(text), shownFont());
    layout.setTextOption(lineOption(QTextOption::NoWrap));
    double widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(unbounded);
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return widest;
}

void ClampedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The text's own direction orders it; the widget's aligns it, so a time in a right-to-left panel still
    // stands at the right.
    painter.setLayoutDirection(Qt::LayoutDirectionAuto);
    painter.setFont(shownFont());
    painter.setPen(colour_.isValid() ? colour_ : palette().color(QPalette::WindowText));
    const int lineHeight = QFontMetrics(shownFont()).height();
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), Qt::AlignLeading | Qt::AlignVCenter);
    const QRect area = contentsRect();
    int top = area.top();
    for (const QString& line : lines(area.width())) {
        painter.drawText(QRect(area.left(), top, area.width(), lineHeight),
                         static_cast<int>(align) | Qt::TextSingleLine, line);
        top += lineHeight;
    }
}

void ClampedText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) refont();
    if (event->type() == QEvent::LayoutDirectionChange) relayout();
    QWidget::changeEvent(event);
}
