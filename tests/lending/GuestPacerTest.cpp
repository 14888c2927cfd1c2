// GuestPacer: time-stepped scenarios through every path of `step`, and the pacer's JSON form.
#include "VornaCore/lending/GuestPacer.h"

#include "VornaCore/base/Json.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace vorna;
using Pacer = GuestPacer;
using Action = GuestPacer::Action;
using Mode = GuestPacer::Mode;
using PauseReason = GuestPacer::PauseReason;

constexpr double t0 = 1700000000;
// Each ordering comparison with NaN is false, so such an idle time neither starts a pause nor ends
// one. An owner pause from 1 is still there at 20 and runs into the 120 s grace at 121.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Infinite idle time is simply away. Minus infinity counts as input: the pause starts from now,
// and at the next step the last input lies endlessly late, past the short touch, so the job is
// given back.
constexpr double infinity = std::numeric_limits<double>::infinity();
// Exactly the standard limit for a paused job. The test is "more than", so this amount stays and
// one byte more gives back.
constexpr std::uint64_t fourGiB = 4294967296;

Date at(double offset) { return Date::fromSince1970(t0 + offset); }

/// The owner away (idle ten minutes, screen unlocked) on a cool machine unless the fields say otherwise.
LendInputs away(Thermal thermal = Thermal::nominal) { return {.idleSeconds = 600, .thermal = thermal}; }
// Below 60 s the owner counts as here; at 60 s they are away, and an owner pause may resume.
LendInputs ownerIdle(double idle, Thermal thermal = Thermal::nominal) { return {.idleSeconds = idle, .thermal = thermal}; }

Mode running() { return Mode::running(); }
// An owner pause begins at the last input, not at the step: idle 5 at 0 gives -5, and idle 1 at
// 100 gives 99. A negative idle time is taken as none, so -3 at 1 gives 1.
Mode owner(double since) { return Mode::paused(PauseReason::owner, at(since)); }
// A heat pause begins at the step that sees the heat, or at the step where the owner leaves a hot
// machine.
Mode heat(double since) { return Mode::paused(PauseReason::heat, at(since)); }

std::optional<Action> pauseOwner() { return Action::pauseFor(PauseReason::owner); }
// Serious heat pauses a running job; critical heat gives it back without a pause.
std::optional<Action> pauseHeat() { return Action::pauseFor(PauseReason::heat); }
// A locked screen ends an owner pause at once, whatever the idle time. A heat pause ends at
// nominal on the next step, but at fair only after 180 s: 179 waits, 180 resumes.
std::optional<Action> resume() { return Action::resume(); }
// The text is part of the expected answer. Minutes are the longest cool divided by 60 and cut
// toward zero: 600 gives 10, -90 gives -1, and 1e300 is held to the largest 64-bit count.
std::optional<Action> giveBack(std::string text) { return Action::giveBack(std::move(text)); }
// No action does not mean no change: when the owner comes back during a heat pause, the job is
// already stopped, so only the mode moves from heat to owner.
const std::optional<Action> nothing;

// The first two fields and the paused bytes go into the step; the others are what the pacer must
// show after it.
struct PacerStep {
    LendInputs inputs;
    double now;  ///< seconds after t0
    std::optional<Action> action;
    // Giving back does not clear a pause, so the step after it can give back again for another
    // reason.
    Mode mode;
    // Counts pauses begun, including one taken over from heat. With the standard limit of three
    // used up, the next return of the owner gives the job back.
    std::int64_t ownerPauses;
    std::int64_t heatPauses;
    // Finished heat pauses that still lie in the window. One that is running is not among them
    // yet, and one that ended more than 1800 s ago is dropped, so this can be smaller than the
    // count of heat pauses.
    std::size_t spans = 0;
    std::uint64_t pausedBytes = 0;
};

struct PacerScenario {
    const char* name;
    std::vector<PacerStep> steps;
    // Scenarios that name a single limit keep the standard values for the others.
    Pacer::Limits limits = Pacer::standard;
};

