// WrappingLabel: wrapped right-to-left lines keep their last letters whole at every width, where a plain
// wrapping label cuts them at its left edge; left-to-right labels keep no room.
#include "Velmo_Day/ModuleKit/WrappingLabel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include <memory>

namespace {

const QString addressesNote = QString::fromUtf8(
    "לפי הכתובות האלה האפליקציה מזהה אותך בין משתתפי הפגישות. אפשר להפריד בין כמה כתובות בפסיקים או לכתוב כל "
    "אחת בשורה משלה.");

/// Whether any letter touches the label's left edge when it is drawn at `scale` pixels per point: there a
/// line that runs past the edge is cut.
bool inkAtLeftEdge(QLabel& label, double scale) {
    QImage image((QSizeF(label.size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    label.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    for (int y = 0; y < image.height(); ++y) {
        if (qAlpha(image.pixel(0, y)) > 0) return true;
    }
    return false;
}

/// The widths, among 300 to 520 points, at which `label` drawn right to left at one or two pixels per point has
/// letters at its left edge.
int widthsWithCutLines(QLabel& label) {
    label.setLayoutDirection(Qt::RightToLeft);
    int cut = 0;
    for (int width = 300; width <= 520; ++width) {
        label.resize(width, label.heightForWidth(width));
        cut += inkAtLeftEdge(label, 1) || inkAtLeftEdge(label, 2);
    }
    return cut;
}

TEST(WrappingLabel, RightToLeftLinesAreNeverCutAtAnyWidth) {
    for (const double size : {9.0, 13.0}) {
        SCOPED_TRACE(size);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSizeF(size);

        QLabel plain(addressesNote);
        plain.setWordWrap(true);
        plain.setFont(font);
        // What the label is for: a plain one lets some lines run past its edge.
        EXPECT_GT(widthsWithCutLines(plain), 0);

        WrappingLabel wrapping(addressesNote);
        wrapping.setFont(font);
        EXPECT_EQ(widthsWithCutLines(wrapping), 0);
    }
}

TEST(WrappingLabel, KeepsRoomOnlyInRightToLeftLayout) {
    WrappingLabel label(QStringLiteral("Plain <b>text</b>"));
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_TRUE(label.wordWrap());
    EXPECT_EQ(label.contentsMargins(), QMargins());

    label.setLayoutDirection(Qt::RightToLeft);
    const int room = label.contentsMargins().left();
    EXPECT_GT(room, 0);

    QFont larger = label.font();
    larger.setPointSizeF(larger.pointSizeF() * 2);
    label.setFont(larger);
    EXPECT_GT(label.contentsMargins().left(), room);

    label.setLayoutDirection(Qt::LeftToRight);
    EXPECT_EQ(label.contentsMargins(), QMargins());
}

}  // namespace
