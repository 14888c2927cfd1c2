// FanEngine on a scripted controller that records every write, every look at "Ftst" and every pause.
#include "VornaCore/fans/FanEngine.h"
#include "VornaCore/sampling/SMC.h"
#include "VornaCore/sampling/SMCTransport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vorna;

/// The controller's keys and how it answers; shared with the test after the engine took the transport.
struct EngineScript {
    // A key as the controller stores it. The type is a four-character code, padded with a space as
    // in "flt " and "ui8 ", and it decides how the bytes are decoded.
    struct Entry {
        std::string type;
        std::vector<std::uint8_t> bytes;
    };
    std::map<std::string, Entry> keys;
    /// Whether a write of this key (given its value) is refused; keys not listed are taken.
    std::map<std::string, std::function<bool(double)>> refuse;
    /// What happened, in order: "F0Md=1", "read Ftst" (a write reads the key's type first), "sleep 0.05",
    /// "log ...".
    std::vector<std::string> events;

    // Stores the value as a 32-bit float, lowest byte first: 2000 is 0x44FA0000 and becomes 00 00
    // FA 44. Like setByte it changes the key directly, so no event is recorded and no refusal rule
    // applies.
    void setFloat(const std::string& key, double value) {
        const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(value));
        keys[key] = {"flt ",
                     {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                      static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)}};
    }
    void setByte(const std::string& key, std::uint8_t value) { keys[key] = {"ui8 ", {value}}; }
    // Reads past the transport, so a test can look at "Ftst" without adding a "read Ftst" event.
    std::optional<double> number(const std::string& key) const {
        const auto found = keys.find(key);
        if (found == keys.end()) return std::nullopt;
        return SMC::Value{found->second.type, found->second.bytes}.number();
    }
    /// One fan with the given range, current speed 2000, automatic.
    void addFan(int fan, double min, double max) {
        const std::string prefix = "F" + std::to_string(fan);
        setFloat(prefix + "Ac", 2000);
        setFloat(prefix + "Mn", min);
        setFloat(prefix + "Mx", max);
        setFloat(prefix + "Tg", 0);
        setByte(prefix + "Md", 0);
        // The count follows the fan added last, so fans have to be added in ascending order from
        // 0.
        setByte("FNum", static_cast<std::uint8_t>(fan + 1));
    }
    // Matches the whole event text, so "refused F0Md" does not also count "F0Md=1".
    std::size_t count(const std::string& event) const {
        return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
    }
};

// Lets the engine talk to the script as if it were the controller. Key codes are turned back into
// text to look them up, and the script is shared so that the test can change keys and rules
// between calls.
class ScriptedTransport final : public SMCTransport {
public:
    explicit ScriptedTransport(std::shared_ptr<EngineScript> script) : script_(std::move(script)) {}

    std::optional<KeyInfo> keyInfo(std::uint32_t key) override {
        const auto found = script_->keys.find(SMC::typeText(key));
        if (found == script_->keys.end()) return std::nullopt;
        return KeyInfo{static_cast<std::uint32_t>(found->second.bytes.size()), SMC::keyCode(found->second.type), 0};
    }
    // Only looks at "Ftst" are recorded; other reads would bury the order the tests compare. A key
    // that is not in the script throws here, so keyInfo has to be asked first.
    std::optional<std::vector<std::uint8_t>> readKey(std::uint32_t key, std::uint32_t) override {
        const std::string name = SMC::typeText(key);
        if (name == "Ftst") script_->events.push_back("read Ftst");
        return script_->keys.at(name).bytes;
    }
    // Decodes the new bytes by the stored type, asks the refusal rule, and only then records and
    // stores the value. A refused write leaves the old bytes in place, which is what a later
    // read-back sees.
    Status writeKey(std::uint32_t key, const std::vector<std::uint8_t>& bytes) override {
        const std::string name = SMC::typeText(key);
        auto& entry = script_->keys.at(name);
        const double value = *SMC::Value{entry.type, bytes}.number();
        const auto rule = script_->refuse.find(name);
        // The rule runs before the refusal is recorded, so a rule that counts refusals sees only
        // the earlier ones.
        if (rule != script_->refuse.end() && rule->second(value)) {
            script_->events.push_back("refused " + name);
            return Error{"refused"};
        }
        char text[64];
        // %g drops trailing zeros, so a speed of 3000 gives "F0Tg=3000".
        std::snprintf(text, sizeof text, "%s=%g", name.c_str(), value);
        script_->events.push_back(text);
        entry.bytes = bytes;
        return {};
    }
    std::optional<std::uint32_t> keyAt(std::uint32_t) override { return std::nullopt; }

private:
    std::shared_ptr<EngineScript> script_;
};

