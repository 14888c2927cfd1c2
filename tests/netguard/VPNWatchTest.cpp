// VPNWatch: sessions followed over scripted readings on a fixed clock, the causes of drops, and the drop
// record's file form.
#include "VornaCore/netguard/VPNWatch.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/netguard/VPNDrops.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <ostream>
#include <variant>

namespace vorna {

// GoogleTest finds this function by argument-dependent lookup, so it has to stand in the namespace
// of VPNDrop. Without it a failed comparison would not print the drop in readable form.
void PrintTo(const VPNDrop& drop, std::ostream* out) {
    *out << "{" << drop.name << " at " << drop.date.secondsSince1970 << ", lasted " << drop.lasted << ", "
         << caseName(drop.cause) << ", " << drop.recentBytes << " bytes, same " << drop.sameLength << "}";
}

}  // namespace vorna

namespace {

using namespace vorna;

/// Midnight of a fixed day; `at(h, m, s)` is a moment of it (hours past 24 run into the next day).
constexpr Date midnight = Date::fromSince1970(1'772'409'600);
// The arguments are simply added up: at(30, 0, 5) is 108,005 seconds after midnight, which is
// 06:00:05 of the next day.
constexpr Date at(int hours, int minutes = 0, double seconds = 0) {
    return midnight + hours * 3600.0 + minutes * 60.0 + seconds;
}

// Same "interface gateway" form that VPNDetect reads. The watch compares these sets, so a switch
// from one to the other is a change of the network underneath.
const std::set<std::string> router = {"wlp2s0 192.168.1.1"};
const std::set<std::string> otherRouter = {"enp3s0 10.0.0.1"};

// Interface and display name differ on purpose: `up`, the drops and `forget` all go by the display
// name.
VPNTunnel tunnel(const std::string& name, std::uint64_t in = 0, std::uint64_t out = 0) {
    return {"tun-" + name, name, in, out};
}

// One reading handed to `update` at a given time. The underlay defaults to the usual router, so a
// scenario names it only where the network matters; an empty set means no router at all.
struct Look {
    Date now;
    std::vector<VPNTunnel> tunnels;
    std::set<std::string> underlay = router;
};
// An announced sleep, passed to `willSleep`. A sleep can also go unannounced, as a long gap
// between two looks.
struct Sleep {
    Date at;
};
struct Wake {
    Date at;
};
// The user's way to end a session without a drop; it takes no time of its own.
struct Forget {
    std::string name;
};
using Step = std::variant<Look, Sleep, Wake, Forget>;

/// Looks every minute from `from` to `to`, both included: no gap long enough to be taken for a sleep.
std::vector<Step> everyMinute(Date from, Date to, const std::vector<VPNTunnel>& tunnels) {
    // The counters are the same in each look, so the run adds no traffic after its first look.
    // From 10:01 to 10:14 it makes 14 looks.
    std::vector<Step> looks;
    for (Date now = from; now <= to; now += 60) looks.push_back(Look{now, tunnels});
    return looks;
}

std::vector<Step> chain(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> steps;
    for (const auto& part : parts) steps.insert(steps.end(), part.begin(), part.end());
    return steps;
}

struct Scenario {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> up;   ///< every `up` of the scenario, in order
    std::vector<VPNDrop> drops;    ///< every drop of the scenario, in order
    // Earlier drops handed to each `update`, used to count those of about the same length. It
    // comes last and defaults to empty, so most rows can leave it out.
    std::vector<VPNDrop> history = {};
};

TEST(VPNWatch, FollowsSessionsAndExplainsEachDrop) {
    using Cause = VPNDrop::Cause;
    // Built for a session of 7,000 seconds on "office": the first two entries are close enough and
    // count, the third was a sleep and the fourth belongs to another tunnel. The expected
    // `sameLength` is therefore 2.
    const std::vector<VPNDrop> lengths = {
        {"office", at(1), 7200, Cause::unknown, 0, 0},
        {"office", at(2), 7100, Cause::network, 0, 0},
        {"office", at(3), 7000, Cause::sleep, 0, 0},
        {"home", at(4), 7000, Cause::unknown, 0, 0},
    };
    // A tunnel becomes a drop only when it is still missing some seconds later: not after 7, but
    // after 8. The drop is dated when first missed, and `lasted` runs from the first sight to that
    // moment, or to the start of a sleep. Sleep and network explain a loss before quiet does, and
    // quiet needs a session that is long enough: 905 seconds with 10,000 bytes are quiet, while 10
    // seconds with 496 are unknown. The wrapped counter gives 296 bytes up to 4,294,967,296 and
    // 200 past it, together 496.
    const Scenario scenarios[] = {
        {"the first update reports nothing up; a third tunnel later is up",
         {Look{at(10), {tunnel("office"), tunnel("home")}}, Look{at(10, 0, 5), {tunnel("office"), tunnel("home")}},
          Look{at(10, 0, 10), {tunnel("office"), tunnel("home"), tunnel("lab")}}},
         {"lab"},
         {}},
        {"missing for 5 s is no drop and no new up",
         {Look{at(9, 59, 55), {tunnel("office")}}, Look{at(10), {}}, Look{at(10, 0, 5), {tunnel("office")}},
          Look{at(10, 0, 20), {tunnel("office")}}},
         {},
         {}},
        {"missing at 10:00:00 and still at 10:00:08 drops, dated when first missed",
         {Look{at(9, 59, 55), {tunnel("office")}}, Look{at(10), {}}, Look{at(10, 0, 7), {}}, Look{at(10, 0, 8), {}}},
         {},
         {{"office", at(10), 5, Cause::unknown, 0, 0}}},
        {"the night's sleep: found at the third update after the wake, lasted until the sleep",
         {Look{at(20), {tunnel("office")}}, Look{at(21, 59, 58), {tunnel("office")}}, Sleep{at(22)}, Wake{at(30)},
          Look{at(30, 0, 5), {}}, Look{at(30, 0, 10), {}}, Look{at(30, 0, 15), {}}},
         {},
         {{"office", at(30, 0, 5), 7200, Cause::sleep, 0, 0}},
         lengths},
        {"an unannounced gap of 20 minutes is a sleep from the last update before it",
         {Look{at(11), {tunnel("office")}}, Look{at(12), {tunnel("office")}}, Look{at(12, 20), {}},
          Look{at(12, 20, 10), {}}},
         {},
         {{"office", at(12, 20), 3600, Cause::sleep, 0, 0}}},
        {"a session that began after the gap's start is not the sleep's",
         {Look{at(12), {}}, Look{at(12, 20), {tunnel("office")}}, Look{at(12, 20, 5), {}}, Look{at(12, 20, 15), {}}},
         {"office"},
         {{"office", at(12, 20, 5), 5, Cause::unknown, 0, 0}}},
        {"no router underneath at the loss: network",
         {Look{at(10), {tunnel("office")}, router}, Look{at(10, 5), {}, {}}, Look{at(10, 5, 10), {}, {}}},
         {},
         {{"office", at(10, 5), 300, Cause::network, 0, 0}}},
        {"the network underneath changed 20 s before the loss: network",
         {Look{at(10), {tunnel("office")}}, Look{at(10, 10), {tunnel("office")}, otherRouter},
          Look{at(10, 10, 20), {}, otherRouter}, Look{at(10, 10, 30), {}, otherRouter}},
         {},
         {{"office", at(10, 10, 20), 620, Cause::network, 0, 0}}},
        {"the change 40 s before the loss does not explain it",
         {Look{at(10), {tunnel("office")}}, Look{at(10, 10), {tunnel("office")}, otherRouter},
          Look{at(10, 10, 40), {}, otherRouter}, Look{at(10, 10, 50), {}, otherRouter}},
         {},
         {{"office", at(10, 10, 40), 640, Cause::quiet, 0, 0}}},
        {"a change before the session began does not explain it",
         {Look{at(10), {}}, Look{at(10, 0, 5), {tunnel("office", 0, 0)}, otherRouter},
          Look{at(10, 0, 10), {tunnel("office", 90'000, 0)}, otherRouter}, Look{at(10, 0, 30), {}, otherRouter},
          Look{at(10, 0, 40), {}, otherRouter}},
         {"office"},
         {{"office", at(10, 0, 30), 25, Cause::unknown, 90'000, 0}}},
        {"15 minutes with 10,000 bytes in the last ten: quiet",
         {Look{at(10), {tunnel("office", 0, 0)}}, Look{at(10, 15), {tunnel("office", 6'000, 4'000)}},
          Look{at(10, 15, 5), {}}, Look{at(10, 15, 13), {}}},
         {},
         {{"office", at(10, 15, 5), 905, Cause::quiet, 10'000, 0}}},
        {"the same session with 60,000 bytes: unknown",
         {Look{at(10), {tunnel("office", 0, 0)}}, Look{at(10, 15), {tunnel("office", 50'000, 10'000)}},
          Look{at(10, 15, 5), {}}, Look{at(10, 15, 13), {}}},
         {},
         {{"office", at(10, 15, 5), 905, Cause::unknown, 60'000, 0}}},
        {"traffic older than ten minutes is not recent",
         chain({{Look{at(10), {tunnel("office", 0, 0)}}},
                everyMinute(at(10, 1), at(10, 14), {tunnel("office", 500'000, 0)}),
                {Look{at(10, 15), {tunnel("office", 504'000, 0)}}, Look{at(10, 15, 5), {}}, Look{at(10, 15, 13), {}}}}),
         {},
         {{"office", at(10, 15, 5), 905, Cause::quiet, 4'000, 0}}},
        {"two earlier drops of about the same length, not counting sleep or another tunnel",
         chain({everyMinute(at(5), at(6, 56), {tunnel("office")}), {Look{at(6, 56, 40), {}}, Look{at(6, 56, 50), {}}}}),
         {},
         {{"office", at(6, 56, 40), 7000, Cause::quiet, 0, 2}},
         lengths},
        {"a drop of 1800 s has no same-length drops",
         chain({everyMinute(at(5), at(5, 29), {tunnel("office")}), {Look{at(5, 30), {}}, Look{at(5, 30, 10), {}}}}),
         {},
         {{"office", at(5, 30), 1800, Cause::quiet, 0, 0}},
         lengths},
        {"a 32-bit counter that wrapped adds the bytes past the wrap",
         {Look{at(10), {tunnel("office", 4'294'967'000, 0)}}, Look{at(10, 0, 5), {tunnel("office", 200, 0)}},
          Look{at(10, 0, 10), {}}, Look{at(10, 0, 20), {}}},
         {},
         {{"office", at(10, 0, 10), 10, Cause::unknown, 496, 0}}},
        {"a counter that fell back is a reset, not traffic",
         {Look{at(10), {tunnel("office", 0, 1'000'000)}}, Look{at(10, 0, 5), {tunnel("office", 0, 10)}},
          Look{at(10, 0, 10), {}}, Look{at(10, 0, 20), {}}},
         {},
         {{"office", at(10, 0, 10), 10, Cause::unknown, 0, 0}}},
        {"a forgotten session never drops",
         {Look{at(10), {tunnel("office")}}, Look{at(10, 0, 5), {}}, Forget{"office"}, Look{at(10, 0, 20), {}}},
         {},
         {}},
        {"a clock that goes back makes no wake and no negative duration",
         {Look{at(10), {}}, Look{at(10, 0, 5), {tunnel("office")}}, Look{at(9), {}}, Look{at(9, 0, 10), {}}},
         {"office"},
         {{"office", at(9), 0, Cause::unknown, 0, 0}}},
    };
    // Two rows are easy to misread. Traffic counts for the last ten minutes only: the 500,000
    // bytes seen by 10:01 are too old at 10:15:05, which leaves 504,000 less 500,000, or 4,000.
    // When the clock goes back from 10:00:05 to 9:00, the drop carries the new time and its
    // duration is held at 0 instead of turning negative.
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.what);
        // A new watch for each scenario, because it remembers sessions, sleeps and counters
        // between calls. Its very first update only takes stock and reports nothing as up.
        VPNWatch watch;
        std::vector<std::string> up;
        std::vector<VPNDrop> drops;
        for (const auto& step : scenario.steps) {
            if (const auto* look = std::get_if<Look>(&step)) {
                // The time comes from the step and not from a clock, which makes hours pass at
                // once and keeps the result the same on each run.
                auto changes = watch.update({look->tunnels, look->underlay}, scenario.history, look->now);
                // The changes of all updates are collected, so a drop that is reported twice fails
                // the comparison just as a missing one does.
                up.insert(up.end(), changes.up.begin(), changes.up.end());
                drops.insert(drops.end(), changes.drops.begin(), changes.drops.end());
            } else if (const auto* sleep = std::get_if<Sleep>(&step)) {
                // Tells the watch when the sleep began. In the night's scenario the session of
                // 20:00 then lasts until 22:00, 7,200 seconds, although the loss is seen only
                // after 30:00.
                watch.willSleep(sleep->at);
            } else if (const auto* wake = std::get_if<Wake>(&step)) {
                watch.didWake(wake->at);
            } else {
                // The last alternative left, so `std::get` cannot throw here. A new kind of step
                // needs its own branch above.
                watch.forget(std::get<Forget>(step).name);
            }
        }
        EXPECT_EQ(up, scenario.up);
        EXPECT_EQ(drops, scenario.drops);
    }
}

TEST(VPNDrop, FileForm) {
    // The fractions, the zero duration and the zero counts are there to pin down how such numbers
    // are written.
    const std::vector<VPNDrop> drops = {
        {"Office VPN", Date::fromSince2001(787'305'600), 7200.5, VPNDrop::Cause::sleep, 123'456, 0},
        {"VPN (wg0)", Date::fromSince2001(787'309'200.25), 0, VPNDrop::Cause::quiet, 0, 3},
    };
    nlohmann::json list = nlohmann::json::array();
    for (const auto& drop : drops) list.push_back(drop.toJson());
    // The stored file fixes the format: a change in key order, spacing or number form fails here,
    // even if reading and writing still agree with each other.
    const auto golden = Files::read(std::filesystem::path(VORNA_FIXTURES_DIR) / "netguard" / "vpn-drops.json");
    // Must stop the test on failure, because the next lines dereference the result.
    ASSERT_TRUE(golden);
    // The writer's text has no final newline, while the file ends with one.
    EXPECT_EQ(*Json::write(list) + "\n", *golden);
    EXPECT_EQ(Json::as<std::vector<VPNDrop>>(*Json::parse(*golden)), drops);

    // The id joins the seconds since 2001 and the name. A whole number keeps its ".0", so the same
    // drop has the same id after a trip through the file.
    EXPECT_EQ(drops[0].id(), "787305600.0 Office VPN");
    EXPECT_EQ(drops[1].id(), "787309200.25 VPN (wg0)");

    const auto record = drops[0].toJson();
    for (const char* key : {"name", "date", "lasted", "cause", "recentBytes", "sameLength"}) {
        // Copied from the full record each time, so that one key alone is missing.
        auto missing = record;
        missing.erase(key);
        EXPECT_FALSE(VPNDrop::fromJson(missing)) << key;
    }
    auto wrong = record;
    // A cause that is not in the list refuses the record; it is not read as unknown.
    wrong["cause"] = "tunnel";
    EXPECT_FALSE(VPNDrop::fromJson(wrong));
    wrong = record;
    // A negative count has to be refused and not wrapped round to a huge unsigned number.
    wrong["recentBytes"] = -1;
    EXPECT_FALSE(VPNDrop::fromJson(wrong));
    wrong = record;
    wrong["name"] = 5;
    EXPECT_FALSE(VPNDrop::fromJson(wrong));
}

// Converting a double outside the integer's range is undefined behaviour in C++, so the summary
// has to limit the duration before it converts: below zero and NaN give 0, too large gives the
// greatest 64-bit value.
TEST(VPNDrop, SummaryOfHandEditedDurationsSaturates) {
    const auto summaryAfter = [](double lasted) {
        return VPNDrop{"office", Date::fromSince2001(1000), lasted, VPNDrop::Cause::unknown, 5, 0}.summary();
    };
    // 7200.9 shows that fractions are cut off, not rounded. 9,223,372,036,854,775,808 is 2 to the
    // 63rd, exactly one past the greatest signed 64-bit integer. That integer has no exact double,
    // so this is the edge where a careless comparison would let the value through.
    const struct {
        double lasted;
        const char* summary;
    } cases[] = {
        {7200.9, "after 7200 s, unknown, 5 bytes in its last ten minutes"},
        {1e300, "after 9223372036854775807 s, unknown, 5 bytes in its last ten minutes"},
        {9'223'372'036'854'775'808.0, "after 9223372036854775807 s, unknown, 5 bytes in its last ten minutes"},
        {std::numeric_limits<double>::infinity(), "after 9223372036854775807 s, unknown, 5 bytes in its last ten minutes"},
        {-30, "after 0 s, unknown, 5 bytes in its last ten minutes"},
        {-1e300, "after 0 s, unknown, 5 bytes in its last ten minutes"},
        {std::numeric_limits<double>::quiet_NaN(), "after 0 s, unknown, 5 bytes in its last ten minutes"},
    };
    for (const auto& [lasted, summary] : cases) EXPECT_EQ(summaryAfter(lasted), summary) << lasted;

    // A hand-edited file reaches the summary through the decoder.
    const auto decoded = VPNDrop::fromJson(nlohmann::json::parse(
        R"({"name":"office","date":1000,"lasted":1e300,"cause":"quiet","recentBytes":0,"sameLength":0})"));
    // The decoder accepts 1e300 as a duration, which is why the limit has to sit in `summary`
    // itself.
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->summary(), "after 9223372036854775807 s, quiet, 0 bytes in its last ten minutes");
}

}  // namespace

namespace {

TEST(VPNDrops, ABadListReadsEmptyAndIsReplacedAtTheNextDrop) {
    test::TempFolder store;
    const VPNDrop drop{"office", Date::fromSince2001(1000), 60, VPNDrop::Cause::unknown, 0, 0};
    const auto file = store / VPNDrops::fileName;
    const std::string good = "[" + *Json::write(drop.toJson()) + "]";
    // Three kinds of damage: an empty file, a list cut off before its end, and well-formed JSON
    // with a cause that does not exist.
    for (const std::string& text : {std::string(), good.substr(0, good.size() - 5),
                                    std::string(R"([{"name":"office","date":1000,"lasted":60,"cause":"gone","recentBytes":0,"sameLength":0}])")}) {
        ASSERT_TRUE(Files::atomicWrite(file, text));
        EXPECT_TRUE(VPNDrops::read(store.path()).empty()) << text;
    }
    // The damaged text of the last round is still on disk. It reads as an empty list, so the
    // append writes a file that holds just the new drop.
    ASSERT_TRUE(VPNDrops::append(VPNDrops::read(store.path()), {drop}, store.path()));
    EXPECT_EQ(VPNDrops::read(store.path()), std::vector<VPNDrop>{drop});

    std::vector<VPNDrop> many;
    // The dates run from 2000 to 2249, one second apart, so each drop can be told from the others
    // by its date.
    for (int i = 0; i < 250; ++i) many.push_back({"office", Date::fromSince2001(2000 + i), 1, VPNDrop::Cause::quiet, 0, 0});
    // The list read here already holds one drop from above, so 251 drops compete for the places.
    ASSERT_TRUE(VPNDrops::append(VPNDrops::read(store.path()), many, store.path()));
    const auto kept = VPNDrops::read(store.path());
    ASSERT_EQ(kept.size(), VPNDrops::keep);
    // The oldest go first: the earlier drop and those dated 2000 to 2049 are gone, 51 in all,
    // which leaves 200 from 2050 to 2249 in their old order.
    EXPECT_EQ(kept.front().date, Date::fromSince2001(2050));
    EXPECT_EQ(kept.back().date, Date::fromSince2001(2249));
}

}  // namespace
