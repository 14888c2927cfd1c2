// DayPanel on a real X server: the tray icon and its badge, Control-Alt-D toggling the panel, a grab held by another client.
#include "Velmo_Day/DayPanel/DayPanel.h"

#include "Velmo_Day/DayModel/DaySettings.h"
#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/Defaults.h"
#include "tests/support/TempFolder.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int trayWait = 10000;

/// Lets the event loop run until `condition` holds or `milliseconds` pass; whether it came to hold.
/// (QtTest's QTRY macros report to QtTest, not GoogleTest.)
bool eventually(const std::function<bool()>& condition, int milliseconds = 5000) {
    return QTest::qWaitFor(condition, milliseconds);
}

/// Runs xdotool on the test's display; the keys are a fixed argument, never a shell string.
void xdotool(std::vector<std::string> arguments) {
    const auto outcome = vorna::ChildProcess::run({.program = "/usr/bin/xdotool", .arguments = std::move(arguments)},
                                                  {.timeout = 10});
    EXPECT_TRUE(outcome.succeeded()) << outcome.failure << outcome.standardError;
}

class DayPanelDesktop : public testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            GTEST_SKIP() << "DISPLAY is not set: the desktop tests need an X server with a tray host "
                            "(scripts/test starts Xvfb and trayer when they are installed)";
        }
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            GTEST_SKIP() << "Qt runs on the \"" << QGuiApplication::platformName().toStdString()
                         << "\" platform, not xcb: the X server on DISPLAY could not be reached";
        }
        settings_ = std::make_unique<DaySettings>(std::make_shared<vorna::Defaults>(DaySettings::domain, folder_.path()));
        panel_ = std::make_unique<DayPanel>(DayPanel::Setup{
            .calendar = [] { return vorna::Calendar("UTC", "en_US"); },
            .clock = [this] { return today_; },
            .settings = [this]() -> DaySettings& { return *settings_; },
            .productName = "Velmo Day"});
        panel_->setPanel({.isShown = [this] { return window_.isVisible(); },
                          .show = [this] { window_.show(); ++shows_; },
                          .close = [this] { window_.hide(); }});
        window_.resize(200, 120);
    }

    /// Read once, so the day cannot change between drawing the icon and checking it.
    const vorna::Date today_ = vorna::Date::now();
    vorna::test::TempFolder folder_;
    std::unique_ptr<DaySettings> settings_;
    QWidget window_;
    std::unique_ptr<DayPanel> panel_;
    int shows_ = 0;
};

TEST_F(DayPanelDesktop, TrayIconShowsTodaysBadge) {
    panel_->start();
    ASSERT_TRUE(eventually([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, trayWait));
    ASSERT_NE(panel_->item(), nullptr);
    EXPECT_TRUE(eventually([this] { return !panel_->item()->geometry().isEmpty(); }, trayWait));

    const QString text = DayPanel::dateText(today_, vorna::Calendar("UTC", "en_US"), false, false);
    const QImage badge = DayPanel::dateImage(text, QGuiApplication::palette().color(QPalette::WindowText),
                                             qGuiApp->devicePixelRatio())
                             .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage shown = panel_->item()->icon().pixmap(badge.size()).toImage();
    EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied), badge);
}

TEST_F(DayPanelDesktop, ControlAltDTogglesThePanel) {
    settings_->setHotkey(true);
    panel_->start();
    ASSERT_EQ(panel_->hotKey(), DayPanel::HotKey::registered);

    xdotool({"key", "ctrl+alt+d"});
    EXPECT_TRUE(eventually([this] { return window_.isVisible(); }));
    xdotool({"key", "ctrl+alt+d"});
    EXPECT_TRUE(eventually([this] { return !window_.isVisible(); }));

    // The grab holds with CapsLock on too, which X counts as a modifier.
    xdotool({"key", "Caps_Lock"});
    xdotool({"key", "ctrl+alt+d"});
    xdotool({"key", "Caps_Lock"});
    EXPECT_TRUE(eventually([this] { return window_.isVisible(); }));

    // Switched off, the combination is free again and presses do nothing.
    settings_->setHotkey(false);
    EXPECT_EQ(panel_->hotKey(), DayPanel::HotKey::off);
    xdotool({"key", "ctrl+alt+d"});
    QTest::qWait(300);
    EXPECT_TRUE(window_.isVisible());
}

TEST_F(DayPanelDesktop, HoldingTheKeysTogglesOnce) {
    settings_->setHotkey(true);
    panel_->start();
    ASSERT_EQ(panel_->hotKey(), DayPanel::HotKey::registered);

    // The server repeats a held key some twenty times a second; none of the repeats is a new press.
    xdotool({"keydown", "ctrl+alt+d"});
    QTest::qWait(1200);
    xdotool({"keyup", "ctrl+alt+d"});
    QTest::qWait(300);
    EXPECT_TRUE(window_.isVisible());
    EXPECT_EQ(shows_, 1);

    xdotool({"key", "ctrl+alt+d"});
    EXPECT_TRUE(eventually([this] { return !window_.isVisible(); }));
}

/// Another X client holding Control-Alt-D on the root window, as a second program would.
class OtherClientGrab {
public:
    OtherClientGrab() : connection_(xcb_connect(nullptr, nullptr)) {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        root_ = xcb_setup_roots_iterator(setup).data->root;
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection_);
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, XK_d);
        keycode_ = codes ? codes[0] : 0;
        std::free(codes);
        xcb_key_symbols_free(symbols);
        xcb_generic_error_t* error = xcb_request_check(
            connection_, xcb_grab_key_checked(connection_, 0, root_, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, keycode_,
                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        held_ = error == nullptr && keycode_ != 0;
        std::free(error);
    }
    // The server drops a closed client's grabs whenever it gets to the disconnection; an ungrab it has answered
    // is gone before the test goes on.
    ~OtherClientGrab() {
        std::free(xcb_request_check(connection_, xcb_ungrab_key_checked(connection_, keycode_, root_,
                                                                        XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1)));
        xcb_disconnect(connection_);
    }
    OtherClientGrab(const OtherClientGrab&) = delete;
    OtherClientGrab& operator=(const OtherClientGrab&) = delete;

    bool held() const { return held_; }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    xcb_keycode_t keycode_ = 0;
    bool held_ = false;
};

TEST_F(DayPanelDesktop, AGrabHeldByAnotherClientIsTakenAndRetried) {
    {
        OtherClientGrab other;
        ASSERT_TRUE(other.held());
        settings_->setHotkey(true);
        panel_->start();
        EXPECT_EQ(panel_->hotKey(), DayPanel::HotKey::taken);
        EXPECT_TRUE(panel_->hotkeyTaken());
        // Still taken at the next refresh while the other client holds it.
        panel_->refresh();
        EXPECT_TRUE(panel_->hotkeyTaken());
    }
    // The other program quit: the next refresh (day change, wake, any setting) gets the combination.
    panel_->refresh();
    EXPECT_EQ(panel_->hotKey(), DayPanel::HotKey::registered);
    xdotool({"key", "ctrl+alt+d"});
    EXPECT_TRUE(eventually([this] { return window_.isVisible(); }));
}

}  // namespace
