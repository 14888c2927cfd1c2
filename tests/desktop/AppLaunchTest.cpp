// velmo-day as a user starts it on a desktop: it runs with its tray date, and a second launch hands over to it.
#include "tests/support/TempFolder.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

/// The app is built next to this test program's folder, in Velmo_Day/.
fs::path program() { return fs::read_symlink("/proc/self/exe").parent_path() / "Velmo_Day" / "velmo-day"; }

// Asks the bus afresh on each call, so it can serve as the polled condition of a wait as well as a
// single check. The interface pointer is null when there is no bus connection, which counts as not
// bound.
bool bound() {
    const auto* bus = QDBusConnection::sessionBus().interface();
    return bus != nullptr && bus->isServiceRegistered(QStringLiteral("com.okrat.VelmoDay")).value();
}

class AppLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "no X server (DISPLAY unset)";
        if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
        ASSERT_TRUE(fs::exists(program())) << program() << " is not built";
        // A copy already owning the name would satisfy the wait for the first launch before that
        // launch had claimed anything.
        ASSERT_FALSE(bound()) << "another copy owns com.okrat.VelmoDay on this bus";
        environment = QProcessEnvironment::systemEnvironment();
        // Each variable gets a folder of its own name under the temporary home, such as
        // home/XDG_CONFIG_HOME, which keeps the app off the user's own settings and data.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            environment.insert(name, QString::fromStdString((home / name).string()));
        }
        environment.insert("HOME", QString::fromStdString(home.path().string()));
        environment.insert("LANGUAGE", "en");
        environment.remove("QT_QPA_PLATFORM");
    }

    // Also runs after a skip or a failed assertion. A process that ignores the request for 5
    // seconds is killed, and the last wait collects it, all before the members, and with them the
    // temporary home, are destroyed.
    void TearDown() override {
        if (first.state() != QProcess::NotRunning) {
            first.terminate();
            if (!first.waitForFinished(5000)) first.kill();
            first.waitForFinished(5000);
        }
    }

    // Returns void because ASSERT_TRUE can only be used in a function that does.
    void start(QProcess& process) {
        process.setProcessEnvironment(environment);
        process.start(QString::fromStdString(program().string()), {});
        ASSERT_TRUE(process.waitForStarted(5000));
    }

    vorna::test::TempFolder home;
    QProcessEnvironment environment;
    QProcess first;
};

TEST_F(AppLaunch, ASecondLaunchHandsOverToTheRunningCopyAndEndsWithZero) {
    start(first);
    // The second launch has to wait for the name to be owned; started earlier, it would find no
    // running copy to hand over to.
    ASSERT_TRUE(QTest::qWaitFor(bound, 15000)) << first.readAllStandardError().toStdString();

    QProcess second;
    start(second);
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    // Together with the name still being bound, this shows that the second launch left the first
    // in place instead of replacing it.
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(bound());
}

TEST_F(AppLaunch, RenderWithoutAFolderIsRefusedAndStartsNoTrayApp) {
    // Uses the fixture's process, so TearDown also ends an app that keeps running instead of
    // refusing.
    first.setProcessEnvironment(environment);
    first.start(QString::fromStdString(program().string()), {QStringLiteral("--render")});
    ASSERT_TRUE(first.waitForFinished(15000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 2);
    EXPECT_NE(first.readAllStandardError().toStdString().find("--render takes the folder"), std::string::npos);
    EXPECT_FALSE(bound());
}

}  // namespace