class FanEngineScript : public testing::Test {
protected:
    // Every test starts with one automatic fan, range 1200 to 6000, and no "Ftst" key.
    FanEngineScript() { script->addFan(0, 1200, 6000); }

    // Builds the engine at the first call and keeps it, so later calls in a test see what it
    // remembers, such as having unlocked "Ftst" itself. Pauses are recorded instead of slept, so a
    // hundred retries cost no time.
    FanEngine& engine() {
        if (!engine_) {
            engine_ = std::make_unique<FanEngine>(SMC(std::make_unique<ScriptedTransport>(script)), [this](double seconds) {
                char text[32];
                std::snprintf(text, sizeof text, "sleep %g", seconds);
                script->events.push_back(text);
            });
            engine_->log = [this](const std::string& line) { script->events.push_back("log " + line); };
        }
        return *engine_;
    }
    /// Mode writes of fan 0 are refused while "Ftst" does not read 1.
    void lockModeBehindSwitch() {
        // Only a switch to manual (1) is held back; going back to automatic (0) is taken in any
        // state. A missing "Ftst" also compares unequal to 1 and so refuses.
        script->refuse["F0Md"] = [this](double value) { return value == 1 && script->number("Ftst") != 1.0; };
    }

    // Declared before the engine so that it is destroyed after it: the engine's callbacks write
    // into the script.
    std::shared_ptr<EngineScript> script = std::make_shared<EngineScript>();
    std::unique_ptr<FanEngine> engine_;
};

using Events = std::vector<std::string>;

// The mode already reads 1, so it is not written again and "Ftst" is not even looked at.
TEST_F(FanEngineScript, AManualFanGetsOnlyItsTarget) {
    script->setByte("F0Md", 1);
    script->setByte("Ftst", 0);
    EXPECT_EQ(engine().setManual(0, 3000), (FanEngine::Outcome{true, "fan 0: 3000 rpm"}));
    EXPECT_EQ(script->events, (Events{"F0Tg=3000", "log fan 0 manual 3000 rpm (asked 3000)"}));
}

TEST_F(FanEngineScript, TheSpeedIsHeldToTheRangeAndMessagesCutToWholeRpm) {
    EXPECT_EQ(engine().setManual(0, 100), (FanEngine::Outcome{true, "fan 0: 1200 rpm"}));
    EXPECT_EQ(script->events, (Events{"F0Md=1", "F0Tg=1200", "log fan 0 manual 1200 rpm (asked 100)"}));
    script->events.clear();
    // The fan is manual by now. The fraction is cut, not rounded: 2500.9 is reported as 2500.
    EXPECT_EQ(engine().setManual(0, 2500.9), (FanEngine::Outcome{true, "fan 0: 2500 rpm"}));
    EXPECT_EQ(script->events.back(), "log fan 0 manual 2500 rpm (asked 2500)");
    // Asked speeds beyond every integer type (a caller's request) are written as they are, not converted.
    EXPECT_EQ(engine().setManual(0, 3e22), (FanEngine::Outcome{true, "fan 0: 6000 rpm"}));
    EXPECT_EQ(script->events.back(), "log fan 0 manual 6000 rpm (asked 30000000000000000000000)");
    EXPECT_EQ(engine().setManual(0, -0.5), (FanEngine::Outcome{true, "fan 0: 1200 rpm"}));
    // Cutting -0.5 leaves 0, shown without a minus sign.
    EXPECT_EQ(script->events.back(), "log fan 0 manual 1200 rpm (asked 0)");
}

