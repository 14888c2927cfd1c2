// MenuBarTrigger and MenuBarProfile: when conditions hold, the JSON forms written, and what reading refuses.
#include "VornaCore/base/Json.h"
#include "VornaCore/menubar/MenuBarProfile.h"
#include "VornaCore/menubar/MenuBarTrigger.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorna {
namespace {

using Trigger = MenuBarTrigger;
using MenuBarLayout::Section;

// Parsed before main runs and dereferenced unchecked, so the text must stay a valid UUID. The
// golden strings below spell out the same ID and have to change with it.
const UUID triggerId = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

// A neutral starting point: half-charged, on mains power, online, one app running, no external
// display, noon. Tests take a fresh copy and change just the fields they are about.
Trigger::Context triggerContext() {
    return {.battery = 50, .onBattery = false, .online = true, .running = {"org.example.Mail"}, .externalDisplays = 0, .hour = 12};
}

// Relies on make() returning an enabled trigger, since holds() is false for a disabled one
// whatever its condition.
bool holdsIn(const Trigger::Condition& condition, const Trigger::Context& context) {
    return Trigger::make(condition).holds(context);
}

TEST(MenuBarTrigger, HoursIncludeTheStartAndLeaveOutTheEnd) {
    struct Case {
        std::int64_t from, to;
        std::set<std::int64_t> holding;
    };
    // A start later than the end wraps past midnight: 22 to 7 holds at 23 and at 0 but no longer
    // at 7. Equal hours mean an empty span, not a whole day.
    const Case cases[] = {
        {22, 7, {22, 23, 0, 1, 2, 3, 4, 5, 6}},
        {9, 17, {9, 10, 11, 12, 13, 14, 15, 16}},
        {8, 8, {}},
    };
    for (const auto& c : cases) {
        // Walking the whole day also catches hours that hold when they should not, which the empty
        // set of the 8 to 8 row depends on.
        for (std::int64_t hour = 0; hour < 24; ++hour) {
            auto context = triggerContext();
            context.hour = hour;
            EXPECT_EQ(holdsIn(Trigger::Hours{c.from, c.to}, context), c.holding.count(hour) > 0)
                << c.from << "→" << c.to << " at " << hour;
        }
    }
}

TEST(MenuBarTrigger, ConditionsAgainstTheContext) {
    auto context = triggerContext();
    // The limit itself is left out: 19 is below 20, 20 is not.
    context.battery = 19;
    EXPECT_TRUE(holdsIn(Trigger::BatteryBelow{20}, context));
    context.battery = 20;
    EXPECT_FALSE(holdsIn(Trigger::BatteryBelow{20}, context));
    // A context with no battery level does not count as an empty battery, so the condition stays
    // false.
    context.battery.reset();
    EXPECT_FALSE(holdsIn(Trigger::BatteryBelow{20}, context));

    context = triggerContext();
    EXPECT_TRUE(holdsIn(Trigger::NoExternalDisplay{}, context));
    EXPECT_FALSE(holdsIn(Trigger::ExternalDisplay{}, context));
    // One display is enough and more change nothing; the two display conditions are exact
    // opposites.
    for (const std::int64_t displays : {1, 3}) {
        context.externalDisplays = displays;
        EXPECT_FALSE(holdsIn(Trigger::NoExternalDisplay{}, context));
        EXPECT_TRUE(holdsIn(Trigger::ExternalDisplay{}, context));
    }

    context = triggerContext();
    // The bundle ID decides and must match in case. The name plays no part: a wrong name with the
    // right ID holds, the right name with a lower-case ID does not.
    EXPECT_TRUE(holdsIn(Trigger::AppRunning{"org.example.Mail", "Another name"}, context));
    EXPECT_FALSE(holdsIn(Trigger::AppRunning{"org.example.mail", "Mail"}, context));
    EXPECT_FALSE(holdsIn(Trigger::OnBattery{}, context));
    EXPECT_FALSE(holdsIn(Trigger::Offline{}, context));
    context.onBattery = true;
    context.online = false;
    EXPECT_TRUE(holdsIn(Trigger::OnBattery{}, context));
    EXPECT_TRUE(holdsIn(Trigger::Offline{}, context));
}

TEST(MenuBarTrigger, ADisabledTriggerNeverHolds) {
    // These values, with the defaults for the running app and the displays, make the conditions in
    // the array hold at the same time, so one context serves them.
    auto context = triggerContext();
    context.battery = 1;
    context.onBattery = true;
    context.online = false;
    context.hour = 10;
    const Trigger::Condition every[] = {Trigger::BatteryBelow{20}, Trigger::OnBattery{},        Trigger::Offline{},
                                        Trigger::AppRunning{"org.example.Mail", "Mail"}, Trigger::NoExternalDisplay{},
                                        Trigger::Hours{9, 17}};
    for (const auto& condition : every) {
        auto trigger = Trigger::make(condition);
        // Checked before disabling, because otherwise the false result below could come from the
        // condition rather than from the switch.
        ASSERT_TRUE(trigger.holds(context)) << condition.index();
        trigger.enabled = false;
        EXPECT_FALSE(trigger.holds(context)) << condition.index();
    }
    // ExternalDisplay cannot join the array: it needs a display, and NoExternalDisplay needs none.
    context.externalDisplays = 1;
    auto external = Trigger::make(Trigger::ExternalDisplay{});
    external.enabled = false;
    EXPECT_FALSE(external.holds(context));
}

TEST(MenuBarTrigger, GoldenJsonOfEveryCondition) {
    struct Case {
        Trigger::Condition condition;
        const char* json;
    };
    // A condition is an object with one key naming the case, and its values sit in an object below
    // that key. A case without values still gets an empty object, and a value without a name of
    // its own goes under "_0".
    const Case cases[] = {
        {Trigger::BatteryBelow{20}, R"({"batteryBelow":{"_0":20}})"},
        {Trigger::OnBattery{}, R"({"onBattery":{}})"},
        {Trigger::Offline{}, R"({"offline":{}})"},
        {Trigger::AppRunning{"org.example.Mail", "Mail"}, R"({"appRunning":{"bundleID":"org.example.Mail","name":"Mail"}})"},
        {Trigger::ExternalDisplay{}, R"({"externalDisplay":{}})"},
        {Trigger::NoExternalDisplay{}, R"({"noExternalDisplay":{}})"},
        {Trigger::Hours{22, 7}, R"({"hours":{"from":22,"to":7}})"},
    };
    for (const auto& c : cases) {
        // Written as disabled on purpose: a reader that skipped "enabled" and left the trigger on
        // would fail the comparison at the end of the loop.
        const Trigger trigger{triggerId, c.condition, false};
        // Keys come out in alphabetical order with no spaces, and the ID in upper case. The text
        // is compared whole, so a change in order or spacing fails here even if it would still
        // read back.
        const std::string expected =
            std::string(R"({"condition":)") + c.json + R"(,"enabled":false,"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})";
        // A failed write turns into an empty string and so shows up as a mismatch instead of an
        // access to a missing value.
        EXPECT_EQ(Json::write(trigger.toJson()).valueOr(""), expected);
        const auto back = Trigger::decode(expected);
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, trigger);
    }
}

