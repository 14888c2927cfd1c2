// QuickEntry parsing speed: typical entries as typed into the panel, and a long paste.
#include "VornaCore/calendar/QuickEntry.h"

#include <benchmark/benchmark.h>

#include <array>
#include <string>

namespace {

// The parser runs on every keystroke, so it must stay well below a frame.
const std::array<const char*, 12> typicalEntries{
    "Call the bank at 3:30 pm",
    "Позвонить в банк 15:30",
    "להתקשר לבנק ב-15:30",
    "3pm call mom",
    "в 15:00 позвонить",
    "Review 9-11pm",
    "Sync 10:30-11:15",
    "Buy milk",
    "Купить хлеб",
    "לקנות חלב",
    "Call 10:30-11",
    "Dentist at 3",
};

void typical(benchmark::State& state) {
    std::size_t index = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vorna::QuickEntry::parse(typicalEntries[index]));
        index = (index + 1) % typicalEntries.size();
    }
}
BENCHMARK(typical);

void longPaste(benchmark::State& state) {
    std::string text;
    while (text.size() < 10000) text += "1 2:3 в ";
    text += "15:30";
    for (auto _ : state) benchmark::DoNotOptimize(vorna::QuickEntry::parse(text));
}
BENCHMARK(longPaste);

}  // namespace
