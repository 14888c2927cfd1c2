// HDDHealth: the attribute map, the two diagnostic pages, smartctl's report and the derived tests.
#include "VornaCore/drives/HDDHealth.h"

#include "VornaCore/base/Json.h"

namespace vorna {

namespace {

// Decodes SMART data of one disk into a health record and judges it. Two routes end in fromStatus:
// status and attributes decode the enclosure's pages 0x84 and 0x85, while fromSmartctl takes the
// same two facts from smartctl's JSON. From there make reduces an attribute table to the named
// counters. The verdicts are computed from those optional fields on each call, so an absent
// counter stays distinct from a zero one. Growth shows only after a caller or fromJson has filled
// the two "before" fields, as decoding leaves them absent.
constexpr std::uint64_t low32 = 0xFFFF'FFFF;

// Does no bounds check, so both callers test the page size first. The high byte comes first: 0x02
// followed by 0x04 gives 516.
std::uint16_t bigEndian16(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

}  // namespace

HDDHealth HDDHealth::make(const std::optional<std::string>& id, std::string name, std::optional<bool> passed,
                          const std::vector<ATAAttribute>& attributes, Date date) {
    // Members are initialised in declaration order, so `id` copies the name before `name` is moved
    // from.
    HDDHealth health{.id = id ? *id : name, .name = std::move(name), .passed = passed, .date = date};
    const auto raw = [&](std::uint8_t wanted) -> std::optional<std::uint64_t> {
        for (const auto& attribute : attributes) {
            if (attribute.id == wanted) return attribute.raw;
        }
        return std::nullopt;
    };
    const auto counter = [&](std::uint8_t wanted) -> std::optional<std::uint64_t> {
        const auto value = raw(wanted);
        if (!value) return std::nullopt;
        // Keeps the low four of the six raw bytes, because the upper two may carry other data:
        // 0x0001'0000'0005 counts as 5.
        return *value & low32;
    };
    health.reallocated = counter(5);
    health.pending = counter(197);
    health.uncorrectable = counter(198);
    health.crcErrors = counter(199);
    health.powerOnHours = counter(9);
    health.powerCycles = counter(12);
    if (const auto temperature = raw(194)) {
        // Takes the unmasked raw value but only its lowest byte, as the bytes above can hold other
        // figures: 0x002D'0014'0022 gives 0x22, or 34 degrees. A byte outside 1 to 99 leaves
        // `celsius` absent.
        const auto lowest = static_cast<int>(*temperature & 0xFF);
        if (lowest >= 1 && lowest <= 99) health.celsius = lowest;
    }
    return health;
}

std::optional<HDDHealth> HDDHealth::fromStatus(const Unit& unit, std::optional<bool> passed,
                                              const std::optional<std::vector<ATAAttribute>>& table, Date now) {
    // A table is enough for a reading even when it is empty or the status is absent; the counters
    // it lacks then stay absent and unknown() can report them.
    if (table) return make(unit.id, unit.name, passed, *table, now);
    // Comparing the optional with false holds only for a stored false; an absent status falls
    // through to no reading.
    if (passed == false) return HDDHealth{.id = unit.id, .name = unit.name, .passed = false, .date = now};
    return std::nullopt;
}

std::optional<bool> HDDHealth::status(const std::vector<std::uint8_t>& page84) {
    // The declared length leaves out the four header bytes, so at least 3 is needed to cover bytes
    // 4 to 6, the last of which is tested below.
    if (page84.size() < 7 || page84[0] != 0x84 || bigEndian16(page84, 2) < 3) return std::nullopt;
    if (page84[5] == 0x2C && page84[6] == 0xF4) return false;
    if (page84[5] == 0xC2 && page84[6] == 0x4F) return true;
    // Any other byte pair is neither verdict, so the status stays absent instead of counting as
    // passed.
    return std::nullopt;
}

std::optional<std::vector<HDDHealth::ATAAttribute>> HDDHealth::attributes(const std::vector<std::uint8_t>& page85) {
    // The 512-byte SMART sector starts at offset 8. Four header bytes, four more and the sector
    // make 520, and the declared length without the header is 516.
    if (page85.size() < 520 || page85[0] != 0x85 || bigEndian16(page85, 2) < 516) return std::nullopt;
    unsigned sum = 0;
    // The last byte of the sector is a checksum that brings the sum of all 512 bytes to 0 modulo
    // 256. A damaged sector is dropped whole, since no single entry could be relied on.
    for (std::size_t i = 8; i < 520; ++i) sum += page85[i];
    if (sum % 256 != 0) return std::nullopt;
    std::vector<ATAAttribute> list;
    for (std::size_t entry = 0; entry < 30; ++entry) {
        // Entries of 12 bytes follow a two-byte field at the sector's start: entry 0 is at 10,
        // entry 1 at 22 and entry 29 at 358, well inside the checked size.
        const std::size_t at = 10 + entry * 12;
        const std::uint8_t id = page85[at];
        // An id of 0 marks an unused slot; used slots may still follow, so the loop goes on.
        if (id == 0) continue;
        bool seen = false;
        for (const auto& known : list) seen = seen || known.id == id;
        if (seen) continue;
        std::uint64_t raw = 0;
        // Assembles six bytes, lowest first: 0x10, 0x27 and four zeros give 10000. The widening
        // must come before the shift, which reaches 40 bits.
        for (std::size_t i = 0; i < 6; ++i) raw |= std::uint64_t{page85[at + 5 + i]} << (8 * i);
        list.push_back({.id = id,
                        .flags = static_cast<std::uint16_t>(page85[at + 1] | (page85[at + 2] << 8)),
                        .value = page85[at + 3],
                        .worst = page85[at + 4],
                        .raw = raw});
    }
    return list;
}

// Brings the report into the same form as the pages. A table without a readable status still gives
// a reading, with `passed` absent.
std::optional<HDDHealth> HDDHealth::fromSmartctl(const Unit& unit, const nlohmann::json& report, Date now) {
    if (!report.is_object()) return std::nullopt;
    std::optional<bool> passed;
    if (const auto status = report.find("smart_status"); status != report.end()) {
        passed = Json::get<bool>(*status, "passed");
    }
    std::optional<std::vector<ATAAttribute>> table;
    if (const auto smart = report.find("ata_smart_attributes"); smart != report.end() && smart->is_object()) {
        const auto rows = smart->find("table");
        if (rows != smart->end() && rows->is_array()) {
            // Set before any row is checked, so a table whose rows are all rejected still counts
            // as present in fromStatus.
            table.emplace();
            for (const auto& row : *rows) {
                const auto id = Json::get<std::uint8_t>(row, "id");
                const auto value = Json::get<std::uint8_t>(row, "value");
                const auto worst = Json::get<std::uint8_t>(row, "worst");
                // smartctl writes {"flags": {"value": …}, "raw": {"value": …}}.
                const auto member = [&row](const char* key) -> const nlohmann::json& {
                    // Static because the lambda returns a reference; a local null value would be
                    // gone by the time it is read.
                    static const nlohmann::json none;
                    const auto found = row.find(key);  // end() for a row that is no object
                    return found == row.end() ? none : *found;
                };
                const auto flags = Json::get<std::uint16_t>(member("flags"), "value");
                const auto raw = Json::get<std::uint64_t>(member("raw"), "value");
                // An incomplete row is skipped without failing the report, and before the
                // duplicate test, so a later sound row with the same id can still count. The raw
                // limit matches the six bytes of the page form.
                if (!id || *id == 0 || !value || !worst || !flags || !raw || *raw >= (std::uint64_t{1} << 48)) continue;
                bool seen = false;
                for (const auto& known : *table) seen = seen || known.id == *id;
                if (!seen) table->push_back({.id = *id, .flags = *flags, .value = *value, .worst = *worst, .raw = *raw});
            }
        }
    }
    return fromStatus(unit, passed, table, now);
}

bool HDDHealth::reallocatedGrew() const {
    // Needs both readings, so a disk's first one shows no growth. From 3 to 5 is growth; 5 to 5 or
    // 5 to 3 is not.
    return reallocated && reallocatedBefore && *reallocatedBefore < *reallocated;
}

bool HDDHealth::crcGrew() const { return crcErrors && crcErrorsBefore && *crcErrorsBefore < *crcErrors; }

bool HDDHealth::failing() const {
    // Reallocated sectors fail a disk only while they increase; pending or uncorrectable ones do
    // so at any count above 0.
    return passed == false || (pending && *pending > 0) || (uncorrectable && *uncorrectable > 0) || reallocatedGrew();
}

// With 8 sectors reallocated, a previous count of 8 gives a warning, while a previous 6 makes the
// disk failing instead.
bool HDDHealth::warning() const { return !failing() && ((reallocated && *reallocated > 0) || crcGrew()); }

bool HDDHealth::unknown() const {
    // Missing CRC errors do not matter here. At most one of the three verdicts holds, and a passed
    // disk with zero counters and no CRC growth has none of them.
    return !failing() && !warning() && (!passed || !reallocated || !pending || !uncorrectable);
}

nlohmann::json HDDHealth::toJson() const {
    nlohmann::json json = {{"id", id}, {"name", name}, {"date", Json::encodeDate(date, Json::DateForm::iso8601)}};
    Json::put(json, "passed", passed);
    Json::put(json, "reallocated", reallocated);
    Json::put(json, "pending", pending);
    Json::put(json, "uncorrectable", uncorrectable);
    Json::put(json, "crcErrors", crcErrors);
    Json::put(json, "celsius", celsius);
    Json::put(json, "powerOnHours", powerOnHours);
    Json::put(json, "powerCycles", powerCycles);
    Json::put(json, "reallocatedBefore", reallocatedBefore);
    Json::put(json, "crcErrorsBefore", crcErrorsBefore);
    return json;
}

std::optional<HDDHealth> HDDHealth::fromJson(const nlohmann::json& json) {
    auto id = Json::get<std::string>(json, "id");
    auto name = Json::get<std::string>(json, "name");
    const auto date = Json::getDate(json, "date", Json::DateForm::iso8601);
    if (!id || !name || !date) return std::nullopt;
    HDDHealth health{.id = std::move(*id), .name = std::move(*name), .date = *date};
    // The chain stops at the first field that cannot be read, and the record is then refused
    // instead of being returned half filled.
    const bool read = Json::readOptional(json, "passed", health.passed) &&
                      Json::readOptional(json, "reallocated", health.reallocated) &&
                      Json::readOptional(json, "pending", health.pending) &&
                      Json::readOptional(json, "uncorrectable", health.uncorrectable) &&
                      Json::readOptional(json, "crcErrors", health.crcErrors) &&
                      Json::readOptional(json, "celsius", health.celsius) &&
                      Json::readOptional(json, "powerOnHours", health.powerOnHours) &&
                      Json::readOptional(json, "powerCycles", health.powerCycles) &&
                      Json::readOptional(json, "reallocatedBefore", health.reallocatedBefore) &&
                      Json::readOptional(json, "crcErrorsBefore", health.crcErrorsBefore);
    if (!read) return std::nullopt;
    return health;
}

}  // namespace vorna