TEST(MenuBarTrigger, ReadingAConditionCountsOnlyCaseKeys) {
    const std::string countFailure = "Invalid number of keys found, expected one.";
    struct Case {
        const char* json;
        const char* error;  ///< null: reads
    };
    // Only keys that name a known case are counted, and the count must be one. Two known cases
    // fail, and so does an object with two unknown keys, whose count is zero; an unknown key
    // beside a known one is ignored. Numbers must fit a signed 64-bit integer:
    // 18446744073709551615 is 2^64 − 1 and is refused rather than wrapped to −1. The message names
    // the key at the level where reading stopped.
    const Case cases[] = {
        {R"({"onBattery":{},"offline":{}})", countFailure.c_str()},
        {R"({})", countFailure.c_str()},
        {R"({"sleeping":{},"other":1})", countFailure.c_str()},
        {R"({"onBattery":{},"note":"kept aside"})", nullptr},
        {R"({"hours":{"from":9,"extra":true,"to":17}})", nullptr},
        {R"({"hours":{"from":9}})", "No value for key \"to\"."},
        {R"({"hours":{"from":9,"to":"17"}})", "Expected a 64-bit integer under \"to\"."},
        {R"({"batteryBelow":20})", "Expected an object under \"batteryBelow\"."},
        {R"({"batteryBelow":{"_0":18446744073709551615}})", "Expected a 64-bit integer under \"_0\"."},
        {R"({"batteryBelow":{"_0":1e30}})", "Expected a 64-bit integer under \"_0\"."},
        {R"({"batteryBelow":{"_0":{"_0":20}}})", "Expected a 64-bit integer under \"_0\"."},
        {R"({"appRunning":{"bundleID":"x"}})", "No value for key \"name\"."},
        {R"([{"onBattery":{}}])", "Expected an object holding one case."},
    };
    for (const auto& c : cases) {
        // The parse result is dereferenced unchecked, so each row must be well-formed JSON.
        // Malformed text belongs in the decode() test below.
        const auto read = Trigger::readCondition(*Json::parse(c.json));
        if (!c.error) {
            EXPECT_TRUE(read) << c.json << ": " << read.error().message;
        } else {
            ASSERT_FALSE(read) << c.json;
            EXPECT_EQ(read.error().message, c.error) << c.json;
        }
    }
    // Succeeding is not enough: the stray key must leave no trace in the condition that was read.
    EXPECT_EQ(*Trigger::readCondition(*Json::parse(R"({"onBattery":{},"note":1})")), Trigger::Condition{Trigger::OnBattery{}});
    // The lowest 64-bit value is still in range and must arrive unchanged.
    EXPECT_EQ(*Trigger::readCondition(*Json::parse(R"({"batteryBelow":{"_0":-9223372036854775808}})")),
              Trigger::Condition{Trigger::BatteryBelow{INT64_MIN}});
}

