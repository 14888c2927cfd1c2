// The panel's activation on a real X server: shown again right after closing, it still takes the keyboard.
#include "Velmo_Day/DayPanel/DayPanel.h"
#include "Velmo_Day/DayPanel/FloatingPanel.h"
#include "Velmo_Day/DayPanel/PanelController.h"
#include "tests/app/PanelSampleFixture.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class PanelActivationDesktop : public vorna::test::PanelSampleFixture {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            GTEST_SKIP() << "no X server (DISPLAY unset): scripts/test starts Xvfb and trayer when installed";
        }
    }
};

TEST_F(PanelActivationDesktop, APanelShownAgainRightAfterClosingIsActive) {
    DayModel& model = sample();
    DayPanel owner(DayPanel::Setup{.calendar = [this] { return calendar(); },
                                   .clock = [this] { return now; },
                                   .settings = [this]() -> DaySettings& { return settings; },
                                   .productName = "Velmo Day"});
    PanelController controller(model, settings, owner);
    owner.setPanel(controller.hooks());

    // Without a window manager the server hands the focus over at once; Qt takes a while to believe the
    // panel's window lost it, and a showing meanwhile is where the activation went missing.
    // Shown again at once, then at moments around Qt's delay (about 0.1 s), where its late report of the
    // closing's loss met the new focus.
    for (int round = 0; round < 12; ++round) {
        controller.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == controller.panel(); }, 5000))
            << "round " << round << ": the panel was shown but never became the active window";
        // Longer than Qt waits before it reports the earlier closing's loss of focus.
        QTest::qWait(250);
        ASSERT_TRUE(controller.isShown()) << "round " << round << ": the panel closed itself";
        ASSERT_EQ(QApplication::activeWindow(), controller.panel()) << "round " << round;
        controller.hide();
        QTest::qWait(round == 0 ? 0 : 70 + 5 * round);
    }
}

}  // namespace
