// Fuzz target: the records of the engine's store and of its status files that the store-records target leaves
// out, one decoder per input chosen by its first byte, the rest of the input being the JSON text. A record that
// decodes is written back, as the engine writes what it read.
#include "VornaCore/assessment/Assessment.h"
#include "VornaCore/assessment/DiskReport.h"
#include "VornaCore/assessment/Health.h"
#include "VornaCore/assessment/LongCPUWatch.h"
#include "VornaCore/assessment/StopResult.h"
#include "VornaCore/assessment/ZombieReport.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/cleanup/CleanupItem.h"
#include "VornaCore/disk/DiskHistory.h"
#include "VornaCore/disk/DiskUsage.h"
#include "VornaCore/disk/SnapshotText.h"
#include "VornaCore/drives/DeviceBattery.h"
#include "VornaCore/drives/DiskHealthState.h"
#include "VornaCore/drives/DriveHealth.h"
#include "VornaCore/drives/HDDHealth.h"
#include "VornaCore/drives/Latency.h"
#include "VornaCore/drives/MonitorExtras.h"
#include "VornaCore/drives/PublicAddress.h"
#include "VornaCore/integration/PermissionAsk.h"
#include "VornaCore/nettrail/AsnTable.h"
#include "VornaCore/power/PowerRecords.h"
#include "VornaCore/power/PowerSummary.h"
#include "VornaCore/process/AppGroup.h"
#include "VornaCore/process/ProcessSample.h"
#include "VornaCore/queue/JobLoad.h"
#include "VornaCore/quota/AIQuota.h"
#include "VornaCore/sampling/FanInfo.h"
#include "VornaCore/sampling/NetworkConnection.h"
#include "VornaCore/sampling/SensorReport.h"
#include "VornaCore/sampling/SystemMetrics.h"
#include "VornaCore/uninstall/Leftover.h"
#include "VornaCore/uninstall/UninstallApp.h"

#include <array>
#include <cstdlib>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

using namespace vorna;

/// Decodes the value as a T and as a list of them, and writes back what decoded.
template <class T>
void decode(const nlohmann::json& value) {
    if (const auto record = Json::as<T>(value)) {
        if constexpr (requires { record->toJson(); }) (void)Json::write(record->toJson());
    }
    Json::as<std::vector<T>>(value);
}

using Decoder = void (*)(const nlohmann::json&);

constexpr std::array<Decoder, 31> decoders{
    &decode<AppGroup>,           &decode<ProcessSample>,         &decode<LongCPUProcess>,
    &decode<StopResult>,         &decode<ZombieReport>,          &decode<Health>,
    &decode<DiskReport::Entry>,  &decode<Assessment>,            &decode<PermissionAsk>,
    &decode<JobLoad>,            &decode<NetOwner>,              &decode<AIQuota>,
    &decode<DiskUsage::Report>,  &decode<DiskHistory::FreePoint>, &decode<Cleanup::Item>,
    &decode<PowerSummary>,       &decode<PowerBucket>,           &decode<PowerOutage>,
    &decode<DiskHealthState>,    &decode<HDDHealth>,             &decode<PublicAddress>,
    &decode<Latency>,            &decode<MonitorExtras>,         &decode<DeviceBattery>,
    &decode<DriveHealth>,        &decode<Uninstall::Leftover>,   &decode<Uninstall::App>,
    &decode<SensorReport>,       &decode<NetworkConnection>,     &decode<FanInfo>,
    &decode<DiskHistory::Snapshot>,
};

/// The snapshot file's own reader and writer must agree with the store coder on every text they take.
void snapshotTextAgrees(std::string_view text) {
    const auto read = DiskHistory::SnapshotText::read(text);
    const auto value = Json::parse(text);
    const auto decoded = value ? Json::as<std::vector<DiskHistory::Snapshot>>(*value) : std::nullopt;
    if (read != decoded) std::abort();
    if (!read) return;
    auto list = nlohmann::json::array();
    for (const auto& snapshot : *read) list.push_back(snapshot.toJson());
    const auto coded = Json::write(list);
    if (coded && DiskHistory::SnapshotText::write(*read) != *coded) std::abort();
    // A text kept as it stands when recording must be the very text the writer gives for what it holds.
    if (const auto stored = DiskHistory::SnapshotText::stored(text)) {
        if (DiskHistory::SnapshotText::write(*read) != text || stored->size() != read->size()) std::abort();
        for (std::size_t index = 0; index < read->size(); ++index) {
            if ((*stored)[index].date != (*read)[index].date || (*stored)[index].accessKey != (*read)[index].accessKey) {
                std::abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    snapshotTextAgrees(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    const auto value = Json::parse(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    if (!value) return 0;
    decoders[data[0] % decoders.size()](*value);
    // The machine's metrics are a part of every status file.
    if (data[0] >= 0xf0) decode<SystemMetrics>(*value);
    return 0;
}