TEST_F(FanEngineScript, WithoutTheSwitchARefusedModeFailsAfterThreeTries) {
    script->refuse["F0Md"] = [](double) { return true; };
    EXPECT_EQ(engine().setManual(0, 3000), (FanEngine::Outcome{false, "manual mode refused for fan 0"}));
    // With no "Ftst" key there is nothing to unlock, so the engine stops after three tries. Each
    // refusal is followed by a pause, the last one included.
    EXPECT_EQ(script->events, (Events{"refused F0Md", "sleep 0.05", "refused F0Md", "sleep 0.05", "refused F0Md",
                                      "sleep 0.05"}));
}

TEST_F(FanEngineScript, UnlockingWritesTheSwitchWaitsAndLocksAgainAfterTheLastFan) {
    script->setByte("Ftst", 0);
    lockModeBehindSwitch();
    EXPECT_EQ(engine().setManual(0, 3000), (FanEngine::Outcome{true, "fan 0: 3000 rpm"}));
    // The mode is tried three times before the switch is touched. After "Ftst=1" the engine waits
    // 3 seconds, and only then does the mode write succeed.
    EXPECT_EQ(script->events,
              (Events{"refused F0Md", "sleep 0.05", "refused F0Md", "sleep 0.05", "refused F0Md", "sleep 0.05",
                      "read Ftst", "read Ftst", "read Ftst", "Ftst=1", "log Ftst=1, waiting for thermalmonitord to yield", "sleep 3",
                      "F0Md=1", "F0Tg=3000", "log fan 0 manual 3000 rpm (asked 3000)"}));
    script->events.clear();
    EXPECT_EQ(engine().setAuto(0), (FanEngine::Outcome{true, "fan 0: auto"}));
    // With no manual fan left, the engine closes the switch it opened itself.
    EXPECT_EQ(script->events, (Events{"F0Md=0", "read Ftst", "read Ftst", "Ftst=0", "log Ftst=0", "log fan 0 auto: true"}));
}

TEST_F(FanEngineScript, ASwitchAlreadyOpenIsNeitherWrittenNorWaitedForNorLockedBySetAuto) {
    script->setByte("Ftst", 1);
    // Refuses the first three manual writes and takes the fourth: the count seen by the rule is 0,
    // 1, 2, then 3. That is just enough to bring the engine to the point where it looks at the
    // switch.
    script->refuse["F0Md"] = [this](double value) { return value == 1 && script->count("refused F0Md") < 3; };
    EXPECT_TRUE(engine().setManual(0, 3000).first);
    EXPECT_EQ(script->count("Ftst=1"), 0u);
    EXPECT_EQ(script->count("sleep 3"), 0u);
    EXPECT_TRUE(engine().setAuto(0).first);
    EXPECT_EQ(script->number("Ftst"), 1.0) << "not unlocked by this engine";
    script->setByte("F0Md", 1);
    // Unlike setAuto, resetAll closes the switch no matter who opened it.
    EXPECT_TRUE(engine().resetAll());
    EXPECT_EQ(script->number("Ftst"), 0.0);
}

TEST_F(FanEngineScript, AnUnlockThatNeverTakesGivesUpAfterAHundredTries) {
    script->setByte("Ftst", 0);
    lockModeBehindSwitch();
    script->refuse["Ftst"] = [](double) { return true; };
    EXPECT_EQ(engine().setManual(0, 3000), (FanEngine::Outcome{false, "Ftst unlock failed"}));
    EXPECT_EQ(script->count("refused Ftst"), 100u);
    // Three pauses after the refused mode writes and one after each of the 100 refused unlocks.
    EXPECT_EQ(script->count("sleep 0.05"), 103u);
}

