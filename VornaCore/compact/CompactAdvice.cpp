// Compact: the advice sentences, the sensors object and the network object.
#include "VornaCore/compact/Compact.h"

#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/base/FigureText.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/guard/OverloadGuard.h"

#include <algorithm>
#include <set>

namespace vorna::Compact {
namespace {

// Turns a snapshot into advice sentences and a sensor report into a JSON object. `advice` sorts
// the long-running and heavy processes by who may act on them, collects each group as pointers
// into the snapshot, and lets the list helpers turn a group into text. Those pointers hold because
// the snapshot is not changed and the sentences own their text before the function returns.
// `sensors` builds its object from the number forms and adds one `network` object per connection.
// No state is kept between calls; the guard is loaded from the store folder afresh each time.
constexpr std::size_t longCPUShown = 4;
constexpr std::size_t heavyShown = 5;

std::string decimal(std::int64_t value) { return std::to_string(value); }

/// Cut toward zero as text; a number that is not finite reads "?" rather than a made-up figure.
std::string cutText(double value) { return std::isfinite(value) ? decimal(FigureText::cut(value)) : "?"; }

// Joins the first `shown` entries in their given order with ", ". The rest are dropped without a
// mark: with a limit of 5 and seven entries, the text names five and does not say that two are
// missing. An empty vector gives an empty text, so callers test for that before they build a
// sentence around it.
template <class T, class Entry>
std::string joined(const std::vector<const T*>& entries, std::size_t shown, Entry entry) {
    std::string text;
    for (std::size_t index = 0; index < entries.size() && index < shown; ++index) {
        if (index > 0) text += ", ";
        text += entry(*entries[index]);
    }
    return text;
}

std::string longCPUList(const std::vector<const LongCPUProcess*>& entries) {
    return joined(entries, longCPUShown, [](const LongCPUProcess& entry) {
        return entry.name + " pid " + decimal(entry.pid) + " (" + cutText(entry.averageCPU) + "% for " +
               decimal(entry.minutes) + " min)";
    });
}

std::string heavyList(const std::vector<const ProcessSample*>& entries) {
    // The shift by 20 bits divides by 1048576 and drops the remainder, so 1572864 bytes read "1
    // MB".
    return joined(entries, heavyShown, [](const ProcessSample& entry) {
        return entry.name + " pid " + decimal(entry.pid) + " (" + cutText(entry.cpuPercent) + "% CPU, " +
               decimal(static_cast<std::int64_t>(entry.memoryBytes >> 20)) + " MB)";
    });
}

std::string_view kindText(NetworkConnection::Kind kind) {
    // There is no default case, so a compiler can warn when a new kind is added here without a
    // text.
    switch (kind) {
        case NetworkConnection::Kind::wifi: return "wifi";
        case NetworkConnection::Kind::ethernet: return "ethernet";
        case NetworkConnection::Kind::iphone: return "iphone";
        case NetworkConnection::Kind::thunderbolt: return "thunderbolt";
        case NetworkConnection::Kind::vpn: return "vpn";
        case NetworkConnection::Kind::other: return "other";
    }
    // Reached when the value matches none of the enumerators; without it the function could end
    // without returning a value.
    return "other";
}

nlohmann::json network(const NetworkConnection& link) {
    nlohmann::json json = {{"interface", link.bsdName},
                           {"name", link.name},
                           {"kind", kindText(link.kind)},
                           {"primary", link.primary},
                           {"in_mb_s", mbRate(link.inBytesPerSec)},
                           {"out_mb_s", mbRate(link.outBytesPerSec)}};
    // No link rate leaves the key out, while a rate that is not finite gives null. A rate of
    // 866700000 bits per second is 866.7 megabits and is written as 867.
    if (link.linkBitsPerSec) {
        const double megabits = *link.linkBitsPerSec / 1000000.0;
        json["link_mbit_s"] = std::isfinite(megabits) ? nlohmann::json(FigureText::nearest(megabits)) : nullptr;
    }
    if (link.wifi) {
        Json::put(json, "standard", link.wifi->standard);
        Json::put(json, "band_ghz", link.wifi->bandGHz);
        Json::put(json, "channel", link.wifi->channel);
        Json::put(json, "width_mhz", link.wifi->widthMHz);
        Json::put(json, "rssi_dbm", link.wifi->rssi);
        Json::put(json, "noise_dbm", link.wifi->noise);
    }
    return json;
}

}  // namespace

// Sentences are appended in order of priority, so a new one belongs where its importance puts it.
// The long-CPU sentences appear at any load level; the heavy-process sentences need at least the
// busy level. Without `me`, no process can be matched to the caller, and only orphaned AI tasks
// count as its own in the long-CPU part.
std::vector<std::string> advice(const VornaSnapshot& snapshot, std::optional<std::int32_t> me,
                                const std::filesystem::path& store) {
    std::vector<std::string> sentences;
    // Both steps may yield nothing: no guard loaded from the store, or a guard with nothing to
    // say. The advisor's sentences then come first.
    if (const auto guard = OverloadGuard::load(store)) {
        if (auto text = guard->agentAdvice()) sentences.push_back(std::move(*text));
    }
    const auto& assessment = snapshot.assessment;
    sentences.insert(sentences.end(), assessment.advice.begin(), assessment.advice.end());

    std::vector<const LongCPUProcess*> mine;
    std::vector<const LongCPUProcess*> others;
    // Ownership is remembered by pid, so the second pass leaves out every entry whose pid was
    // claimed in the first, even if another entry with that pid would not count as own.
    std::set<std::int32_t> minePids;
    if (snapshot.longCPU) {
        for (const auto& entry : *snapshot.longCPU) {
            // An AI task counts as own when it is orphaned, whoever started it, or when its agent
            // is the caller. With `me` = 500, a task of agent 500 is own and a task of agent 600
            // goes to the others, as does anything that is not an AI task.
            const bool own = entry.category == ProcessCategory::aiTask &&
                             (entry.orphaned || (entry.agentPid && me && *entry.agentPid == *me));
            if (!own) continue;
            mine.push_back(&entry);
            minePids.insert(entry.pid);
        }
        for (const auto& entry : *snapshot.longCPU) {
            if (!minePids.contains(entry.pid)) others.push_back(&entry);
        }
    }
    if (!mine.empty()) {
        sentences.push_back("Your AI processes have kept a core busy for minutes: " + longCPUList(mine) +
                            ". If one is stuck or no longer needed, stop it (kill_ai_process).");
    }
    if (!others.empty()) {
        sentences.push_back("Busy for minutes (not yours to stop): " + longCPUList(others) +
                            ". If it slows your work, tell the owner.");
    }
    // The comparison relies on the enumerators of `LoadLevel` being declared in rising order of
    // load.
    if (assessment.level < LoadLevel::busy) return sentences;

    std::vector<const ProcessSample*> myHeavy;
    std::vector<const ProcessSample*> orphans;
    std::vector<const ProcessSample*> otherSessions;
    for (const auto& task : assessment.heavyAITasks) {
        // Orphaned is tested first, so an orphan that still carries the caller's pid is listed
        // with the orphans and not twice. Each task lands in exactly one list; a task with no
        // known agent, or any non-orphaned one when `me` is absent, falls to the other sessions.
        if (task.orphaned) {
            orphans.push_back(&task);
        } else if (me && task.agentPid && *me == *task.agentPid) {
            myHeavy.push_back(&task);
        } else {
            otherSessions.push_back(&task);
        }
    }
    if (!myHeavy.empty()) {
        sentences.push_back("Your session's heavy processes: " + heavyList(myHeavy) +
                            ". Stop those you no longer need (kill_ai_process).");
    }
    if (!orphans.empty()) {
        sentences.push_back("Orphaned AI processes (their agent exited): " + heavyList(orphans) + ". Safe to stop.");
    }
    if (!otherSessions.empty()) {
        // The set names an agent once however many heavy tasks it runs. It holds text, so the
        // order is that of text: "1200" comes before "300".
        std::set<std::string> agents;
        for (const auto* task : otherSessions) {
            if (task->agentPid) agents.insert(decimal(*task->agentPid));
        }
        std::string agentText;
        for (const auto& agent : agents) {
            if (!agentText.empty()) agentText += ", ";
            agentText += agent;
        }
        // The count is that of the processes, not of the agents, and is not capped by
        // `heavyShown`: two agents with three tasks each read as 6 processes.
        sentences.push_back("Other AI sessions (agent pid " + agentText + ") are running heavy work (" +
                            decimal(static_cast<std::int64_t>(otherSessions.size())) +
                            " processes): do not stop them; pace yourself.");
    }
    return sentences;
}

nlohmann::json sensors(const SensorReport& report) {
    nlohmann::json json = {{"model", report.model},
                           {"uptime_h", oneDecimal(report.uptimeSeconds / 3600)},
                           {"net_in_mb_s", mbRate(report.networkInBytesPerSec)},
                           {"net_out_mb_s", mbRate(report.networkOutBytesPerSec)},
                           {"disk_read_mb_s", mbRate(report.diskReadBytesPerSec)},
                           {"disk_write_mb_s", mbRate(report.diskWriteBytesPerSec)}};
    // A missing reading leaves its key out; a reading that is present but not finite is written as
    // null. Readers can thus tell "no such sensor" from "no usable figure".
    const auto putDecimal = [&json](const char* key, const std::optional<double>& value) {
        if (value) json[key] = oneDecimal(*value);
    };
    putDecimal("cpu_c", report.cpuCelsius);
    putDecimal("cpu_max_c", report.cpuMaxCelsius);
    putDecimal("gpu_c", report.gpuCelsius);
    putDecimal("system_watts", report.systemWatts);
    Json::put(json, "gpu_percent", report.gpuPercent);
    // `hasFans` decides the form, not the length of the list: when true, "fans" is an array,
    // possibly empty; when false, it is a sentence. Readers must accept both types.
    if (report.hasFans) {
        auto fans = nlohmann::json::array();
        for (const auto& fan : report.fans) {
            fans.push_back({{"rpm", truncated(fan.rpm)},
                            {"min", truncated(fan.minRPM)},
                            {"max", truncated(fan.maxRPM)},
                            {"manual", fan.manual}});
        }
        json["fans"] = std::move(fans);
    } else {
        json["fans"] = "none (passive cooling)";
    }
    if (report.battery) {
        const auto& battery = *report.battery;
        nlohmann::json object = {{"percent", battery.percent}, {"charging", battery.charging}, {"on_ac", battery.onAC}};
        Json::put(object, "health_percent", battery.healthPercent);
        Json::put(object, "cycles", battery.cycleCount);
        Json::put(object, "minutes_left", battery.minutesLeft);
        json["battery"] = std::move(object);
    }
    // An absent list gives no key, but a list that is present and empty gives an empty array.
    if (report.connections) {
        auto links = nlohmann::json::array();
        for (const auto& link : *report.connections) links.push_back(network(link));
        json["network_connections"] = std::move(links);
    }
    return json;
}

}  // namespace vorna::Compact
