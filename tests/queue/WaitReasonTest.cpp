// WaitReason: the load's reason from an assessment's texts and the sentence for every reason.
#include "VornaCore/queue/WaitReason.h"

#include "VornaCore/assessment/Assessment.h"

#include <gtest/gtest.h>

namespace {

using namespace vorna;

TEST(WaitReason, OfLoadTakesTheFirstRuleThatMatches) {
    // With memory pressure and Low Power Mode both present, memory wins. "CPU saturated" matches
    // no rule of its own, so the disk text after it decides. Texts that fit no rule, among them
    // "Memory Pressure critical" with its capitals, fall back to "load", as does an empty list, so
    // the result is usable for any assessment in the table.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"memory pressure warning", "Low Power Mode is on: CPU is slower than usual."}, "memory"},
        {{"Low Power Mode is on: CPU is slower than usual."}, "cpu"},
        {{"thermal state serious, CPU is throttled"}, "thermal"},
        {{"thermal state critical"}, "thermal"},
        {{"CPU saturated", "disk almost full: 2 GB free"}, "disk"},
        {{"boot disk low"}, "disk"},
        {{"cpu is busy"}, "load"},
        {{"Memory Pressure critical"}, "load"},
        {{}, "load"},
    };
    for (const auto& [reasons, expected] : cases) {
        EXPECT_EQ(WaitReason::ofLoad(Assessment{.reasons = reasons}), expected) << testing::PrintToString(reasons);
    }
}

TEST(WaitReason, EnglishSentences) {
    // The count shows only in the "running" and "outsideSimulators" sentences, where 1 takes the
    // singular and a missing count reads as 0. The other reasons ignore it, as "settling" with 4
    // and "load" with 5 show. Names are matched exactly: "Running" with a capital is unknown and
    // gets the same sentence as "load", so an unfamiliar reason still yields a readable text.
    const std::tuple<std::string_view, std::optional<std::int64_t>, const char*> cases[] = {
        {"running", 1, "1 job running"},
        {"running", std::nullopt, "0 jobs running"},
        {"running", 3, "3 jobs running"},
        {"outsideSimulators", 2, "2 simulators outside the queue"},
        {"outsideSimulators", 1, "1 simulator outside the queue"},
        {"outsideSimulators", std::nullopt, "0 simulators outside the queue"},
        {"settling", 4, "the job just started has not shown in the load yet"},
        {"cpu", std::nullopt, "the CPU is full"},
        {"thermal", std::nullopt, "the machine is hot"},
        {"memory", std::nullopt, "memory is short"},
        {"disk", std::nullopt, "the disk is almost full"},
        {"simulatorService", std::nullopt, "the simulator service is not responding"},
        {"simulatorCap", 1, "the limit of simulator jobs is reached"},
        {"load", 5, "the machine is busy"},
        {"Running", 2, "the machine is busy"},
        {"", std::nullopt, "the machine is busy"},
    };
    for (const auto& [reason, count, sentence] : cases) {
        EXPECT_EQ(WaitReason::english(reason, count), sentence) << reason;
    }
}

}  // namespace
