// SystemClockWatch: the next day start in a zone, the day timer, "localtime" replacements, no system bus.
#include "Velmo_Day/DayModel/SystemClockWatch.h"

#include "tests/app/NoBus.h"
#include "tests/support/TempFolder.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using vorna::Calendar;
using vorna::Date;

Date clockUtc(int year, int month, int day, int hour, int minute = 0, int second = 0) {
    return *Calendar("UTC", "en_US").date(year, month, day, hour, minute, second);
}

/// A connection to a socket nobody listens on: the watch sees a system bus that is not there, and no test
using vorna::test::NoBus;

std::function<Calendar()> fixed(const Calendar& calendar) {
    return [calendar] { return calendar; };
}

/// Signals seen after waiting for the first and then long enough for a second, should one follow.
int settledSignals(QSignalSpy& spy) {
    if (spy.wait(3000)) QTest::qWait(400);
    const int count = static_cast<int>(spy.count());
    spy.clear();
    return count;
}

TEST(SystemClockWatch, NextDayStartIsTheCalendarsAcrossDaylightSavingChanges) {
    const Calendar berlin("Europe/Berlin", "de_DE");
    const Calendar santiago("America/Santiago", "es_CL");
    const Calendar tokyo("Asia/Tokyo", "ja_JP");
    struct Case {
        const char* what;
        const Calendar& calendar;
        Date now;
        Date expected;
    };
    const Case cases[] = {
        {"Berlin, the day before clocks go forward", berlin, clockUtc(2024, 3, 30, 11), clockUtc(2024, 3, 30, 23)},
        {"Berlin, a second before midnight", berlin, clockUtc(2024, 3, 30, 22, 59, 59), clockUtc(2024, 3, 30, 23)},
        {"Berlin, the 23-hour day", berlin, clockUtc(2024, 3, 31, 10), clockUtc(2024, 3, 31, 22)},
        {"Berlin, exactly at midnight: the following one", berlin, clockUtc(2024, 10, 26, 22), clockUtc(2024, 10, 27, 23)},
        {"Berlin, the 25-hour day", berlin, clockUtc(2024, 10, 27, 11), clockUtc(2024, 10, 27, 23)},
        {"Santiago skips midnight: the day begins at 01:00", santiago, clockUtc(2024, 9, 7, 16), clockUtc(2024, 9, 8, 4)},
        {"the same instant in Tokyo", tokyo, clockUtc(2024, 3, 30, 11), clockUtc(2024, 3, 30, 15)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const auto next = SystemClockWatch::nextDayStart(test.calendar, test.now);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->secondsSince1970, test.expected.secondsSince1970);
    }
}

// Setting the wall clock (which the timer reports as a cancelled read, `clockSet`) needs the right to set the
// machine's clock, so no test here can bring it about; the clock being set while these run (time
// synchronisation, a virtual machine's host) gives `clockSet`, never `dayChanged`.
TEST(SystemClockWatch, DayTimerFiresOnceAndIsArmedForTheNextDayStart) {
    vorna::test::TempFolder temp;
    NoBus noBus(temp.path());
    const Calendar berlin("Europe/Berlin", "de_DE");
    SystemClockWatch watch(fixed(berlin), temp.path(), noBus.connection());
    ASSERT_TRUE(watch.armedFor());
    EXPECT_EQ(*watch.armedFor(), *SystemClockWatch::nextDayStart(berlin, Date::now()));
    QSignalSpy spy(&watch, &SystemClockWatch::dayChanged);

    // A later arming replaces an earlier one: armed an hour ahead, then for an instant already past, the timer
    // fires at once.
    watch.armAt(Date::now() + 3600);
    watch.armAt(Date::now() - 1);
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(spy.count(), 1);
    ASSERT_TRUE(watch.armedFor());
    EXPECT_EQ(*watch.armedFor(), *SystemClockWatch::nextDayStart(berlin, Date::now()));
}

TEST(SystemClockWatch, ReplacingLocaltimeGivesOneZoneChangeAndRearmsInTheNewZone) {
    vorna::test::TempFolder etc;
    NoBus noBus(etc.path());
    fs::create_symlink("/usr/share/zoneinfo/Europe/Berlin", etc / "localtime");
    Calendar current("Europe/Berlin", "de_DE");
    SystemClockWatch watch([&current] { return current; }, etc.path(), noBus.connection(),
                           std::chrono::milliseconds(100));
    QSignalSpy zone(&watch, &SystemClockWatch::zoneChanged);
    QSignalSpy day(&watch, &SystemClockWatch::dayChanged);

    // The way timedated does it: a new link renamed over the old one.
    current = Calendar("Asia/Tokyo", "ja_JP");
    fs::create_symlink("/usr/share/zoneinfo/Asia/Tokyo", etc / ".localtime.new");
    fs::rename(etc / ".localtime.new", etc / "localtime");
    EXPECT_EQ(settledSignals(zone), 1);
    ASSERT_TRUE(watch.armedFor());
    EXPECT_EQ(*watch.armedFor(), *SystemClockWatch::nextDayStart(current, Date::now()));

    // The way a plain `ln -sf` may do it: remove, then create; steps read apart are still one change. The removal
    // is read before the creation is made, with no wait between them that the settling could run out in.
    fs::remove(etc / "localtime");
    QCoreApplication::processEvents();
    fs::create_symlink("/usr/share/zoneinfo/America/Santiago", etc / "localtime");
    EXPECT_EQ(settledSignals(zone), 1);

    // A zone file copied in place of the link, then written again in place.
    fs::remove(etc / "localtime");
    std::ofstream(etc / "localtime", std::ios::binary) << "TZif";
    EXPECT_EQ(settledSignals(zone), 1);
    std::ofstream(etc / "localtime", std::ios::binary | std::ios::trunc) << "TZif2";
    EXPECT_EQ(settledSignals(zone), 1);

    // Taken away, the zone is UTC: a change too.
    fs::rename(etc / "localtime", etc / "localtime.old");
    EXPECT_EQ(settledSignals(zone), 1);

    // Other files in the folder are none of its business.
    std::ofstream(etc / "hostname") << "machine";
    fs::create_symlink("/usr/share/zoneinfo/UTC", etc / "localtime.bak");
    QTest::qWait(400);
    EXPECT_EQ(zone.count(), 0);
    EXPECT_EQ(day.count(), 0);
}

TEST(SystemClockWatch, WithoutSystemBusOrZoneFolderItStaysQuiet) {
    vorna::test::TempFolder temp;
    NoBus noBus(temp.path());
    ASSERT_FALSE(noBus.connection().isConnected());
    SystemClockWatch watch(fixed(Calendar("Europe/Berlin", "de_DE")), temp / "missing", noBus.connection(),
                           std::chrono::milliseconds(50));
    QSignalSpy day(&watch, &SystemClockWatch::dayChanged);
    QSignalSpy zone(&watch, &SystemClockWatch::zoneChanged);
    QSignalSpy woke(&watch, &SystemClockWatch::woke);
    QTest::qWait(300);
    EXPECT_EQ(day.count() + zone.count() + woke.count(), 0);
    // The day timer does not depend on either.
    EXPECT_TRUE(watch.armedFor());
}

}  // namespace
