// LongCPUWatch: entry into and exit from a run of high load over a driven clock, pid reuse, the average of the
// high samples, the order of the report, and the stored JSON form of a reported process.
#include "VornaCore/assessment/LongCPUWatch.h"

#include "VornaCore/base/Json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using nlohmann::json;
using vorna::Date;
using vorna::LongCPUProcess;
using vorna::LongCPUWatch;
using vorna::ProcessCategory;
using vorna::ProcessSample;

// Time reaches the watch only as an argument, so the tests can run through minutes at once and hit
// limits exactly.
const Date watchStart = Date::fromSince1970(1'700'000'000);
// Tracks are found by this text, not by the pid in the sample. The part after the colon tells
// apart two processes that were given the same pid.
const std::string key = "4242:1699999000";

ProcessSample sample(double cpuPercent, std::int32_t pid = 4242) {
    return {.pid = pid, .name = "cc1plus", .cpuPercent = cpuPercent, .category = ProcessCategory::aiTask};
}

/// Feeds one process its samples at the given seconds after `start`; what each update reported for it.
std::vector<std::optional<LongCPUProcess>> run(LongCPUWatch& watch,
                                               const std::vector<std::pair<double, double>>& secondsAndPercent) {
    std::vector<std::optional<LongCPUProcess>> reports;
    for (const auto& [seconds, percent] : secondsAndPercent) {
        // Each call hands over a complete snapshot with this one process in it. State stays in the
        // watch, so a test may call run several times and carry on with later seconds.
        const auto reported = watch.update({{key, sample(percent)}}, watchStart + seconds);
        EXPECT_LE(reported.size(), 1u);
        // An update without a report is stored as an empty entry, which keeps each index equal to
        // the number of its sample.
        reports.push_back(reported.empty() ? std::nullopt : std::optional(reported.front()));
    }
    return reports;
}

/// Samples every `step` seconds from 0 to `until`, with percentages taken from `pattern` in turn.
std::vector<std::pair<double, double>> steady(double step, double until, const std::vector<double>& pattern) {
    std::vector<std::pair<double, double>> samples;
    // The end is included: a step of 2 up to 300 gives 151 samples. Times come from multiplying,
    // so no rounding error builds up. The pattern must not be empty, because its size is the
    // divisor below.
    for (int index = 0; index * step <= until; ++index) {
        samples.emplace_back(index * step, pattern[index % pattern.size()]);
    }
    return samples;
}

TEST(LongCPUWatch, AProcessIsReportedOnceItsRunReachesFiveMinutes) {
    LongCPUWatch watch;
    const auto reports = run(watch, steady(2, 300, {85}));
    ASSERT_EQ(reports.size(), 151u);
    // The sample before the last is at 298 s, still short of the five minutes; the one at 300 s is
    // the first to be reported.
    for (std::size_t index = 0; index + 1 < reports.size(); ++index) EXPECT_FALSE(reports[index]) << index;
    ASSERT_TRUE(reports.back());
    EXPECT_EQ(reports.back()->minutes, 5);
    EXPECT_EQ(reports.back()->averageCPU, 85.0);
    EXPECT_EQ(watch.tracks().at(key).samples, 151);
}

TEST(LongCPUWatch, LowSamplesKeepTheRunForFifteenSecondsAndDoNotCountInTheAverage) {
    LongCPUWatch watch;
    // Even samples are at 90 and odd ones at 10, so the last high sample is never more than 10 s
    // old and the run survives. Counting the low samples would pull the average down to 50 instead
    // of 90.
    auto samples = steady(10, 310, {90, 10});
    const auto reports = run(watch, samples);
    EXPECT_FALSE(reports[29]);  // 290 s
    ASSERT_TRUE(reports[30]);   // 300 s, a high sample
    ASSERT_TRUE(reports[31]);   // 310 s, low, 10 s after the last high one
    EXPECT_EQ(reports[31]->averageCPU, 90.0);
    // The start stays at the first high sample; the dips in between do not move it.
    EXPECT_EQ(watch.tracks().at(key).since, watchStart);
}

TEST(LongCPUWatch, ARunEndsWhenItsLastHighSampleIsOlderThanFifteenSeconds) {
    LongCPUWatch watch;
    // The low sample at 100 s finds the last high one far too old, so the track is removed and not
    // merely left unreported.
    run(watch, {{0, 95}, {100, 10}});
    EXPECT_TRUE(watch.tracks().empty()) << "a high sample 100 s ago ends the run";

    // Low samples do not refresh the time of the last high one, which stays at 200 s. At 215 s it
    // is exactly 15 s old and still good; at 215.5 s it is not.
    run(watch, {{200, 95}, {205, 40}, {210, 40}, {215, 40}});
    ASSERT_EQ(watch.tracks().count(key), 1u) << "exactly 15 s since the last high sample";
    run(watch, {{215.5, 40}});
    EXPECT_TRUE(watch.tracks().empty());

    run(watch, {{220, 99}});
    EXPECT_EQ(watch.tracks().at(key).since, watchStart + 220) << "the next high sample starts a new run";
}

TEST(LongCPUWatch, BelowEightyPercentNothingIsTracked) {
    LongCPUWatch watch;
    run(watch, {{0, 79.9}});
    EXPECT_TRUE(watch.tracks().empty());
    run(watch, {{2, 80}});
    // The limit includes 80 itself. A new track starts and was last high at the same moment, and
    // its sum and count already hold this first sample.
    EXPECT_EQ(watch.tracks().at(key), (LongCPUWatch::Track{.since = watchStart + 2, .lastAbove = watchStart + 2,
                                                           .cpuSum = 80, .samples = 1}));
}

TEST(LongCPUWatch, TheAverageIsTheMeanOfTheHighSamplesToOneDecimal) {
    // The third pattern has a mean of 241 / 3 = 80.33, given as 80.3, and the fourth 272 / 3 =
    // 90.67, given as 90.7.
    const std::pair<std::vector<double>, double> cases[] = {
        {{80, 85, 90}, 85.0},
        {{81, 82}, 81.5},
        {{80, 80, 81}, 80.3},
        {{90, 91, 91}, 90.7},
    };
    for (const auto& [pattern, average] : cases) {
        SCOPED_TRACE(average);
        // High samples every 10 s up to 290 s (a whole number of patterns), then a low one at 300 s.
        LongCPUWatch watch;
        // From 0 to 290 s there are 30 samples, which patterns of two and three both divide
        // evenly. A partial pattern at the end would shift the mean.
        auto samples = steady(10, 290, pattern);
        ASSERT_EQ(samples.size() % pattern.size(), 0u);
        // The low sample brings the run to 300 s without entering the average. It is reported
        // because the last high sample is just 10 s old.
        samples.emplace_back(300, 5);
        const auto reports = run(watch, samples);
        ASSERT_TRUE(reports.back());
        EXPECT_DOUBLE_EQ(reports.back()->averageCPU, average);
    }
}

TEST(LongCPUWatch, AReusedPidStartsANewRunAndGoneProcessesLoseTheirTracks) {
    LongCPUWatch watch;
    const std::string first = "4242:1699999000";
    const std::string second = "4242:1700000290";
    for (double seconds = 0; seconds <= 300; seconds += 5) {
        // The report must be empty before 300 s and filled at 300 s, so one comparison covers both
        // sides of the limit.
        EXPECT_EQ(watch.update({{first, sample(99)}}, watchStart + seconds).empty(), seconds < 300);
    }
    // The process exits and a new one gets its pid.
    EXPECT_TRUE(watch.update({{second, sample(99)}}, watchStart + 305).empty());
    ASSERT_EQ(watch.tracks().size(), 1u);
    EXPECT_EQ(watch.tracks().at(second).since, watchStart + 305);

    // A process missing from one snapshot starts over when it shows up again.
    EXPECT_TRUE(watch.update({}, watchStart + 310).empty());
    EXPECT_TRUE(watch.tracks().empty());
    watch.update({{second, sample(99)}}, watchStart + 315);
    EXPECT_EQ(watch.tracks().at(second).since, watchStart + 315);
}

TEST(LongCPUWatch, TheReportTakesTheCurrentSampleAndListsTheLongestRunsFirst) {
    LongCPUWatch watch;
    ProcessSample late = sample(95, 300);
    ProcessSample early = sample(95, 100);
    ProcessSample alsoLate = sample(95, 301);
    ProcessSample idle = sample(2, 50);
    // The early process starts two minutes before the other two.
    for (double seconds = 0; seconds < 120; seconds += 10) watch.update({{"100:1", early}}, watchStart + seconds);
    std::vector<LongCPUProcess> reported;
    for (double seconds = 120; seconds <= 420; seconds += 10) {
        // Just the report of the last round is kept. The snapshot lists pid 300 ahead of pid 100,
        // so the order checked below comes from the length of the runs. The idle process, at 2 %,
        // is never part of it.
        reported = watch.update(
            {{"300:1", late}, {"50:1", idle}, {"100:1", early}, {"301:1", alsoLate}}, watchStart + seconds);
    }
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_EQ(reported[0].pid, 100);
    EXPECT_EQ(reported[0].minutes, 7);
    EXPECT_EQ(reported[1].pid, 300);
    EXPECT_EQ(reported[2].pid, 301);
    EXPECT_EQ(reported[1].minutes, 5);
    EXPECT_EQ(reported[2].minutes, 5);

    // The changed sample keeps the key, so it continues the same run. At 425 s its 20 % is low,
    // but the last high sample is 5 s old and the process is still reported.
    ProcessSample renamed = early;
    renamed.name = "ld.lld";
    renamed.category = ProcessCategory::userApp;
    renamed.appName = "Code";
    renamed.agentPid = 77;
    renamed.orphaned = true;
    renamed.cpuPercent = 20;
    reported = watch.update({{"100:1", renamed}}, watchStart + 425);
    ASSERT_EQ(reported.size(), 1u);
    // Name, category, app, agent and the orphaned flag come from the newest sample, while the
    // average still covers the high samples alone. 425 s is a little over 7 minutes and is cut to
    // 7.
    EXPECT_EQ(reported[0], (LongCPUProcess{.pid = 100,
                                           .name = "ld.lld",
                                           .category = ProcessCategory::userApp,
                                           .appName = "Code",
                                           .agentPid = 77,
                                           .orphaned = true,
                                           .averageCPU = 95.0,
                                           .minutes = 7}));
}

TEST(LongCPUProcess, StoredFormLeavesOutAbsentOptionalsAndRoundTrips) {
    const LongCPUProcess full{.pid = 4242,
                              .name = "node (worker)",
                              .category = ProcessCategory::aiTask,
                              .appName = "Code",
                              .agentPid = 4000,
                              .orphaned = false,
                              .averageCPU = 97.5,
                              .minutes = 12};
    // A whole average is still written as a floating-point number, 100.0, and the category by its
    // stored text, which differs from the enumerator's name.
    const LongCPUProcess minimal{.pid = 9, .name = "ffmpeg", .category = ProcessCategory::userApp,
                                 .orphaned = true, .averageCPU = 100, .minutes = 5};
    const std::pair<LongCPUProcess, const char*> cases[] = {
        {full, R"j({"agentPid":4000,"appName":"Code","averageCPU":97.5,"category":"ai_task","minutes":12,)j"
               R"j("name":"node (worker)","orphaned":false,"pid":4242})j"},
        {minimal, R"j({"averageCPU":100.0,"category":"user_app","minutes":5,"name":"ffmpeg","orphaned":true,)j"
                  R"j("pid":9})j"},
    };
    for (const auto& [process, expected] : cases) {
        SCOPED_TRACE(expected);
        const auto text = vorna::Json::write(process.toJson());
        ASSERT_TRUE(text.ok());
        EXPECT_EQ(*text, expected);
        EXPECT_EQ(LongCPUProcess::fromJson(*vorna::Json::parse(*text)), process);
    }
    // Null for an optional key reads like a missing key, although writing leaves the key out.
    auto nulls = minimal.toJson();
    nulls["appName"] = nullptr;
    nulls["agentPid"] = nullptr;
    EXPECT_EQ(LongCPUProcess::fromJson(nulls), minimal);
}

TEST(LongCPUProcess, DecodingIsStrictAboutKeysAndTypes) {
    // Category and orphaned are left at their defaults here but are still written, since decoding
    // requires both keys.
    const json valid = LongCPUProcess{.pid = 1, .name = "make", .averageCPU = 88.8, .minutes = 6}.toJson();
    ASSERT_TRUE(LongCPUProcess::fromJson(valid));
    // Nothing is converted or guessed: 0 is not taken for false, "88.8" not for a number, and the
    // enumerator's name "aiTask" not for the stored "ai_task". The optional appName and agentPid
    // may be missing, but a value of the wrong type refuses the record.
    const std::function<void(json&)> breakages[] = {
        [](json& j) { j.erase("pid"); },
        [](json& j) { j.erase("name"); },
        [](json& j) { j.erase("category"); },
        [](json& j) { j.erase("orphaned"); },
        [](json& j) { j.erase("averageCPU"); },
        [](json& j) { j.erase("minutes"); },
        [](json& j) { j["category"] = "aiTask"; },
        [](json& j) { j["orphaned"] = 0; },
        [](json& j) { j["averageCPU"] = "88.8"; },
        [](json& j) { j["appName"] = 3; },
        [](json& j) { j["agentPid"] = "77"; },
    };
    for (std::size_t index = 0; index < std::size(breakages); ++index) {
        SCOPED_TRACE(index);
        // Starting again from the valid value means that each refusal has exactly one cause.
        json broken = valid;
        breakages[index](broken);
        EXPECT_FALSE(LongCPUProcess::fromJson(broken));
    }
}

}  // namespace
