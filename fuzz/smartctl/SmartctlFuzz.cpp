// Fuzz target: what smartctl reports of a drive (its JSON, NVMe and ATA), the raw NVMe health log and ATA
// diagnostic pages, the drive records kept in snapshots and their extras, and the remembered disk health, each reading judged
// and fed to the remembered health as the monitor does.
#include "VornaCore/base/Json.h"
#include "VornaCore/drives/DiskHealthState.h"
#include "VornaCore/drives/DiskVerdict.h"
#include "VornaCore/drives/DriveHealth.h"
#include "VornaCore/drives/HDDHealth.h"
#include "VornaCore/drives/MonitorExtras.h"
#include "fuzz/support/Scratch.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace vorna;

const Date readAt = Date::fromSince1970(1767225600);
const HDDHealth::Unit unit{.id = "WX11A1234567", .name = "WD Elements 25A3"};

/// The attribute page's bytes 8 to 519 must sum to 0 modulo 256; the last byte is set so that they do, so the
/// fuzzer reaches the table behind the checksum.
std::vector<std::uint8_t> withChecksum(std::vector<std::uint8_t> page) {
    page[519] = 0;
    const unsigned sum = std::accumulate(page.begin() + 8, page.begin() + 520, 0u);
    page[519] = static_cast<std::uint8_t>(256 - sum % 256);
    return page;
}

void readPages(const std::vector<std::uint8_t>& bytes, std::vector<DiskVerdict>& verdicts) {
    if (const auto drive = DriveHealth::fromLog("SSD", bytes)) verdicts.push_back(DiskVerdict::ssd(*drive));
    const auto passed = HDDHealth::status(bytes);
    auto table = HDDHealth::attributes(bytes);
    if (!table && bytes.size() >= 520) table = HDDHealth::attributes(withChecksum(bytes));
    if (const auto disk = HDDHealth::fromStatus(unit, passed, table, readAt)) verdicts.push_back(DiskVerdict::hdd(*disk));
}

void readReport(const nlohmann::json& value, std::vector<DiskVerdict>& verdicts) {
    if (const auto disk = HDDHealth::fromSmartctl(unit, value, readAt)) verdicts.push_back(DiskVerdict::hdd(*disk));
    if (const auto page = DriveHealth::logFromSmartctl(value)) {
        const auto drive = DriveHealth::fromLog("SSD", *page);
        if (!drive) std::abort();  // the rebuilt page is always a whole one
        verdicts.push_back(DiskVerdict::ssd(*drive));
    }
    if (const auto disk = HDDHealth::fromJson(value)) verdicts.push_back(DiskVerdict::hdd(*disk));
    if (const auto drive = DriveHealth::fromJson(value)) verdicts.push_back(DiskVerdict::ssd(*drive));
    // A snapshot's extras, as the status file holds them, and alone.
    const auto extras = value.is_object() && value.contains("extras") ? value["extras"] : value;
    for (auto& verdict : DiskVerdict::all(MonitorExtras::fromJson(extras))) verdicts.push_back(std::move(verdict));
}

}  // namespace

/// With VORNA_FUZZ_SEEDS naming a folder, writes there an attribute page and a status page as a USB bridge
/// answers them: binary, so they are made here rather than kept in the repository.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* seeds = std::getenv("VORNA_FUZZ_SEEDS");
    if (!seeds) return 0;
    std::vector<std::uint8_t> page85(520, 0);
    page85[0] = 0x85;
    page85[2] = 0x02;
    page85[3] = 0x04;
    const std::uint8_t rows[][2] = {{5, 2}, {9, 120}, {12, 40}, {194, 35}, {197, 1}, {198, 0}, {199, 4}};
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const std::size_t at = 10 + i * 12;
        page85[at] = rows[i][0];
        page85[at + 1] = 0x32;
        page85[at + 3] = 100;
        page85[at + 4] = 100;
        page85[at + 5] = rows[i][1];
    }
    page85 = withChecksum(page85);
    const std::vector<std::uint8_t> page84{0x84, 0, 0, 8, 0, 0xC2, 0x4F, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::filesystem::path folder(seeds);
    fuzz::put(folder / "page85", std::string(page85.begin(), page85.end()));
    fuzz::put(folder / "page84", std::string(page84.begin(), page84.end()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<DiskVerdict> verdicts;
    readPages(std::vector<std::uint8_t>(data, data + size), verdicts);
    const auto value = Json::parse(text);
    if (value) readReport(*value, verdicts);
    // The remembered health as the file holds it, else an empty one, meets the readings twice: at once and a
    // week later, when a better level may stick.
    DiskHealthState state = value ? DiskHealthState::fromJson(*value).value_or(DiskHealthState{}) : DiskHealthState{};
    state.update(verdicts, readAt);
    state.update(verdicts, readAt + DiskHealthState::betterAfter);
    static_cast<void>(state.toJson());
    return 0;
}