// The test framework finds this through the type's namespace and prints the name instead of the
// raw bytes of the scenario.
void PrintTo(const PacerScenario& scenario, std::ostream* out) { *out << scenario.name; }

// Actions are compared through this text, so a failure shows the reason or the message and not an
// unreadable object.
std::string describe(const std::optional<Action>& action) {
    if (!action) return "nothing";
    switch (action->kind) {
        case Action::Kind::pause: return "pause(" + std::string(rawValue(action->reason)) + ")";
        case Action::Kind::giveBack: return "giveBack(" + action->text + ")";
        case Action::Kind::resume: return "resume";
    }
    return "?";
}

// The rows sit on both sides of each limit. Heat may fill half of the 1800 s window: pauses of 500
// and 400 s make 900 and resume, 500 and 400.5 give back. For a short touch the last input counts,
// measured from the start of the pause: idle 25 at 40 means work until 15, which is allowed, and
// idle 24 means 16, which is not. Even with a longer short touch, an owner who is not quiet by 120
// s gets the machine back.
const PacerScenario pacerScenarios[] = {
    {"the owner at the machine pauses from their last input",
     {{ownerIdle(5), 0, pauseOwner(), owner(-5), 1, 0}}},
    {"three owner pauses used up",
     {{ownerIdle(5), 0, pauseOwner(), owner(-5), 1, 0},
      {ownerIdle(60), 60, resume(), running(), 1, 0},
      {ownerIdle(1), 100, pauseOwner(), owner(99), 2, 0},
      {ownerIdle(60), 160, resume(), running(), 2, 0},
      {ownerIdle(0), 200, pauseOwner(), owner(200), 3, 0},
      {{.idleSeconds = 0, .screenLocked = true}, 210, resume(), running(), 3, 0},
      {ownerIdle(2), 300, giveBack("the owner is back"), running(), 3, 0}}},
    {"idle exactly 60 s is away; a negative idle time pauses from now",
     {{ownerIdle(60), 0, nothing, running(), 0, 0},
      {ownerIdle(-3), 1, pauseOwner(), owner(1), 1, 0}}},
    {"immediate give-backs leave a paused pacer paused",
     {{ownerIdle(5), 0, pauseOwner(), owner(-5), 1, 0},
      {{.idleSeconds = 5, .lidOpen = false, .displayAssertion = true}, 1, giveBack("the lid was closed"), owner(-5), 1, 0},
      {{.idleSeconds = 5, .onAC = false}, 2, giveBack("on battery"), owner(-5), 1, 0},
      {{.idleSeconds = 5, .displayAssertion = true}, 3, giveBack("a call or a video"), owner(-5), 1, 0},
      {{.idleSeconds = 5, .memoryPressure = MemoryPressureLevel::critical}, 4, giveBack("memory critical"), owner(-5), 1, 0},
      {{.idleSeconds = 5, .ownQueueBusy = true}, 5, giveBack("this machine's own AI work"), owner(-5), 1, 0},
      {ownerIdle(5, Thermal::critical), 6, giveBack("too hot"), owner(-5), 1, 0},
      {{.idleSeconds = 5, .memoryPressure = MemoryPressureLevel::warning}, 7, giveBack("memory pressure while paused"),
       owner(-5), 1, 0}}},
    {"critical heat while running gives back at once",
     {{away(Thermal::critical), 0, giveBack("too hot"), running(), 0, 0}}},
    {"a heat pause at nominal resumes a second later",
     {{away(Thermal::serious), 0, pauseHeat(), heat(0), 0, 1},
      {away(), 1, resume(), running(), 0, 1, 1}}},
    {"a heat pause at fair resumes from 180 s on",
     {{away(Thermal::serious), 0, pauseHeat(), heat(0), 0, 1},
      {away(Thermal::fair), 179, nothing, heat(0), 0, 1},
      {away(Thermal::fair), 180, resume(), running(), 0, 1, 1}}},
    {"serious heat waits until too hot for 10 min, even once back at nominal",
     {{away(Thermal::serious), 0, pauseHeat(), heat(0), 0, 1},
      {away(Thermal::serious), 599, nothing, heat(0), 0, 1},
      {away(Thermal::serious), 600, giveBack("too hot for 10 min"), heat(0), 0, 1},
      {away(), 601, giveBack("too hot for 10 min"), heat(0), 0, 1}}},
    {"heat pauses of exactly half the window resume",
     {{away(Thermal::serious), 0, pauseHeat(), heat(0), 0, 1},
      {away(), 500, resume(), running(), 0, 1, 1},
      {away(Thermal::serious), 600, pauseHeat(), heat(600), 0, 2, 1},
      {away(), 1000, resume(), running(), 0, 2, 2}}},
    {"heat pauses of 900.5 s in the window give back, running",
     {{away(Thermal::serious), 0, pauseHeat(), heat(0), 0, 1},
      {away(), 500, resume(), running(), 0, 1, 1},
      {away(Thermal::serious), 600, pauseHeat(), heat(600), 0, 2, 1},
      {away(), 1000.5, giveBack("too hot too often"), running(), 0, 2, 2}}},
    {"a span that ended 1800 s ago stays, 1800.5 s ago goes",
     {{away(Thermal::serious), 0, pauseHeat(), heat(0), 0, 1},
      {away(), 10, resume(), running(), 0, 1, 1},
      {away(), 1810, nothing, running(), 0, 1, 1},
      {away(), 1810.5, nothing, running(), 0, 1, 0}}},
    {"a paused job may hold 4 GiB, not a byte more",
     {{ownerIdle(5), 0, pauseOwner(), owner(-5), 1, 0},
      {ownerIdle(5), 1, nothing, owner(-5), 1, 0, 0, fourGiB},
      {ownerIdle(5), 2, giveBack("the paused job holds 4096 MB"), owner(-5), 1, 0, 0, fourGiB + 1}}},
    {"work until 15 s into an owner pause is a short touch",
     {{ownerIdle(0), 0, pauseOwner(), owner(0), 1, 0},
      {ownerIdle(25), 40, nothing, owner(0), 1, 0},
      {ownerIdle(60), 75, resume(), running(), 1, 0}}},
    {"work until 16 s into an owner pause gives back",
     {{ownerIdle(0), 0, pauseOwner(), owner(0), 1, 0},
      {ownerIdle(24), 40, giveBack("the owner is back"), owner(0), 1, 0}}},
    {"with a long short touch the owner grace ends at 120 s",
     {{ownerIdle(0), 0, pauseOwner(), owner(0), 1, 0},
      {ownerIdle(30), 119, nothing, owner(0), 1, 0},
      {ownerIdle(30), 120, giveBack("the owner is back"), owner(0), 1, 0}},
     {.shortTouch = 100}},
    {"the owner takes over a heat pause",
     {{away(Thermal::serious), 0, pauseHeat(), heat(0), 0, 1},
      {ownerIdle(3, Thermal::serious), 50, nothing, owner(47), 1, 1, 1}}},
    {"an owner who leaves a hot machine leaves it paused for heat",
     {{ownerIdle(0), 0, pauseOwner(), owner(0), 1, 0},
      {{.idleSeconds = 5, .screenLocked = true, .thermal = Thermal::serious}, 10, nothing, heat(10), 1, 1},
      {away(), 20, resume(), running(), 1, 1, 1}}},
    {"with no owner pauses left a heat pause gives back when the owner comes",
     {{away(Thermal::serious), 0, pauseHeat(), heat(0), 0, 1},
      {ownerIdle(3, Thermal::serious), 5, giveBack("the owner is back"), heat(0), 0, 1}},
     {.maxOwnerPauses = 0}},
    {"an idle time that is not a number is neither here nor quiet",
     {{ownerIdle(nan), 0, nothing, running(), 0, 0},
      {ownerIdle(0), 1, pauseOwner(), owner(1), 1, 0},
      {ownerIdle(nan), 20, nothing, owner(1), 1, 0},
      {ownerIdle(nan), 121, giveBack("the owner is back"), owner(1), 1, 0}}},
    {"infinite idle times: away for ever is not here; minus infinity is here and kept working",
     {{ownerIdle(infinity), 0, nothing, running(), 0, 0},
      {ownerIdle(-infinity), 1, pauseOwner(), owner(1), 1, 0},
      {ownerIdle(-infinity), 2, giveBack("the owner is back"), owner(1), 1, 0}}},
    {"a clock that went back before the pause began",
     {{ownerIdle(0), 0, pauseOwner(), owner(0), 1, 0},
      {ownerIdle(0), -100, nothing, owner(0), 1, 0},
      {away(), -50, resume(), running(), 1, 0}}},
    {"a longest cool far beyond any count is held to the largest minute count",
     {{away(Thermal::serious), 0, pauseHeat(), heat(0), 0, 1},
      {away(Thermal::serious), 2e300, giveBack("too hot for 9223372036854775807 min"), heat(0), 0, 1}},
     {.longestCool = 1e300}},
    {"negative limits answer by the same comparisons",
     {{away(Thermal::serious), 0, pauseHeat(), heat(0), 0, 1},
      {away(Thermal::serious), 0, giveBack("too hot for -1 min"), heat(0), 0, 1}},
     {.longestCool = -90, .heatWindow = -1}},
};

