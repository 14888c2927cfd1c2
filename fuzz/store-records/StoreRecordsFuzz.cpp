// Fuzz target: every record the engine reads back from a JSON file of its store, decoded from the same bytes,
// and the action log's line decoder on each line of them.
#include "VornaCore/assessment/MetricHistory.h"
#include "VornaCore/assessment/QuitSuggestion.h"
#include "VornaCore/assessment/StatusFiles.h"
#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/calendar/NotchTimer.h"
#include "VornaCore/cleanup/CleanupSuggestion.h"
#include "VornaCore/guard/CeilingExit.h"
#include "VornaCore/guard/OverloadGuard.h"
#include "VornaCore/module/SelfUpdate.h"
#include "VornaCore/power/PowerReading.h"
#include "VornaCore/power/UPSShutdown.h"
#include "VornaCore/process/HungMarks.h"
#include "VornaCore/queue/QueueRecord.h"
#include "VornaCore/queue/QueueTicket.h"
#include "VornaCore/queue/RunnerOffer.h"
#include "VornaCore/queue/SimHealth.h"
#include "VornaCore/queue/SimLedger.h"
#include "VornaCore/sampler/LoadTrace.h"
#include "VornaCore/store/ActionLine.h"
#include "VornaCore/store/ActionLog.h"
#include "VornaCore/store/GuestJobs.h"
#include "VornaCore/store/RemoteAnswers.h"
#include "VornaCore/store/ScanRequest.h"
#include "VornaCore/store/VornaConfig.h"
#include "VornaCore/uninstall/UninstallSuggestion.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

namespace {

using namespace vorna;

/// Decodes the value as a record of each type and as a list of them, as the files holding lists do.
template <class... T>
void decodeEach(const nlohmann::json& value) {
    (Json::as<T>(value), ...);
    (Json::as<std::vector<T>>(value), ...);
}

void decodeLines(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        VornaStore::decodeActionLine(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    decodeLines(text);
    CeilingExit::oomKills(text);
    // A guard record that cannot be read is scanned for the processes it names.
    OverloadGuard::pidsInText(text, "pids");
    OverloadGuard::pidsInText(text, "demoted");
    const auto value = Json::parse(text);
    if (!value) return 0;

    decodeEach<VornaSnapshot, MetricHistory::Point, QueueTicket, QueueRecord, RunnerOffer, VornaStore::RemoteAnswer,
               VornaConfig, QuitSuggestion, CleanupSuggestion, UninstallSuggestion, VornaStore::ScanRequest,
               VornaStore::Action, GuestJob, SimLedger, SimHealth, UPSShutdown, PowerReading, SelfUpdate::Release>(
        *value);
    if (auto guard = OverloadGuard::fromJson(*value)) {
        // A decoded record goes through one decision (switched on, then off) as the engine would take it.
        guard->agentAdvice();
        OverloadGuard::Readings readings;
        readings.enabled = true;
        readings.ceilingMB = 4096;
        readings.guests = std::unordered_set<std::int32_t>();
        readings.now = Date::fromSince2001(700000000);
        guard->step(readings);
        // Start ticks that name other processes at some of its pids, as after a pid came back.
        readings.startTicks = OverloadGuard::StartTicks{{4242, 1}, {7, 2}, {77, 3}};
        guard->step(readings);
        readings.enabled = false;
        guard->step(readings);
        guard->resumeByOwner(4242, readings.now);
    }
    Json::as<VornaStore::Lineage>(*value);
    Json::as<VornaStore::HungMarks>(*value);
    if (const auto points = Json::as<std::vector<MetricHistory::Point>>(*value)) MetricHistory history(*points);
    if (auto trace = LoadTrace::fromJson(*value)) trace->trim(Date::fromSince1970(1718000000));
    NotchTimer::fromJson(*value, Json::DateForm::iso8601);
    NotchTimer::fromJson(*value, Json::DateForm::since1970);
    NotchTimer::fromJson(*value, Json::DateForm::since2001);
    return 0;
}
