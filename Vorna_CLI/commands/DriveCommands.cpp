// The drives area: one reading of the monitor extras, and the health verdict of each drive it holds.
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/SettingKey.h"
#include "Vorna_CLI/commands/Areas.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/drives/DiskVerdict.h"
#include "VornaCore/sampler/ExtrasReader.h"
#include "VornaCore/store/QueueGuardSettings.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace vorna::cli {

namespace {

using nlohmann::json;

// Takes a reading of the monitor extras and shows it at full length or condensed into drive
// verdicts. The two handlers, extras and drives, both start from readExtras, so a command works on
// a reading of its own and no state passes between them. With call.json set, a handler hands the
// data to Output::json and returns before the text is built. In the text, a list missing from the
// reading is treated like an empty one. registerDrives puts both handlers in the command table and
// adds two settings, for the latency probe and the public address.
std::string milliseconds(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f ms", value);
    return text;
}

// Counts in decimal gigabytes and rounds to a whole number: 1500400000000 bytes gives "1500 GB",
// and 400000000 bytes gives "0 GB".
std::string gigabytes(double bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f GB", bytes / 1e9);
    return text;
}

// The suite is declared before the reader because the reader is built from its address; in this
// order the suite is destroyed last.
MonitorExtras readExtras() {
    const Defaults suite(std::string(QueueGuardSettings::suite));
    ExtrasReader reader(ExtrasReader::live(ExtrasReader::smartAccess(&suite), &suite));
    return reader.read(Date::now());
}

void printDrives(const std::vector<DriveHealth>& drives) {
    Output::line("NVMe drives:");
    if (drives.empty()) Output::line("  none readable");
    for (const auto& drive : drives) {
        std::vector<std::string> parts;
        // The temperature is the one figure here that may be absent, and it then leaves no gap,
        // since the parts are joined afterwards.
        if (drive.celsius) parts.push_back(std::to_string(*drive.celsius) + " °C");
        parts.push_back(std::to_string(drive.percentUsed) + "% used");
        parts.push_back("spare " + std::to_string(drive.availableSpare) + "% (threshold " +
                        std::to_string(drive.spareThreshold) + "%)");
        parts.push_back(std::to_string(drive.mediaErrors) + " media errors");
        parts.push_back(gigabytes(drive.bytesWritten) + " written");
        if (drive.failing()) parts.push_back("FAILING");
        Output::line("  " + drive.name + (drive.serial ? " (" + *drive.serial + ")" : "") + ": " + Output::joined(parts));
    }
}

void printDevices(const std::vector<DeviceBattery>& devices) {
    Output::line("Device batteries:");
    if (devices.empty()) Output::line("  none");
    for (const auto& device : devices) {
        // The test is for a level being present, not for its value, so a battery at 0 prints "0%"
        // and not "level unknown".
        const auto lowest = device.lowest();
        Output::line("  " + device.name + " (" + device.kind + "): " +
                     (lowest ? std::to_string(*lowest) + "%" : std::string("level unknown")));
    }
}

// No probe in the reading means no line at all, while a probe without a last time still prints "no
// answer", followed by the average and jitter if there are any. A last time of 12.34 shows as
// "last 12.3 ms".
void printLatency(const std::optional<Latency>& latency) {
    if (!latency) return;
    std::vector<std::string> parts;
    parts.push_back(latency->lastMs ? "last " + milliseconds(*latency->lastMs) : "no answer");
    if (const auto average = latency->averageMs()) parts.push_back("average " + milliseconds(*average));
    if (const auto jitter = latency->jitterMs()) parts.push_back("jitter " + milliseconds(*jitter));
    Output::line("Latency: " + Output::joined(parts));
}

void printExternalDisks(const MonitorExtras& extras) {
    Output::line("External disks:");
    // Kept in a local because the closing test for "none" needs the same list again.
    const auto hdds = extras.hdds.value_or(std::vector<HDDHealth>{});
    for (const auto& disk : hdds) {
        std::vector<std::string> parts;
        // Three outcomes: no status, passed, failed. Absence has to be tested first, since the
        // second test dereferences the optional.
        parts.push_back(!disk.passed ? "SMART status unknown" : *disk.passed ? "SMART passed" : "SMART FAILED");
        if (disk.reallocated) parts.push_back(std::to_string(*disk.reallocated) + " reallocated");
        if (disk.pending) parts.push_back(std::to_string(*disk.pending) + " pending");
        if (disk.celsius) parts.push_back(std::to_string(*disk.celsius) + " °C");
        Output::line("  " + disk.name + ": " + Output::joined(parts));
    }
    // value_or returns the list by value, so the loop holds its own copy and the temporary default
    // cannot dangle.
    for (const auto& name : extras.hddsWaiting.value_or(std::vector<std::string>{})) {
        Output::line("  " + name + ": waiting for its first reading");
    }
    for (const auto& name : extras.noSMART.value_or(std::vector<std::string>{})) {
        Output::line("  " + name + ": gives no SMART data");
    }
    // "none" needs the three lists to be empty together; a disk that is still waiting or gives no
    // SMART data already has its line.
    if (hdds.empty() && extras.hddsWaiting.value_or(std::vector<std::string>{}).empty() &&
        extras.noSMART.value_or(std::vector<std::string>{}).empty()) {
        Output::line("  none");
    }
}

int extras(const Call& call) {
    const auto reading = readExtras();
    if (call.json) return Output::json(reading.toJson());
    printDrives(reading.drives.value_or(std::vector<DriveHealth>{}));
    printDevices(reading.devices.value_or(std::vector<DeviceBattery>{}));
    printLatency(reading.latency);
    Output::line("Public address: " + (reading.publicAddress ? reading.publicAddress->ip : std::string("unknown")));
    printExternalDisks(reading);
    return 0;
}

// The level, steady and reason keys are left out when the verdict lacks them, so a reader of the
// JSON must take a missing key as "not known".
json verdictJson(const DiskVerdict& verdict) {
    // Created as an object so that a drive without counters gives {} and not null.
    json counts = json::object();
    for (const auto& [counter, count] : verdict.counts) counts[std::string(DiskVerdict::counterName(counter))] = count;
    json object = {{"id", verdict.id},       {"name", verdict.name},          {"isSSD", verdict.isSSD},
                   {"counts", counts},       {"complete", verdict.complete}, {"smartFailed", verdict.smartFailed}};
    if (verdict.level) object["level"] = diskLevelName(*verdict.level);
    if (verdict.steady) object["steady"] = diskLevelName(*verdict.steady);
    if (verdict.reason) object["reason"] = diskReasonName(*verdict.reason);
    Json::put(object, "spare", verdict.spare);
    Json::put(object, "wear", verdict.wear);
    return object;
}

int drives(const Call& call) {
    const auto verdicts = DiskVerdict::all(readExtras());
    if (call.json) {
        // Created as an array so that a reading without drives prints [] and not null. The
        // sentence about no drive belongs to the text output.
        json array = json::array();
        for (const auto& verdict : verdicts) array.push_back(verdictJson(verdict));
        return Output::json(array);
    }
    if (verdicts.empty()) return Output::line("No drive reports its health.");
    for (const auto& verdict : verdicts) {
        std::vector<std::string> parts;
        // A verdict without a level is still listed, with its counters, so that the drive does not
        // vanish from the output.
        parts.push_back(verdict.level ? std::string(diskLevelName(*verdict.level)) : "no verdict");
        if (verdict.steady) parts.push_back("steady " + std::string(diskLevelName(*verdict.steady)));
        if (verdict.reason) parts.push_back("reason " + std::string(diskReasonName(*verdict.reason)));
        for (const auto& [counter, count] : verdict.counts) {
            parts.push_back(std::string(DiskVerdict::counterName(counter)) + " " + std::to_string(count));
        }
        Output::line(verdict.name + (verdict.isSSD ? " (SSD): " : ": ") + Output::joined(parts));
    }
    return 0;
}

bool webAddress(std::string_view text) {
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (text.starts_with(scheme) && text.size() > scheme.size()) return true;
    }
    return false;
}

}  // namespace