TEST_F(FanEngineScript, AModeRefusedEvenWhenUnlockedLocksAgain) {
    script->setByte("Ftst", 0);
    script->refuse["F0Md"] = [](double value) { return value == 1; };
    EXPECT_EQ(engine().setManual(0, 3000), (FanEngine::Outcome{false, "manual mode refused for fan 0"}));
    // Three refusals before the unlock and 100 after it; the later ones are spaced by 0.1 second.
    // On giving up, the engine sets the switch back to 0.
    EXPECT_EQ(script->count("refused F0Md"), 103u);
    EXPECT_EQ(script->count("sleep 0.1"), 100u);
    EXPECT_EQ(script->events.back(), "log Ftst=0");
    EXPECT_EQ(script->number("Ftst"), 0.0);
}

TEST_F(FanEngineScript, ARefusedTargetCountsWhenItReadsBackWithinFiftyRpm) {
    script->refuse["F0Tg"] = [](double) { return true; };
    script->setFloat("F0Tg", 4030);
    // The key still reads 4030, 30 away from the target, so the refused writes count as success.
    // The message names the speed asked for, not the one read.
    EXPECT_EQ(engine().setManual(0, 4000), (FanEngine::Outcome{true, "fan 0: 4000 rpm"}));
    EXPECT_EQ(script->count("refused F0Tg"), 10u);

    script->events.clear();
    // Exactly 50 away from 4000 is already too far: the limit itself is not included.
    script->setFloat("F0Tg", 3950);
    EXPECT_EQ(engine().setManual(0, 4000), (FanEngine::Outcome{false, "target write failed for fan 0"}));
    EXPECT_EQ(script->number("F0Md"), 0.0) << "the fan is given back";
    EXPECT_EQ(script->events.back(), "log fan 0 auto: true");
}

TEST_F(FanEngineScript, FansThatAreNotThereOrHaveNoRangeAreRefused) {
    EXPECT_EQ(engine().setManual(3, 3000), (FanEngine::Outcome{false, "no fan 3"}));
    script->setFloat("F0Mx", 0);
    EXPECT_EQ(engine().setManual(0, 3000), (FanEngine::Outcome{false, "fan 0 reports no speed range"}));
    // Both requests are turned down before anything is written.
    EXPECT_TRUE(script->events.empty());
}

TEST_F(FanEngineScript, ResetGivesBackEveryManualFanAndAlwaysLocks) {
    script->setByte("Ftst", 1);
    EXPECT_TRUE(engine().resetAll()) << "no manual fan";
    EXPECT_EQ(script->number("Ftst"), 0.0);

    script->addFan(1, 1000, 5000);
    script->setByte("F0Md", 1);
    script->setByte("F1Md", 1);
    // Fan 1 never goes back to automatic. The reset then reports failure after ten tries on it,
    // but fan 0 is still given back.
    script->refuse["F1Md"] = [](double value) { return value == 0; };
    EXPECT_FALSE(engine().resetAll());
    EXPECT_EQ(script->number("F0Md"), 0.0);
    EXPECT_EQ(script->count("refused F1Md"), 10u);
}

TEST_F(FanEngineScript, SetAutoOfAnIndexWithoutAFanFailsOnlyWithoutAModeKey) {
    EXPECT_EQ(engine().setAuto(5), (FanEngine::Outcome{false, "auto mode refused for fan 5"}));
    // The mode key alone is enough: "FNum" still says one fan, yet fan 5 can be set to automatic.
    script->setByte("F5Md", 1);
    EXPECT_EQ(engine().setAuto(5), (FanEngine::Outcome{true, "fan 5: auto"}));
}

TEST_F(FanEngineScript, TheLowerCaseModeKeyWinsWhenItReads) {
    // Both spellings now exist, and only the lower-case one is written; "F0Md" keeps its 0.
    script->setByte("F0md", 0);
    EXPECT_TRUE(engine().setManual(0, 3000).first);
    EXPECT_EQ(script->number("F0md"), 1.0);
    EXPECT_EQ(script->number("F0Md"), 0.0);
}

}  // namespace
