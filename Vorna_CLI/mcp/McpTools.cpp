// McpTools: status, stopping an AI process, waiting for a queue turn, suggesting apps to quit or to uninstall,
// the move preview with its suggestion of folders to move, the disk usage report, and the clean-up preview with
// its suggestion of items to clean.
#include "Vorna_CLI/mcp/McpTools.h"

#include "Vorna_CLI/HostApps.h"
#include "Vorna_CLI/LiveStatus.h"

#include "VornaCore/assessment/AIProcessControl.h"
#include "VornaCore/assessment/QuitSuggestion.h"
#include "VornaCore/assessment/StatusFiles.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/cleanup/CleanupContext.h"
#include "VornaCore/cleanup/CleanupPreview.h"
#include "VornaCore/cleanup/CleanupSuggestion.h"
#include "VornaCore/cleanup/CleanupTargets.h"
#include "VornaCore/cleanup/RequestQueues.h"
#include "VornaCore/compact/Compact.h"
#include "VornaCore/disk/DiskAccess.h"
#include "VornaCore/disk/DiskScan.h"
#include "VornaCore/process/AppGroup.h"
#include "VornaCore/process/Session.h"
#include "VornaCore/queue/QueueTicket.h"
#include "VornaCore/queue/QueueTurn.h"
#include "VornaCore/queue/QueueTurns.h"
#include "VornaCore/queue/WaitReason.h"
#include "VornaCore/relocation/Relocation.h"
#include "VornaCore/relocation/RelocationPreview.h"
#include "VornaCore/relocation/RelocationSuggestion.h"
#include "VornaCore/store/VornaConfig.h"
#include "VornaCore/uninstall/InstalledApps.h"
#include "VornaCore/uninstall/UninstallSuggestion.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

namespace vorna::cli::McpTools {

namespace {

using nlohmann::json;
using Mcp::BadArguments;
using Mcp::ToolAnswer;

/// The tools' engine and the tickets their waits hold, shared by the calls running at once.
struct Shared {
    // Hooks for the tools. Where snapshot, stop, pause, clock, agent, installedApps, movePreview,
    // diskScan or cleanupPreview is unset, the tools use the real machine instead, and a holder of
    // 0 means this process.
    Engine engine;
    // Guards waits. WaitOn::giveUp also holds it while it loads the queue and finishes a ticket,
    // so no other call of this server can be counted in between.
    std::mutex mutex;
    // An entry lives only while its count is above zero: WaitOn::joined raises the count, and the
    // destructor of WaitOn lowers it and erases the entry at zero.
    std::map<std::string, int> waits;  // ticket id: calls waiting on it (an agent's calls share its place)

    // The pid that tickets are held under. atEnd works out its own copy of this rule to find the
    // same tickets, so a change here has to be made there too.
    std::int32_t holder() const { return engine.holder != 0 ? engine.holder : static_cast<std::int32_t>(::getpid()); }
    Date now() const { return engine.clock ? engine.clock() : Date::now(); }
    // Asked anew at each use and empty when no agent is recognised; stopper turns that into pid 0,
    // while waitForCapacity passes the empty value on.
    std::optional<std::int32_t> agent() const { return engine.agent ? engine.agent() : Session::myAgent(); }
    /// Who stops processes through this server. It is always an agent's channel, so a caller whose agent is not
    /// recognised is an agent all the same, one that no task belongs to (no agent has pid 0): it may stop only
    /// the tasks whose agent is gone, and never acts with the owner's rights.
    std::int32_t stopper() const { return agent().value_or(0); }

