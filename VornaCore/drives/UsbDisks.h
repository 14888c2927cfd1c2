// UsbDisks: the whole disks on the SCSI bus that sit behind a USB device, as sysfs shows them.
#pragma once

#include "VornaCore/drives/HDDHealth.h"

#include <optional>
#include <string>
#include <vector>

namespace vorna::UsbDisks {

struct Disk {
    HDDHealth::Unit unit;
    std::string block;                     ///< the block device ("sdb")
    std::optional<std::string> enclosure;  ///< the sg device of a "WD" enclosure-services device beside it
};

/// The disks below ROOT/sys/bus/scsi/devices in SCSI address order; absent when that folder cannot be listed.
std::optional<std::vector<Disk>> list(const std::string& root = "/");

}  // namespace vorna::UsbDisks
