// SmartDevices: which device names a caller may have the helper read SMART data from.
#pragma once

#include <string>
#include <string_view>

namespace vorna::helper::SmartDevices {

/// An NVMe controller "nvmeN" of ROOT/sys/class/nvme, or a whole disk "sdX" of ROOT/sys/class/block (not a
/// partition): what smartctl reads.
bool reportable(std::string_view device, const std::string& root);

/// A SCSI generic device "sgN" of ROOT/sys/class/scsi_generic whose SCSI type is 13 (an enclosure): what
/// answers diagnostic pages.
bool enclosure(std::string_view device, const std::string& root);

}  // namespace vorna::helper::SmartDevices
