// SmartDevices: the name patterns, checked against sysfs so only real devices of those kinds are opened.
#include "Vorna_Helper/SmartDevices.h"

#include "VornaCore/base/PseudoFile.h"

#include <filesystem>
#include <system_error>

namespace vorna::helper::SmartDevices {

namespace {

// Demanding one to six digits and nothing else keeps "/" and "." out of the sysfs paths built from
// the name. It also turns away a bare "nvme" and a namespace such as "nvme0n1".
bool digits(std::string_view text) {
    if (text.empty() || text.size() > 6) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool letters(std::string_view text) {
    if (text.empty() || text.size() > 4) return false;
    for (const char c : text) {
        if (c < 'a' || c > 'z') return false;
    }
    return true;
}

bool exists(const std::string& path) {
    std::error_code error;
    // With the error code given, a path that cannot be examined counts as absent instead of
    // throwing.
    return std::filesystem::exists(path, error);
}

}  // namespace

bool reportable(std::string_view device, const std::string& root) {
    const std::string name(device);
    if (device.starts_with("nvme") && digits(device.substr(4))) {
        return exists(PseudoFile::below(root, "sys", "class/nvme/" + name));
    }
    if (device.starts_with("sd") && letters(device.substr(2))) {
        const std::string folder = PseudoFile::below(root, "sys", "class/block/" + name);
        // In sysfs a partition's folder has a "partition" entry and a whole disk's does not.
        return exists(folder) && !exists(folder + "/partition");
    }
    return false;
}

bool enclosure(std::string_view device, const std::string& root) {
    if (!device.starts_with("sg") || !digits(device.substr(2))) return false;
    // Disks and other SCSI devices get sg names too, so the name alone does not settle it: a disk,
    // type 0, is refused here.
    const auto type = PseudoFile::readInteger(
        PseudoFile::below(root, "sys", "class/scsi_generic/" + std::string(device) + "/device/type"));
    return type == 13;
}

}  // namespace vorna::helper::SmartDevices
