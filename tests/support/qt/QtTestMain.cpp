// The app tests' main: GoogleTest inside a QApplication (timers, socket notifiers, queued calls, widgets),
// with the same fixed UTF-8 C locale as every other test program.
#include <QApplication>

#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
    // CTest sets the offscreen platform, but the build also runs this program to list its tests, without
    // that environment and possibly without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // Qt adopts the caller's locale while it starts; no test may depend on it.
    std::setlocale(LC_ALL, "C.UTF-8");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
