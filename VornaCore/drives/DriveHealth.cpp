// DriveHealth: the log page's fields, the NVMe controllers of sysfs and the page rebuilt from smartctl's report.
#include "VornaCore/drives/DriveHealth.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/SysFs.h"
#include "VornaCore/drives/SmartAccess.h"
#include "VornaCore/drives/SysfsNames.h"

#include <algorithm>

namespace vorna {

namespace {

// Builds the health record of each NVMe drive by way of a binary health log page. The smartctl
// report is first written into a 512-byte page, which is then decoded at the same offsets, so the
// writer and the reader have to agree on the layout. A malformed value drops the whole page, while
// a missing one stays zero. The scan then adds model, serial and location from sysfs, and the JSON
// pair stores the finished record.
std::uint64_t littleEndian(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t count) {
    std::uint64_t value = 0;
    // The byte is widened to 64 bits before the shift, since a shift of 32 or more on a plain int
    // would be undefined. The caller makes sure that the range lies inside the vector.
    for (std::size_t i = 0; i < count; ++i) value |= std::uint64_t{bytes[offset + i]} << (8 * i);
    return value;
}

/// The low 64 bits of a decimal text of any length; absent when it is not all digits.
std::optional<std::uint64_t> lowBitsOfDecimal(const std::string& text) {
    // A 128-bit number has at most 39 digits, so the limit lets any such counter through.
    if (text.empty() || text.size() > 40) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');  // wraps: modulo 2^64 is what is kept
    }
    return value;
}

/// A counter of the health log: exact from "_le" (bytes, low first) or "_s", else the plain number.
/// A missing counter is 0; one of a wrong shape makes the page unreadable.
std::optional<std::uint64_t> counter(const nlohmann::json& log, const std::string& key) {
    // The exact forms come first because a plain JSON number may have lost precision. A malformed
    // exact form fails at once and does not fall through to the next one.
    if (const auto bytes = log.find(key + "_le"); bytes != log.end()) {
        const auto list = Json::as<std::vector<std::uint8_t>>(*bytes);
        // Eight bytes are required and only those are used; higher bytes are dropped, as with the
        // decimal text.
        if (!list || list->size() < 8) return std::nullopt;
        return littleEndian(*list, 0, 8);
    }
    if (const auto text = log.find(key + "_s"); text != log.end()) {
        if (!text->is_string()) return std::nullopt;
        return lowBitsOfDecimal(text->get<std::string>());
    }
    const auto plain = log.find(key);
    if (plain == log.end()) return std::uint64_t{0};
    return Json::as<std::uint64_t>(*plain);
}

// The inverse of littleEndian: 298 written in 2 bytes becomes 42, then 1. The caller keeps the
// offset and count inside the page.
void putLittleEndian(std::vector<std::uint8_t>& page, std::size_t offset, std::uint64_t value, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) page[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::optional<DriveHealth> DriveHealth::fromLog(std::string name, const std::vector<std::uint8_t>& log) {
    // The furthest field read below ends at byte 168, so this check covers every access.
    if (log.size() < 192) return std::nullopt;
    DriveHealth drive;
    drive.name = std::move(name);
    const auto kelvin = static_cast<int>(littleEndian(log, 1, 2));
    // Zero means that no temperature was given, which would otherwise show as -273. A value of 310
    // gives 37 degrees.
    if (kelvin != 0) drive.celsius = kelvin - 273;
    drive.percentUsed = log[5];
    drive.availableSpare = log[3];
    drive.spareThreshold = log[4];
    drive.powerCycles = littleEndian(log, 112, 8);
    drive.powerOnHours = littleEndian(log, 128, 8);
    drive.unsafeShutdowns = littleEndian(log, 144, 8);
    drive.mediaErrors = littleEndian(log, 160, 8);
    // Counts are in data units, so 1000 units give 512,000,000 bytes. The double avoids the
    // overflow that a 64-bit product could have.
    drive.bytesRead = static_cast<double>(littleEndian(log, 32, 8)) * dataUnit;
    drive.bytesWritten = static_cast<double>(littleEndian(log, 48, 8)) * dataUnit;
    drive.criticalWarning = log[0];
    return drive;
}

std::optional<std::vector<std::uint8_t>> DriveHealth::logFromSmartctl(const nlohmann::json& report) {
    const auto found = report.is_object() ? report.find("nvme_smart_health_information_log") : report.end();
    if (!report.is_object() || found == report.end() || !found->is_object()) return std::nullopt;
    const auto& log = *found;
    // Zero-filled, so a field that the report lacks decodes as 0, or as an absent temperature.
    std::vector<std::uint8_t> page(512, 0);
    // Fails only for a key that is present but does not decode as a byte; a missing key passes and
    // leaves the zero.
    const auto byte = [&](const char* key, std::size_t offset) {
        const auto value = Json::get<std::uint8_t>(log, key);
        if (value) page[offset] = *value;
        return value.has_value() || !log.contains(key);
    };
    if (!byte("critical_warning", 0) || !byte("available_spare", 3) || !byte("available_spare_threshold", 4) ||
        !byte("percentage_used", 5)) {
        return std::nullopt;
    }
    if (log.contains("temperature")) {
        const auto celsius = Json::get<int>(log, "temperature");
        // The bounds keep the kelvin value within the two bytes of the field, 0 to 65535. The
        // lowest one, -273, becomes 0 and so reads back as absent.
        if (!celsius || *celsius < -273 || *celsius > 65535 - 273) return std::nullopt;
        putLittleEndian(page, 1, static_cast<std::uint64_t>(*celsius + 273), 2);
    }
    // These offsets must match the ones in fromLog, or a counter would land in another field.
    const std::pair<const char*, std::size_t> counters[] = {
        {"data_units_read", 32}, {"data_units_written", 48},  {"power_cycles", 112},
        {"power_on_hours", 128}, {"unsafe_shutdowns", 144}, {"media_errors", 160},
    };
    for (const auto& [key, offset] : counters) {
        const auto value = counter(log, key);
        if (!value) return std::nullopt;
        putLittleEndian(page, offset, *value, 8);
    }
    return page;
}

std::vector<DriveHealth> DriveHealth::read(const SmartAccess& smart, const std::string& root) {
    std::vector<DriveHealth> drives;
    for (const auto& controller : SysfsNames::numbered(root, "class/nvme", "nvme")) {
        const std::string base = "class/nvme/" + controller + "/";
        const auto report = smart.report(controller);
        // A controller without a usable report is left out and the scan goes on with the next one.
        if (!report) continue;
        const auto page = logFromSmartctl(*report);
        if (!page) continue;
        auto model = SysfsNames::blankTrimmed(SysFs::readFile(base + "model", root));
        auto drive = fromLog(model ? *model : "SSD", *page);
        if (!drive) continue;
        // A blank serial stays absent, so that DiskVerdict::ssd builds the id from the name and
        // not from an empty text.
        if (auto serial = SysfsNames::blankTrimmed(SysFs::readFile(base + "serial", root)); serial && !serial->empty()) {
            drive->serial = std::move(*serial);
        }
        const auto transport = SysFs::readValue(base + "transport", root);
        const auto removable = SysFs::readValue(base + "device/removable", root);
        // A drive reached over a network transport is not internal, whatever the removable
        // attribute says, because this test comes before "fixed". If neither branch applies, the
        // location stays unknown.
        if ((transport && (*transport == "tcp" || *transport == "rdma" || *transport == "fc")) ||
            removable == "removable") {
            drive->isInternal = false;
        } else if (removable == "fixed") {
            drive->isInternal = true;
        }
        drives.push_back(std::move(*drive));
    }
    return drives;
}

// These are the conditions that give the level fail in DiskVerdict::ssd, but without its check for
// implausible values, so a garbled reading can count as failing here.
bool DriveHealth::failing() const {
    return criticalWarning != 0 || availableSpare < spareThreshold || mediaErrors != 0;
}

// The keys are the ones fromJson looks up, so a renamed one has to change in both.
nlohmann::json DriveHealth::toJson() const {
    nlohmann::json json = {
        {"name", name},
        {"percentUsed", percentUsed},
        {"availableSpare", availableSpare},
        {"spareThreshold", spareThreshold},
        {"powerCycles", powerCycles},
        {"powerOnHours", powerOnHours},
        {"unsafeShutdowns", unsafeShutdowns},
        {"mediaErrors", mediaErrors},
        {"bytesRead", bytesRead},
        {"bytesWritten", bytesWritten},
        {"criticalWarning", criticalWarning},
    };
    Json::put(json, "serial", serial);
    Json::put(json, "celsius", celsius);
    Json::put(json, "isInternal", isInternal);
    return json;
}

std::optional<DriveHealth> DriveHealth::fromJson(const nlohmann::json& json) {
    auto name = Json::get<std::string>(json, "name");
    const auto percentUsed = Json::get<int>(json, "percentUsed");
    const auto availableSpare = Json::get<int>(json, "availableSpare");
    const auto spareThreshold = Json::get<int>(json, "spareThreshold");
    const auto powerCycles = Json::get<std::uint64_t>(json, "powerCycles");
    const auto powerOnHours = Json::get<std::uint64_t>(json, "powerOnHours");
    const auto unsafeShutdowns = Json::get<std::uint64_t>(json, "unsafeShutdowns");
    const auto mediaErrors = Json::get<std::uint64_t>(json, "mediaErrors");
    const auto bytesRead = Json::get<double>(json, "bytesRead");
    const auto bytesWritten = Json::get<double>(json, "bytesWritten");
    const auto criticalWarning = Json::get<int>(json, "criticalWarning");
    // All eleven plain fields are required: a record without one is rejected instead of being
    // filled with a zero that would look like a healthy reading.
    if (!name || !percentUsed || !availableSpare || !spareThreshold || !powerCycles || !powerOnHours ||
        !unsafeShutdowns || !mediaErrors || !bytesRead || !bytesWritten || !criticalWarning) {
        return std::nullopt;
    }
    DriveHealth drive{.name = std::move(*name),
                      .percentUsed = *percentUsed,
                      .availableSpare = *availableSpare,
                      .spareThreshold = *spareThreshold,
                      .powerCycles = *powerCycles,
                      .powerOnHours = *powerOnHours,
                      .unsafeShutdowns = *unsafeShutdowns,
                      .mediaErrors = *mediaErrors,
                      .bytesRead = *bytesRead,
                      .bytesWritten = *bytesWritten,
                      .criticalWarning = *criticalWarning};
    // These three were not part of the check above; a false from any of the reads rejects the
    // record as well.
    if (!Json::readOptional(json, "serial", drive.serial) || !Json::readOptional(json, "celsius", drive.celsius) ||
        !Json::readOptional(json, "isInternal", drive.isInternal)) {
        return std::nullopt;
    }
    return drive;
}

}  // namespace vorna
