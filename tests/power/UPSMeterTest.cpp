// UPSMeter: report fields to readings, NUT's variables to fields, and readings of upsd's last answer.
#include "VornaCore/power/UPSMeter.h"

#include "VornaCore/power/UPSPoller.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace vorna;
using UPSMeter::Field;
using UPSMeter::Reading;

/// "name: value" lines as variables, as upsc prints them.
NutProtocol::Variables meterVariables(std::string_view text) {
    NutProtocol::Variables variables;
    while (!text.empty()) {
        // Without a final newline `find` gives npos, and the minimum turns that into the end of
        // the text. The minimum below likewise stops the removal from running past the end, which
        // `remove_prefix` does not allow.
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        // Splits at the first ": ", so a value may contain that pair itself. A line without it is
        // skipped.
        if (const std::size_t colon = line.find(": "); colon != std::string_view::npos) {
            variables.emplace(line.substr(0, colon), line.substr(colon + 2));
        }
    }
    return variables;
}

// A field is a usage, its collection, a raw number and an exponent. 7 is the neutral exponent: the
// value is raw × 10^(exponent − 7), so 350 with 7 means 350 W and 35000 with 5 means the same.
Field power(std::int64_t raw, std::uint32_t exponent = 7) { return {UPSMeter::activePower, 0x1C, raw, exponent}; }
Field load(std::int64_t raw) { return {UPSMeter::percentLoad, 0x24, raw, 7}; }
Field rating(std::int64_t raw) { return {UPSMeter::configActivePower, 0x1E, raw, 7}; }

