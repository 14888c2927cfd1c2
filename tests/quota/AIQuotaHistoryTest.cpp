// AIQuotaHistory: recording (duplicates, ageing, untouched bytes), the golden file, series and forecasts.
#include "VornaCore/quota/AIQuotaHistory.h"

#include "VornaCore/base/Files.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

namespace {

using vorna::AIQuota;
using vorna::Date;
namespace History = vorna::AIQuotaHistory;
using Kind = AIQuota::Window::Kind;

constexpr double historyTen = 1768471200;  // 2026-01-15T10:00:00Z

// A file that cannot be read gives an empty text, so a comparison fails with a readable
// difference.
std::string historyText(const std::filesystem::path& file) { return vorna::Files::read(file).value_or(""); }

// A good reading: it has a read time and no error, and the attempt carries the same time as the
// reading.
AIQuota::Provider historyReading(Date readAt, std::vector<AIQuota::Window> windows) {
    return AIQuota::Provider{"claude", std::move(windows), readAt, std::nullopt, readAt};
}

TEST(AIQuotaHistory, RecordsGoodReadingsOnceAsTheGoldenFile) {
    vorna::test::TempFolder store;
    const auto file = History::url(store.path());
    const Date ten{historyTen};
    // The fraction in the reset time is there to be dropped: 12:00:00.9 is written as 12:00:00
    // below.
    const AIQuota::Window five{Kind::fiveHour, std::nullopt, 80, ten + 7200.9};
    const AIQuota::Window week{Kind::week, "Model A", 60, std::nullopt};

    // Neither a reading with an error nor one without a read time is recorded, and no file is
    // created for them.
    History::record(AIQuota::Provider{"claude", {five}, ten, "claude exited 1", ten}, ten, file);
    History::record(AIQuota::Provider{"claude", {five}, std::nullopt, std::nullopt, ten}, ten, file);
    EXPECT_FALSE(std::filesystem::exists(file));

    // Two windows of one key in a reading: the second finds the first's point.
    History::record(historyReading(ten + 0.75, {five, week, five}), ten, file);
    // Times are cut to whole seconds, not rounded: 10:00:00.75 becomes 10:00:00. The key joins
    // provider, kind and model with bars and keeps the last bar when there is no model. A window
    // without a reset time has no "resets" entry.
    EXPECT_EQ(historyText(file),
              R"([{"at":"2026-01-15T10:00:00Z","key":"claude|fiveHour|","remaining":80,"resets":"2026-01-15T12:00:00Z"},)"
              R"({"at":"2026-01-15T10:00:00Z","key":"claude|week|Model A","remaining":60}])");
    EXPECT_EQ(History::key("codex", week), "codex|week|Model A");
    EXPECT_EQ(History::load(file).size(), 2u);

    // The same reading again, with the fraction the file dropped: nothing added, the file not touched.
    struct stat before {};
    ::stat(file.c_str(), &before);
    History::record(historyReading(ten + 0.75, {five, week}), ten + 60, file);
    // A reading a minute older than the stored point of its key adds nothing either.
    History::record(historyReading(ten - 60, {five}), ten + 60, file);
    struct stat after {};
    ::stat(file.c_str(), &after);
    // Writing the same text in place would change the modification time, and replacing the file
    // would change the inode. Together they show that nothing was written.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(History::load(file).size(), 2u);
}

TEST(AIQuotaHistory, DropsPointsOnceTheyAreEightDaysOld) {
    vorna::test::TempFolder store;
    const auto file = History::url(store.path());
    const Date ten{historyTen};
    const AIQuota::Window five{Kind::fiveHour, std::nullopt, 50, std::nullopt};
    History::record(historyReading(ten, {five}), ten, file);
    History::record(historyReading(ten + 1, {five}), ten + 1, file);
    // The third point has another key, so the checks below cover ageing across the whole file and
    // not within one key.
    History::record(historyReading(ten + 2, {AIQuota::Window{Kind::week, std::nullopt, 1, {}}}), ten + 2, file);
    ASSERT_EQ(History::load(file).size(), 3u);
    const std::string kept = historyText(file);

    // The reading at `ten` is older than the stored point at ten + 1 and adds nothing. The call
    // matters for its clock, which puts the oldest point one second short of the limit.
    History::record(historyReading(ten, {five}), ten + History::keptFor - 1, file);
    EXPECT_EQ(historyText(file), kept);
    // A point whose age equals keptFor is dropped. The points at ten + 1 and ten + 2 stay, and the
    // old reading passed in does not come back.
    History::record(historyReading(ten, {five}), ten + History::keptFor, file);
    const auto points = History::load(file);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].at, ten + 1);
}

