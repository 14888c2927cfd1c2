// ComposeWarmUp on a real X server: the Shift it sends reaches the focused field's key path once, types
// nothing and leaves no modifier pressed.
#include "Velmo_Day/ModuleKit/ComposeWarmUp.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

/// Counts the Shift presses and releases that reach a widget.
class ShiftCount : public QObject {
public:
    int presses = 0;
    int releases = 0;

protected:
    // Only looks at events: the base filter returns false, so each one still goes on to the
    // watched field. The type is tested first because the cast to QKeyEvent holds only for key
    // events.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Shift) {
            // The conditional yields the counter itself, not a copy, so the increment lands in the
            // member.
            ++(event->type() == QEvent::KeyPress ? presses : releases);
        }
        return QObject::eventFilter(watched, event);
    }
};

TEST(ComposeWarmUpDesktop, OneShiftReachesTheFocusedFieldAndTypesNothing) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "Qt runs on the \"" << QGuiApplication::platformName().toStdString()
                     << "\" platform, not xcb: the tests need an X server on DISPLAY";
    }
    const QString inputMethod = qEnvironmentVariable("QT_IM_MODULE");
    // Unset, empty and "compose" go on; another value skips the test.
    if (!inputMethod.isEmpty() && inputMethod != QLatin1String("compose")) {
        GTEST_SKIP() << "QT_IM_MODULE names the input method " << inputMethod.toStdString();
    }
    QWidget window;
    auto* field = new QLineEdit(&window);
    (new QVBoxLayout(&window))->addWidget(field);
    window.show();
    window.activateWindow();
    // The window has to be active first, since hasFocus() stays false for a field in an inactive
    // window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }, 5000));
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 2000));

    ShiftCount shifts;
    // Installed before the first prepare() so that the press cannot slip by uncounted.
    field->installEventFilter(&shifts);
    ComposeWarmUp::prepare(&window);
    // Waiting for the release covers the press too, as it comes first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shifts.releases > 0; }, 5000));
    ComposeWarmUp::prepare(&window);
    // A fixed wait, because releases is already 1 and a wait on it would end at once; a second
    // Shift gets 300 ms to show up in the counts.
    QTest::qWait(300);
    EXPECT_EQ(shifts.presses, 1);
    EXPECT_EQ(shifts.releases, 1) << "only the first call sends";
    EXPECT_TRUE(field->text().isEmpty());
    // Queries the present keyboard state rather than the one remembered from the last event Qt
    // handled, so a Shift left down would show.
    EXPECT_FALSE(QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier);
    EXPECT_TRUE(field->hasFocus());
}

}  // namespace
