// UsbDisks: SCSI addresses, the USB ancestor's serial and port, the disk's statistics and its enclosure device.
#include "VornaCore/drives/UsbDisks.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/SysFs.h"
#include "VornaCore/drives/SysfsNames.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <sstream>

namespace vorna::UsbDisks {

namespace {

using Address = std::array<unsigned long, 4>;

// Parses a name of exactly four decimal numbers, so "6:0:0:1" becomes {6, 0, 0, 1}. This also
// filters the folder, whose other entries, such as "host6" or "target6:0:0", give no address.
std::optional<Address> scsiAddress(const std::string& name) {
    Address address{};
    const char* at = name.data();
    const char* end = name.data() + name.size();
    for (std::size_t i = 0; i < address.size(); ++i) {
        const auto [next, error] = std::from_chars(at, end, address[i]);
        // The first three numbers must be followed by a colon and the fourth by the end of the
        // name, so "6:0:0" and "6:0:0:1:2" both fail.
        if (error != std::errc() || (i < 3 && (next == end || *next != ':')) || (i == 3 && next != end)) {
            return std::nullopt;
        }
        at = next + 1;
    }
    return address;
}

struct UsbParent {
    std::string port;  ///< "2-1.3"
    std::optional<std::string> serial;
};

/// The nearest USB device above a SCSI device: the first ancestor folder holding "idVendor" and "busnum".
std::optional<UsbParent> usbParent(const std::filesystem::path& device) {
    std::error_code error;
    // Entries on the bus are symbolic links. Without resolving them, the parents walked below
    // would be the bus folders and not the device's real ancestors.
    auto folder = std::filesystem::canonical(device, error);
    if (error) return std::nullopt;
    while (folder.has_parent_path() && folder != folder.parent_path()) {
        folder = folder.parent_path();
        if (std::filesystem::exists(folder / "idVendor", error) && std::filesystem::exists(folder / "busnum", error)) {
            UsbParent parent{.port = folder.filename().string()};
            parent.serial = SysfsNames::blankTrimmed(Files::read(folder / "serial"));
            return parent;
        }
        // Ends the climb at the top of the sysfs device tree, so folders above it are not
        // searched.
        if (folder.filename() == "devices") break;
    }
    return std::nullopt;
}

// Rejects placeholders that several units could share: "0000" fails, "00A0" passes. list() then
// builds the id from name and port.
bool validSerial(const std::string& serial) {
    return !serial.empty() && serial != "BLANK" && serial.find_first_not_of('0') != std::string::npos;
}

// Sums the sectors read (third field) and written (seventh), which the kernel counts in units of
// 512 bytes: 1000 and 24 sectors give 524288. Fewer than seven readable fields give no value.
std::optional<std::uint64_t> activity(const std::string& root, const std::string& block) {
    const auto stat = SysFs::readFile("block/" + block + "/stat", root);
    if (!stat) return std::nullopt;
    std::istringstream fields(*stat);
    std::array<std::uint64_t, 7> values{};
    for (auto& value : values) {
        if (!(fields >> value)) return std::nullopt;
    }
    return (values[2] + values[6]) * 512;  // unsigned: wraps modulo 2^64
}

// Takes the first name in byte order if the folder holds several, and nothing if it is empty or
// cannot be listed.
std::optional<std::string> onlyEntry(const std::string& root, const std::string& folder) {
    const auto names = SysfsNames::sorted(root, folder);
    if (names.empty()) return std::nullopt;
    return names.front();
}

}  // namespace

// Gathers every addressed device first, because each disk is later matched against the whole set
// to find its enclosure. A bus without USB disks gives an empty list, unlike a missing folder,
// which gives none.
std::optional<std::vector<Disk>> list(const std::string& root) {
    const auto devices = std::filesystem::path(root) / "sys/bus/scsi/devices";
    std::error_code error;
    if (!std::filesystem::is_directory(devices, error)) return std::nullopt;
    std::vector<std::pair<Address, std::string>> addressed;
    for (auto& name : SysfsNames::sorted(root, "bus/scsi/devices")) {
        if (const auto address = scsiAddress(name)) addressed.emplace_back(*address, std::move(name));
    }
    // Orders by the parsed numbers, so host 2 comes before host 10, which byte order would
    // reverse.
    std::sort(addressed.begin(), addressed.end());
    std::vector<Disk> disks;
    for (const auto& [address, name] : addressed) {
        const std::string base = "bus/scsi/devices/" + name + "/";
        // SCSI type 0 is a direct-access disk. An unreadable type differs from 0 too and is
        // skipped.
        if (SysFs::readInteger(base + "type", root) != 0) continue;
        const auto parent = usbParent(devices / name);
        if (!parent) continue;
        const auto block = onlyEntry(root, base + "block");
        if (!block) continue;
        Disk disk{.block = *block};
        disk.unit.name = SysfsNames::joined(SysFs::readFile(base + "vendor", root), SysFs::readFile(base + "model", root));
        if (disk.unit.name.empty()) continue;
        disk.unit.activity = activity(root, *block);
        if (parent->serial && validSerial(*parent->serial)) {
            disk.unit.id = *parent->serial;
        } else {
            // This id depends on the port: the same disk plugged in elsewhere, say at "2-1.4"
            // after "2-1.3", gets a different one.
            disk.unit.id = disk.unit.name + "@" + parent->port;
        }
        for (const auto& [other, otherName] : addressed) {
            // Equal host, channel and target mean the same physical device; only the last number
            // may differ, as with 6:0:0:0 and 6:0:0:1.
            if (!std::equal(other.begin(), other.begin() + 3, address.begin())) continue;
            const std::string otherBase = "bus/scsi/devices/" + otherName + "/";
            // SCSI type 13 is an enclosure-services device.
            if (SysFs::readInteger(otherBase + "type", root) != 13) continue;
            if (SysfsNames::blankTrimmed(SysFs::readFile(otherBase + "vendor", root)) != "WD") continue;
            disk.enclosure = onlyEntry(root, otherBase + "scsi_generic");
            // A match without an sg node does not end the search, so a later sibling can still
            // supply one.
            if (disk.enclosure) break;
        }
        disks.push_back(std::move(disk));
    }
    return disks;
}

}  // namespace vorna::UsbDisks
