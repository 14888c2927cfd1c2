// Hwmon: the kernel's hardware-monitoring chips below a root, and the sleeping devices never to be read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorna::Hwmon {

/// One chip of ROOT/sys/class/hwmon.
struct Chip {
    std::string name;    ///< the driver's chip name ("coretemp", "amdgpu", "applesmc"); may be empty
    std::string folder;  ///< where its attributes are: the hwmon folder, or its device for old-style drivers
    std::string device;  ///< the device the chip measures, whose power state says whether it sleeps

    bool operator==(const Chip&) const = default;
};

/// The chips in the order of their numbers (hwmon2 before hwmon10), leaving out every chip whose device is
/// runtime-suspended: reading its attributes would wake it.
std::vector<Chip> chips(const std::string& root = "/");

/// Whether the device in `deviceFolder` is runtime-suspended ("power/runtime_status" says "suspended").
bool suspended(const std::string& deviceFolder);

/// The numbers N of the files PREFIX N SUFFIX in `folder` ("fan", "_input" gives 1 and 2 for fan1_input and
/// fan2_input), ascending.
std::vector<int> indices(const std::string& folder, std::string_view prefix, std::string_view suffix);

/// The numbers N of the entries PREFIX N in `folder` with nothing after the number ("card" gives 0 for card0
/// but nothing for card0-DP-1), ascending.
std::vector<int> numbered(const std::string& folder, std::string_view prefix);

}  // namespace vorna::Hwmon
