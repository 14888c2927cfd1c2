// LendRule: the lending decision's order of tests, its looser give-back rule and the JSON of its records.
#include "VornaCore/lending/LendRule.h"

#include "VornaCore/base/Json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using namespace vorna;

/// A machine that passes every test: lending on, mains, lid open, cool, idle 600 s against 10 minutes.
LendInputs goodMachine() {
    // 600 s is exactly 10 × 60, so the untouched machine also proves that reaching the threshold
    // counts as idle. Fields not set here keep the defaults of LendInputs, and the table's rows
    // depend on those defaults passing.
    LendInputs inputs;
    inputs.idleSeconds = 600;
    inputs.idleThresholdMinutes = 10;
    inputs.allowed = true;
    return inputs;
}

// One row of the decision table: an edit to the good machine and the answers expected from both
// rules.
struct LendCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*change)(LendInputs&);
    LendState state;
    // Expected separately because it does not follow from the state: at 35.01 % CPU the machine is
    // not free yet need not give back, while with threshold 0 and idle 0 it is free and must still
    // give back.
    bool mustGiveBack;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LendCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const LendCase& row, std::ostream* out) { *out << row.name; }

constexpr LendState freeState{true, LendReason::free};
constexpr LendState notFree(LendReason reason) { return {false, reason}; }

// Rows pair the values on both sides of a limit: 35 % CPU is free and 35.01 % is busy; at 599.9 s
// idle, a lock of 60 s frees the machine and one of 59.9 s does not. The row with three faults
// fixes the order of tests, since it must report off. Thresholds of 0 and below are met by an idle
// time of 0, and an idle time that is not a number counts as idle.
const LendCase lendCases[] = {
    {"all good, idle exactly at the threshold", [](LendInputs&) {}, freeState, false},
    {"idle 599.9 s", [](LendInputs& in) { in.idleSeconds = 599.9; }, notFree(LendReason::inUse), false},
    {"idle 599.9 s, locked 60 s", [](LendInputs& in) { in.idleSeconds = 599.9; in.screenLocked = true; in.secondsSinceLock = 60; },
     freeState, false},
    {"idle 599.9 s, locked 59.9 s", [](LendInputs& in) { in.idleSeconds = 599.9; in.screenLocked = true; in.secondsSinceLock = 59.9; },
     notFree(LendReason::inUse), false},
    {"off, on battery, lid closed: off wins", [](LendInputs& in) { in.allowed = false; in.onAC = false; in.lidOpen = false; },
     notFree(LendReason::off), true},
    {"on battery", [](LendInputs& in) { in.onAC = false; }, notFree(LendReason::onBattery), true},
    {"lid closed", [](LendInputs& in) { in.lidOpen = false; }, notFree(LendReason::lidClosed), true},
    {"a call", [](LendInputs& in) { in.displayAssertion = true; }, notFree(LendReason::call), true},
    {"cpu exactly 35", [](LendInputs& in) { in.otherCPUPercent = 35.0; }, freeState, false},
    {"cpu 35.01", [](LendInputs& in) { in.otherCPUPercent = 35.01; }, notFree(LendReason::busy), false},
    {"fair heat", [](LendInputs& in) { in.thermal = Thermal::fair; }, notFree(LendReason::hot), false},
    {"serious heat", [](LendInputs& in) { in.thermal = Thermal::serious; }, notFree(LendReason::hot), true},
    {"critical heat", [](LendInputs& in) { in.thermal = Thermal::critical; }, notFree(LendReason::hot), true},
    {"warning memory", [](LendInputs& in) { in.memoryPressure = MemoryPressureLevel::warning; }, notFree(LendReason::memory),
     false},
    {"critical memory", [](LendInputs& in) { in.memoryPressure = MemoryPressureLevel::critical; },
     notFree(LendReason::memory), true},
    {"own queue busy", [](LendInputs& in) { in.ownQueueBusy = true; }, notFree(LendReason::ownWork), true},
    {"threshold 0, idle 0", [](LendInputs& in) { in.idleThresholdMinutes = 0; in.idleSeconds = 0; }, freeState, true},
    {"threshold -5, idle 0", [](LendInputs& in) { in.idleThresholdMinutes = -5; in.idleSeconds = 0; }, freeState, true},
    {"threshold -1, idle -1000", [](LendInputs& in) { in.idleThresholdMinutes = -1; in.idleSeconds = -1000; }, freeState,
     true},
    {"owner idle 5 s, locked", [](LendInputs& in) { in.idleSeconds = 5; in.screenLocked = true; in.secondsSinceLock = 5; },
     notFree(LendReason::inUse), false},
    {"owner idle 5 s, unlocked", [](LendInputs& in) { in.idleSeconds = 5; }, notFree(LendReason::inUse), true},
    {"owner idle exactly 60 s", [](LendInputs& in) { in.idleSeconds = 60; in.idleThresholdMinutes = 1; }, freeState, false},
    {"lending off, owner away", [](LendInputs& in) { in.allowed = false; }, notFree(LendReason::off), false},
    {"idle not a number", [](LendInputs& in) { in.idleSeconds = std::numeric_limits<double>::quiet_NaN(); }, freeState,
     false},
};

class LendRuleCases : public testing::TestWithParam<LendCase> {};

