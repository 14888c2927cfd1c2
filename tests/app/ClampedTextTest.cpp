// ClampedText: line breaks in the text, the last line elided, and each text in its own direction in a
// right-to-left panel.
#include "Velmo_Day/DayPanel/ClampedText.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

/// The drawn pixels of `widget`, cut to the box around its ink.
QImage ink(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0) box |= QRect(x, y, 1, 1);
        }
    }
    return image.copy(box);
}

TEST(ClampedText, ALineFeedBreaksTheLineAndTheLastLineIsElided) {
    ClampedText text;
    text.setMaxLines(2);
    text.setText(QStringLiteral("Buy milk\nand bread"));
    text.resize(300, text.heightForWidth(300));
    EXPECT_EQ(text.shownLines(), (QStringList{QStringLiteral("Buy milk"), QStringLiteral("and bread")}));
    EXPECT_EQ(text.heightForWidth(300), 2 * QFontMetrics(text.font()).height());

    text.setText(QStringLiteral("one\r\ntwo\nthree"));
    const QStringList shown = text.shownLines();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0], QStringLiteral("one"));
    EXPECT_EQ(shown[1], QStringLiteral("two three"));
}

TEST(ClampedText, ALatinTitleInARightToLeftPanelKeepsItsOrder) {
    // Drawn right to left and left to right, the same text has the same glyphs in the same order; only
    // where it stands differs.
    for (const QString& title : {QStringLiteral("Buy milk!"), QStringLiteral("Call Bob re: Q3 plan.")}) {
        ClampedText leftToRight;
        ClampedText rightToLeft;
        rightToLeft.setLayoutDirection(Qt::RightToLeft);
        for (ClampedText* text : {&leftToRight, &rightToLeft}) {
            QFont large = text->font();
            large.setPointSize(24);
            text->setFont(large);
            text->setText(title);
            text->resize(600, text->heightForWidth(600));
        }
        const QImage mirrored = ink(rightToLeft);
        const QImage plain = ink(leftToRight);
        ASSERT_NEAR(mirrored.width(), plain.width(), 1) << title.toStdString();
        ASSERT_EQ(mirrored.height(), plain.height()) << title.toStdString();
        // Placed at another fraction of a pixel, the edges of the glyphs shade a little differently.
        int differing = 0;
        for (int y = 0; y < plain.height(); ++y) {
            for (int x = 0; x < std::min(plain.width(), mirrored.width()); ++x) {
                differing += (qAlpha(mirrored.pixel(x, y)) > 127) != (qAlpha(plain.pixel(x, y)) > 127);
            }
        }
        EXPECT_LT(differing, plain.width() * plain.height() / 10) << title.toStdString();
    }
}

/// The width in pixels, with its fraction, that `text` takes on one line in `font`.
double laidOutWidth(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e6);
    const double width = line.naturalTextWidth();
    layout.endLayout();
    return width;
}

TEST(ClampedText, ATextIsCutOnlyWhenWiderThanItsRoom) {
    // The summaries isolate their times (U+2066, U+2068 ... U+2069) and have a narrow space before "PM".
    const QString texts[] = {
        QStringLiteral("Event · Dec 7, 2:00 PM–3:30 PM"),
        QStringLiteral("Event · Dec 7, \u20662:00\u202FPM–3:30\u202FPM\u2069"),
        QStringLiteral("Reminder · Dec 7, \u20683:30\u202FPM\u2069"),
        QStringLiteral("Событие · 7 дек., 14:00–15:30"),
        QStringLiteral("אירוע · 7 בדצמ׳, 14:00–15:30"),
        QStringLiteral("Ничего не запланировано"),
        QStringLiteral("Nothing planned"),
    };
    for (const double size : {11.0, 12.0, 13.0}) {
        for (const QString& text : texts) {
            SCOPED_TRACE(testing::Message() << text.toStdString() << " at " << size);
            ClampedText label;
            QFont font = label.font();
            font.setPointSizeF(size);
            label.setFont(font);
            label.setMaxLines(1);
            label.setText(text);
            const double width = laidOutWidth(text, font);
            const int room = static_cast<int>(std::ceil(width));
            // The room it asks for holds it whole.
            EXPECT_EQ(label.sizeHint().width(), room);
            const struct {
                int room;
                bool whole;
            } cases[] = {{room + 1, true}, {room, true}, {room - 1, false}};
            for (const auto& c : cases) {
                label.resize(c.room, label.heightForWidth(c.room));
                const QStringList shown = label.shownLines();
                ASSERT_EQ(shown.size(), 1) << c.room;
                EXPECT_EQ(shown.front() == text, c.whole) << c.room << " for " << width;
                EXPECT_EQ(shown.front().contains(QStringLiteral("…")), !c.whole) << c.room << " for " << width;
            }
        }
    }
}

}  // namespace
