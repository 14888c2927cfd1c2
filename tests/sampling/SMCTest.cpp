// SMC: key codes, typed decodings and writes on a fake controller, fan listing, and the kernel transports.
#include "VornaCore/sampling/SMC.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/sampling/FanInfo.h"
#include "VornaCore/sampling/SysfsSMCTransport.h"
#include "tests/sampling/FakeSMCTransport.h"
#include "tests/sampling/SamplingFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

namespace {

using namespace vorna;
using test::samplingFixtures;
using Bytes = std::vector<std::uint8_t>;

TEST(SMC, KeyCodesTakeAtMostFourBytesAndTypesDecodeAsAscii) {
    // Characters go in high byte first: F, N, u, m are 46, 4E, 75, 6D. A shorter key is not
    // padded, and a fifth character is dropped.
    EXPECT_EQ(SMC::keyCode("FNum"), 0x464E756Du);
    EXPECT_EQ(SMC::keyCode("ab"), 0x6162u);
    EXPECT_EQ(SMC::keyCode("F10Ac"), SMC::keyCode("F10A"));
    EXPECT_EQ(SMC::typeText(SMC::keyCode("flt ")), "flt ");
    EXPECT_EQ(SMC::typeText(0x80616263u), "????");
}

TEST(SMC, ValuesDecodeByType) {
    struct Case {
        std::string type;
        Bytes bytes;
        std::optional<double> number;
    };
    // flt is little-endian: 00 00 48 42 is 0x42480000, or 50.0. The other numbers read high byte
    // first: fpe2 has two fraction bits, so 0x1770 = 6000 / 4 = 1500; sp78 is signed with eight,
    // so 0xFF80 = -128 / 256 = -0.5. Too few bytes give no number, and neither does the text type
    // ch8*.
    const std::vector<Case> cases = {
        {"flt ", {0x00, 0x00, 0x48, 0x42}, 50.0},
        {"flt ", {0x00, 0x00}, std::nullopt},
        {"fpe2", {0x17, 0x70}, 1500.0},
        {"sp78", {0xFF, 0x80}, -0.5},
        {"ui16", {0x01, 0x02}, 258.0},
        {"ui32", {0x00, 0x00, 0x01, 0x00}, 256.0},
        {"ui32", {0x00, 0x01, 0x00}, std::nullopt},
        {"ui8 ", {0xC8}, 200.0},
        {"ui8 ", {0x07, 0x09}, 7.0},  // more bytes than the type uses: the first count
        {"flag", {0x01}, 1.0},
        {"ui8 ", {}, std::nullopt},
        {"ch8*", {0x41, 0x42}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ((SMC::Value{c.type, c.bytes}.number()), c.number) << c.type << " with " << c.bytes.size() << " bytes";
    }
}

TEST(SMC, ReadAsksForTheKeyInformationThenTheValue) {
    auto state = std::make_shared<test::FakeSMCState>();
    state->set("F0Ac", "fpe2", {0x17, 0x70});
    state->set("BIG!", "ch8*", Bytes(33, 0x41));
    auto smc = test::fakeSMC(state);

    EXPECT_EQ(smc.read("F0Ac"), (SMC::Value{"fpe2", {0x17, 0x70}}));
    // The counters add up over the life of the state, so they are checked before the further reads
    // below.
    EXPECT_EQ(state->infoExchanges, 1);
    EXPECT_EQ(state->readExchanges, 1);
    EXPECT_EQ(smc.number("F0Ac"), 1500.0);
    EXPECT_FALSE(smc.read("NONE"));
    EXPECT_FALSE(smc.read("BIG!"));  // more than 32 bytes is no value
}

TEST(SMC, WritesEncodeTheNumberInTheKeysType) {
    struct Case {
        std::string type;
        Bytes current;
        double value;
        std::optional<Bytes> sent;  // absent: refused without a write exchange
    };
    // 100.3 * 4 = 401.2 is sent as 401 = 0x0191. Values outside the range are clamped, not
    // wrapped: 5000 would need 20000 and stops at 0x3FFF, 300 stops at 0xFF, and negative values
    // become 0. ui8 drops the fraction. ui16, ui32 and sp78 can be read but not written, and NaN
    // is refused.
    const std::vector<Case> cases = {
        {"fpe2", {0, 0}, 100.3, Bytes{0x01, 0x91}},
        {"fpe2", {0, 0}, 5000, Bytes{0x3F, 0xFF}},
        {"fpe2", {0, 0}, -2, Bytes{0x00, 0x00}},
        {"ui8 ", {0}, 2.9, Bytes{0x02}},
        {"ui8 ", {0}, 300, Bytes{0xFF}},
        {"ui8 ", {0}, -3, Bytes{0x00}},
        {"flag", {0}, 1, Bytes{0x01}},
        {"flt ", {0, 0, 0, 0}, 50, Bytes{0x00, 0x00, 0x48, 0x42}},
        {"ui16", {0, 0}, 1, std::nullopt},
        {"ui32", {0, 0, 0, 0}, 1, std::nullopt},
        {"sp78", {0, 0}, 1, std::nullopt},
        {"fpe2", {0, 0}, std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const auto& c : cases) {
        auto state = std::make_shared<test::FakeSMCState>();
        state->set("KEY0", c.type, c.current);
        auto smc = test::fakeSMC(state);
        const Status written = smc.write("KEY0", c.value);
        EXPECT_EQ(written.ok(), c.sent.has_value()) << c.type << " " << c.value;
        if (c.sent) {
            EXPECT_EQ(state->lastWrite, *c.sent) << c.type << " " << c.value;
        } else {
            EXPECT_EQ(state->writeExchanges, 0) << c.type << " " << c.value;
            EXPECT_FALSE(written.error().message.empty());
        }
    }
}

TEST(SMC, WritesNeedAKnownKeyAndItsExactSize) {
    auto state = std::make_shared<test::FakeSMCState>();
    state->set("F0Tg", "flt ", {0, 0, 0, 0});
    auto smc = test::fakeSMC(state);

    EXPECT_FALSE(smc.write("F9Tg", 1000));
    EXPECT_FALSE(smc.writeBytes("F0Tg", {1, 2, 3}));
    EXPECT_FALSE(smc.writeBytes("F9Tg", {1, 2, 3, 4}));
    // The three refusals above come before a write exchange, so the controller has not been
    // touched.
    EXPECT_EQ(state->writeExchanges, 0);
    EXPECT_TRUE(smc.writeBytes("F0Tg", {0x00, 0x00, 0x48, 0x42}));
    EXPECT_EQ(smc.number("F0Tg"), 50.0);
}

TEST(SMC, AllKeysWalksTheCountPassingOverFailedPositions) {
    auto state = std::make_shared<test::FakeSMCState>();
    EXPECT_TRUE(test::fakeSMC(state).allKeys().empty());  // no "#KEY"

    state->set("FNum", "ui8 ", {1});
    state->setFloat("TC0P", 50);
    state->setKeyCount();                      // three keys, "#KEY" last
    // Overrides the count that setKeyCount stored, so positions 3 and 4 have no key.
    state->set("#KEY", "ui32", {0, 0, 0, 5});  // the controller claims more than it answers
    auto smc = test::fakeSMC(state);
    EXPECT_EQ(smc.allKeys(), (std::vector<std::string>{"FNum", "TC0P", "#KEY"}));
    // Five exchanges for three names: the walk went on to position 4 after position 3 failed.
    EXPECT_EQ(state->indexExchanges, 5);
}

TEST(FanInfo, ReadListsReadableFansInIndexOrder) {
    auto state = std::make_shared<test::FakeSMCState>();
    auto empty = test::fakeSMC(state);
    EXPECT_TRUE(FanInfo::read(empty).empty());  // no "FNum"

    // Three fans are claimed, but fan 1 has no F1Ac and is passed over; the fan after it keeps its
    // id 2.
    state->set("FNum", "ui8 ", {3});
    state->set("F0Ac", "fpe2", {0x17, 0x70});
    state->set("F0Mn", "fpe2", {0x12, 0xC0});
    state->set("F0Tg", "fpe2", {0x19, 0x00});
    state->set("F0Md", "ui8 ", {1});
    state->setFloat("F2Ac", 2000);
    state->setFloat("F2Mx", 6000);
    state->set("F2md", "ui8 ", {0});
    state->set("F2Md", "ui8 ", {1});
    auto smc = test::fakeSMC(state);
    // Raw fpe2 values are quarters: 0x1770, 0x12C0 and 0x1900 are 1500, 1200 and 1600 rpm. A limit
    // that cannot be read is 0, while a missing target stays absent. Fan 2 is not manual because
    // F2md is 0, although F2Md is 1.
    EXPECT_EQ(FanInfo::read(smc),
              (std::vector<FanInfo>{
                  {.id = 0, .rpm = 1500, .minRPM = 1200, .maxRPM = 0, .targetRPM = 1600, .manual = true},
                  {.id = 2, .rpm = 2000, .minRPM = 0, .maxRPM = 6000, .manual = false},
              }));
}

TEST(FanInfo, TheLowerCaseModeKeyDecidesWheneverItCanBeRead) {
    struct Case {
        std::optional<double> lower;
        std::optional<double> upper;
        bool manual;
    };
    // The upper-case key counts when the lower-case one cannot be read, and a lower-case 0 wins
    // over an upper-case 1. An upper-case 2 is not manual, and neither is a fan with no mode key.
    for (const auto& c : std::vector<Case>{{std::nullopt, 1, true},
                                           {0, 1, false},
                                           {1, std::nullopt, true},
                                           {std::nullopt, 2, false},
                                           {std::nullopt, std::nullopt, false}}) {
        // isManual takes a reader function, so no controller is needed; a key other than fan 3's
        // two gives nothing, which would expose a wrongly built key name.
        const auto read = [&](std::string_view key) {
            return key == "F3md" ? c.lower : key == "F3Md" ? c.upper : std::nullopt;
        };
        EXPECT_EQ(FanInfo::isManual(3, read), c.manual);
    }
}

TEST(FanInfo, JsonWritesTheTargetOnlyWhenPresentAndNeedsTheOtherFields) {
    const FanInfo fan{.id = 1, .rpm = 2400, .minRPM = 1200, .maxRPM = 6000, .manual = false};
    const auto json = fan.toJson();
    EXPECT_EQ(json, nlohmann::json::parse(R"({"id":1,"rpm":2400.0,"minRPM":1200.0,"maxRPM":6000.0,"manual":false})"));
    EXPECT_EQ(FanInfo::fromJson(json), fan);

    FanInfo targeted = fan;
    targeted.targetRPM = 2500;
    EXPECT_EQ(FanInfo::fromJson(targeted.toJson()), targeted);
    // A null target reads like a missing one.
    EXPECT_EQ(FanInfo::fromJson(nlohmann::json::parse(
                  R"({"id":1,"rpm":2400,"minRPM":1200,"maxRPM":6000,"manual":false,"targetRPM":null})")),
              fan);
    // manual is missing here and has no default, so the whole fan is refused. The next two show
    // that a wrong type does the same, even in the optional target.
    EXPECT_FALSE(FanInfo::fromJson(nlohmann::json::parse(R"({"id":1,"rpm":2400,"minRPM":1200,"maxRPM":6000})")));
    EXPECT_FALSE(
        FanInfo::fromJson(nlohmann::json::parse(R"({"id":1,"rpm":"fast","minRPM":1,"maxRPM":2,"manual":false})")));
    EXPECT_FALSE(FanInfo::fromJson(
        nlohmann::json::parse(R"({"id":1,"rpm":1,"minRPM":1,"maxRPM":2,"manual":false,"targetRPM":"x"})")));
}

TEST(SysfsSMC, HwmonFansAnswerTheFanKeysAndRefuseWrites) {
    auto smc = SMC::open(samplingFixtures + "sensors-laptop");
    ASSERT_TRUE(smc);
    EXPECT_EQ(smc->read("FNum"), (SMC::Value{"ui8 ", {2}}));
    EXPECT_EQ(FanInfo::read(*smc),
              (std::vector<FanInfo>{
                  {.id = 0, .rpm = 2400, .minRPM = 0, .maxRPM = 5000, .targetRPM = 2500, .manual = false},
                  {.id = 1, .rpm = 2600, .minRPM = 0, .maxRPM = 5200, .manual = true},
              }));
    // F1Mn and F1Tg are not listed, so fan 1's minimum of 0 is the fallback for a missing key,
    // while fan 0's 0 comes from F0Mn.
    EXPECT_EQ(smc->allKeys(), (std::vector<std::string>{"#KEY", "FNum", "F0Ac", "F0Mn", "F0Mx", "F0Tg", "F0Md", "F1Ac",
                                                        "F1Mx", "F1Md"}));
    const Status written = smc->write("F0Tg", 3000);
    ASSERT_FALSE(written);
    EXPECT_EQ(
        written.error().message,
        "cannot write SMC key F0Tg: hwmon fans are only read here; fan control goes through the privileged helper");
}

TEST(SysfsSMC, TheAppleSMCDriverComesFirstAndIsReadOnly) {
    auto smc = SMC::open(samplingFixtures + "sensors-macbook");
    ASSERT_TRUE(smc);
    EXPECT_EQ(FanInfo::read(*smc),
              (std::vector<FanInfo>{
                  {.id = 0, .rpm = 2000, .minRPM = 1200, .maxRPM = 6000, .targetRPM = 2100, .manual = true},
                  {.id = 1, .rpm = 1990, .minRPM = 1200, .maxRPM = 6000, .manual = false},
              }));
    const Status written = smc->write("F0Md", 0);
    ASSERT_FALSE(written);
    // The text names the driver and differs from the hwmon refusal, so it also shows which
    // transport was chosen.
    EXPECT_NE(written.error().message.find("applesmc driver is only read here"), std::string::npos);
}

TEST(SysfsSMC, AFanWhoseDeviceFallsAsleepIsNoLongerRead) {
    test::TempFolder root;
    const auto chip = root / "sys/class/hwmon/hwmon0";
    std::filesystem::create_directories(chip / "device/power");
    // Each temporary stream closes at the end of its statement, so the files are complete when
    // SMC::open reads them.
    std::ofstream(chip / "name") << "amdgpu\n";
    std::ofstream(chip / "fan1_input") << "1500\n";
    std::ofstream(chip / "device/power/runtime_status") << "active\n";
    auto smc = SMC::open(root.path().string());
    ASSERT_TRUE(smc);
    EXPECT_EQ(FanInfo::read(*smc).size(), 1u);

    // Opening truncates the file, so just the new state remains. The same controller is read
    // again: the power state is checked when fans are read, not just in open, and fan1_input still
    // holds 1500.
    std::ofstream(chip / "device/power/runtime_status") << "suspended\n";
    EXPECT_TRUE(FanInfo::read(*smc).empty());
}

TEST(SysfsSMC, MachinesWithoutFansHaveNoController) {
    // No fan means no controller at all, not one that reports zero fans.
    EXPECT_FALSE(SMC::open(samplingFixtures + "sensors-desktop"));
    EXPECT_FALSE(SMC::open(samplingFixtures + "sensors-vm"));
    // The only fan sits on a GPU that sleeps: reading it would wake the GPU.
    EXPECT_FALSE(SMC::open(samplingFixtures + "sensors-suspended-gpu"));
}

}  // namespace