TEST(UPSMeter, FieldsToReading) {
    struct Case {
        const char* what;
        std::vector<Field> fields;
        std::optional<Reading> expected;
    };
    // A measured power is believed only if it fits the other fields; otherwise load × rating
    // stands in. 1200 W exceeds 1.2 × 900 = 1080, so 40 % of 900 gives 360 W. When the load or the
    // rating is unusable as well, there is no reading. Only the low four bits of the exponent
    // count, and as a signed number: 14 is −2, so 350,000,000,000 × 10^−9 is 350 W. Apparent power
    // sets a limit too: with 400 it is 420, which 420 W just meets and 500 W exceeds. A rating of
    // 9005 with exponent 6 is 900.5 and rounds to 901.
    const Case cases[] = {
        {"measured", {power(350), rating(900), load(40)}, Reading{350, true, 40, 900}},
        {"over 1.2 × rating: estimated", {power(1200), rating(900), load(40)}, Reading{360, false, 40, 900}},
        {"0 W under load: estimated", {power(0), rating(900), load(30)}, Reading{270, false, 30, 900}},
        {"0 W at no load: measured", {power(0), rating(900), load(0)}, Reading{0, true, 0, 900}},
        {"exponent 5", {power(35000, 5)}, Reading{350, true}},
        {"exponent 14 stands for -2", {power(350'000'000'000, 14)}, Reading{350, true}},
        {"exponent of a wider field: low four bits", {power(350, 0xF7)}, Reading{350, true}},
        {"rating 30000 ignored, 24000 W believed", {power(24000), rating(30000)}, Reading{24000, true}},
        {"over 24000 W without a rating", {power(24001), rating(30000), load(50)}, std::nullopt},
        {"load 200 ignored", {power(-5), rating(900), load(200)}, std::nullopt},
        {"negative load ignored", {rating(900), load(-1)}, std::nullopt},
        {"negative power", {power(-5), rating(900), load(40)}, Reading{360, false, 40, 900}},
        {"power outside the output collection", {{UPSMeter::activePower, 0x24, 350, 7}}, std::nullopt},
        {"over 1.05 × apparent power", {power(500), {UPSMeter::apparentPower, 0x1C, 400, 7}}, std::nullopt},
        {"within 1.05 × apparent power", {power(420), {UPSMeter::apparentPower, 0x1C, 400, 7}}, Reading{420, true}},
        {"rating rounded, halves away from zero", {power(100), {UPSMeter::configActivePower, 0x1E, 9005, 6}},
         Reading{100, true, std::nullopt, 901}},
        {"load preferred in the power summary",
         {power(100), {UPSMeter::percentLoad, 0x1C, 70, 7}, load(20)}, Reading{100, true, 20}},
        {"rating in any collection", {power(100), {UPSMeter::configActivePower, 0x99, 800, 7}},
         Reading{100, true, std::nullopt, 800}},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& [what, fields, expected] : cases) EXPECT_EQ(UPSMeter::reading(fields), expected) << what;
}

TEST(UPSMeter, VariablesToFields) {
    struct Case {
        const char* what;
        const char* text;
        std::vector<Field> expected;
    };
    // Each decimal place lowers the exponent by one: 350.5 becomes 3505 with 6. Fifteen places
    // need 7 − 15 = −8, stored as 8 in four bits; sixteen would need −9, which does not fit, so
    // the variable is dropped. The load is cut to a whole number, 30.9 to 30. The fields come out
    // in a fixed order, whatever the order of the lines. A value that is not entirely a plain
    // decimal number is refused as a whole, not read up to the first odd character.
    const Case cases[] = {
        {"decimal power", "ups.realpower: 350.5\n", {{0x34, 0x1C, 3505, 6}}},
        {"whole power", "ups.realpower: 350\n", {{0x34, 0x1C, 350, 7}}},
        {"15 places", "ups.realpower: 0.000000000000001\n", {{0x34, 0x1C, 1, 8}}},
        {"16 places", "ups.realpower: 0.0000000000000001\n", {}},
        {"all four",
         "ups.realpower.nominal: 900\nups.load: 30.9\nups.power: 400\nups.realpower: -3\n",
         {{0x34, 0x1C, -3, 7}, {0x33, 0x1C, 400, 7}, {0x35, 0x24, 30, 7}, {0x44, 0x1E, 900, 7}}},
        {"units, commas, exponents", "ups.realpower: 350 W\nups.power: 1,200\nups.load: 3e1\n", {}},
        {"over 64 bits", "ups.realpower: 99999999999999999999\n", {}},
        {"empty", "", {}},
        {"not UTF-8", "ups.realpower: \xff\xfe\n", {}},
        {"bare point", "ups.realpower: 350.\nups.load: .5\n", {}},
    };
    for (const auto& [what, text, expected] : cases) {
        EXPECT_EQ(UPSMeter::fields(meterVariables(text)), expected) << what;
    }
}

TEST(UPSMeter, ReadingJson) {
    // Absent values are left out of the object rather than written as null, so a reader must test
    // whether the key exists.
    EXPECT_EQ(Reading(350.5, true, 40, 900).toJson(),
              nlohmann::json::parse(R"({"watts":350.5,"measured":true,"percentLoad":40,"ratedWatts":900})"));
    EXPECT_EQ(Reading(360, false).toJson(), nlohmann::json::parse(R"({"watts":360,"measured":false})"));
    EXPECT_EQ(Reading(360, false, std::nullopt, std::nullopt, 2.5).toJson(),
              nlohmann::json::parse(R"({"watts":360,"measured":false,"age":2.5})"));
}

TEST(UPSMeter, ReadsUpsdsLastAnswer) {
    struct Case {
        const char* what;
        // Two kinds of nothing are told apart here: no value means upsd did not answer, an empty
        // answer means it knows no UPS. Both must lead to no reading.
        std::optional<NutClient::Answer> answer;
        std::optional<Reading> expected;
    };
    const NutProtocol::Variables measured = meterVariables(
        "ups.realpower: 350.5\nups.load: 40\nups.realpower.nominal: 900\nups.status: OL\n");
    // The expected readings carry an age of 0.0, not an absent one, because they come from a
    // stored answer. With two UPSes the first is passed over, since its status alone gives no
    // power, and the second supplies the reading without a rating.
    const Case cases[] = {
        {"measured", NutClient::Answer{{{"rack", measured}}}, Reading{350.5, true, 40, 900, 0.0}},
        {"estimated", NutClient::Answer{{{"rack", meterVariables("ups.load: 40\nups.realpower.nominal: 900\n")}}},
         Reading{360, false, 40, 900, 0.0}},
        {"no output power", NutClient::Answer{{{"rack", meterVariables("ups.status: OL\n")}}}, std::nullopt},
        {"the first UPS that reports it",
         NutClient::Answer{{{"first", meterVariables("ups.status: OL\n")}, {"second", meterVariables("ups.realpower: 120\nups.load: 12\n")}}},
         Reading{120, true, 12, std::nullopt, 0.0}},
        {"no UPS", NutClient::Answer{}, std::nullopt},
        {"upsd does not answer", std::nullopt, std::nullopt},
    };
    for (const auto& [what, answer, expected] : cases) {
        // The clock stands still at 500, so no time passes between the answer and the reading and
        // the age is exactly 0. The answer is captured by value, so the poller's read does not
        // depend on the loop's variables.
        UPSPoller poller([answer] { return answer; }, {}, [] { return 500.0; });
        // The read below uses the answer the poller already holds, so the first one has to be in
        // before it is asked.
        poller.waitForFirst();
        EXPECT_EQ(UPSMeter::read({.ups = &poller}), expected) << what;
    }
}

}  // namespace