void Areas::registerDrives(CommandTable& table) {
    table.add({.path = {"extras"},
               .kind = Kind::read,
               .summary = "One reading of the machine's extras: NVMe drive health, device batteries, a latency probe, "
                          "the public address and the external disks' SMART data.",
               .synopsis = "extras [--json]",
               .setup = [](CLI::App&) -> Handler { return extras; }});
    table.add({.path = {"drives"},
               .kind = Kind::read,
               .summary = "The health verdict of each drive in one reading of the extras: level, steady level, "
                          "reason and counters.",
               .synopsis = "drives [--json]",
               .setup = [](CLI::App&) -> Handler { return drives; }});
    // The validator and the getter both come from Latency, so the rule for four addresses is kept
    // there and not repeated here.
    table.addSetting(SettingKey::list(
        Latency::hostsKey, "The four addresses a latency probe connects to, the first tried alone.",
        "four dotted IPv4 addresses separated by commas", Latency::validHosts,
        [](const Defaults& suite) { return Latency::hosts(&suite); }));
    table.addSetting(SettingKey::text(
        PublicAddress::serviceKey, "The service that answers the machine's public address as JSON.",
        "an http:// or https:// address", webAddress,
        [](const Defaults& suite) { return PublicAddress::service(&suite); }));
}

}  // namespace vorna::cli
