// SysFs: attribute reads below a fixture root, absent on a missing or unparsable attribute.
#include "VornaCore/base/SysFs.h"

#include <gtest/gtest.h>

namespace {

using namespace vorna;

// Reads attributes below a fixture folder passed as the root, so the expected values don't depend
// on the machine's own /sys.
const std::string sysFsRoot = VORNA_FIXTURES_DIR "/sysfs/";

TEST(SysFs, ReadsAttributesBelowTheRoot) {
    // readValue drops the line end that readFile keeps.
    EXPECT_EQ(SysFs::readValue("class/hwmon/hwmon0/name", sysFsRoot), "coretemp");
    EXPECT_EQ(SysFs::readFile("class/hwmon/hwmon0/name", sysFsRoot), "coretemp\n");
    EXPECT_EQ(SysFs::readInteger("class/hwmon/hwmon0/temp1_input", sysFsRoot), 45000);
    EXPECT_EQ(SysFs::readInteger("class/hwmon/hwmon0/temp2_input", sysFsRoot), -5);
    EXPECT_EQ(SysFs::readUnsigned("class/hwmon/hwmon0/temp1_input", sysFsRoot), 45000u);
    // The attribute holds -5, which has no unsigned value, so it reads as absent.
    EXPECT_FALSE(SysFs::readUnsigned("class/hwmon/hwmon0/temp2_input", sysFsRoot));
    EXPECT_FALSE(SysFs::readInteger("class/hwmon/hwmon0/fan1_input", sysFsRoot));
    EXPECT_FALSE(SysFs::readValue("class/hwmon/hwmon0/fan2_input", sysFsRoot));
}

}  // namespace
