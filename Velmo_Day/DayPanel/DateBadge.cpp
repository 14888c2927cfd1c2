// DateBadge: the tray date's text (ICU skeletons) and its badge image (QPainter), DayPanel's two drawing operations.
#include "Velmo_Day/DayPanel/DayPanel.h"

#include "VornaCore/base/DateText.h"

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr double badgeHeight = 16;
constexpr double leastWidth = 17;
constexpr double padding = 8;
constexpr double cornerRadius = 4;
constexpr double fontSize = 11.5;
/// 72 dots per inch: at this density one point of the font is one unit of the badge, whatever the screen's
/// density, so the badge's size depends only on the text and the scale.
constexpr int dotsPerMetreAt72 = 2835;

QImage canvas(QSize pixels) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDotsPerMeterX(dotsPerMetreAt72);
    image.setDotsPerMeterY(dotsPerMetreAt72);
    return image;
}

QFont badgeFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(fontSize);
    font.setWeight(QFont::Bold);
    return font;
}

}  // namespace

QString DayPanel::dateText(vorna::Date date, const vorna::Calendar& calendar, bool month, bool weekday) {
    if (!month && !weekday) {
        // Plain ASCII digits, also where the locale writes numbers with others.
        return QString::number(calendar.component(vorna::Calendar::Component::day, date));
    }
    std::string skeleton;
    if (weekday) skeleton += "E";
    skeleton += "d";
    if (month) skeleton += "MMM";
    return QString::fromStdString(vorna::DateText::withSkeleton(date, skeleton, calendar));
}

QImage DayPanel::dateImage(const QString& text, const QColor& colour, double scale) {
    const QFont font = badgeFont();
    QImage probe = canvas(QSize(1, 1));
    const QFontMetricsF metrics(font, &probe);
    const double textWidth = metrics.horizontalAdvance(text);
    const double width = std::max(std::ceil(textWidth) + padding, leastWidth);

    QImage image = canvas(QSize(static_cast<int>(std::ceil(width * scale)), static_cast<int>(std::ceil(badgeHeight * scale))));
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath badge;
    badge.addRoundedRect(QRectF(0, 0, width, badgeHeight), cornerRadius, cornerRadius);
    painter.fillPath(badge, colour);
    // The text is cut out of the badge, so whatever lies behind the icon shows through the digits.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const double lineTop = badgeHeight / 2 - (metrics.ascent() + metrics.descent()) / 2;
    painter.drawText(QPointF(width / 2 - textWidth / 2, lineTop + metrics.ascent()), text);
    return image;
}
