// Calendar store reads: six weeks of occurrences from 10,000 .ics items (10% recurring), warm and cold.
#include "Velmo_Day/DayStore/IcsLibrary.h"
#include "Velmo_Day/DayStore/Vdir.h"
#include "VornaCore/base/Calendar.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using vorna::Calendar;
using vorna::Date;

namespace {

constexpr int itemCount = 10000;

std::string two(int value) {
    std::string digits = std::to_string(value);
    if (digits.size() < 2) digits.insert(digits.begin(), '0');
    return digits;
}

/// A vdir of two accounts with two calendars each, the same on every run: single events spread over two
/// years (some all-day, some in UTC, most in Europe/Berlin), and every tenth item a series (weekly, daily
/// with COUNT, monthly until a date, some with exceptions and a moved occurrence). With `centuriesAhead`, one
/// more item in Europe/Berlin ending beyond the last year whose zone transitions libical keeps: a daily series
/// until the year 3000 whose moved occurrences each end in that year.
class Store {
public:
    explicit Store(bool centuriesAhead) {
        std::string pattern = (fs::temp_directory_path() / "ics-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
        root_ = pattern;
        const std::vector<fs::path> folders = {root_ / "work" / "team", root_ / "work" / "me", root_ / "home" / "family",
                                               root_ / "home" / "sport"};
        for (const fs::path& folder : folders) {
            fs::create_directories(folder);
            std::ofstream(folder / "displayname") << folder.filename().string();
            std::ofstream(folder / "color") << "#3366CC";
        }
        std::mt19937 random(20260310);
        const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        for (int i = 0; i < itemCount; ++i) {
            const int year = pick(2025, 2026);
            const int month = pick(1, 12);
            const int day = pick(1, 28);
            const int hour = pick(7, 19);
            const std::string date = std::to_string(year) + two(month) + two(day);
            const std::string time = date + "T" + two(hour) + two(pick(0, 3) * 15) + "00";
            std::string body = "BEGIN:VEVENT\r\nUID:bench-" + std::to_string(i) + "@example.com\r\n" +
                               "DTSTAMP:20250101T000000Z\r\nSUMMARY:Meeting " + std::to_string(i) + "\r\n" +
                               "LOCATION:Room " + std::to_string(i % 40) + "\r\n";
            if (i % 10 == 0) {
                body += "DTSTART;TZID=Europe/Berlin:" + time + "\r\nDTEND;TZID=Europe/Berlin:" + date + "T" +
                        two(hour + 1) + "0000\r\n";
                switch (i / 10 % 4) {
                case 0: body += "RRULE:FREQ=WEEKLY\r\nEXDATE;TZID=Europe/Berlin:" + time + "\r\n"; break;
                case 1: body += "RRULE:FREQ=DAILY;COUNT=" + std::to_string(pick(5, 400)) + "\r\n"; break;
                case 2: body += "RRULE:FREQ=MONTHLY;UNTIL=20271231T000000Z\r\n"; break;
                default: body += "RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE\r\n"; break;
                }
                body += "END:VEVENT\r\nBEGIN:VEVENT\r\nUID:bench-" + std::to_string(i) +
                        "@example.com\r\nRECURRENCE-ID;TZID=Europe/Berlin:" + time +
                        "\r\nDTSTART;TZID=Europe/Berlin:" + time + "\r\nSUMMARY:Moved\r\n";
            } else if (i % 10 == 1) {
                body += "DTSTART;VALUE=DATE:" + date + "\r\n";
            } else if (i % 10 == 2) {
                body += "DTSTART:" + time + "Z\r\nDURATION:PT45M\r\n";
            } else {
                body += "DTSTART;TZID=Europe/Berlin:" + time + "\r\nDTEND;TZID=Europe/Berlin:" + date + "T" +
                        two(hour + 1) + "0000\r\n";
            }
            body += "END:VEVENT\r\n";
            std::ofstream(folders[static_cast<std::size_t>(i % 4)] / ("bench-" + std::to_string(i) + ".ics"))
                << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n" << body << "END:VCALENDAR\r\n";
        }
        if (centuriesAhead) {
            std::string body = "BEGIN:VEVENT\r\nUID:far@example.com\r\nDTSTAMP:20250101T000000Z\r\nSUMMARY:Far\r\n"
                               "DTSTART;TZID=Europe/Berlin:20260101T090000\r\n"
                               "DTEND;TZID=Europe/Berlin:20260101T100000\r\n"
                               "RRULE:FREQ=DAILY;UNTIL=30000101T000000Z\r\nEND:VEVENT\r\n";
            for (int day = 2; day <= 28; day += 2) {
                const std::string moved = "202603" + two(day) + "T090000";
                body += "BEGIN:VEVENT\r\nUID:far@example.com\r\nRECURRENCE-ID;TZID=Europe/Berlin:" + moved +
                        "\r\nDTSTART;TZID=Europe/Berlin:202603" + two(day) + "T110000\r\n"
                        "DTEND;TZID=Europe/Berlin:3000" + two(day % 12 + 1) + "01T100000\r\nSUMMARY:Moved\r\nEND:VEVENT\r\n";
            }
            std::ofstream(folders[0] / "far.ics") << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n"
                                                  << body << "END:VCALENDAR\r\n";
        }
        // The library trusts a cached item only once its time stamps are two seconds old.
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        collections = Vdir::collections(root_);
    }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    const fs::path& root() const { return root_; }
    std::vector<VdirCollection> collections;

private:
    fs::path root_;
};

Store& store() {
    static Store instance(false);
    return instance;
}

Store& storeWithCenturiesAhead() {
    static Store instance(true);
    return instance;
}

const Calendar calendar("Europe/Berlin", "de_DE");
const Date from = *calendar.date(2026, 3, 2);
const Date to = *calendar.date(2026, 4, 13);

void BM_SixWeeksWarm(benchmark::State& state, Store& (*vdirOf)()) {
    Store& vdir = vdirOf();
    IcsLibrary library;
    std::size_t count = library.events(vdir.collections, from, to, calendar, {"me@example.com"}).size();
    for (auto _ : state) {
        auto events = library.events(vdir.collections, from, to, calendar, {"me@example.com"});
        count = events.size();
        benchmark::DoNotOptimize(events);
    }
    state.counters["occurrences"] = static_cast<double>(count);
}

void BM_SixWeeksCold(benchmark::State& state, Store& (*vdirOf)()) {
    Store& vdir = vdirOf();
    for (auto _ : state) {
        IcsLibrary library;
        auto events = library.events(vdir.collections, from, to, calendar, {"me@example.com"});
        benchmark::DoNotOptimize(events);
    }
}

BENCHMARK_CAPTURE(BM_SixWeeksWarm, TenThousandItems, &store)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SixWeeksCold, TenThousandItems, &store)->Unit(benchmark::kMillisecond)->Iterations(3);
// The same reads with one item among the 10,000 ending centuries ahead: as fast as the rows above when no look-up
// of it rebuilds the zone's transitions (milliseconds each in libical; half a second more per cold read before).
BENCHMARK_CAPTURE(BM_SixWeeksWarm, OneEndingCenturiesAhead, &storeWithCenturiesAhead)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SixWeeksCold, OneEndingCenturiesAhead, &storeWithCenturiesAhead)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_CollectionsWarm(benchmark::State& state) {
    Store& vdir = store();
    IcsLibrary library;
    const auto probe = [&](const fs::path& item, const vorna::Files::Identity& identity) {
        return library.kinds(item, identity);
    };
    (void)Vdir::collections(vdir.root(), {}, probe);
    for (auto _ : state) {
        auto collections = Vdir::collections(vdir.root(), {}, probe);
        benchmark::DoNotOptimize(collections);
    }
}
BENCHMARK(BM_CollectionsWarm)->Unit(benchmark::kMillisecond);

}  // namespace
