// VdirWatcher: a burst of changes settles into one signal, and folders that appear later are watched too.
#include "Velmo_Day/DayStore/VdirWatcher.h"

#include "tests/support/TempFolder.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

/// A short quiet time keeps the tests of what is watched quick; the burst test uses the real one.
constexpr std::chrono::milliseconds quick{50};

/// Waits for the next signal and then long enough to see a second one, should one follow.
int settledWatcherSignals(QSignalSpy& spy) {
    if (spy.wait(2000)) QTest::qWait(300);
    const int count = static_cast<int>(spy.count());
    spy.clear();
    return count;
}

/// Signals seen within half a second: enough for one that would follow a change after `quick`.
int quietSignals(QSignalSpy& spy) {
    QTest::qWait(500);
    const int count = static_cast<int>(spy.count());
    spy.clear();
    return count;
}

TEST(VdirWatcher, BurstOfChangesGivesOneSignalAfterTheLast) {
    vorna::test::TempFolder temp;
    fs::create_directories(temp / "Home");
    VdirWatcher watcher(temp.path());
    watcher.watch();
    ASSERT_TRUE(watcher.watching());
    QSignalSpy spy(&watcher, &VdirWatcher::changed);

    QElapsedTimer sinceLast;
    for (int i = 0; i < 10; ++i) {
        writeFile(temp / "Home" / ("item" + std::to_string(i) + ".ics"), "BEGIN:VCALENDAR\r\n");
        sinceLast.start();
        QTest::qWait(25);  // within 0.3 s in all, each change seen on its own
    }
    ASSERT_TRUE(spy.wait(3000));
    const qint64 elapsed = sinceLast.elapsed();
    // Behaviour, not speed: one signal, not before the quiet time after the last change, and not much after.
    EXPECT_GE(elapsed, 350);
    EXPECT_LT(elapsed, 1500);
    QTest::qWait(700);
    EXPECT_EQ(spy.count(), 1);
}

TEST(VdirWatcher, FoldersThatAppearLaterAreWatched) {
    vorna::test::TempFolder temp;
    VdirWatcher watcher(temp.path(), quick);
    watcher.watch();
    QSignalSpy spy(&watcher, &VdirWatcher::changed);

    // An account folder and a collection in it, made after the watch began.
    fs::create_directories(temp / "account" / "work");
    EXPECT_EQ(settledWatcherSignals(spy), 1);
    writeFile(temp / "account" / "work" / "a.ics", "x");
    EXPECT_EQ(settledWatcherSignals(spy), 1);

    // A collection moved in from outside, then written to.
    vorna::test::TempFolder other;
    fs::create_directories(other / "moved");
    fs::rename(other / "moved", temp / "moved");
    EXPECT_EQ(settledWatcherSignals(spy), 1);
    writeFile(temp / "moved" / "b.ics", "x");
    EXPECT_EQ(settledWatcherSignals(spy), 1);

    // A collection renamed inside keeps being watched at its new name; one moved out no longer counts.
    fs::rename(temp / "account" / "work", temp / "account" / "office");
    EXPECT_EQ(settledWatcherSignals(spy), 1);
    writeFile(temp / "account" / "office" / "c.ics", "x");
    EXPECT_EQ(settledWatcherSignals(spy), 1);
    fs::rename(temp / "moved", other / "back");
    EXPECT_EQ(settledWatcherSignals(spy), 1);
    writeFile(other / "back" / "d.ics", "x");
    EXPECT_EQ(quietSignals(spy), 0);

    // Deeper folders are not part of the store.
    fs::create_directories(temp / "account" / "office" / "deeper");
    EXPECT_EQ(settledWatcherSignals(spy), 1);
    writeFile(temp / "account" / "office" / "deeper" / "e.ics", "x");
    EXPECT_EQ(quietSignals(spy), 0);
}

TEST(VdirWatcher, RootThatComesAndGoes) {
    vorna::test::TempFolder temp;
    const fs::path root = temp / "calendars";
    VdirWatcher watcher(root, quick);
    watcher.watch();
    EXPECT_FALSE(watcher.watching());

    fs::create_directories(root / "Home");
    watcher.watch();
    ASSERT_TRUE(watcher.watching());
    QSignalSpy spy(&watcher, &VdirWatcher::changed);
    fs::remove_all(root);
    EXPECT_EQ(settledWatcherSignals(spy), 1);
    EXPECT_FALSE(watcher.watching());

    fs::create_directories(root / "Home");
    watcher.watch();
    EXPECT_TRUE(watcher.watching());
    writeFile(root / "Home" / "a.ics", "x");
    EXPECT_EQ(settledWatcherSignals(spy), 1);
}

}  // namespace
