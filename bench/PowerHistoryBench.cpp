// Power history speed: a five-year summary under 200 ms in under 64 MB of heap, a reading under 5 µs, a day's save
// under 5 ms. The save syncs the file and its folder as every store write does, so its time includes the disk's
// round trip; TMPDIR=/dev/shm measures it without one.
#include "VornaCore/base/Json.h"
#include "VornaCore/power/PowerHistory.h"
#include "VornaCore/power/PowerReading.h"
#include "VornaCore/power/PowerSummary.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <malloc.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

// The peak of the heap is what the summary's memory target is about; glibc only tells the current use, so the
// program counts what goes through operator new.
namespace {

std::atomic<std::size_t> heapInUse{0};
std::atomic<std::size_t> heapPeak{0};

void* allocate(std::size_t size) {
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (!memory) throw std::bad_alloc();
    const std::size_t now = heapInUse.fetch_add(malloc_usable_size(memory)) + malloc_usable_size(memory);
    std::size_t peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    return memory;
}

void release(void* memory) {
    if (!memory) return;
    heapInUse.fetch_sub(malloc_usable_size(memory));
    std::free(memory);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { release(memory); }
void operator delete[](void* memory) noexcept { release(memory); }
void operator delete(void* memory, std::size_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { release(memory); }

namespace {

namespace fs = std::filesystem;
using vorna::Date;
using vorna::PowerBucket;
using vorna::PowerHistory;
using vorna::PowerOutage;
using vorna::PowerReading;
using vorna::PowerSample;
using vorna::PowerSummary;

// Wednesday 2024-03-06 12:00 UTC.
constexpr Date powerBenchNow{1709726400.0};
constexpr double daySeconds = 86400;

/// A desktop machine on a UPS: both meters over the whole bucket, the load following the hour.
PowerBucket fullBucket(Date start, std::int64_t length) {
    const double hour = std::fmod(start.secondsSince1970, daySeconds) / 3600;
    const double watts = 40 + 25 * std::sin(hour / 24 * 2 * M_PI);
    const auto seconds = static_cast<double>(length);
    return {.start = start,
            .length = length,
            .covered = seconds,
            .ups = PowerBucket::Meter{.wh = (watts + 12) * seconds / 3600, .seconds = seconds, .maxW = watts + 30},
            .mac = PowerBucket::Meter{.wh = watts * seconds / 3600, .seconds = seconds, .maxW = watts + 20}};
}

template <class Record>
void writeRecords(const std::vector<Record>& records, const fs::path& file) {
    auto json = nlohmann::json::array();
    for (const auto& record : records) json.push_back(record.toJson());
    std::ofstream(file) << *vorna::Json::write(json);
}

/// Two years of history as the recorder leaves it: 730 days of 1-hour buckets, then the 31 latest days of
/// 5-minute buckets, and an outage every 30 days. Written once per process, without the store's syncing.
const fs::path& twoYearHistory() {
    static const vorna::test::TempFolder folder;
    static const bool made = [] {
        fs::create_directories(folder.path() / "days");
        const Date today{std::floor(powerBenchNow.secondsSince1970 / daySeconds) * daySeconds};
        std::vector<PowerOutage> outages;
        for (int back = 760; back >= 0; --back) {
            const Date day = today - back * daySeconds;
            const std::int64_t length = back < PowerHistory::fineDays ? PowerHistory::bucket : 3600;
            std::vector<PowerBucket> buckets;
            for (Date start = day; start < day + daySeconds && start < powerBenchNow; start += static_cast<double>(length)) {
                buckets.push_back(fullBucket(start, length));
            }
            writeRecords(buckets, folder.path() / "days" / (PowerHistory::dayKey(day) + ".json"));
            if (back % 30 == 0) {
                const Date start = day + 20 * 3600;
                outages.push_back({.start = start, .end = start + 900, .ups = "Eaton 5E", .startPercent = 100,
                                   .lowest = 71, .endPercent = 100, .lastSeen = start + 870});
            }
        }
        writeRecords(outages, folder.path() / "outages.json");
        return true;
    }();
    (void)made;
    return folder.path();
}

/// A chart of the longest range over the generated history, with the files in the page cache.
void summaryOfFiveYears(benchmark::State& state) {
    const fs::path& folder = twoYearHistory();
    const auto summarise = [&folder] {
        return PowerSummary::read(powerBenchNow - PowerHistory::keepOutageDays * daySeconds, powerBenchNow, 86400,
                                  "Europe/Berlin", powerBenchNow, folder);
    };
    const PowerSummary first = summarise();
    if (first.bars.empty() || first.totals.empty() || first.outages.empty()) {
        state.SkipWithError("the generated history gives an empty summary");
        return;
    }
    const std::size_t before = heapInUse.load();
    heapPeak.store(before);
    benchmark::DoNotOptimize(summarise());
    const std::size_t peak = heapPeak.load() - before;
    for (auto _ : state) benchmark::DoNotOptimize(summarise());
    state.counters["peak_heap_MB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["bars"] = static_cast<double>(first.bars.size());
}
BENCHMARK(summaryOfFiveYears)->Unit(benchmark::kMillisecond);

/// One reading every 30 s of a UPS on mains with all three meters; the day files are only ever looked for, as
/// `save` is not called.
void recordReading(benchmark::State& state) {
    const vorna::test::TempFolder folder;
    PowerHistory history(folder.path(), [] { return powerBenchNow; });
    const PowerReading ups{.kind = PowerReading::Kind::ups, .name = "Eaton 5E", .percent = 100, .charging = true};
    Date wall = powerBenchNow;
    double uptime = 1000;
    double watts = 40;
    for (auto _ : state) {
        history.record({.ups = watts + 12, .mac = watts, .charger = watts - 5}, ups, wall, uptime);
        wall += 30;
        uptime += 30;
        watts = watts > 90 ? 40 : watts + 0.5;
    }
    state.counters["days"] = static_cast<double>(history.days().size());
}
BENCHMARK(recordReading)->Unit(benchmark::kMicrosecond);

/// The write of one full day of 288 five-minute buckets, synced as every store write is.
void saveFullDay(benchmark::State& state) {
    const vorna::test::TempFolder folder;
    const Date midnight{std::floor(powerBenchNow.secondsSince1970 / daySeconds) * daySeconds};
    PowerHistory history(folder.path(), [midnight] { return midnight; });
    double uptime = 1000;
    for (Date wall = midnight; wall < midnight + daySeconds; wall += 30, uptime += 30) {
        history.record({.ups = 52, .mac = 40}, std::nullopt, wall, uptime);
    }
    const Date now = midnight + daySeconds - 1;
    history.save(now, 60, true);
    const std::string key = PowerHistory::dayKey(midnight);
    if (history.days().at(key).size() != 288 || !history.dirty().empty()) {
        state.SkipWithError("the recorded day is not 288 saved buckets");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        history.record({.ups = 52, .mac = 40}, std::nullopt, midnight, 0);
        history.record({.ups = 52, .mac = 40}, std::nullopt, midnight + 30, 30);
        state.ResumeTiming();
        history.save(now, 60, true);
    }
    if (!history.dirty().empty()) state.SkipWithError("a save failed");
}
BENCHMARK(saveFullDay)->Unit(benchmark::kMillisecond);

}  // namespace
