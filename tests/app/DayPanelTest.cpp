// DayPanel: the tray icon following the settings, its tooltip and menu, the click and hot-key rules, the hot key off X11.
#include "Velmo_Day/DayPanel/DayPanel.h"

#include "Velmo_Day/DayModel/DaySettings.h"
#include "Velmo_Day/ModuleKit/ModuleHotKeys.h"
#include "VornaCore/base/Defaults.h"
#include "tests/support/TempFolder.h"

#include <QAction>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPalette>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Builds a real panel over settings kept in a temporary folder, with the clock and the window
// replaced by members a test can set. The order of the members matters: settings_ needs the path
// of folder_, and panel_ is declared after the settings and clock its callbacks read.
class DayPanelTest : public testing::Test {
protected:
    // In UTC this moment is still March 4, 20:30, so the expected "5" and "Thursday, March 5" hold
    // only if the date is taken in the calendar's time zone.
    DayPanelTest()
        : settings_(std::make_shared<vorna::Defaults>(DaySettings::domain, folder_.path())),
          now_(*tokyo().date(2026, 3, 5, 5, 30)),
          panel_(DayPanel::Setup{.calendar = [] { return tokyo(); },
                                 .clock = [this] { return now_; },
                                 .settings = [this]() -> DaySettings& { return settings_; },
                                 .productName = "Velmo Day"}) {
        panel_.setPanel({.isShown = [this] { return shown_; },
                         .show = [this] { shown_ = true; ++shows_; },
                         .close = [this] { shown_ = false; }});
    }

    static vorna::Calendar tokyo() { return vorna::Calendar("Asia/Tokyo", "en_US"); }

    // Needs an existing tray icon, and suits only the plain "5": the pixmap is requested at that
    // badge's size.
    QImage iconImage() const {
        const QImage expected = badge(QStringLiteral("5"));
        return panel_.item()->icon().pixmap(expected.size()).toImage();
    }

    // Converted to one fixed format because QImage's equality also compares formats, not just
    // pixels.
    static QImage badge(const QString& text) {
        return DayPanel::dateImage(text, QGuiApplication::palette().color(QPalette::WindowText),
                                   qGuiApp->devicePixelRatio())
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }

    vorna::test::TempFolder folder_;
    DaySettings settings_;
    vorna::Date now_;
    DayPanel panel_;
    bool shown_ = false;
    int shows_ = 0;
};

TEST_F(DayPanelTest, IconFollowsTheDateSettings) {
    panel_.start();
    ASSERT_NE(panel_.item(), nullptr);
    EXPECT_EQ(panel_.item()->toolTip().toStdString(), "Velmo Day, Thursday, March 5, 2026");
    EXPECT_EQ(iconImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), badge(QStringLiteral("5")));

    // The settings' hook refreshes: a new form of the date is drawn at once.
    settings_.setDateWeekday(true);
    settings_.setDateMonth(true);
    // The longer text has its own image size, so iconImage(), measured for "5", cannot be used
    // here.
    const QImage expected = badge(QStringLiteral("Thu, Mar 5"));
    EXPECT_EQ(panel_.item()->icon().pixmap(expected.size()).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              expected);

    settings_.setShowDate(false);
    EXPECT_EQ(panel_.item(), nullptr);
    settings_.setShowDate(true);
    EXPECT_NE(panel_.item(), nullptr);
}

TEST_F(DayPanelTest, MenuOffersSettingsAndQuit) {
    bool settingsOpened = false;
    panel_.setOpenSettings([&] { settingsOpened = true; });
    panel_.start();
    const QList<QAction*> actions = panel_.item()->contextMenu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text().toStdString(), "Настройки…");
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text().toStdString(), "Выйти из Velmo Day");

    // Set directly, without a click, to show that opening the settings also closes a panel already
    // on screen and records the moment.
    shown_ = true;
    actions[0]->trigger();
    EXPECT_TRUE(settingsOpened);
    EXPECT_FALSE(shown_);
    EXPECT_EQ(panel_.closedAt(), now_);
}

TEST_F(DayPanelTest, ClickRightAfterAClosingLeavesThePanelClosed) {
    panel_.clicked();
    EXPECT_TRUE(shown_);
    panel_.clicked();
    EXPECT_FALSE(shown_);

    // The click 0.2 after the closing is ignored and the one at 0.3 opens. The ignored click must
    // not restart the delay, or the second would come only 0.1 after it.
    now_ += 0.2;
    panel_.clicked();
    EXPECT_FALSE(shown_);
    now_ += 0.1;
    panel_.clicked();
    EXPECT_TRUE(shown_);

    // A wall clock set back behind the last closing does not make the icon ignore clicks.
    panel_.close();
    // The elapsed time is now -3600, which a bare "less than the delay" test would take for a
    // fresh closing.
    now_ = now_ - 3600;
    panel_.clicked();
    EXPECT_TRUE(shown_);
}

TEST_F(DayPanelTest, HotKeyOneTogglesWithoutTheClickDelay) {
    panel_.hotKeyPressed(DayPanel::hotKeyID);
    EXPECT_TRUE(shown_);
    panel_.hotKeyPressed(DayPanel::hotKeyID);
    EXPECT_FALSE(shown_);
    // The clock has not moved since the closing, so a click would be ignored here.
    panel_.hotKeyPressed(DayPanel::hotKeyID);
    EXPECT_TRUE(shown_);
    panel_.hotKeyPressed(2);
    EXPECT_TRUE(shown_);
    EXPECT_EQ(shows_, 2);
}

TEST_F(DayPanelTest, HotKeyIsUnavailableOffX11) {
    settings_.setHotkey(true);
    panel_.start();
    EXPECT_EQ(panel_.hotKey(), DayPanel::HotKey::unavailable);
    EXPECT_FALSE(panel_.hotkeyTaken());
    EXPECT_TRUE(ModuleHotKeys::installed());

    // Off wins over unavailable, and applies without another start().
    settings_.setHotkey(false);
    EXPECT_EQ(panel_.hotKey(), DayPanel::HotKey::off);
}

}  // namespace
