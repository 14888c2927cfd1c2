// SimLedger: reading "simulators.json", its freshness, the simulators outside the queue and the slots they take.
#include "VornaCore/queue/SimLedger.h"

#include "VornaCore/base/Files.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace vorna;

// The same moment as "updated" in the text below; the freshness checks are offsets from it.
constexpr Date ledgerUpdated{1700000000};

// The first claim has no "boots" and reads as a boot claim, the second has no agent and is
// use-only.
const char* const ledgerText =
    R"({"devices":{"A1":{"udid":"A1","name":"iPhone","ai":true,"agent":501,"firstSeen":1699999000,)"
    R"("lastNamed":1699999900,"inJob":false,"bytes":1073741824,"root":700}},"owners":{"B2":1699990000},)"
    R"("claims":[{"key":"","agent":7,"at":1699999950},{"key":"iPad","at":1699999960,"boots":false}],)"
    R"("updated":1700000000})";

// The times, bytes and root stay at their defaults, as outside() and takenSlots() are tested here
// without them.
SimLedger::Device ledgerDevice(std::string udid, std::string name, bool ai, bool inJob,
                               std::optional<std::int32_t> agent) {
    return SimLedger::Device{.udid = udid, .name = std::move(name), .ai = ai, .agent = agent, .inJob = inJob};
}

TEST(SimLedger, ReadsTheStoredLedger) {
    test::TempFolder store;
    // A missing file gives no ledger, which callers can tell from a ledger with nothing in it.
    EXPECT_FALSE(SimLedger::load(store.path()));
    ASSERT_TRUE(Files::atomicWrite(store / "simulators.json", ledgerText));
    const auto ledger = SimLedger::load(store.path());
    ASSERT_TRUE(ledger);
    const SimLedger expected{
        .devices = {{"A1", SimLedger::Device{.udid = "A1", .name = "iPhone", .ai = true, .agent = 501,
                                             .firstSeen = Date{1699999000}, .lastNamed = Date{1699999900},
                                             .inJob = false, .bytes = 1073741824, .root = 700}}},
        .owners = std::map<std::string, Date>{{"B2", Date{1699990000}}},
        .claims = {{.key = "", .agent = 7, .at = Date{1699999950}},
                   {.key = "iPad", .at = Date{1699999960}, .boots = false}},
        .updated = ledgerUpdated,
    };
    EXPECT_EQ(*ledger, expected);
    EXPECT_EQ(SimLedger::current(ledgerUpdated + 60, store.path()), expected);
    EXPECT_FALSE(SimLedger::current(ledgerUpdated + 60.001, store.path()));
    // A ledger that was never updated lies so far in the past that it cannot pass as current.
    EXPECT_EQ(SimLedger().updated.secondsSince1970, -62135769600.0);
}

TEST(SimLedger, RequiredMembersDecide) {
    const auto whole = nlohmann::json::parse(ledgerText);
    auto noOwners = whole;
    noOwners.erase("owners");
    ASSERT_TRUE(SimLedger::fromJson(noOwners));
    // Missing owners are allowed and stay absent; they do not turn into an empty map.
    EXPECT_FALSE(SimLedger::fromJson(noOwners)->owners);
    for (const char* key : {"devices", "claims", "updated"}) {
        // A new copy for each key, so exactly one member is missing at a time.
        auto json = whole;
        json.erase(key);
        EXPECT_FALSE(SimLedger::fromJson(json)) << "without " << key;
    }
    // "agent" and "root" are left out of this list; the agent is optional in a device.
    for (const char* key : {"udid", "name", "ai", "firstSeen", "lastNamed", "inJob", "bytes"}) {
        auto json = whole;
        json["devices"]["A1"].erase(key);
        EXPECT_FALSE(SimLedger::fromJson(json)) << "device without " << key;
    }
    auto wideAgent = whole;
    // One more than the largest 32-bit signed value. The ledger is refused rather than the number
    // wrapped to a negative pid.
    wideAgent["devices"]["A1"]["agent"] = 2147483648LL;
    EXPECT_FALSE(SimLedger::fromJson(wideAgent));
    auto badOwner = whole;
    // Owners may be missing, but one that is present must hold a date, or the whole ledger is
    // refused.
    badOwner["owners"]["B2"] = "yesterday";
    EXPECT_FALSE(SimLedger::fromJson(badOwner));
}

TEST(SimLedger, OutsideSimulatorsAndTheSlotsTheyTake) {
    SimLedger ledger{.updated = ledgerUpdated};
    ledger.devices["1"] = ledgerDevice("1", "iPad", true, false, 501);
    ledger.devices["2"] = ledgerDevice("2", "Apple TV", true, false, 502);
    ledger.devices["3"] = ledgerDevice("3", "Zeta", true, false, std::nullopt);
    ledger.devices["4"] = ledgerDevice("4", "alpha", true, true, 503);
    ledger.devices["5"] = ledgerDevice("5", "Watch", false, false, 504);

    std::vector<std::string> names;
    for (const auto& device : ledger.outside()) names.push_back(device.name);
    // Device 4 is in a job and device 5 is not AI-booted, so neither is outside. The rest sort by
    // name in byte order, capitals first, which puts "Zeta" before "iPad".
    EXPECT_EQ(names, (std::vector<std::string>{"Apple TV", "Zeta", "iPad"}));

    // The asking agent's own iPad is not counted against it. Apple TV belongs to another agent and
    // Zeta to none, and both count.
    EXPECT_EQ(ledger.takenSlots(501, ledgerUpdated + 30), 2);
    EXPECT_EQ(ledger.takenSlots(std::nullopt, ledgerUpdated + 30), 3);
    // Past 30 s the ledger is too old to rely on and takes no slots at all; at exactly 30 s it
    // still counts.
    EXPECT_EQ(ledger.takenSlots(std::nullopt, ledgerUpdated + 30.001), 0);
}

}  // namespace
