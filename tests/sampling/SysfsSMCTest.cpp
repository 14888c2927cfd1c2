// The writable sysfs fan keys, driven through the fan engine on small temporary trees.
#include "VornaCore/base/Files.h"
#include "VornaCore/fans/FanEngine.h"
#include "VornaCore/sampling/SMC.h"
#include "VornaCore/sampling/SysfsSMCTransport.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace vorna;
namespace fs = std::filesystem;

/// A tree with one hwmon chip named `name` whose files are given as name → content.
fs::path writableChip(const test::TempFolder& root, const std::string& name,
                      const std::map<std::string, std::string>& files) {
    // The folder name hwmon3 is part of the test data: one key in the fan configuration further
    // down addresses the chip by it, another by the content of its name file.
    const auto chip = root / "sys/class/hwmon/hwmon3";
    fs::create_directories(chip);
    std::ofstream(chip / "name") << name << "\n";
    for (const auto& [file, content] : files) std::ofstream(chip / file) << content << "\n";
    return chip;
}

// A file that cannot be read gives "?", which matches no expected value, so a missing file shows
// as a failed comparison. Trailing newlines are dropped, so it does not matter whether the writer
// added one.
std::string sysfsValue(const fs::path& file) {
    auto text = Files::read(file).value_or("?");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

FanEngine writableEngine(const test::TempFolder& root) {
    auto transport = SysfsSMC::hwmon(root.path().string(), true);
    // The check has to come before the move, after which the transport is empty.
    EXPECT_TRUE(transport);
    return FanEngine(SMC(std::move(transport)), [](double) {});
}

TEST(SysfsSMCWrites, ManualThenAutoGivesBackTheEnableTheChipHad) {
    test::TempFolder root;
    // The enable value 5 is neither the 1 of manual control nor the fallback 2, so finding it
    // again later proves that it was remembered.
    const auto chip = writableChip(root, "nct6775",
                                   {{"fan1_input", "900"}, {"fan1_min", "300"}, {"fan1_max", "6000"}, {"pwm1", "80"},
                                    {"pwm1_enable", "5"}});
    auto engine = writableEngine(root);
    EXPECT_EQ(engine.setManual(0, 3000), (FanEngine::Outcome{true, "fan 0: 3000 rpm"}));
    EXPECT_EQ(sysfsValue(chip / "pwm1_enable"), "1");
    // The duty cycle is the share of the maximum on a scale of 255: 3000 × 255 / 6000 = 127.5,
    // rounded up to 128.
    EXPECT_EQ(sysfsValue(chip / "pwm1"), "128") << "3000 of 6000 rpm";
    EXPECT_TRUE(engine.fans().front().manual);
    // The target is worked back from the stored duty cycle, so the rounding shows: 128 × 6000 /
    // 255 is about 3011.8 rpm and not the 3000 asked for.
    EXPECT_EQ(engine.fans().front().targetRPM, 128 * 6000 / 255.0f);
    EXPECT_EQ(engine.setAuto(0), (FanEngine::Outcome{true, "fan 0: auto"}));
    EXPECT_EQ(sysfsValue(chip / "pwm1_enable"), "5");

    // Nothing kept (a fan found manual): the chip's automatic control.
    std::ofstream(chip / "pwm1_enable") << "1\n";
    EXPECT_TRUE(engine.setAuto(0).first);
    // The remembered 5 was used up by the first return to automatic, so the same engine now falls
    // back to 2.
    EXPECT_EQ(sysfsValue(chip / "pwm1_enable"), "2");
}

TEST(SysfsSMCWrites, TheTargetFileIsUsedWhereTheChipHasOne) {
    test::TempFolder root;
    const auto chip = writableChip(root, "thinkpad",
                                   {{"fan1_input", "900"}, {"fan1_max", "5000"}, {"fan1_target", "0"}, {"pwm1", "80"},
                                    {"pwm1_enable", "2"}});
    auto engine = writableEngine(root);
    EXPECT_TRUE(engine.setManual(0, 3200).first);
    EXPECT_EQ(sysfsValue(chip / "fan1_target"), "3200");
    // With a target file the speed goes there in rpm, and the duty cycle must stay as it was, or
    // two settings would compete for one fan.
    EXPECT_EQ(sysfsValue(chip / "pwm1"), "80");
}

TEST(SysfsSMCWrites, TheMaximumComesFromTheChipElseTheFanConfiguration) {
    test::TempFolder root;
    const auto chip = writableChip(root, "it8688",
                                   {{"fan1_input", "900"}, {"pwm1", "80"}, {"pwm1_enable", "2"}});
    {
        // This engine lives only in the inner block. A new one is built after the configuration is
        // written, so the test does not depend on when that file is read.
        auto engine = writableEngine(root);
        EXPECT_EQ(engine.setManual(0, 3000), (FanEngine::Outcome{false, "fan 0 reports no speed range"}));
        // The refusal has to come before the first write: a fan switched to manual without a
        // target would be left uncontrolled.
        EXPECT_EQ(sysfsValue(chip / "pwm1_enable"), "2");
    }
    fs::create_directories(root / "etc/okrat");
    // Both keys fit this fan, one by chip name and one by hwmon folder. The result of 6000 shows
    // that the chip name wins; folder numbers can change between boots.
    std::ofstream(root / "etc/okrat/fans.json") << R"({"maxRPM": {"it8688/fan1": 6000, "hwmon3/fan1": 1000}})";
    auto engine = writableEngine(root);
    EXPECT_EQ(engine.fans().front().maxRPM, 6000);
    // Without a minimum the engine sets no upper bound; the duty cycle stops at 255.
    EXPECT_EQ(engine.setManual(0, 9000), (FanEngine::Outcome{true, "fan 0: 9000 rpm"}));
    // 9000 × 255 / 6000 would be 382.5, which is cut to the largest duty cycle.
    EXPECT_EQ(sysfsValue(chip / "pwm1"), "255");
}

TEST(SysfsSMCWrites, GarbageInTheFilesReadsAsAbsent) {
    test::TempFolder root;
    const auto chip = writableChip(root, "it8688",
                                   {{"fan1_input", "900"}, {"fan1_max", "lots"}, {"pwm1", "-"}, {"pwm1_enable", "auto"}});
    fs::create_directories(root / "etc/okrat");
    // The JSON breaks off in the middle, and the speed is a string besides, so no maximum can come
    // from it.
    std::ofstream(root / "etc/okrat/fans.json") << R"({"maxRPM": {"it8688/fan1": "6000"}, "x": )";
    auto engine = writableEngine(root);
    // One readable fan1_input is enough for the fan to be listed; the unreadable files only leave
    // its other fields unset.
    ASSERT_EQ(engine.fans().size(), 1u);
    EXPECT_EQ(engine.fans().front().maxRPM, 0);
    EXPECT_FALSE(engine.fans().front().targetRPM);
    EXPECT_EQ(engine.setManual(0, 3000), (FanEngine::Outcome{false, "fan 0 reports no speed range"}));
    // A mode that cannot be read is not written either: the controller learns a key's type by reading it.
    EXPECT_EQ(engine.setAuto(0), (FanEngine::Outcome{false, "auto mode refused for fan 0"}));
    EXPECT_EQ(sysfsValue(chip / "pwm1_enable"), "auto");
}

TEST(SysfsSMCWrites, AppleSMCTakesManualAndOutput) {
    test::TempFolder root;
    const auto device = root / "sys/devices/platform/applesmc.768";
    fs::create_directories(device);
    for (const auto& [file, content] : std::map<std::string, std::string>{
             {"fan1_input", "2000"}, {"fan1_min", "1200"}, {"fan1_max", "6000"}, {"fan1_output", "2000"},
             {"fan1_manual", "0"}}) {
        std::ofstream(device / file) << content << "\n";
    }
    FanEngine engine(SMC(SysfsSMC::appleSMC(root.path().string(), true)), [](double) {});
    EXPECT_TRUE(engine.setManual(0, 4000).first);
    EXPECT_EQ(sysfsValue(device / "fan1_manual"), "1");
    // This file takes the speed in rpm, so 4000 is written as it is, with no conversion to a duty
    // cycle.
    EXPECT_EQ(sysfsValue(device / "fan1_output"), "4000");
    EXPECT_TRUE(engine.setAuto(0).first);
    EXPECT_EQ(sysfsValue(device / "fan1_manual"), "0");
}

TEST(SysfsSMCWrites, ReadOnlyTransportsStillRefuse) {
    test::TempFolder root;
    const auto chip = writableChip(root, "nct6775",
                                   {{"fan1_input", "900"}, {"fan1_max", "6000"}, {"pwm1", "80"}, {"pwm1_enable", "5"}});
    // Without the second argument the transport opens read-only; the call further down passes true
    // and the same kind of write succeeds.
    auto smc = SMC::open(root.path().string());
    ASSERT_TRUE(smc);
    EXPECT_FALSE(smc->write("F0Md", 1));
    EXPECT_FALSE(smc->write("F0Tg", 3000));
    // A refused write must also leave no trace, so both files are compared with their starting
    // values.
    EXPECT_EQ(sysfsValue(chip / "pwm1_enable"), "5");
    EXPECT_EQ(sysfsValue(chip / "pwm1"), "80");
    auto writable = SMC::open(root.path().string(), true);
    EXPECT_TRUE(writable->write("F0Md", 1));
    EXPECT_FALSE(writable->write("F0Ac", 100)) << "the speed is only read";
}

}  // namespace