    /// A snapshot measured here is kept, as `rureredo status` keeps it, so the next answer need not measure again.
    VornaSnapshot snapshot() const {
        if (engine.snapshot) return engine.snapshot();
        auto taken = LiveStatus::take(engine.store);
        // Only a snapshot measured just now is written, and only if the store's folder exists or
        // could be made. A failed save is ignored, because the answer does not depend on it.
        if (taken.measured && VornaStore::ensureDirectory(engine.store)) {
            (void)VornaStore::saveStatus(taken.snapshot, engine.store);
        }
        // The move is written out because a member of a local variable is not moved from
        // implicitly; without it the whole snapshot would be copied.
        return std::move(taken.snapshot);
    }
};

// Treats an explicit null like a missing key, so callers have one case for "not given". The
// pointer leads into arguments and is valid only as long as that value lives unchanged.
const json* argument(const json& arguments, const char* key) {
    const auto found = arguments.find(key);
    return found == arguments.end() || found->is_null() ? nullptr : &*found;
}

// Without a value the fallback is returned as it is, without a range check; with no fallback the
// argument is required. Both bounds are allowed values: for depth, from 0 to 6 with fallback 2, a
// missing value gives 2, 6 passes, and 7 is answered with "depth must be an integer from 0 to 6".
std::int64_t integerArgument(const json& arguments, const char* key, std::int64_t lowest, std::int64_t highest,
                             std::optional<std::int64_t> fallback) {
    const json* value = argument(arguments, key);
    if (!value) {
        if (fallback) return *fallback;
        throw BadArguments(std::string(key) + " is required");
    }
    // The JSON type is looked at before the conversion, so 2.5 and even 2.0 are refused instead of
    // being rounded. A failed conversion leaves number empty and ends in the same message as a
    // value out of range.
    const auto number = value->is_number_integer() || value->is_number_unsigned() ? Json::as<std::int64_t>(*value)
                                                                                   : std::nullopt;
    if (!number || *number < lowest || *number > highest) {
        throw BadArguments(std::string(key) + " must be an integer from " + std::to_string(lowest) + " to " +
                           std::to_string(highest));
    }
    return *number;
}

// Takes whole and fractional seconds, both bounds included. The bounds are rounded for the message
// because std::to_string of a double prints six decimals: a lease of 0.5 is answered with "from 1
// to 2592000", not "from 1.000000".
double secondsArgument(const json& arguments, const char* key, double lowest, double highest, double fallback) {
    const json* value = argument(arguments, key);
    if (!value) return fallback;
    // The type test has to come first, since get<double> throws its own exception on a string. The
    // finite test is needed because NaN compares false with both bounds and would otherwise pass
    // as in range.
    if (!value->is_number() || !std::isfinite(value->get<double>()) || value->get<double>() < lowest ||
        value->get<double>() > highest) {
        throw BadArguments(std::string(key) + " must be a number of seconds from " + std::to_string(std::lround(lowest)) +
                           " to " + std::to_string(std::lround(highest)));
    }
    return value->get<double>();
}

// Strict on purpose of type: the text "true" and the number 1 are refused, not read as a yes. For
// kill_ai_process this flag decides between SIGTERM and SIGKILL.
bool flagArgument(const json& arguments, const char* key) {
    const json* value = argument(arguments, key);
    if (!value) return false;
    if (!value->is_boolean()) throw BadArguments(std::string(key) + " must be true or false");
    return value->get<bool>();
}

// Required means only that the key is there and not null; an empty string passes. A caller that
// needs content has to test for it, as waitForCapacity does for the label.
std::string textArgument(const json& arguments, const char* key, bool required) {
    const json* value = argument(arguments, key);
    if (!value) {
        if (required) throw BadArguments(std::string(key) + " is required");
        return {};
    }
    if (!value->is_string()) throw BadArguments(std::string(key) + " must be a string");
    return value->get<std::string>();
}

// A missing key and an empty list both come back as an empty vector. Callers that must tell them
// apart ask argument() as well, as suggestQuitApps, suggestMove and suggestCleanup do.
std::vector<std::string> textsArgument(const json& arguments, const char* key) {
    const json* value = argument(arguments, key);
    if (!value) return {};
    const auto texts = Json::as<std::vector<std::string>>(*value);
    if (!texts) throw BadArguments(std::string(key) + " must be a list of strings");
    return *texts;
}

ToolAnswer status(const Shared& shared, const json& arguments) {
    // The upper bound of 1000 also keeps the later cast to int lossless.
    const auto limit = integerArgument(arguments, "process_limit", 0, 1000, 5);
    return {Compact::json(Compact::status(shared.snapshot(), static_cast<int>(limit)))};
}

ToolAnswer killAIProcess(const Shared& shared, const json& arguments) {
    // Starts at 1 because kill(2) reads 0 and negative numbers as process groups, not as one
    // process. The upper bound is the largest 32-bit value, so the casts below lose nothing.
    const auto pid = integerArgument(arguments, "pid", 1, std::numeric_limits<std::int32_t>::max(), std::nullopt);
    const bool force = flagArgument(arguments, "force");
    const bool children = flagArgument(arguments, "include_children");
    const std::string reason = textArgument(arguments, "reason", false);
    const auto& store = shared.engine.store;
    // All arguments have been checked by now, so a malformed call stops nothing. The settings are
    // loaded for each call, so a change by the owner counts without a restart, and stopper() tells
    // the control on whose behalf it acts.
    const auto result = shared.engine.stop ? shared.engine.stop(static_cast<std::int32_t>(pid), force, children, reason)
                                           : AIProcessControl::stop(static_cast<std::int32_t>(pid), force, children,
                                                                    reason, shared.stopper(), VornaConfig::load(store), store);
    // A refusal carries the same full result as a success; only the error flag differs, so the
    // agent can read why it was refused.
    return {Mcp::answerText(result.toJson()), !result.ok};
}

/// Where a waiting ticket stands, for a progress notification: its place among the waiting tickets in queue
/// order, the jobs running, and why it waits.
std::string placeSentence(const std::string& id, const std::filesystem::path& store) {
    std::vector<QueueTicket> waiting;
    std::int64_t running = 0;
    // The loaded list is a temporary that lives until the loop ends, so its tickets can be moved
    // out instead of copied. Every ticket that is not running counts as waiting here.
    for (auto& ticket : JobQueue::load(store)) {
        if (ticket.state == QueueTicket::State::running) {
            ++running;
        } else {
            waiting.push_back(std::move(ticket));
        }
    }
    // The place in line is an index into this list, so it must be in queue order first; the order
    // in which the store returns the tickets is not relied on.
    std::sort(waiting.begin(), waiting.end(), JobQueue::inQueueOrder);
    const auto mine = std::find_if(waiting.begin(), waiting.end(), [&id](const QueueTicket& ticket) { return ticket.id == id; });
    // The queue is read afresh for each sentence, so the ticket may have started or gone since the
    // wait last looked. The sentence then names no place.
    if (mine == waiting.end()) return "Waiting for a turn in the queue (ticket " + id + ").";
    const auto position = mine - waiting.begin() + 1;
    std::string reason;
    // A recorded reason wins. Without one the place explains the wait: position 2 gives "1 job
    // ahead" and position 3 gives "2 jobs ahead". The first in line has nobody ahead, so the load
    // of the machine is named instead.
    if (mine->waitReason) {
        reason = WaitReason::english(*mine->waitReason, mine->waitCount);
    } else if (position > 1) {
        reason = std::to_string(position - 1) + (position == 2 ? " job" : " jobs") + " ahead";
    } else {
        reason = WaitReason::english(WaitReason::load);
    }
    // With two tickets running and this one third of five, with no recorded reason, this reads
    // "Waiting: 3 of 5 in line, 2 running; 2 jobs ahead" and then the ticket id.
    return "Waiting: " + std::to_string(position) + " of " + std::to_string(waiting.size()) + " in line, " +
           std::to_string(running) + " running; " + reason + " (ticket " + id + ").";
}

/// The calls of this server that wait on one ticket: the last to stop waiting without a turn gives it up, as a
/// holder that leaves the line does, unless it runs or the owner took it.
class WaitOn {
public:
    // Counts nothing yet. Until joined is called the id stays empty, and both giveUp and the
    // destructor then do nothing.
    explicit WaitOn(Shared& shared) : shared_(shared) {}
    // Takes this call's count back on every way out of waitForCapacity, exceptions included. It
    // must run after giveUp, which reads the count with this call still in it.
    ~WaitOn() {
        if (id_.empty()) return;
        const std::lock_guard lock(shared_.mutex);
        if (--shared_.waits[id_] == 0) shared_.waits.erase(id_);
    }
    WaitOn(const WaitOn&) = delete;
    WaitOn& operator=(const WaitOn&) = delete;

