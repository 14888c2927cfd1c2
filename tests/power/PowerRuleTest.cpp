// PowerRule: outages, the internal battery, delivery and retries as steps of readings and outcomes; the JSON form.
#include "VornaCore/power/PowerRule.h"

#include "VornaCore/power/PowerReading.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <vector>

namespace {

using namespace vorna;
using EventKind = PowerEvent::Kind;

// Drives the outage rule through timed readings and checks the event it hands out and the state it
// keeps. Each scenario is a list of steps for one fresh rule: a step may first save and reload it,
// then feeds a reading, then reports a delivery outcome, and last inspects the rule. Time comes in
// twice, as a wall date that survives storage and as a clock value that does not, and the
// scenarios cover both. The JSON tests then fix the stored form and what a reader must refuse.
constexpr Date ruleBase = Date::fromSince1970(1'700'000'000);
// Turns a step's seconds into a wall date, so at(30) is 30 s after ruleBase.
Date at(double seconds) { return ruleBase + seconds; }

UPSShutdown percentLevel() { return {.percent = 20}; }

// The two flags after the percent are on battery and charging. Levels and minutes stay absent
// unless a scenario needs them.
PowerReading upsOnBattery(std::int64_t percent, std::optional<UPSShutdown> levels = std::nullopt,
                          std::optional<std::int64_t> minutes = std::nullopt) {
    return PowerReading{PowerReading::Kind::ups, "Rack", percent, true, false, minutes, levels};
}
/// The UPS itself calls for the shut-down (low battery on battery, or a forced shut-down).
PowerReading upsCalling(std::int64_t percent, bool onBattery = true) {
    auto reading = PowerReading{PowerReading::Kind::ups, "Rack", percent, onBattery, false, std::nullopt, percentLevel()};
    // The flag is set beside a level of 20 %, so a call at 55 % can only come from the flag.
    reading.shutdownFlag = true;
    return reading;
}
PowerReading upsOnMains(std::int64_t percent = 100) {
    return PowerReading{PowerReading::Kind::ups, "Rack", percent, false, true};
}
// Charging is the opposite of on battery here, so one argument switches both.
PowerReading internalBattery(std::int64_t percent, bool onBattery = true) {
    return PowerReading{PowerReading::Kind::battery, "Battery", percent, onBattery, !onBattery};
}

/// What the caller reports after a step: nothing, or an outcome for the event of this step or of an earlier one.
enum class Answer { none, delivered, failed, reachedOne };

// The defaults describe the plain case: the clock agrees with the wall date, nothing is answered
// and nothing extra is checked. A row therefore names only what differs.
struct RuleStep {
    double seconds;                             ///< the clock value, and the wall date's offset from `ruleBase`
    std::optional<PowerReading> reading;
    std::optional<EventKind> expected;               ///< the event handed out, if any
    Answer answer = Answer::none;
    int answerStep = -1;                        ///< the step whose event is answered; -1: this one
    std::function<void(const PowerRule&, const std::optional<PowerEvent>&)> check = nullptr;
    bool withoutClock = false;                  ///< no clock value: the wall date stands in for it
    bool reload = false;                        ///< the rule is saved and read back before this step
};

struct RuleScenario {
    const char* what;
    std::vector<RuleStep> steps;
};

// Runs the steps in order on one rule. A step's event depends on all the steps before it, so rows
// cannot be moved or removed alone.
void runRuleScenario(const RuleScenario& scenario) {
    PowerRule rule;
    std::vector<std::optional<PowerEvent>> handedOut;
    for (std::size_t index = 0; index < scenario.steps.size(); ++index) {
        const auto& step = scenario.steps[index];
        SCOPED_TRACE(std::string(scenario.what) + ", step " + std::to_string(index) + " at " +
                     std::to_string(step.seconds));
        // The reload comes before the update, so this step's reading is the first one the decoded
        // rule sees.
        if (step.reload) {
            auto decoded = PowerRule::fromJson(rule.toJson());
            ASSERT_TRUE(decoded.ok()) << decoded.error().message;
            rule = *decoded;
        }
        const auto clock = step.withoutClock ? std::nullopt : std::optional<double>(step.seconds);
        const auto event = rule.update(step.reading, at(step.seconds), clock);
        // Steps without an event are stored too, which keeps the index equal to the step number
        // that answerStep refers to.
        handedOut.push_back(event);
        EXPECT_EQ(event ? std::optional<EventKind>(event->kind) : std::nullopt, step.expected);
        // A late answer must carry the event as it was handed out then, not the one the rule holds
        // now.
        const auto& answered = step.answerStep < 0 ? event : handedOut.at(static_cast<std::size_t>(step.answerStep));
        // An answer needs an event to refer to, so a row that answers a step without one stops the
        // scenario here.
        if (step.answer != Answer::none) {
            ASSERT_TRUE(answered.has_value());
            if (step.answer == Answer::delivered) rule.delivered(*answered);
            if (step.answer == Answer::failed) rule.failed(*answered);
            if (step.answer == Answer::reachedOne) rule.result(*answered, {"phone"}, true);
        }
        // The check runs after the answer and sees the state the outcome left behind.
        if (step.check) step.check(rule, event);
    }
}

// The 5 % level lies far below the 80 % the scenario reaches, so the shut-down there can only come
// from the five minutes, at 300 s and not at 299 s.
const UPSShutdown afterFive{.percent = 5, .afterMinutes = 5};

// The state between outages. The lowest charge goes back to 100 so that the next outage starts its
// own minimum. A waiting event is not looked at, because one may outlive the outage it reports.
void expectIdle(const PowerRule& rule, const std::optional<PowerEvent>&) {
    EXPECT_FALSE(rule.onSince);
    EXPECT_FALSE(rule.onClock());
    EXPECT_EQ(rule.lowest, 100);
    EXPECT_FALSE(rule.lost || rule.low || rule.down || rule.told);
    EXPECT_FALSE(rule.lastOnBattery);
}

// The rows test limits from both sides. An outage is declared at 30 s, not at 29.9 s. A silence
// before mains returns is reported after 121 s, not after 120 s. A vanished UPS is followed for
// 599 s and forgotten at 600 s. A gap of 15 s between UPS readings keeps the start of an
// undeclared outage, while 16 s sets a new one. Unanswered warnings go out at 0, 60, 120, 180,
// 300, 600, 900, 1500, 2400 and 3300 s, so the wait grows from 60 s and stays at 900 s.
const RuleScenario ruleScenarios[] = {
    {"idle stays idle",
     {{0, upsOnMains(), {}, Answer::none, -1, expectIdle},
      {10, internalBattery(80, false), {}, Answer::none, -1, expectIdle},
      {20, std::nullopt, {}, Answer::none, -1, expectIdle}}},
    {"lost after 30 s, handed out at once",
     {{0, upsOnBattery(90)},
      {29.9, upsOnBattery(88)},
      {30, upsOnBattery(87, std::nullopt, 40), EventKind::lost, Answer::none, -1,
       [](const PowerRule& rule, const std::optional<PowerEvent>& event) {
           // The event dates the outage from the first reading on battery, at(0), and not from the
           // moment it was declared, at(30). The charge, minutes and lowest value come from the
           // newest reading.
           const PowerEvent expected{EventKind::lost, 87, 40, std::nullopt, false, at(0), std::nullopt, 87, at(30)};
           EXPECT_EQ(event, expected);
           EXPECT_TRUE(rule.lost);
           EXPECT_FALSE(rule.low);
           EXPECT_EQ(rule.tries, 1);
           // flying holds the start of the outage whose lost event has been handed out and not yet
           // answered.
           EXPECT_EQ(rule.flying(), at(0));
           EXPECT_EQ(rule.waitingSince, at(30));
       }}}},
    {"a pending outage ends silently on mains",
     {{0, upsOnBattery(90)}, {20, upsOnBattery(89)}, {25, upsOnMains(), {}, Answer::none, -1, expectIdle}}},
    {"a low start covers low",
     {{0, upsOnBattery(10)},
      {30, upsOnBattery(10), EventKind::lost, Answer::delivered, -1,
       [](const PowerRule& rule, const std::optional<PowerEvent>&) {
           // At 10 % the outage is already low when it is declared. Setting low together with lost
           // keeps the 5 % reading at 40 s from sending a second message.
           EXPECT_TRUE(rule.low);
           EXPECT_TRUE(rule.told);
       }},
      {40, upsOnBattery(5)}}},
    {"declared, then low once",
     {{0, upsOnBattery(80)},
      {30, upsOnBattery(80), EventKind::lost, Answer::delivered},
      {40, upsOnBattery(50, std::nullopt, 9), EventKind::low, Answer::delivered},
      {50, upsOnBattery(20)}}},
    {"a shut-down percent reached at the fourth reading",
     {{0, upsOnBattery(50, percentLevel())},
      {10, upsOnBattery(40, percentLevel())},
      {20, upsOnBattery(20, percentLevel())},
      {30, upsOnBattery(19, percentLevel()), EventKind::shutdown, Answer::delivered, -1,
       [](const PowerRule& rule, const std::optional<PowerEvent>& event) {
           // The level of 20 % is reached at 20 s, but the outage is not yet declared, so the
           // shut-down waits for 30 s. It then replaces the lost and low messages, and all three
           // flags are set at once so that neither follows later.
           EXPECT_TRUE(rule.lost && rule.low && rule.down);
           EXPECT_EQ(event->shutdownPercent, 20);
           // The minimum includes the reading that caused the event: 19, not the 20 from the step
           // before.
           EXPECT_EQ(event->lowest, 19);
       }},
      {40, upsOnBattery(18, percentLevel())}}},
    {"the UPS's own low-battery flag at 55 % calls for the shut-down as the level does",
     {{0, upsOnBattery(60, percentLevel())},
      {30, upsOnBattery(58, percentLevel()), EventKind::lost, Answer::delivered},
      {40, upsCalling(55), EventKind::shutdown, Answer::delivered, -1,
       [](const PowerRule& rule, const std::optional<PowerEvent>& event) {
           // The flag leads to the same state as the level does. That is why the next call at 54 %
           // hands out nothing more.
           EXPECT_TRUE(rule.lost && rule.low && rule.down);
           EXPECT_EQ(event->percent, 55);
           // The event still names the configured level of 20 %, although the charge is 55 %.
           EXPECT_EQ(event->shutdownPercent, 20);
       }},
      {50, upsCalling(54)}}},
    {"a forced shut-down on mains takes the machine down after the lost span",
     {{0, upsCalling(55, false)},
      {29, upsCalling(55, false)},
      {30, upsCalling(55, false), EventKind::shutdown, Answer::delivered},
      {60, upsOnMains(55), EventKind::back}}},
    {"after five minutes on battery",
     {{0, upsOnBattery(90, afterFive)},
      {30, upsOnBattery(90, afterFive), EventKind::lost, Answer::delivered},
      {299, upsOnBattery(80, afterFive)},
      {300, upsOnBattery(80, afterFive), EventKind::shutdown, Answer::delivered}}},
    {"back when the lost was delivered",
     {{0, upsOnBattery(90)},
      {30, upsOnBattery(80), EventKind::lost, Answer::delivered},
      {60, upsOnMains(70), EventKind::back, Answer::delivered, -1,
       [](const PowerRule& rule, const std::optional<PowerEvent>& event) {
           // The mains reading counts towards the lowest charge as well: after 90 and 80 it is 70.
           // The end of the outage and the event's own date are both at(60).
           const PowerEvent expected{EventKind::back, 70, std::nullopt, std::nullopt, true, at(0), at(60), 70, at(60)};
           EXPECT_EQ(event, expected);
           expectIdle(rule, event);
           // Delivery removes the waiting event. The outage itself was already closed by the mains
           // reading.
           EXPECT_FALSE(rule.waiting);
       }}}},
    {"wasOut when the lost was not delivered",
     {{0, upsOnBattery(90)}, {30, upsOnBattery(80), EventKind::lost, Answer::failed}, {60, upsOnMains(), EventKind::wasOut}}},
    {"offSince after 121 s without readings",
     {{0, upsOnBattery(90)},
      {30, upsOnBattery(80), EventKind::lost, Answer::delivered},
      {40, upsOnBattery(80)},
      {161, upsOnMains(), EventKind::back, Answer::none, -1,
       [](const PowerRule&, const std::optional<PowerEvent>& event) { EXPECT_EQ(event->offSince, at(40)); }}}},
    {"no offSince after exactly 120 s",
     {{0, upsOnBattery(90)},
      {30, upsOnBattery(80), EventKind::lost, Answer::delivered},
      {40, upsOnBattery(80)},
      {160, upsOnMains(), EventKind::back, Answer::none, -1,
       [](const PowerRule&, const std::optional<PowerEvent>& event) { EXPECT_FALSE(event->offSince); }}}},
    {"a vanished UPS is still followed after 599 s",
     {{0, upsOnBattery(90)},
      {30, upsOnBattery(80), EventKind::lost, Answer::failed},
      {100, std::nullopt, EventKind::lost, Answer::failed,
       -1, [](const PowerRule& rule, const std::optional<PowerEvent>&) { EXPECT_EQ(rule.absentSince(), 100); }},
      {699, internalBattery(90, false), EventKind::lost, Answer::failed},
      {700, upsOnMains(), EventKind::wasOut}}},
    {"a vanished UPS is forgotten after 600 s",
     {{0, upsOnBattery(90)},
      {30, upsOnBattery(80), EventKind::lost, Answer::failed},
      {100, std::nullopt, EventKind::lost, Answer::failed},
      {700, std::nullopt, {}, Answer::none, -1,
       [](const PowerRule& rule, const std::optional<PowerEvent>& event) {
           // Absent since 100 s, the UPS is given up at 700 s. The waiting lost event goes with
           // it, so the mains reading at 710 s finds nothing to report as over.
           expectIdle(rule, event);
           EXPECT_FALSE(rule.waiting);
       }},
      {710, upsOnMains()}}},
    {"a blink of 15 s keeps the outage's start",
     {{0, upsOnBattery(90)},
      {5, std::nullopt},
      {15, upsOnBattery(90)},
      {30, upsOnBattery(90), EventKind::lost, Answer::none, -1,
       [](const PowerRule&, const std::optional<PowerEvent>& event) { EXPECT_EQ(event->since, at(0)); }}}},
    {"a gap of 16 s restarts the outage",
     {{0, upsOnBattery(90)},
      {5, std::nullopt},
      {16, upsOnBattery(90), {}, Answer::none, -1,
       [](const PowerRule& rule, const std::optional<PowerEvent>&) { EXPECT_EQ(rule.onSince, at(16)); }},
      {45, upsOnBattery(90)},
      {46, upsOnBattery(90), EventKind::lost, Answer::none, -1,
       [](const PowerRule&, const std::optional<PowerEvent>& event) { EXPECT_EQ(event->since, at(16)); }}}},
    {"the internal battery warns at 20 % and re-arms at 25 %",
     {{0, internalBattery(21)},
      {10, internalBattery(20), EventKind::batteryLow, Answer::delivered, -1,
       [](const PowerRule& rule, const std::optional<PowerEvent>& event) {
           // An event for the internal battery has no outage behind it, so its start is the
           // reading that warned, at(10).
           const PowerEvent expected{EventKind::batteryLow, 20, std::nullopt, std::nullopt, false, at(10), std::nullopt,
                                     20, at(10)};
           EXPECT_EQ(event, expected);
           // This flag holds back further warnings at 19 % and 24 %. It clears at 25 %, and the
           // next fall to 20 % warns again; the distance between the limits stops a charge that
           // wavers around 20 % from warning repeatedly.
           EXPECT_TRUE(rule.batteryTold);
           EXPECT_FALSE(rule.flying());
       }},
      {20, internalBattery(19)},
      {30, internalBattery(24)},
      {40, internalBattery(25), {}, Answer::none, -1,
       [](const PowerRule& rule, const std::optional<PowerEvent>&) { EXPECT_FALSE(rule.batteryTold); }},
      {50, internalBattery(20), EventKind::batteryLow}}},
    {"mains removes a waiting batteryLow",
     {{0, internalBattery(15), EventKind::batteryLow, Answer::failed},
      {10, internalBattery(15, false), {}, Answer::none, -1,
       [](const PowerRule& rule, const std::optional<PowerEvent>&) { EXPECT_FALSE(rule.waiting); }}}},
    {"retries by the schedule up to 900 s",
     {{0, internalBattery(15), EventKind::batteryLow},
      {59, internalBattery(15)},
      {60, internalBattery(15), EventKind::batteryLow, Answer::none, -1,
       [](const PowerRule& rule, const std::optional<PowerEvent>&) { EXPECT_EQ(rule.tries, 2); }},
      {120, internalBattery(15), EventKind::batteryLow},
      {180, internalBattery(15), EventKind::batteryLow},
      {299, internalBattery(15)},
      {300, internalBattery(15), EventKind::batteryLow},
      {600, internalBattery(15), EventKind::batteryLow},
      {900, internalBattery(15), EventKind::batteryLow},
      {1500, internalBattery(15), EventKind::batteryLow, Answer::none, -1,
       [](const PowerRule& rule, const std::optional<PowerEvent>&) { EXPECT_EQ(rule.tries, 8); }},
      {2399, internalBattery(15)},
      {2400, internalBattery(15), EventKind::batteryLow},
      {3299, internalBattery(15)},
      {3300, internalBattery(15), EventKind::batteryLow, Answer::none, -1,
       [](const PowerRule& rule, const std::optional<PowerEvent>&) { EXPECT_EQ(rule.tries, 10); }}}},
    {"after decoding, the wall clock times retries and the outage",
     {{0, upsOnBattery(90)},
      {30, upsOnBattery(80), EventKind::lost, Answer::failed},
      {89, upsOnBattery(80), {}, Answer::none, -1,
       [](const PowerRule& rule, const std::optional<PowerEvent>&) {
           // A decoded rule has no clock values and this step gives none, so the wall dates take
           // over. The last try was at 30 s: at 89 s only 59 s have passed and nothing goes out,
           // at 90 s the 60 s are full.
           EXPECT_FALSE(rule.tryClock() || rule.onClock() || rule.flying());
       },
       true, true},
      {90, upsOnBattery(75), EventKind::lost, Answer::none, -1,
       [](const PowerRule& rule, const std::optional<PowerEvent>& event) {
           // The count of tries was stored, so the schedule goes on where it stopped instead of
           // starting again.
           EXPECT_EQ(rule.tries, 2);
           // A retry carries the charge of the current reading, not the 80 % of the first try.
           EXPECT_EQ(event->percent, 75);
       },
       true}}},
    {"dropped after a day",
     {{0, internalBattery(15), EventKind::batteryLow, Answer::failed},
      {86401, internalBattery(15), {}, Answer::none, -1,
       [](const PowerRule& rule, const std::optional<PowerEvent>&) { EXPECT_FALSE(rule.waiting); }}}},
    {"still handed out after exactly a day",
     {{0, internalBattery(15), EventKind::batteryLow, Answer::failed}, {86400, internalBattery(15), EventKind::batteryLow}}},
    {"failed and result keep the event waiting",
     {{0, upsOnBattery(90)},
      {30, upsOnBattery(80), EventKind::lost, Answer::failed, -1,
       [](const PowerRule& rule, const std::optional<PowerEvent>&) {
           // A failed attempt reached nobody, so the event stays for the next try and the outage
           // does not count as told.
           EXPECT_EQ(rule.reached, std::set<std::string>{});
           EXPECT_TRUE(rule.waiting);
           EXPECT_FALSE(rule.told);
       }},
      {90, upsOnBattery(80), EventKind::lost, Answer::reachedOne, -1,
       [](const PowerRule& rule, const std::optional<PowerEvent>&) {
           EXPECT_EQ(rule.reached, std::set<std::string>{"phone"});
           // One device has the message, but the event keeps waiting for the others.
           EXPECT_TRUE(rule.waiting);
           // Reaching a single device is enough to count as told. The return of mains is therefore
           // announced as back and not as wasOut.
           EXPECT_TRUE(rule.told);
       }},
      {100, upsOnMains(), EventKind::back}}},
    {"a late delivery of lost turns a held wasOut into back",
     {{0, upsOnBattery(90)},
      {30, upsOnBattery(80), EventKind::lost},
      {60, upsOnMains(), {}, Answer::delivered, 1,
       [](const PowerRule& rule, const std::optional<PowerEvent>&) {
           // At 60 s the answer to lost is still open, so the end of the outage is held and
           // nothing goes out. The late delivery shows that people did hear of the outage, which
           // turns the held event into back.
           EXPECT_EQ(rule.waiting->kind, EventKind::back);
           // The changed event has not been tried yet, so it needs no retry wait and goes out at
           // 61 s.
           EXPECT_FALSE(rule.tries);
       }},
      {61, upsOnMains(), EventKind::back}}},
    {"while lost is unanswered, a batteryLow goes out",
     {{0, upsOnBattery(90)},
      {30, upsOnBattery(80), EventKind::lost},
      {40, internalBattery(15), EventKind::batteryLow, Answer::none, -1,
       [](const PowerRule& rule, const std::optional<PowerEvent>&) { EXPECT_EQ(rule.flying(), at(0)); }}}},
    {"a refreshed waiting lost carries the latest charge",
     {{0, upsOnBattery(90)},
      {30, upsOnBattery(80), EventKind::lost, Answer::failed},
      {50, upsOnBattery(60, std::nullopt, 20), {}, Answer::none, -1,
       [](const PowerRule& rule, const std::optional<PowerEvent>&) {
           // Only 20 s have passed since the try, so nothing is handed out, yet the waiting event
           // already takes over the new charge, minutes and minimum.
           EXPECT_EQ(rule.waiting->percent, 60);
           EXPECT_EQ(rule.waiting->minutesLeft, 20);
           EXPECT_EQ(rule.waiting->lowest, 60);
       }}}},
};

TEST(PowerRule, Transitions) {
    // A trace names scenario, step and second, so a failure in the shared runner can be found in
    // the table.
    for (const auto& scenario : ruleScenarios) runRuleScenario(scenario);
}

TEST(PowerRule, ClockIsMonotonicSeconds) {
    // Only order can be tested: two calls may return the same value, but the second must not be
    // smaller.
    const double first = PowerRule::clock();
    EXPECT_GT(first, 0);
    EXPECT_GE(PowerRule::clock(), first);
}

// Fills the public fields with values that differ from a new rule's, so that a field left out of
// the stored form shows up in the comparison.
PowerRule everyPublicField() {
    PowerRule rule;
    rule.onSince = at(0);
    rule.lowest = 42;
    rule.lost = rule.low = rule.down = rule.batteryTold = rule.told = true;
    // The values follow the order of the event's fields: kind, percent, minutes left, shut-down
    // percent, charging, since, until, lowest, at, offSince.
    rule.waiting = PowerEvent{EventKind::wasOut, 50, 12, 20, true, at(0), at(600), 42, at(600), at(300)};
    rule.waitingSince = at(600);
    rule.lastOnBattery = at(300);
    rule.lastTry = at(660);
    rule.tries = 3;
    // A set sorts its names, so they are stored as desk, phone.
    rule.reached = std::set<std::string>{"phone", "desk"};
    return rule;
}

TEST(PowerRule, JsonForm) {
    const PowerRule rule = everyPublicField();
    // The dates follow from ruleBase, which is 22:13:20 UTC: at(300) gives 22:18:20 and at(660)
    // gives 22:24:20.
    const auto golden = nlohmann::json::parse(R"({
        "onSince": "2023-11-14T22:13:20Z", "lowest": 42, "lost": true, "low": true, "down": true,
        "batteryTold": true, "told": true,
        "waiting": {"kind": "wasOut", "percent": 50, "minutesLeft": 12, "shutdownPercent": 20, "charging": true,
                    "since": "2023-11-14T22:13:20Z", "until": "2023-11-14T22:23:20Z", "lowest": 42,
                    "at": "2023-11-14T22:23:20Z", "offSince": "2023-11-14T22:18:20Z"},
        "waitingSince": "2023-11-14T22:23:20Z", "lastTry": "2023-11-14T22:24:20Z", "tries": 3,
        "reached": ["desk", "phone"], "lastOnBattery": "2023-11-14T22:18:20Z"})");
    EXPECT_EQ(rule.toJson(), golden);
    EXPECT_EQ(PowerRule::fromJson(golden).value(), rule);
    // A new rule writes its charge and flags and leaves out the fields that have no value.
    EXPECT_EQ(PowerRule().toJson(), nlohmann::json::parse(
                                        R"({"lowest":100,"lost":false,"low":false,"down":false,"batteryTold":false,"told":false})"));
    // Another coder's dates.
    const auto since1970 = rule.toJson(Json::DateForm::since1970);
    EXPECT_EQ(since1970["onSince"], 1'700'000'000);
    // The date form is not taken from the data; the reader must be told the same form the writer
    // used.
    EXPECT_EQ(PowerRule::fromJson(since1970, Json::DateForm::since1970).value(), rule);
}

TEST(PowerRule, DecodedRuleHasNoClockFields) {
    PowerRule rule;
    // The three updates fill the five clock fields between them: the first starts the outage, the
    // second hands out lost and the third misses the UPS.
    rule.update(upsOnBattery(90), at(0), 0);
    rule.update(upsOnBattery(80), at(30), 30);
    rule.update(std::nullopt, at(40), 40);
    // Without this check the test could pass on fields that were never set.
    ASSERT_TRUE(rule.onClock() && rule.tryClock() && rule.lastRead() && rule.flying() && rule.absentSince());
    const auto decoded = PowerRule::fromJson(rule.toJson()).value();
    // Monotonic seconds mean nothing after a reboot, so a decoded rule must start without them and
    // rely on its wall dates.
    EXPECT_FALSE(decoded.onClock() || decoded.tryClock() || decoded.lastRead() || decoded.flying() ||
                 decoded.absentSince());
    // Equal JSON on both sides shows that the stored part came through complete.
    EXPECT_EQ(decoded.toJson(), rule.toJson());
}

TEST(PowerRule, BadJsonFailsWithAnError) {
    const auto good = everyPublicField().toJson();
    // Each entry spoils one key of an otherwise valid rule, so a refusal can be traced to that
    // key. Missing keys, wrong types, a bad date and an unknown kind are all refused, inside the
    // waiting event too.
    const std::vector<std::pair<const char*, std::function<void(nlohmann::json&)>>> faults = {
        {"missing lowest", [](nlohmann::json& json) { json.erase("lowest"); }},
        {"missing told", [](nlohmann::json& json) { json.erase("told"); }},
        {"lost as a number", [](nlohmann::json& json) { json["lost"] = 1; }},
        {"tries as text", [](nlohmann::json& json) { json["tries"] = "3"; }},
        {"reached of numbers", [](nlohmann::json& json) { json["reached"] = {1, 2}; }},
        {"onSince not a date", [](nlohmann::json& json) { json["onSince"] = "yesterday"; }},
        {"unknown kind", [](nlohmann::json& json) { json["waiting"]["kind"] = "flood"; }},
        {"event without since", [](nlohmann::json& json) { json["waiting"].erase("since"); }},
        {"event percent as text", [](nlohmann::json& json) { json["waiting"]["percent"] = "50"; }},
        {"event without charging", [](nlohmann::json& json) { json["waiting"].erase("charging"); }},
    };
    for (const auto& [what, spoil] : faults) {
        // Each fault gets a fresh copy, otherwise the earlier faults would pile up and hide
        // whether this one is noticed.
        auto json = good;
        spoil(json);
        const auto decoded = PowerRule::fromJson(json);
        EXPECT_FALSE(decoded.ok()) << what;
        // The error may only be read when decoding failed, hence the test before it.
        if (!decoded.ok()) {
            EXPECT_FALSE(decoded.error().message.empty()) << what;
        }
    }
    // JSON that parses but is not an object is refused as an error too.
    EXPECT_FALSE(PowerRule::fromJson(nlohmann::json::array()).ok());
    EXPECT_FALSE(PowerEvent::fromJson(nlohmann::json::parse(R"({"kind":"lost"})")).ok());

    auto extra = good;
    // Unknown keys are ignored at both levels, in the rule and in its waiting event, and the known
    // fields still read back in full.
    extra["future"] = {{"x", 1}};
    extra["waiting"]["future"] = true;
    EXPECT_EQ(PowerRule::fromJson(extra).value(), everyPublicField());
}

}  // namespace