TEST(MenuBarTrigger, AWholeTriggerNeedsEveryKey) {
    // The rows leave out id, condition and enabled in turn, then give values of the wrong type, a
    // text that is no object and one cut short. The last two repeat a key, once deep inside
    // "hours" and once at the top, so the check for repeats has to reach nested objects. The
    // wording of these errors is left open; it just must not be empty.
    const char* bad[] = {
        R"({"condition":{"offline":{}},"enabled":true})",
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","enabled":true})",
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","condition":{"offline":{}}})",
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","condition":{"offline":{}},"enabled":1})",
        R"({"id":"not-a-uuid","condition":{"offline":{}},"enabled":true})",
        R"({"id":7,"condition":{"offline":{}},"enabled":true})",
        R"("text")",
        "{",
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","condition":{"hours":{"from":9,"to":17,"to":18}},"enabled":true})",
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","condition":{"offline":{}},"enabled":true,"enabled":false})",
    };
    for (const char* text : bad) {
        const auto read = Trigger::decode(text);
        ASSERT_FALSE(read) << text;
        EXPECT_FALSE(read.error().message.empty()) << text;
    }
    // Equal keys in different objects are no repeat.
    const auto nested = Trigger::decode(
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","condition":{"appRunning":{"name":"Mail","bundleID":"m"},"name":"x"},"enabled":true})");
    // "name" appears both beside "appRunning" and inside it. The outer one is an unknown key and
    // is skipped, so the trigger reads.
    EXPECT_TRUE(nested) << nested.error().message;
    const auto lower = Trigger::decode(R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","condition":{"offline":{}},"enabled":true})");
    ASSERT_TRUE(lower) << lower.error().message;
    // The ID may be read in either case but is written in upper case, so a record can change its
    // text on the first save without changing its identity.
    EXPECT_EQ(lower->id, triggerId);
    EXPECT_EQ(lower->toJson()["id"], "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

TEST(MenuBarProfile, GoldenJsonAndWhatReadingRefuses) {
    // The sections are listed out of order to show that writing sorts them: "#" comes before "C",
    // and "C" before "o". "#0" is a legal key, the one an icon with an empty bundle ID gets.
    const MenuBarProfile profile{triggerId, "Travel", {{"org.example.Mail#0", Section::hidden}, {"Clock#2", Section::alwaysHidden}, {"#0", Section::shown}}};
    const std::string golden =
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"Travel","sections":{"#0":"shown","Clock#2":"alwaysHidden","org.example.Mail#0":"hidden"}})";
    EXPECT_EQ(Json::write(profile.toJson()).valueOr(""), golden);
    const auto back = MenuBarProfile::decode(golden);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, profile);

    // An empty name and an empty set of sections are valid and survive the round trip; the key
    // "sections" itself must still be there.
    const auto lower = MenuBarProfile::decode(R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","name":"","sections":{}})");
    ASSERT_TRUE(lower) << lower.error().message;
    EXPECT_EQ(Json::write(lower->toJson()).valueOr(""), R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"","sections":{}})");

    struct Case {
        const char* json;
        const char* error;
    };
    // Unlike the trigger rows above, these fix the exact message. An unknown section name fails
    // the whole profile instead of being skipped, and the bad UUID is simply one digit short.
    const Case cases[] = {
        {R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"T","sections":{"a#0":"Hidden"}})",
         "\"Hidden\" under \"sections\" names no section."},
        {R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"T"})", "No value for key \"sections\"."},
        {R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","sections":{}})", "No value for key \"name\"."},
        {R"({"name":"T","sections":{}})", "No value for key \"id\"."},
        {R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5","name":"T","sections":{}})", "The value under \"id\" is not a UUID."},
        {R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":["T"],"sections":{}})", "Expected text under \"name\"."},
        {R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"T","sections":{"a#0":{"shown":{}}}})",
         "Expected an object of texts under \"sections\"."},
        {R"([])", "The profile must be a JSON object."},
        // The reader would keep the last of repeated keys; a record that repeats one is refused instead.
        {R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"T","name":"U","sections":{}})",
         "The profile holds the key \"name\" twice in one object."},
        {R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"T","sections":{"a#0":"shown","a#0":"hidden"}})",
         "The profile holds the key \"a#0\" twice in one object."},
    };
    for (const auto& c : cases) {
        const auto read = MenuBarProfile::decode(c.json);
        // Fatal, because the next line reads error(), which is there only when reading failed. It
        // also ends the test, so later rows do not run after a failure here.
        ASSERT_FALSE(read) << c.json;
        EXPECT_EQ(read.error().message, c.error) << c.json;
    }
    // The same name and sections still give two different IDs, so the ID and not the content tells
    // profiles apart.
    EXPECT_NE(MenuBarProfile::make("A", {}).id, MenuBarProfile::make("A", {}).id);
}

}  // namespace
}  // namespace vorna
