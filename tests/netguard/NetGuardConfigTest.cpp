// NetGuardConfig and NetGuardEvent: the file form, decoding as strictly as the file promises, and current(at:).
#include "VornaCore/netguard/NetGuard.h"

#include "VornaCore/base/Json.h"

#include <gtest/gtest.h>

namespace {

using namespace vorna;

// Checks how the guard's configuration and events are read from JSON and written back, and how a
// configuration changes with time. Text goes through Json::parse and then fromJson, and this
// helper gives nullopt when either step refuses it. The tests compare whole values with ==, so a
// field that is wrongly read shows up even if no line names it. Lists of malformed texts check
// that one bad field rejects the whole object.
std::optional<NetGuardConfig> decodeConfig(std::string_view text) {
    const auto json = Json::parse(text);
    return json ? NetGuardConfig::fromJson(*json) : std::nullopt;
}

TEST(NetGuardConfig, FileForm) {
    const NetGuardConfig defaults;
    EXPECT_EQ(decodeConfig("{}"), defaults);
    EXPECT_EQ(defaults.interval, 5);
    EXPECT_EQ(defaults.meteredStandbyInterval, 300);
    EXPECT_EQ(defaults.failuresToLeave, 3);
    EXPECT_EQ(defaults.successesToReturn, 6);
    EXPECT_TRUE(defaults.autoReturn && defaults.notifySwitch && defaults.notifyBack && defaults.notifyDown);

    // Only "enabled" and two links: every other field keeps its default, and nothing unset is written back.
    const auto two = decodeConfig(R"({"enabled": true, "links": [
        {"id": "wifi-1", "enabled": true, "metered": false}, {"id": "phone", "enabled": false, "metered": true}]})");
    ASSERT_TRUE(two);
    NetGuardConfig expected;
    expected.enabled = true;
    expected.links = {{"wifi-1", true, false}, {"phone", false, true}};
    EXPECT_EQ(*two, expected);
    const auto json = two->toJson();
    // The 17 keys include fields left at their defaults; just the three unset optionals checked
    // next are missing.
    EXPECT_EQ(json.size(), 17u);
    for (const char* key : {"pinned", "pinnedUntil", "pausedUntil"}) EXPECT_FALSE(json.contains(key)) << key;
    EXPECT_EQ(NetGuardConfig::fromJson(json), two);

    // Null reads as the default; dates are seconds since 2001 with their fraction.
    const auto nulls = decodeConfig(R"({"interval": null, "pinned": null, "links": null, "paused": true,
                                        "pausedUntil": 800000000.25, "pinnedUntil": null})");
    ASSERT_TRUE(nulls);
    EXPECT_EQ(nulls->interval, 5);
    EXPECT_FALSE(nulls->pinned);
    // A fraction of .25 is exact in binary, so the date and the number written back can be
    // compared for equality.
    EXPECT_EQ(nulls->pausedUntil, Date::fromSince2001(800000000.25));
    EXPECT_EQ(nulls->toJson()["pausedUntil"], 800000000.25);

    // Wrong types, a link without "metered", a fraction for a count, and values past the integer
    // range: 9223372036854775808 is one more than the largest signed 64-bit number. The last two
    // are valid JSON but not objects.
    const std::string_view broken[] = {
        R"({"interval": "5"})",
        R"({"links": [{"id": "a", "enabled": true}]})",
        R"({"enabled": 1})",
        R"({"pinned": 7})",
        R"({"pausedUntil": "2026-01-01T00:00:00Z"})",
        R"({"failuresToLeave": 18446744073709551616})",
        R"({"failuresToLeave": 2.5})",
        R"({"monthlyWarningMB": 9223372036854775808})",
        R"([])",
        R"("netguard")",
    };
    for (const auto text : broken) EXPECT_FALSE(decodeConfig(text)) << text;
}

TEST(NetGuardConfig, APartialChangeStartsFromTheConfigurationInForce) {
    NetGuardConfig inForce;
    inForce.enabled = true;
    inForce.pinned = "eth";
    inForce.links = {{"eth", true, false}};
    // The second argument supplies the fields the text does not mention, in place of the defaults.
    const auto changed = NetGuardConfig::fromJson(*Json::parse(R"({"interval": 9})"), inForce);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->interval, 9);
    EXPECT_EQ(changed->pinned, "eth");
    EXPECT_EQ(changed->links, inForce.links);
}

TEST(NetGuardConfig, CurrentEndsAPauseOrPinAtItsEndDate) {
    const Date end = Date::fromSince2001(800000000);
    NetGuardConfig config;
    config.paused = true;
    config.pausedUntil = end;
    config.pinned = "eth";
    config.pinnedUntil = end;
    const auto before = config.current(end - 0.001);
    EXPECT_EQ(before, config);
    // The end date itself already counts as over: a millisecond earlier nothing changes, and here
    // the flag, the pin and both dates are cleared together.
    const auto at = config.current(end);
    EXPECT_FALSE(at.paused);
    EXPECT_FALSE(at.pausedUntil);
    EXPECT_FALSE(at.pinned);
    EXPECT_FALSE(at.pinnedUntil);

    NetGuardConfig open;
    open.paused = true;
    open.pinned = "eth";
    // Without an end date a pause or pin does not run out, however late it is asked.
    EXPECT_EQ(open.current(Date::distantFuture()), open);
    // An end date without its pause stays as it is.
    NetGuardConfig stray;
    stray.pausedUntil = end;
    EXPECT_EQ(stray.current(end + 1), stray);
}

TEST(NetGuardEvent, FileForm) {
    const NetGuardEvent allDown{NetGuardEvent::Kind::allDown, std::nullopt, std::nullopt, std::nullopt,
                                Date::fromSince2001(790000000.5)};
    const auto json = allDown.toJson();
    // The unset from, to and why are left out of the text, not written as null.
    EXPECT_EQ(*Json::write(json), R"({"date":790000000.5,"kind":"allDown"})");
    EXPECT_EQ(NetGuardEvent::fromJson(json), allDown);

    const NetGuardEvent failover{NetGuardEvent::Kind::failover, "a", "b", NetGuardResult::portal, Date{1e9}};
    EXPECT_EQ(NetGuardEvent::fromJson(failover.toJson()), failover);
    // A null "from" reads the same as a missing one.
    EXPECT_EQ(NetGuardEvent::fromJson(*Json::parse(R"({"kind":"back","date":1,"from":null})")),
              (NetGuardEvent{NetGuardEvent::Kind::back, std::nullopt, std::nullopt, std::nullopt,
                             Date::fromSince2001(1)}));

    const std::string_view broken[] = {
        R"({"date": 1})",
        R"({"kind": "allDown"})",
        R"({"kind": "sideways", "date": 1})",
        R"({"kind": "failover", "date": 1, "why": "tired"})",
        R"({"kind": "failover", "date": 1, "to": 3})",
        R"({"kind": "failover", "date": "1"})",
    };
    // The parse result is dereferenced unchecked, so each text here must be valid JSON; what is
    // refused is its content: a missing or unknown kind, a missing date, an unknown reason or a
    // wrong type.
    for (const auto text : broken) EXPECT_FALSE(NetGuardEvent::fromJson(*Json::parse(text))) << text;
}

}  // namespace