    // Runs as the joined callback of QueueTurn::wait, once the ticket id is known. Call it once
    // per object: the destructor takes back a single count, for the last id.
    void joined(const std::string& id) {
        const std::lock_guard lock(shared_.mutex);
        id_ = id;
        ++shared_.waits[id_];
    }
    const std::string& id() const { return id_; }

    // Leaves the count itself alone. With two calls on one ticket the count is 2: the first to be
    // cancelled sees more than one and keeps the ticket, and its destructor lowers the count to 1.
    // When the second is cancelled later it sees 1, itself, and finishes the ticket.
    void giveUp() {
        if (id_.empty()) return;
        const std::lock_guard lock(shared_.mutex);
        if (shared_.waits[id_] > 1) return;
        // Loaded under the lock and not remembered from the wait, because the ticket may have
        // started or been cancelled in the meantime; in both cases it must be left as it is.
        const auto tickets = JobQueue::load(shared_.engine.store);
        const bool waiting = std::any_of(tickets.begin(), tickets.end(), [this](const QueueTicket& ticket) {
            return ticket.id == id_ && ticket.state == QueueTicket::State::waiting && !ticket.cancelled;
        });
        if (waiting) {
            (void)JobQueue::finish(id_, std::nullopt, false, std::nullopt, shared_.now(), std::nullopt,
                                   JobQueue::Store(shared_.engine.store, {}, shared_.engine.clock));
        }
    }

private:
    Shared& shared_;
    // Empty until the call has a ticket.
    std::string id_;
};

// Checks the arguments, then hands the waiting to QueueTurn::wait and takes part through
// callbacks: joined reports the ticket id, and sleep pauses between steps, sends progress and lets
// a cancel through. Only a call that is cancelled gives its place up; one that runs out of time
// keeps it for the next call with the same label.
ToolAnswer waitForCapacity(Shared& shared, const json& arguments, Mcp::Call& call) {
    const std::string label = textArgument(arguments, "label", true);
    if (label.empty()) throw BadArguments("label must not be empty");
    try {
        // The queue's own rules for labels are applied before a ticket is taken, and its exception
        // is turned into BadArguments so that the client gets an invalid-parameters answer.
        JobQueue::checkLabel(label);
    } catch (const JobQueue::BadLabel& error) {
        throw BadArguments(error.what());
    }
    QueueTurn::Options options;
    options.folder = textArgument(arguments, "folder", false);
    options.needs = textsArgument(arguments, "needs");
    // From one second to 30 days, which is 2592000 seconds; half an hour when not given.
    options.lease = secondsArgument(arguments, "lease_seconds", 1, 30 * 86400, 1800);
    // Zero is allowed. The value is also kept on its own because the progress notifications give
    // it as their total.
    const double maxWait = secondsArgument(arguments, "max_wait_seconds", 0, 600, 120);
    options.maxWait = maxWait;
    // The server lives as long as the agent's session: it holds the ticket.
    options.holder = shared.holder();
    options.agent = shared.agent();
    // Declared outside the try block, so the catch can still give the place up and the count is
    // taken back only after that. The callback set next refers to it and must not be used once
    // this function has returned.
    WaitOn wait(shared);
    options.joined = [&wait](const std::string& id) { wait.joined(id); };

    const Engine& engine = shared.engine;
    // Every wait goes through here. Call::pause throws Cancelled when the call is cancelled, and
    // that exception leaves through the wait to the catch at the end.
    const auto pause = [&engine, &call](double seconds) {
        if (engine.pause) {
            engine.pause(call, seconds);
        } else {
            call.pause(seconds);
        }
    };
    const Date start = shared.now();
    // Counted in seconds since start, not as a point in time, so it can be compared directly with
    // the time waited.
    double nextProgress = progressInterval;
    QueueTurn::Sources sources;
    sources.snapshot = engine.snapshot;
    sources.measure = [&] { return LiveStatus::measure(engine.store); };
    // Progress falls every `progressInterval` from the call's start, inside the pauses between steps however
    // long those are.
    sources.sleep = [&](double seconds) {
        // The end is fixed once, so time spent on sending progress does not lengthen the sleep. If
        // the interval were 10 and a sleep of 25 seconds began at second 4, it would pause 6
        // seconds and report, pause 10 and report, then pause the last 9 and return at second 29.
        const Date until = shared.now() + seconds;
        for (;;) {
            const double untilProgress = nextProgress - (shared.now() - start);
            const double left = until - shared.now();
            // With no progress wanted, or none due before the end, the rest is a single pause.
            // This is also the only normal way out of the loop.
            if (!call.wantsProgress() || untilProgress > left) return pause(left);
            pause(untilProgress);
            // The time is measured again because a pause may run long. The loop after the
            // notification then steps past every missed mark: at second 35 with an interval of 10
            // the next one is 40, so late reports are dropped and not sent in a burst.
            const double waited = shared.now() - start;
            // The ticket id is read at this moment and not captured earlier, since it is set by
            // joined while the wait is already running.
            call.progress(std::round(waited), maxWait, placeSentence(wait.id(), engine.store));
            while (nextProgress <= waited) nextProgress += progressInterval;
        }
    };
    try {
        const auto answer = QueueTurn::wait(label, options, JobQueue::Store(engine.store, {}, engine.clock), sources);
        // Cancelled during its last step: the client no longer waits for the place it would keep.
        if (call.cancelled() && answer.state == QueueTurn::Answer::State::wait) wait.giveUp();
        // Not flagged as an error in any state: "wait" and "cancelled" are ordinary answers that
        // the agent reads from the JSON.
        return {Mcp::answerText(answer.toJson())};
    } catch (const Mcp::Cancelled&) {
        // The place is given up first and the exception is then passed on, so the server knows
        // that this call gets no answer.
        wait.giveUp();
        throw;
    }
}

// Two kinds of refusal: a missing or wrongly typed argument throws and becomes a protocol error,
// while content that cannot be used comes back as a tool answer with the error flag, in words the
// agent can act on.
ToolAnswer suggestQuitApps(const Shared& shared, const json& arguments) {
    const auto apps = textsArgument(arguments, "apps");
    if (!argument(arguments, "apps")) throw BadArguments("apps is required");
    const std::string reason = textArgument(arguments, "reason", true);
    if (apps.empty()) return {"Name at least one app to quit.", true};
    // Finds nothing both in an empty text and in one made only of blanks and line breaks.
    if (reason.find_first_not_of(" \t\r\n") == std::string::npos) return {"Say why the apps should be quit.", true};
    // Kept as a value of its own because the snapshot is a temporary, and the search below returns
    // iterators into this list.
    const auto candidates = shared.snapshot().assessment.quitCandidates;
    std::vector<QuitSuggestion::Item> items;
    for (const auto& app : apps) {
        // Names and paths must match exactly, case included. If two candidates share a name the
        // first is taken; the bundle path tells them apart.
        const auto found = std::find_if(candidates.begin(), candidates.end(), [&app](const AppGroup& group) {
            return group.name == app || group.bundlePath == app;
        });
        // One unknown app refuses the whole call, before anything is kept, so the owner never gets
        // part of a list.
        if (found == candidates.end()) {
            return {"\"" + app + "\" is not one of the owner's heavy apps now; the status answer's "
                    "owner_apps_quit_candidates lists those that may be suggested.",
                    true};
        }
        items.push_back(QuitSuggestion::Item::from(*found));
    }
    const auto agent = shared.agent();
    // Signs the suggestion with the agent's pid, for example "agent 412", or with plain "agent"
    // when none is recognised.
    const auto suggestion =
        QuitSuggestion::make(agent ? "agent " + std::to_string(*agent) : "agent", reason, std::move(items));
    if (const auto added = VornaStore::addSuggestion(suggestion, shared.engine.store); !added) {
        return {"The suggestion could not be kept: " + added.error().message, true};
    }
    return {Mcp::answerText(suggestion.toJson())};
}

/// Agents only suggest: the owner's "rureredo apps uninstall" is what removes.
ToolAnswer suggestUninstall(const Shared& shared, const json& arguments) {
    const std::string query = textArgument(arguments, "app", true);
    const std::string reason = textArgument(arguments, "reason", true);
    const auto apps = shared.engine.installedApps ? shared.engine.installedApps() : HostApps::installed(false);
    // Without a single match the call is refused rather than settled by a guess, because the
    // suggestion names one app for removal.
    const auto app = Uninstall::find(query, apps);
    if (!app) {
        return {"\"" + query + "\" names no single installed app; name one by its name, bundle identifier or path.",
                true};
    }
    const auto suggestion = UninstallSuggestion::make(reason, *app, shared.now());
    if (const auto added = VornaStore::addUninstall(suggestion, shared.engine.store); !added) {
        return {"The suggestion could not be kept: " + added.error().message, true};
    }
    return {Mcp::answerText(suggestion.toJson())};
}

ToolAnswer movePreview(const Shared& shared) {
    return {Compact::json(shared.engine.movePreview ? shared.engine.movePreview() : Relocation::previewJson())};
}

/// Agents only suggest: the owner chooses the disk and runs "rureredo relocation run".
ToolAnswer suggestMove(const Shared& shared, const json& arguments) {
    if (!argument(arguments, "items")) throw BadArguments("items is required");
    const auto items = textsArgument(arguments, "items");
    const std::string reason = textArgument(arguments, "reason", true);
    if (items.empty()) return {"Name at least one folder to move by its id, as move_preview lists it.", true};
    if (reason.find_first_not_of(" \t\r\n") == std::string::npos) {
        return {"Say why the folders should move.", true};
    }
    // All ids are checked before the suggestion is made, so one wrong id refuses the list and
    // nothing is stored.
    for (const auto& item : items) {
        if (!Relocation::target(item)) {
            return {"\"" + item + "\" is not the id of a folder that can move; move_preview lists them.", true};
        }
    }
    const auto suggestion = Relocation::Suggestion::make(items, reason, shared.now());
    // Reports only whether it worked, so this message has no cause to add, unlike those of the
    // other suggestions.
    if (!Relocation::suggest(suggestion, shared.engine.store)) return {"The suggestion could not be kept.", true};
    return {Mcp::answerText(suggestion.toJson())};
}

/// Reads only: nothing is removed; agents then ask the owner with "suggest_cleanup" or "suggest_uninstall".
ToolAnswer diskUsage(const Shared& shared, const json& arguments, Mcp::Call& call) {
    // In seconds. The tool's description promises the agent the same 60, so the two must change
    // together.
    constexpr double deadline = 60;
    const std::string path = textArgument(arguments, "path", false);
    // A missing path means the volume that holds home, but an empty one is an error. A relative
    // path is refused because it would depend on the server's working folder, which the agent does
    // not see.
    if (argument(arguments, "path") && (path.empty() || path.front() != '/')) {
        throw BadArguments("path must be an absolute folder path");
    }
    const auto depth = integerArgument(arguments, "depth", 0, 6, 2);
    const auto folder = path.empty() ? std::nullopt : std::optional(path);
    // Must be declared before the future. The task uses it by reference, and a future from
    // std::async waits for its task when destroyed, so in this order it outlives the scan even if
    // an exception leaves the function.
    DiskUsage::Progress progress;
    // The scan gets a thread of its own so that this one stays free to watch for a cancel. The
    // async policy is needed: a deferred task would never become ready, and the loop below would
    // not end.
    auto running = std::async(std::launch::async, [&] {
        if (shared.engine.diskScan) return shared.engine.diskScan(folder, deadline, progress);
        const auto home = DiskUsage::home();
        DiskUsage::Access access;
        access.fullDiskAccess = DiskUsage::hasFullDiskAccess(home);
        access.userFolders = VornaStore::scanUserFolders(shared.engine.store);
        DiskUsage::ScanOptions options;
        options.store = shared.engine.store;
        return DiskUsage::scan(folder, std::nullopt, access, deadline, progress, home, options);
    });
    // A client's cancel stops the walk; the end of input does not, so the answer still goes out.
    while (running.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        // Only asks the scan to stop; the loop goes on until the task has really ended, since it
        // still uses the locals of this function. A cancel is noticed within about a tenth of a
        // second.
        if (call.cancelled()) progress.cancel();
    }
    // Also rethrows here, on the call's own thread, whatever the scan threw.
    const auto report = running.get();
    return {Compact::json(Compact::diskReport(report, static_cast<int>(depth), Compact::DiskPlaces::current(),
                                              {shared.engine.store, shared.now(), {}}))};
}

/// Reads only: the owner answers "suggest_cleanup", or runs "rureredo cleanup run".
ToolAnswer previewCleanup(const Shared& shared) {
    std::vector<Cleanup::Item> items;
    if (shared.engine.cleanupPreview) {
        items = shared.engine.cleanupPreview();
    } else {
        // The live context gets this server's store and clock before anything is read, so the
        // settings, the folders to scan and the preview itself all come from the same store.
        auto context = Cleanup::Context::live();
        context.store = shared.engine.store;
        context.clock = shared.engine.clock;
        items = Cleanup::preview(VornaConfig::load(context.store), Cleanup::previewSecondsPerFolder,
                                 VornaStore::scanUserFolders(context.store), context);
    }
    // Created as an array so that no items give [] in the answer; a json value left at its default
    // would give null.
    json list = json::array();
    for (const auto& item : items) list.push_back(Compact::cleanupItem(item));
    return {Compact::json(list)};
}

/// Agents only suggest: the owner's "rureredo cleanup answer" or "cleanup run" is what removes.
ToolAnswer suggestCleanup(const Shared& shared, const json& arguments) {
    if (!argument(arguments, "items")) throw BadArguments("items is required");
    const auto items = textsArgument(arguments, "items");
    const std::string reason = textArgument(arguments, "reason", true);
    if (items.empty()) return {"Name at least one clean-up item by its id, as cleanup_preview lists it.", true};
    if (reason.find_first_not_of(" \t\r\n") == std::string::npos) {
        return {"Say why the items should be cleaned.", true};
    }
    for (const auto& item : items) {
        // The check takes only the id, not the items of an earlier preview, so no measuring is
        // needed to make a suggestion.
        if (!Cleanup::isItemID(item)) {
            return {"\"" + item + "\" is not the id of a clean-up item; cleanup_preview lists them.", true};
        }
    }
    // Takes the reason before the items, the other way round from Relocation::Suggestion::make.
    const auto suggestion = CleanupSuggestion::make(reason, items, shared.now());
    if (const auto added = VornaStore::addCleanup(suggestion, shared.engine.store); !added) {
        return {"The suggestion could not be kept: " + added.error().message, true};
    }
    return {Mcp::answerText(suggestion.toJson())};
}

// Describes the arguments to the client. The tool functions check them again for themselves, so a
// limit such as the 6 of depth stands in both places and has to be changed in both.
json schema(json properties, std::vector<std::string> required = {}) {
    json value{{"type", "object"}, {"properties", std::move(properties)}};
    // The key is left out when nothing is required. A tool without arguments passes
    // json::object(), so its properties are written as {} and not as null.
    if (!required.empty()) value["required"] = std::move(required);
    return value;
}

}  // namespace

// Each tool's function holds the same shared state through a shared_ptr, so it lives as long as
// any of the tools does. Calls may run at the same time on different workers, and all of them
// reach the one table of waits.
std::vector<Mcp::Tool> all(Engine engine) {
    const auto shared = std::make_shared<Shared>();
    shared->engine = std::move(engine);
    return {
        {"status",
         "How loaded this machine is now, as a compact JSON answer: load level and reasons, how many parallel jobs "
         "and build threads are advised, advice, processor, memory, disks, heat, the busiest processes, the AI "
         "tasks and the owner's heavy apps that may be suggested for quitting. Ask before starting heavy work.",
         schema({{"process_limit",
                  {{"type", "integer"}, {"minimum", 0}, {"description", "How many processes each list shows (5); 0 "
                                                                        "leaves the lists out."}}}}),
         [shared](const json& arguments, Mcp::Call&) { return status(*shared, arguments); }},
        {"kill_ai_process",
         "Stops an AI task on this machine: a process that an AI agent started, yours or one whose agent is gone. "
         "Anything else is refused. SIGTERM, or SIGKILL with force; waits a few seconds for the exit.",
         schema({{"pid", {{"type", "integer"}, {"minimum", 1}, {"description", "The process to stop."}}},
                 {"force", {{"type", "boolean"}, {"description", "SIGKILL instead of SIGTERM."}}},
                 {"include_children", {{"type", "boolean"}, {"description", "Stop its child processes first."}}},
                 {"reason", {{"type", "string"}, {"description", "Why, for the owner's action log."}}}},
                {"pid"}),
         [shared](const json& arguments, Mcp::Call&) { return killAIProcess(*shared, arguments); }},
        {"wait_for_capacity",
         "Takes a turn in this machine's queue of heavy jobs (builds, test runs, simulators) and waits for it. "
         "Answers state \"go\" when the job may start, \"wait\" with the place in line and the reason when "
         "max_wait_seconds pass first (call again with the same label to keep the place), or \"cancelled\" when "
         "the owner removed the turn. A started turn lasts lease_seconds; calling again with its label renews it.",
         schema({{"label", {{"type", "string"}, {"description", "What the job is, for people."}}},
                 {"folder", {{"type", "string"}, {"description", "The job's working folder."}}},
                 {"needs", {{"type", "array"}, {"items", {{"type", "string"}}},
                            {"description", "What the job needs, such as \"simulator\"."}}},
                 {"lease_seconds", {{"type", "number"}, {"minimum", 1}, {"description", "How long a started turn "
                                                                                        "lasts (1800)."}}},
                 {"max_wait_seconds", {{"type", "number"}, {"minimum", 0}, {"maximum", 600},
                                       {"description", "How long to wait in this call (120, at most 600)."}}}},
                {"label"}),
         [shared](const json& arguments, Mcp::Call& call) { return waitForCapacity(*shared, arguments, call); }},
        {"suggest_quit_apps",
         "Asks the owner to quit some of their heavy apps, named as the status answer's "
         "owner_apps_quit_candidates names them. Quits nothing: the owner answers the suggestion.",
         schema({{"apps", {{"type", "array"}, {"items", {{"type", "string"}}},
                           {"description", "The apps' names or bundle paths."}}},
                 {"reason", {{"type", "string"}, {"description", "Why, in one sentence for the owner."}}}},
                {"apps", "reason"}),
         [shared](const json& arguments, Mcp::Call&) { return suggestQuitApps(*shared, arguments); }},
        {"suggest_uninstall",
         "Asks the owner to uninstall an installed app, with its leftovers, named by its name, bundle identifier or "
         "path. Removes nothing: the owner answers the suggestion.",
         schema({{"app", {{"type", "string"}, {"description", "The app's name, bundle identifier or path."}}},
                 {"reason", {{"type", "string"}, {"description", "Why, in one sentence for the owner."}}}},
                {"app", "reason"}),
         [shared](const json& arguments, Mcp::Call&) { return suggestUninstall(*shared, arguments); }},
        {"move_preview",
         "Which big folders of the owner's home (caches, build products, AI models) could move to another disk, "
         "onto which connected disks, and which folders were moved already. Moves nothing; ask with suggest_move.",
         schema(json::object()),
         [shared](const json&, Mcp::Call&) { return movePreview(*shared); }},
        {"suggest_move",
         "Asks the owner to move some folders to another disk, named by their ids as move_preview lists them. "
         "Moves nothing: the owner chooses the disk and runs the move.",
         schema({{"items", {{"type", "array"}, {"items", {{"type", "string"}}},
                            {"description", "The folders' ids."}}},
                 {"reason", {{"type", "string"}, {"description", "Why, in one sentence for the owner."}}}},
                {"items", "reason"}),
         [shared](const json& arguments, Mcp::Call&) { return suggestMove(*shared, arguments); }},
        {"disk_usage",
         "How the space of the volume that holds home, or of one folder, is used, as a compact JSON answer: what "
         "grew recently, the largest folders, the largest files, folders not counted, and advice with how safe each "
         "is to remove and how. Reads only and removes nothing: ask the owner with suggest_cleanup or "
         "suggest_uninstall. The walk stops after 60 seconds; complete says whether it finished.",
         schema({{"path", {{"type", "string"}, {"description", "An absolute folder to scan; absent: the volume that "
                                                               "holds home."}}},
                 {"depth", {{"type", "integer"}, {"minimum", 0}, {"maximum", 6},
                            {"description", "How many levels of folders the answer shows (2, at most 6)."}}}}),
         [shared](const json& arguments, Mcp::Call& call) { return diskUsage(*shared, arguments, call); }},
        {"cleanup_preview",
         "What can be cleaned safely on this machine now: developer caches, idle build folders, old versions, "
         "temporary files and logs, each with its id, size, how it goes away, what the owner loses, whether it is "
         "recommended and whether a running tool holds it back. Measuring takes up to a minute. Removes nothing: "
         "ask the owner with suggest_cleanup.",
         schema(json::object()),
         [shared](const json&, Mcp::Call&) { return previewCleanup(*shared); }},
        {"suggest_cleanup",
         "Asks the owner to clean some items, named by their ids as cleanup_preview lists them. Removes nothing: "
         "the owner answers the suggestion.",
         schema({{"items", {{"type", "array"}, {"items", {{"type", "string"}}},
                            {"description", "The items' ids."}}},
                 {"reason", {{"type", "string"}, {"description", "Why, in one sentence for the owner."}}}},
                {"items", "reason"}),
         [shared](const json& arguments, Mcp::Call&) { return suggestCleanup(*shared, arguments); }},
    };
}

// Takes this server's waiting tickets out of the queue, since nobody is left to use their turn.
// Running tickets are not touched, because the job they were given for may go on. Pass the same
// engine as to all(), or the holder will not match.
void atEnd(const Engine& engine) {
    // The same rule as Shared::holder, which set the holder of these tickets.
    const auto me = engine.holder != 0 ? engine.holder : static_cast<std::int32_t>(::getpid());
    const JobQueue::Store store(engine.store, {}, engine.clock);
    for (const auto& ticket : JobQueue::load(engine.store)) {
        // The holder is compared so that tickets of other processes in the same queue stay. Unlike
        // WaitOn::giveUp this does not look at the count of waiting calls.
        if (ticket.holder == me && ticket.state == QueueTicket::State::waiting) {
            (void)JobQueue::finish(ticket.id, std::nullopt, false, std::nullopt, store.clock(), std::nullopt, store);
        }
    }
}

}  // namespace vorna::cli::McpTools
