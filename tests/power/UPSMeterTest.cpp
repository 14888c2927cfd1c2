// UPSMeter: report fields to readings, NUT's variables to fields, and reads over fake and hung upsc scripts.
#include "VornaCore/power/UPSMeter.h"

#include "VornaCore/power/NutClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace vorna;
using UPSMeter::Field;
using UPSMeter::Reading;

const std::string meterFakes = VORNA_FAKES_DIR "/";

Field power(std::int64_t raw, std::uint32_t exponent = 7) { return {UPSMeter::activePower, 0x1C, raw, exponent}; }
Field load(std::int64_t raw) { return {UPSMeter::percentLoad, 0x24, raw, 7}; }
Field rating(std::int64_t raw) { return {UPSMeter::configActivePower, 0x1E, raw, 7}; }

TEST(UPSMeter, FieldsToReading) {
    struct Case {
        const char* what;
        std::vector<Field> fields;
        std::optional<Reading> expected;
    };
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
        {"lines without \": \"", "ups.realpower 350\nups.load:40\n", {}},
        {"empty", "", {}},
        {"not UTF-8", "ups.realpower: \xff\xfe\n", {}},
        {"bare point", "ups.realpower: 350.\nups.load: .5\n", {}},
    };
    for (const auto& [what, text, expected] : cases) {
        EXPECT_EQ(UPSMeter::fields(NutClient::parseVariables(text)), expected) << what;
    }
}

TEST(UPSMeter, ReadingJson) {
    EXPECT_EQ(Reading(350.5, true, 40, 900).toJson(),
              nlohmann::json::parse(R"({"watts":350.5,"measured":true,"percentLoad":40,"ratedWatts":900})"));
    EXPECT_EQ(Reading(360, false).toJson(), nlohmann::json::parse(R"({"watts":360,"measured":false})"));
}

PowerOptions meterOptions(const std::string& upsc, double deadline = 5) {
    PowerOptions options;
    options.upscPath = meterFakes + upsc;
    options.toolDeadline = deadline;
    return options;
}

TEST(UPSMeter, ReadsThroughUpsc) {
    struct Case {
        const char* upsc;
        std::optional<Reading> expected;
    };
    const Case cases[] = {
        {"upsc-meter-measured", Reading{350.5, true, 40, 900}},
        {"upsc-meter-estimated", Reading{360, false, 40, 900}},
        {"upsc-online", std::nullopt},
        {"upsc-meter-two", Reading{120, true, 12}},
        {"upsc-refused", std::nullopt},
        {"upsc-option", std::nullopt},
        {"no-such-upsc", std::nullopt},
    };
    for (const auto& [upsc, expected] : cases) EXPECT_EQ(UPSMeter::read(meterOptions(upsc)), expected) << upsc;
}

TEST(UPSMeter, NamesPassOverOddOnes) {
    EXPECT_EQ(NutClient::names(meterOptions("upsc-meter-two")), (std::vector<std::string>{"first", "second"}));
    EXPECT_FALSE(NutClient::variables("-D", meterOptions("upsc-meter-two")));
    EXPECT_TRUE(NutClient::names(meterOptions("upsc-refused")).empty());
}

TEST(UPSMeter, HungUpscIsCutAtItsDeadline) {
    EXPECT_EQ(UPSMeter::read(meterOptions("upsc-hung", 0.3)), std::nullopt);
}

}  // namespace