// Both rules see the same inputs, so a row shows where they part: fair heat stops new lending but
// does not force a give-back, while serious heat does both.
TEST_P(LendRuleCases, StateAndGiveBack) {
    // Each row edits its own fresh machine, so no change carries over to the next row.
    LendInputs inputs = goodMachine();
    GetParam().change(inputs);
    EXPECT_EQ(LendRule::state(inputs), GetParam().state);
    EXPECT_EQ(LendRule::mustGiveBack(inputs), GetParam().mustGiveBack);
}

INSTANTIATE_TEST_SUITE_P(LendRule, LendRuleCases, testing::ValuesIn(lendCases));

TEST(LendRule, EnumerationsAreBuiltFromTheirExactTextsAndKeepTheirOrder) {
    // Wrong case, an empty text, a trailing space and a word that belongs to LendReason must be
    // refused by both parsers, which therefore neither trim nor fold case.
    for (const char* text : {"Nominal", "", "warning ", "NOMINAL", "hot"}) {
        EXPECT_FALSE(thermalFromRawValue(text)) << text;
        EXPECT_FALSE(memoryPressureFromRawValue(text)) << text;
    }
    EXPECT_EQ(thermalFromRawValue("serious"), Thermal::serious);
    EXPECT_EQ(memoryPressureFromRawValue("warning"), MemoryPressureLevel::warning);
    EXPECT_LT(Thermal::nominal, Thermal::fair);
    EXPECT_LT(Thermal::serious, Thermal::critical);

    // Collecting the texts in the order of allLendReasons lets one comparison catch a renamed,
    // moved, added or dropped reason.
    std::vector<std::string> names;
    for (const auto reason : allLendReasons) {
        names.emplace_back(rawValue(reason));
        // The round trip shows that a reason's text leads back to that same reason.
        EXPECT_EQ(lendReasonFromRawValue(rawValue(reason)), reason);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"off", "onBattery", "lidClosed", "call", "hot", "memory", "ownWork",
                                               "busy", "inUse", "free"}));
}

// The adjacent literals join into one line. Keys stand in alphabetical order without spaces, and
// whole seconds are written as 61 rather than 61.0; a change to any of this breaks the
// byte-for-byte comparison.
const std::string goldenInputs =
    R"({"allowed":true,"displayAssertion":false,"idleSeconds":599.5,"idleThresholdMinutes":10,"lidOpen":true,)"
    R"("memoryPressure":"warning","onAC":true,"otherCPUPercent":12.25,"ownQueueBusy":false,"screenLocked":true,)"
    R"("secondsSinceLock":61,"thermal":"fair"})";

// Writing and reading are checked against the same fixed text, so a mistake made alike in both
// directions cannot cancel itself out.
TEST(LendRule, JsonMatchesTheGoldenTextsBothWays) {
    LendInputs inputs = goodMachine();
    inputs.idleSeconds = 599.5;
    inputs.screenLocked = true;
    inputs.secondsSinceLock = 61;
    inputs.thermal = Thermal::fair;
    inputs.memoryPressure = MemoryPressureLevel::warning;
    // 12.25 and 599.5 have exact binary forms, so their shortest decimal text is not in doubt.
    inputs.otherCPUPercent = 12.25;
    EXPECT_EQ(Json::write(inputs.toJson()).valueOr(""), goldenInputs);
    const auto read = LendInputs::fromJson(*Json::parse(goldenInputs));
    // This must stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, inputs);

    EXPECT_EQ(Json::write(freeState.toJson()).valueOr(""), R"({"free":true,"reason":"free"})");
    const auto state = LendState::fromJson(*Json::parse(R"({"free":false,"reason":"ownWork"})"));
    ASSERT_TRUE(state);
    EXPECT_EQ(*state, notFree(LendReason::ownWork));
}

TEST(LendRule, BadInputsFailNamingTheKey) {
    // The golden object is complete and valid, so a failure below comes from the one key the row
    // has damaged.
    const auto golden = *Json::parse(goldenInputs);
    struct Bad {
        const char* key;
        nlohmann::json value;  ///< null: the key is left out
    };
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, and
    // 18446744073709551616 is 2^64, one more than an unsigned one holds. Both are parsed from text
    // because 2^64 cannot be written as a C++ integer literal. The rest cover missing keys, wrong
    // types, a fraction for whole minutes and inexact enumeration texts.
    const Bad bads[] = {
        {"idleSeconds", nullptr},
        {"screenLocked", 1},
        {"thermal", "Nominal"},
        {"memoryPressure", "warning "},
        {"idleThresholdMinutes", nlohmann::json::parse("9223372036854775808")},
        {"idleThresholdMinutes", nlohmann::json::parse("18446744073709551616")},
        {"idleThresholdMinutes", 1.5},
        {"otherCPUPercent", "12"},
        {"allowed", nullptr},
    };
    for (const auto& bad : bads) {
        // A copy per row keeps the damage of one row out of the next.
        auto json = golden;
        if (bad.value.is_null()) {
            json.erase(bad.key);
        } else {
            json[bad.key] = bad.value;
        }
        const auto read = LendInputs::fromJson(json);
        ASSERT_FALSE(read) << bad.key;
        // The key is searched with its quotes, so the message must name it as a JSON key and not
        // merely contain the word.
        EXPECT_NE(read.error().message.find(std::string("\"") + bad.key + "\""), std::string::npos)
            << read.error().message;
    }
    // A value that is not an object must come back as a failure too.
    EXPECT_FALSE(LendInputs::fromJson(nlohmann::json::array()));
    EXPECT_FALSE(LendState::fromJson(*Json::parse(R"({"free":true,"reason":"Free"})")));
}

}  // namespace
