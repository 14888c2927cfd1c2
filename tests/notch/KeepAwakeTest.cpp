// KeepAwake: the verdicts of each kind of plan over time, power and the queue and VPN inputs; the stored names.
#include "VornaCore/notch/KeepAwake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace vorna {
namespace {

using KeepAwake::Mode;
using KeepAwake::Plan;
using KeepAwake::Verdict;

// 10:00 UTC on 14 November 2023.
const Date keepAwakeTen = Date::fromSince1970(1'699'956'000);

TEST(KeepAwake, StartSetsTheEndOfTimedPlansOnly) {
    EXPECT_EQ(Plan::start(Mode::hour, keepAwakeTen), (Plan{Mode::hour, keepAwakeTen + 3600}));
    EXPECT_EQ(Plan::start(Mode::minutes30, keepAwakeTen), (Plan{Mode::minutes30, keepAwakeTen + 1800}));
    // These plans have no end of their own; `until` stays empty, and off is treated no
    // differently.
    for (const Mode mode : {Mode::off, Mode::queue, Mode::vpn}) {
        EXPECT_EQ(Plan::start(mode, keepAwakeTen), (Plan{mode, std::nullopt}));
    }
}

// The looks at a timed plan end on its end, never after it, however long a wait the caller asks for.
TEST(KeepAwake, LooksFallOnTheEndOfATimedPlan) {
    // 1800 s long, against 3600 s for the hour plan; the queue plan has no end that a look would
    // have to meet.
    const Plan half = Plan::start(Mode::minutes30, keepAwakeTen);
    const Plan hour = Plan::start(Mode::hour, keepAwakeTen);
    const Plan queue = Plan::start(Mode::queue, keepAwakeTen);
    struct Case {
        Plan plan;
        double every;
        double after;  ///< seconds since the start
        double look;
    };
    // The time left is divided into the fewest equal steps that are no longer than asked. For 7 s
    // in an hour, 3600 / 7 is a little over 514, so 515 steps of about 6.99 s. For 1000 s in half
    // an hour there are two steps of 900 s; 1000 s after the start, 800 s are left and make one
    // step. At the end, after it, or without an end, the wait asked for is used, held to at most
    // 3600 s.
    const Case cases[] = {
        {half, 3600, 0, 1800},      {hour, 3600, 0, 3600},      {hour, 1e300, 0, 3600},
        {hour, 10, 0, 10},          {hour, 7, 0, 3600.0 / 515}, {half, 1000, 0, 900},
        {half, 1000, 1000, 800},    {half, 10, 1800, 10},       {half, 10, 2000, 10},
        {queue, 1e300, 0, 3600},    {queue, 0.5, 0, 0.5},       {Plan{Mode::hour, std::nullopt}, 60, 0, 60},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::to_string(test.every) + " at " + std::to_string(test.after));
        const double look = KeepAwake::lookEvery(test.plan, test.every, keepAwakeTen + test.after);
        EXPECT_DOUBLE_EQ(look, test.look);
        EXPECT_LE(look, std::min(test.every, KeepAwake::longestLook));
        // Once the end has passed there is nothing left to land on, so the check is for plans that
        // still run.
        if (test.plan.until && *test.plan.until > keepAwakeTen + test.after) {
            // A whole number of steps means that one look falls exactly on the end. The tolerance
            // allows for rounding in the division.
            const double steps = (*test.plan.until - (keepAwakeTen + test.after)) / look;
            EXPECT_NEAR(steps, std::round(steps), 1e-9) << "a look on the end";
        }
    }
}

TEST(KeepAwake, Verdicts) {
    const Plan hour = Plan::start(Mode::hour, keepAwakeTen);
    const Plan queue = Plan::start(Mode::queue, keepAwakeTen);
    const Plan vpn = Plan::start(Mode::vpn, keepAwakeTen);
    // One second before the hour plan ends, the last whole second at which it may still hold.
    const Date late = keepAwakeTen + 3599;
    struct Case {
        const char* what;
        Plan plan;
        // Three flags in the order that verdict takes them; in the rows below the third one is the
        // battery.
        bool queueBusy, vpnUp, onBattery;
        Date now;
        Verdict expected;
    };
    // The verdict is over when the plan itself is finished: off, at or past its end, or timed but
    // without an end. Nothing else changes that, not even a busy queue with the VPN up. A plan
    // still in force holds only on mains power, and a queue or VPN plan only while its own input
    // is true; otherwise it is idle. Battery power thus pauses a plan without ending it. The end
    // itself is no longer inside: 3599 s holds, 3600 s is over.
    const Case cases[] = {
        {"hour, a second before its end, on mains", hour, false, false, false, late, Verdict::hold},
        {"hour, a second before its end, on battery", hour, false, false, true, late, Verdict::idle},
        {"hour at its end exactly", hour, false, false, false, keepAwakeTen + 3600, Verdict::over},
        {"hour after its end, everything busy", hour, true, true, false, keepAwakeTen + 7200, Verdict::over},
        {"minutes30 without an end", Plan{Mode::minutes30, std::nullopt}, true, true, false, keepAwakeTen, Verdict::over},
        {"queue idle", queue, false, false, false, late, Verdict::idle},
        {"queue busy on mains", queue, true, false, false, late, Verdict::hold},
        {"queue busy on battery", queue, true, false, true, late, Verdict::idle},
        {"queue ignores the VPN", queue, false, true, false, late, Verdict::idle},
        {"queue never ends by the clock", queue, true, false, false, keepAwakeTen + 1e9, Verdict::hold},
        {"vpn up on mains", vpn, false, true, false, late, Verdict::hold},
        {"vpn ignores the queue", vpn, true, false, false, late, Verdict::idle},
        {"vpn up on battery", vpn, false, true, true, late, Verdict::idle},
        {"off with everything busy", Plan::start(Mode::off, keepAwakeTen), true, true, false, late, Verdict::over},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KeepAwake::verdict(c.plan, c.queueBusy, c.vpnUp, c.onBattery, c.now), c.expected) << c.what;
    }
}

TEST(KeepAwake, ModesByTheirStoredNamesOnly) {
    // Goes through allModes, so each mode listed there must have a name that leads back to it.
    for (const Mode mode : KeepAwake::allModes) EXPECT_EQ(KeepAwake::modeNamed(KeepAwake::modeName(mode)), mode);
    EXPECT_EQ(KeepAwake::modeNamed("minutes30"), Mode::minutes30);
    // Names must match exactly: other capitals, a trailing space or an empty text give no mode,
    // and there is no fallback to off.
    for (const char* other : {"Minutes30", "MINUTES30", "hour ", "", "sometimes"}) {
        EXPECT_FALSE(KeepAwake::modeNamed(other)) << other;
    }
}

}  // namespace
}  // namespace vorna