class PacerScenarios : public testing::TestWithParam<PacerScenario> {};

TEST_P(PacerScenarios, StepByStep) {
    // One pacer runs through all steps of a scenario, so each step builds on the state left by
    // those before it, and the first reported failure is the one to look at.
    Pacer pacer(GetParam().limits);
    for (std::size_t index = 0; index < GetParam().steps.size(); ++index) {
        const PacerStep& step = GetParam().steps[index];
        SCOPED_TRACE("step " + std::to_string(index + 1));
        const auto action = pacer.step(step.inputs, step.pausedBytes, at(step.now));
        EXPECT_EQ(describe(action), describe(step.action));
        EXPECT_EQ(pacer.mode(), step.mode);
        EXPECT_EQ(pacer.ownerPauses(), step.ownerPauses);
        EXPECT_EQ(pacer.heatPauseCount(), step.heatPauses);
        EXPECT_EQ(pacer.heatPauses().size(), step.spans);
        // Both kinds add up, and a pause that changes from heat to owner counts once as each.
        EXPECT_EQ(pacer.pauses(), step.ownerPauses + step.heatPauses);
        EXPECT_EQ(pacer.isPaused(), step.mode.pause.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(GuestPacer, PacerScenarios, testing::ValuesIn(pacerScenarios));

TEST(GuestPacer, PausedSecondsCountFinishedPausesAndNeverANegativeCurrentOne) {
    Pacer pacer;
    EXPECT_EQ(pacer.pausedSeconds(at(0)), 0);
    // The later sums depend on these pauses, so a wrong action ends the test here.
    ASSERT_EQ(pacer.step(away(Thermal::serious), 0, at(0)), pauseHeat());
    EXPECT_EQ(pacer.pausedSeconds(at(30)), 30);
    ASSERT_EQ(pacer.step(away(), 0, at(40)), resume());
    ASSERT_EQ(pacer.step(away(Thermal::serious), 0, at(100)), pauseHeat());
    EXPECT_EQ(pacer.pauseReason(), PauseReason::heat);
    // The finished pause gives 40 s. The current one would add -10 and is counted as 0, so the
    // total never falls below what is finished.
    EXPECT_EQ(pacer.pausedSeconds(at(90)), 40);  // the pause begins after `now`
    EXPECT_EQ(pacer.pausedSeconds(at(110)), 50);
    EXPECT_FALSE(Pacer().pauseReason());
    // Just under the 60 s limit is still here; a locked screen means not here even after one
    // second.
    EXPECT_TRUE(Pacer::ownerHere(ownerIdle(59.9)));
    EXPECT_FALSE(Pacer::ownerHere({.idleSeconds = 1, .screenLocked = true}));
}

// The form has sorted keys and no blanks. A mode is an object whose one key names the case, with
// the reason under "_0". The pause from 20 is still running, so it appears in the mode and in the
// count of 2, but neither among the spans nor in "pausedDone", which holds the 10 s of the first.
const std::string goldenPacer =
    R"({"heatPauseCount":2,"heatPauses":[{"end":1700000010,"start":1700000000}],"limits":{"coolAtLeast":180,)"
    R"("heatShare":0.5,"heatWindow":1800,"longestCool":600,"maxOwnerPauses":3,"ownerGrace":120,)"
    R"("pausedBytes":4294967296,"quietToResume":60,"shortTouch":15},"mode":{"paused":{"_0":"heat",)"
    R"("since":1700000020}},"ownerPauses":0,"pausedDone":10})";

// Uses EXPECT because ASSERT returns without a value and cannot stand in a function that returns a
// pacer.
Pacer pausedForHeatTwice() {
    Pacer pacer;
    EXPECT_EQ(pacer.step(away(Thermal::serious), 0, at(0)), pauseHeat());
    EXPECT_EQ(pacer.step(away(), 0, at(10)), resume());
    EXPECT_EQ(pacer.step(away(Thermal::serious), 0, at(20)), pauseHeat());
    return pacer;
}

TEST(GuestPacer, APausedPacerMatchesItsGoldenJsonAndRoundTrips) {
    const Pacer pacer = pausedForHeatTwice();
    const auto json = pacer.toJson(Json::DateForm::since1970);
    EXPECT_EQ(Json::write(json).valueOr(""), goldenPacer);
    // The date form is not stored in the JSON, so reading has to use the same one as writing.
    for (const auto form : {Json::DateForm::since1970, Json::DateForm::iso8601}) {
        const auto read = Pacer::fromJson(*Json::parse(*Json::write(pacer.toJson(form))), form);
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(*read, pacer);
    }
    // The golden text shows a paused mode only; a running one is the key with an empty object.
    const auto runningMode = Mode::fromJson(*Json::parse(R"({"running":{}})"), Json::DateForm::since1970);
    ASSERT_TRUE(runningMode);
    EXPECT_EQ(*runningMode, running());
}

TEST(GuestPacer, BadJsonFailsWithTheRightError) {
    const std::string wrongKeys = "Invalid number of keys found, expected one.";
    struct Bad {
        const char* name;
        // A plain function pointer is enough, since none of the changes captures anything.
        void (*change)(nlohmann::json&);
        std::string error;  ///< the whole message, or empty: any error
    };
    // Each entry breaks one thing in a text that is otherwise valid. The two-key case adds
    // "running" beside the "paused" already there, so both wrong counts, none and two, must give
    // the same message.
    const Bad bads[] = {
        {"empty mode", [](nlohmann::json& j) { j["mode"] = nlohmann::json::object(); }, wrongKeys},
        {"two-key mode", [](nlohmann::json& j) { j["mode"]["running"] = nlohmann::json::object(); }, wrongKeys},
        {"reason cold", [](nlohmann::json& j) { j["mode"]["paused"]["_0"] = "cold"; }, ""},
        {"mode of an unknown case", [](nlohmann::json& j) { j["mode"] = {{"stopped", nlohmann::json::object()}}; }, ""},
        {"missing pausedDone", [](nlohmann::json& j) { j.erase("pausedDone"); }, ""},
        {"missing limits key", [](nlohmann::json& j) { j["limits"].erase("heatShare"); }, ""},
        {"span without end", [](nlohmann::json& j) { j["heatPauses"][0].erase("end"); }, ""},
        {"since as text", [](nlohmann::json& j) { j["mode"]["paused"]["since"] = "1700000020"; }, ""},
        {"pausedBytes negative", [](nlohmann::json& j) { j["limits"]["pausedBytes"] = -1; }, ""},
    };
    for (const auto& bad : bads) {
        // Parsed anew for each case, so that one change does not carry over into the next.
        auto json = *Json::parse(goldenPacer);
        bad.change(json);
        const auto read = Pacer::fromJson(json, Json::DateForm::since1970);
        ASSERT_FALSE(read) << bad.name;
        if (!bad.error.empty()) {
            EXPECT_EQ(read.error().message, bad.error) << bad.name;
        }
    }
}

}  // namespace
