// Relocation preview: which folders could go to another disk, onto which disks, and what has gone already.
#include "VornaCore/relocation/RelocationPreview.h"

#include "VornaCore/compact/Compact.h"
#include "VornaCore/relocation/Relocation.h"

namespace vorna::Relocation {
namespace {

// Builds one JSON answer from three sources: the candidate folders, the disks and the records of
// earlier moves. The overload without arguments hands the live context to the other one, which
// runs each source once and turns its entries into small objects with sizes in gigabytes. Blocked
// folders and unusable disks stay in the answer with their reason instead of being dropped.
constexpr double previewMeasureSeconds = 60;

nlohmann::json previewCandidate(const Candidate& candidate) {
    nlohmann::json json = {{"id", candidate.id},
                           {"title", candidate.title},
                           {"path", candidate.path},
                           {"without_disk", candidate.regrows ? "an empty folder on the machine: the cache builds again"
                                                              : "unavailable until the disk is connected"}};
    // Left out when the candidate carries no size, so an unknown size is not mistaken for 0 GB.
    if (candidate.bytes) json["gb"] = Compact::gbValue(*candidate.bytes);
    if (candidate.blocked) json["blocked"] = *candidate.blocked;
    return json;
}

nlohmann::json previewDisk(const Disk& disk) {
    nlohmann::json json = {{"name", disk.name},
                           {"path", disk.path},
                           {"free_gb", Compact::gbValue(disk.freeBytes)},
                           {"format", disk.format},
                           {"encrypted", disk.encrypted}};
    if (disk.problem) json["cannot_use"] = *disk.problem;
    return json;
}

}  // namespace

nlohmann::json previewJson(const Context& context) {
    auto items = nlohmann::json::array();
    for (const auto& candidate : candidates(context.home, previewMeasureSeconds, context)) {
        items.push_back(previewCandidate(candidate));
    }
    auto disks = nlohmann::json::array();
    // The qualifier is needed: the local array `disks` hides the function of the same name.
    for (const auto& disk : Relocation::disks(context)) disks.push_back(previewDisk(disk));
    auto moved = nlohmann::json::array();
    for (const auto& record : records(context)) {
        // Most values come from the stored record, so "gb" is the recorded size and not a new
        // measurement; only "disk_connected" is worked out at the time of the call.
        moved.push_back({{"id", record.id},
                         {"title", record.title},
                         {"path", record.source},
                         {"disk", record.volumeName},
                         {"gb", Compact::gbValue(record.bytes)},
                         {"disk_connected", destinationPresent(record, context)},
                         {"temporary_folder_on_mac", record.fallback}});
    }
    return {{"items", std::move(items)},
            {"disks", std::move(disks)},
            {"moved", std::move(moved)},
            {"note", "Nothing was moved. Show this to the owner, then ask with suggest_move; the owner picks the disk "
                     "and confirms in Velmo Brisko."}};
}

nlohmann::json previewJson() { return previewJson(Context::live()); }

}  // namespace vorna::Relocation
