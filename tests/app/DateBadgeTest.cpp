// DateBadge: the tray date's text for each locale and flag pair, and the badge's size and cut-out text.
#include "Velmo_Day/DayPanel/DayPanel.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <string>

namespace {

/// 05:30 on Thursday 5 March 2026 in Tokyo, still Wednesday the 4th in UTC: only the calendar's zone gives
/// the texts below.
vorna::Date tokyoMorning() { return *vorna::Calendar("Asia/Tokyo", "en_US").date(2026, 3, 5, 5, 30); }

struct TextCase {
    const char* locale;
    bool month;
    bool weekday;
    const char* expected;
};

TEST(DateBadge, TextHasTheFlagsFieldsInTheLocalesOrder) {
    const TextCase cases[] = {
        {"ru_RU", false, false, "5"},  {"ru_RU", true, false, "5 мар."},
        {"ru_RU", false, true, "чт, 5"}, {"ru_RU", true, true, "чт, 5 мар."},
        {"en_US", false, false, "5"},  {"en_US", true, false, "Mar 5"},
        {"en_US", false, true, "5 Thu"}, {"en_US", true, true, "Thu, Mar 5"},
        {"he_IL", false, false, "5"},  {"he_IL", true, false, "5 במרץ"},
        {"he_IL", false, true, "יום ה׳ ה-5"}, {"he_IL", true, true, "יום ה׳, 5 במרץ"},
        // Only the flags-off form insists on ASCII digits; with names the locale's own digits stay.
        {"ar_EG", false, false, "5"},  {"ar_EG", true, false, "٥ مارس"},
    };
    for (const TextCase& c : cases) {
        const vorna::Calendar calendar("Asia/Tokyo", c.locale);
        EXPECT_EQ(DayPanel::dateText(tokyoMorning(), calendar, c.month, c.weekday).toStdString(), c.expected)
            << c.locale << " month " << c.month << " weekday " << c.weekday;
    }
}

int transparentPixels(const QImage& image, QRect area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) count += qAlpha(image.pixel(x, y)) == 0 ? 1 : 0;
    }
    return count;
}

TEST(DateBadge, ImageIsARoundedBadgeWithTheTextCutOut) {
    const QColor red(200, 0, 0);
    const QImage digit = DayPanel::dateImage(QStringLiteral("5"), red);
    EXPECT_EQ(digit.size(), QSize(17, 16));  // a narrow text still gives the least width
    EXPECT_EQ(qAlpha(digit.pixel(0, 0)), 0);  // rounded corner
    EXPECT_EQ(digit.pixel(1, 8), QColor(red).rgba());
    EXPECT_GT(transparentPixels(digit, QRect(4, 3, 9, 10)), 5);  // the digit shows through
    EXPECT_EQ(transparentPixels(DayPanel::dateImage(QString(), red), QRect(4, 3, 9, 10)), 0);

    const QImage wide = DayPanel::dateImage(QStringLiteral("Thu, Mar 25"), red);
    EXPECT_GT(wide.width(), 40);
    EXPECT_EQ(wide.height(), 16);

    const QImage sharp = DayPanel::dateImage(QStringLiteral("Thu, Mar 25"), red, 2.0);
    EXPECT_EQ(sharp.size(), wide.size() * 2);
    EXPECT_EQ(sharp.devicePixelRatio(), 2.0);
}

}  // namespace