TEST(AIQuotaHistory, UnreadableFilesCountAsEmpty) {
    vorna::test::TempFolder store;
    const auto file = History::url(store.path());
    // Each text fails in a different way: no JSON, an object instead of a list, an unreadable
    // date, a number given as text, and a missing number.
    for (const char* text : {"not json", "{}", R"([{"key":"a","at":"x","remaining":1}])",
                             R"([{"key":"a","at":"2026-01-15T10:00:00Z","remaining":"1"}])",
                             R"([{"key":"a","at":"2026-01-15T10:00:00Z"}])"}) {
        // The stream is a temporary, so it is closed at the end of the statement and the load
        // below sees the whole text.
        std::ofstream(file) << text;
        EXPECT_TRUE(History::load(file).empty()) << text;
    }
    // The file still holds the last bad text. Recording starts over from an empty list and leaves
    // just the new point.
    History::record(historyReading(Date{historyTen}, {AIQuota::Window{Kind::week, std::nullopt, 1, {}}}),
                    Date{historyTen}, file);
    EXPECT_EQ(History::load(file).size(), 1u);
}

TEST(AIQuotaHistory, ForecastFollowsTheCurrentCycle) {
    const Date ten{historyTen};
    const Date noon = ten + 7200;
    const AIQuota::Window five{Kind::fiveHour, std::nullopt, 70, noon};
    const std::string key = History::key("claude", five);
    // Points carry the five-hour key, with times given in seconds after 10:00. The week rows write
    // their points out because they need the other key.
    const auto point = [&](double offset, std::int64_t remaining, std::optional<Date> resets) {
        return History::Point{key, ten + offset, remaining, resets};
    };
    struct Row {
        const char* name;
        AIQuota::Window window;
        std::vector<History::Point> points;
        Date now;
        std::optional<History::Forecast> expected;
    };
    const AIQuota::Window week{Kind::week, std::nullopt, 70, noon};
    const std::string weekKey = History::key("claude", week);
    // The use between the points is carried on from the newest. From 80 to 70 in 1800 s, the
    // remaining 70 last 12600 s more, past the reset at noon. From 80 to 40, the other 40 last
    // 1800 s, so they end at ten + 3600. No forecast comes from points under 20 minutes apart, a
    // drop of one, a rise, or a newest point 3600 s old. An end that has already passed is
    // reported as now: empty at 1800, asked at 4800.
    const Row rows[] = {
        {"80 to 70 lasts", five, {point(0, 80, noon), point(1800, 70, noon)}, ten + 1860,
         History::Forecast::lastsUntilReset()},
        {"80 to 40 runs out at 11:00", five, {point(1800, 40, noon), point(0, 80, noon)}, ten + 1860,
         History::Forecast::runsOut(ten + 3600)},
        {"19 minutes", five, {point(0, 80, noon), point(1140, 40, noon)}, ten + 1200, std::nullopt},
        {"20 minutes", five, {point(0, 80, noon), point(1200, 40, noon)}, ten + 1200,
         History::Forecast::runsOut(ten + 2400)},
        {"80 to 79", five, {point(0, 80, noon), point(1800, 79, noon)}, ten + 1860, std::nullopt},
        {"rising", five, {point(0, 40, noon), point(1800, 80, noon)}, ten + 1860, std::nullopt},
        {"one point", five, {point(1800, 40, noon)}, ten + 1860, std::nullopt},
        {"other cycle", five, {point(0, 80, noon + 600), point(1800, 40, noon + 599)}, ten + 1860, std::nullopt},
        {"no resets", five, {point(0, 80, std::nullopt), point(1800, 40, noon)}, ten + 1860, std::nullopt},
        {"newest an hour old", five, {point(0, 80, noon), point(1800, 40, noon)}, ten + 5400, std::nullopt},
        {"ends before now", five, {point(0, 80, noon), point(1800, 0, noon)}, ten + 4800,
         History::Forecast::runsOut(ten + 4800)},
        {"reset passed", five, {point(0, 80, noon), point(1800, 40, noon)}, noon, std::nullopt},
        {"window without reset", AIQuota::Window{Kind::fiveHour, std::nullopt, 70, {}},
         {point(0, 80, noon), point(1800, 40, noon)}, ten + 1860, std::nullopt},
        {"week under two hours", week,
         {{weekKey, ten, 80, noon + 86400}, {weekKey, ten + 7199, 40, noon + 86400}},
         ten + 7200, std::nullopt},
        {"other key", week, {point(0, 80, noon), point(1800, 40, noon)}, ten + 1860, std::nullopt},
    };
    for (const auto& row : rows) {
        auto window = row.window;
        // The row's name is part of its data: one that starts with "week" gets a reset a day
        // later, matching its points. That leaves the span of 7199 s as the reason for no
        // forecast.
        if (std::string(row.name).starts_with("week")) window.resets = noon + 86400;
        EXPECT_EQ(History::forecast(window, "claude", row.points, row.now), row.expected) << row.name;
    }
    const AIQuota::Window weekLater{Kind::week, std::nullopt, 70, noon + 86400};
    // One second more, 7200 s, is enough for a week. 40 were used in that time, so the other 40
    // end at ten + 14400, well before the reset.
    EXPECT_EQ(History::forecast(weekLater, "claude",
                                {{weekKey, ten, 80, noon + 86400}, {weekKey, ten + 7200, 40, noon + 86400}},
                                ten + 7200),
              History::Forecast::runsOut(ten + 14400));
}

}  // namespace
