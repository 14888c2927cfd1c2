// QueueRecord: the record of a ticket leaving the queue, case names and the history files' JSON form.
#include "VornaCore/queue/QueueRecord.h"

#include "VornaCore/base/QueueCoder.h"
#include "VornaCore/queue/QueueTicket.h"

namespace vorna {

namespace {

using QueueCoder::dateForm;
using Ended = QueueRecord::Result;

// The one table serves both directions, `caseName` for writing and `queueRecordResultNamed` for
// reading, so a written name reads back as the same case. The names are stored in the history
// files: after a renaming, records kept under the old name would read as `failed`.
constexpr Json::CaseNames<Ended, 7> resultNames = {{
    {Ended::done, "done"},
    {Ended::failed, "failed"},
    {Ended::removed, "removed"},
    {Ended::gaveUp, "gaveUp"},
    {Ended::timedOut, "timedOut"},
    {Ended::stoppedSilent, "stoppedSilent"},
    {Ended::simulatorDown, "simulatorDown"},
}};

}  // namespace

std::string_view caseName(Ended result) { return Json::caseName(result, resultNames); }

std::optional<Ended> queueRecordResultNamed(std::string_view text) { return Json::caseNamed(text, resultNames); }

// `status` and `endLoad` come from the caller because a ticket has no field for either. The
// ticket's state is not looked at: `started` is copied as it stands, so it stays absent for a job
// that never ran.
QueueRecord QueueRecord::of(const QueueTicket& ticket, Date ended, Ended result, std::optional<std::int32_t> status,
                            std::optional<JobLoad> endLoad) {
    return QueueRecord{
        .id = ticket.id,
        .label = ticket.label,
        .folder = ticket.folder,
        .created = ticket.created,
        .started = ticket.started,
        .ended = ended,
        .result = result,
        .status = status,
        .runnerName = ticket.runnerName,
        .waitedFor = ticket.waitReasons,
        .startLoad = ticket.startLoad,
        .peakLoad = ticket.peakLoad,
        .endLoad = std::move(endLoad),
    };
}

std::string QueueRecord::project() const { return queueProject(folder); }

nlohmann::json QueueRecord::toJson() const {
    nlohmann::json json = {
        {"id", id},
        {"label", label},
        {"folder", folder},
        {"created", Json::encodeDate(created, dateForm)},
        {"ended", Json::encodeDate(ended, dateForm)},
    };
    Json::put(json, "started", started, dateForm);
    // Only these two cases use the "reason" key. A record that ended as `stoppedSilent` gets
    // "result":"failed" and "reason":"stoppedSilent", and `fromJson` restores the exact case from
    // the reason; a plain `failed` gets no reason.
    if (result == Ended::stoppedSilent || result == Ended::simulatorDown) {
        json["result"] = "failed";
        json["reason"] = caseName(result);
    } else {
        json["result"] = caseName(result);
    }
    Json::put(json, "status", status);
    Json::put(json, "runnerName", runnerName);
    Json::put(json, "waitedFor", waitedFor);
    if (startLoad) json["startLoad"] = startLoad->toJson();
    if (peakLoad) json["peakLoad"] = peakLoad->toJson();
    if (endLoad) json["endLoad"] = endLoad->toJson();
    return json;
}

std::optional<QueueRecord> QueueRecord::fromJson(const nlohmann::json& json) {
    auto id = Json::get<std::string>(json, "id");
    auto label = Json::get<std::string>(json, "label");
    auto folder = Json::get<std::string>(json, "folder");
    const auto created = Json::getDate(json, "created", dateForm);
    const auto ended = Json::getDate(json, "ended", dateForm);
    const auto resultText = Json::get<std::string>(json, "result");
    // This must come before the moves and dereferences below. It tests presence only, so an empty
    // label or folder is accepted.
    if (!id || !label || !folder || !created || !ended || !resultText) return std::nullopt;
    QueueRecord record{
        .id = std::move(*id),
        .label = std::move(*label),
        .folder = std::move(*folder),
        .created = *created,
        .ended = *ended,
    };
    std::optional<std::string> reason;
    // The values are read straight into `record`, and the chain stops at the first one that cannot
    // be read; the half-filled record is then dropped whole.
    const bool optionalsRead = Json::readOptionalDate(json, "started", dateForm, record.started) &&
                               Json::readOptional(json, "reason", reason) &&
                               Json::readOptional(json, "status", record.status) &&
                               Json::readOptional(json, "runnerName", record.runnerName) &&
                               Json::readOptional(json, "waitedFor", record.waitedFor) &&
                               Json::readOptional(json, "startLoad", record.startLoad) &&
                               Json::readOptional(json, "peakLoad", record.peakLoad) &&
                               Json::readOptional(json, "endLoad", record.endLoad);
    if (!optionalsRead) return std::nullopt;
    // An unknown reason does not reject the record, it only leaves the choice to `result`:
    // "timedOut" with an unknown reason gives `timedOut`, "done" with the reason "simulatorDown"
    // gives `simulatorDown`, and an unknown result without a usable reason gives `failed`.
    const auto byReason = reason ? queueRecordResultNamed(*reason) : std::nullopt;
    record.result = byReason.value_or(queueRecordResultNamed(*resultText).value_or(Ended::failed));
    return record;
}

}  // namespace vorna
