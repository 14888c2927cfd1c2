// The panel's showings on a real X server: the first under the tray icon once the tray host has placed it, and
// at the top-right corner of the screen when there is no tray host at all; one right after a closing active.
#include "Velmo_Day/DayPanel/DayPanel.h"
#include "Velmo_Day/DayPanel/FloatingPanel.h"
#include "Velmo_Day/DayPanel/PanelController.h"
#include "tests/app/PanelSampleFixture.h"

#include <QApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

class FirstShowingDesktop : public vorna::test::PanelSampleFixture {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            GTEST_SKIP() << "no X server (DISPLAY unset): scripts/test starts Xvfb and trayer when installed";
        }
    }

    /// The day panel over the sample model and the controller that shows its floating panel.
    struct SamplePanel {
        explicit SamplePanel(FirstShowingDesktop& test)
            : owner(DayPanel::Setup{.calendar = [&test] { return test.calendar(); },
                                    .clock = [&test] { return test.now; },
                                    .settings = [&test]() -> DaySettings& { return test.settings; },
                                    .productName = "Velmo Day"}),
              controller(test.sample(), test.settings, owner) {
            owner.setPanel(controller.hooks());
        }
        DayPanel owner;
        PanelController controller;
    };
};

TEST_F(FirstShowingDesktop, TheFirstShowingWaitsForTheTrayAndHangsUnderTheIcon) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "the X server has no tray host";
    SamplePanel shown(*this);
    DayPanel& owner = shown.owner;
    PanelController& controller = shown.controller;

    // As at launch: the tray icon is made, and the panel is asked for in the same turn of the event loop.
    owner.start();
    ASSERT_NE(owner.item(), nullptr);
    owner.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.isShown(); }, PanelController::iconWaitMs + 5000));

    const QRect icon = owner.item()->geometry();
    const QRect panel = controller.panel()->geometry();
    EXPECT_NE(icon.topLeft(), QPoint(0, 0)) << "the tray (at the top right) never placed the icon";
    EXPECT_EQ(panel.top(), icon.y() + icon.height() + 4);
    EXPECT_LE(panel.left(), icon.center().x());
    EXPECT_GE(panel.right(), icon.center().x());
    controller.hide();
}

TEST_F(FirstShowingDesktop, APanelShownAgainRightAfterClosingIsActive) {
    SamplePanel shown(*this);
    PanelController& controller = shown.controller;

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

/// A display of its own without a tray host: Xvfb names the display it took on its standard output.
class BareDisplay {
public:
    BareDisplay() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) return;
        // A server that names its display but then takes no connection is started again, twice at most: the
        // test is about the app, not about Xvfb on a loaded machine.
        for (int attempt = 0; attempt < 3 && name_.isEmpty(); ++attempt) {
            if (attempt > 0) stop();
            server_.start(xvfb, {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
            if (!server_.waitForStarted(5000)) continue;
            if (!QTest::qWaitFor([this] { return server_.canReadLine(); }, 15000)) continue;
            const QString number = QString::fromUtf8(server_.readLine()).trimmed();
            if (!number.isEmpty() && takesConnections(QStringLiteral(":") + number)) name_ = QStringLiteral(":") + number;
        }
    }
    ~BareDisplay() { stop(); }
    BareDisplay(const BareDisplay&) = delete;
    BareDisplay& operator=(const BareDisplay&) = delete;

    /// ":N"; empty when Xvfb did not start.
    const QString& name() const { return name_; }

    /// Whether the server still runs, or how it ended, with what it wrote on its error stream.
    std::string state() {
        std::string text = server_.state() == QProcess::Running
                               ? "the X server runs"
                               : "the X server ended with status " + std::to_string(server_.exitCode()) +
                                     (server_.exitStatus() == QProcess::CrashExit ? " (killed)" : "");
        return text + ": " + server_.readAllStandardError().toStdString();
    }

private:
    static bool takesConnections(const QString& display) {
        return QTest::qWaitFor(
            [&display] {
                xcb_connection_t* connection = xcb_connect(display.toUtf8().constData(), nullptr);
                const bool connected = xcb_connection_has_error(connection) == 0;
                xcb_disconnect(connection);
                return connected;
            },
            5000);
    }

    void stop() {
        server_.terminate();
        if (!server_.waitForFinished(5000)) server_.kill();
        server_.waitForFinished(5000);
    }

    QProcess server_;
    QString name_;
};

/// xdotool's answer on `display`; empty when it failed.
QString askXdotool(const QString& display, const QStringList& arguments) {
    QProcess xdotool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    xdotool.setProcessEnvironment(environment);
    xdotool.start(QStringLiteral("/usr/bin/xdotool"), arguments);
    if (!xdotool.waitForFinished(10000) || xdotool.exitCode() != 0) return {};
    return QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed();
}

TEST_F(FirstShowingDesktop, WithoutATrayHostTheAppsFirstPanelOpensAtTheTopRight) {
    BareDisplay display;
    if (display.name().isEmpty()) GTEST_SKIP() << "Xvfb could not start a second display";
    const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "Velmo_Day" / "velmo-day";
    ASSERT_TRUE(fs::exists(program)) << program << " is not built";

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        environment.insert(name, QString::fromStdString((temp / name).string()));
    }
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(temp.path().string()));
    environment.insert(QStringLiteral("DISPLAY"), display.name());
    environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
    // Alone on a bus of no one, so the copy on the test's own bus (if any) is not asked to open instead.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcess app;
    app.setProcessEnvironment(environment);
    app.start(QString::fromStdString(program.string()), {});
    ASSERT_TRUE(app.waitForStarted(5000));

    // The first start shows the panel: the one visible window of the app, as the X server has it.
    QString window;
    const bool shown = QTest::qWaitFor(
        [&] {
            window = askXdotool(display.name(), {"search", "--onlyvisible", "--pid", QString::number(app.processId())});
            return !window.isEmpty() && !window.contains('\n');
        },
        20000);
    QString geometry;
    if (!window.isEmpty()) geometry = askXdotool(display.name(), {"getwindowgeometry", "--shell", window});
    app.terminate();
    if (!app.waitForFinished(5000)) app.kill();
    ASSERT_TRUE(shown) << "visible windows: \"" << window.toStdString() << "\"\n"
                       << app.readAllStandardError().toStdString() << display.state();

    // "X=…", "Y=…", "WIDTH=…", "HEIGHT=…" lines.
    int x = -1, y = -1, width = -1;
    for (const QString& line : geometry.split('\n')) {
        const QStringList pair = line.split('=');
        if (pair.size() != 2) continue;
        if (pair[0] == "X") x = pair[1].toInt();
        if (pair[0] == "Y") y = pair[1].toInt();
        if (pair[0] == "WIDTH") width = pair[1].toInt();
    }
    EXPECT_EQ(y, 4) << geometry.toStdString();
    EXPECT_EQ(x + width, 1280 - 8) << geometry.toStdString();
}

}  // namespace
