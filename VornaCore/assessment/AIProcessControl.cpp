// AIProcessControl: classification, the permission rule, the descendants, checked signals, the wait and the log.
#include "VornaCore/assessment/AIProcessControl.h"

#include "VornaCore/assessment/StatusFiles.h"
#include "VornaCore/base/Date.h"
#include "VornaCore/base/ProcessSignal.h"
#include "VornaCore/process/Classifier.h"
#include "VornaCore/store/ActionLog.h"
#include "VornaCore/store/GuestJobs.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vorna::AIProcessControl {
namespace {

using Readings = Classifier::Readings;

// The separator depends on the text so far being empty, so {30, 20} gives "30, 20" and an empty
// list gives an empty string.
std::string joined(const std::vector<std::int32_t>& pids) {
    std::string text;
    for (const std::int32_t pid : pids) text += (text.empty() ? "" : ", ") + std::to_string(pid);
    return text;
}

// `aiTask` shares the final text with `system` only to complete the switch: `stop` asks for this
// text after it has found that the category is not `aiTask`.
std::string categoryText(ProcessCategory category) {
    switch (category) {
    case ProcessCategory::aiAgent: return "it is an AI tool itself (agent CLI or AI app).";
    case ProcessCategory::aiInfra: return "it is an MCP server or part of the process chain running this tool.";
    case ProcessCategory::userApp:
        return "it is the owner's app/process, not started by an AI agent. Propose it with suggest_quit_apps "
               "instead.";
    case ProcessCategory::aiTask:
    case ProcessCategory::system: break;
    }
    return "it is a system process or belongs to another user.";
}

// Lists the pid as still running, because a refused process exists and was sent nothing. The
// answers for a missing pid leave both lists empty instead.
StopResult refusal(std::int32_t pid, std::string message) {
    return {.ok = false, .message = std::move(message), .stopped = {}, .stillRunning = {pid}};
}

/// Classifies with the agent the lineage remembers for the process instance.
class Judge {
public:
    // Keeps references to the classifier and the lineage, so both must outlive the judge. `stop`
    // declares them before it as locals.
    Judge(const Classifier& classifier, const VornaStore::Lineage& lineage, std::optional<std::int32_t> byAgent)
        : classifier_(classifier), lineage_(lineage), byAgent_(byAgent) {}

    Classifier::Result classify(const ProcessReading& reading) const {
        const auto remembered = lineage_.find(ProcessTable::key(reading));
        return classifier_.classify(reading, remembered == lineage_.end() ? std::nullopt
                                                                          : std::optional(remembered->second));
    }

    // With no asking agent, every `aiTask` is allowed. With one, the task must be orphaned or have
    // that same agent pid; a task that is not orphaned and has no known agent is refused, since
    // nothing ties it to the asker.
    bool allows(const Classifier::Result& result) const {
        return result.category == ProcessCategory::aiTask &&
               (!byAgent_ || result.orphaned || (result.agentPid && *result.agentPid == *byAgent_));
    }

private:
    const Classifier& classifier_;
    const VornaStore::Lineage& lineage_;
    std::optional<std::int32_t> byAgent_;
};

/// The descendants the rule allows, each below its own descendants. Walked with a stack and a visited set,
/// so that parent links looping through a pid reused during the read end the walk instead of the program.
std::vector<std::int32_t> allowedDescendants(std::int32_t target, const Readings& readings, const Judge& judge) {
    // The readings only name each process's parent, so they are turned round into lists of
    // children first. A process recorded as its own parent is skipped.
    std::unordered_map<std::int32_t, std::vector<std::int32_t>> children;
    for (const auto& [pid, reading] : readings) {
        if (pid != reading.ppid) children[reading.ppid].push_back(pid);
    }
    std::vector<std::int32_t> order;
    // The target starts as seen, so a loop of parent links leading back to it cannot add it to the
    // result. `stop` appends the target itself, exactly once.
    std::unordered_set<std::int32_t> seen{target};
    std::vector<std::pair<std::int32_t, bool>> stack;  // pid, children already pushed
    const auto pushChildren = [&](std::int32_t parent) {
        const auto found = children.find(parent);
        if (found == children.end()) return;
        // Pushed in reverse because the stack takes the last one first, so siblings are handled in
        // the order of their list.
        for (auto child = found->second.rbegin(); child != found->second.rend(); ++child) {
            // `insert` reports false for a pid met before, so each pid enters the stack at most
            // once and the walk must end.
            if (seen.insert(*child).second) stack.emplace_back(*child, false);
        }
    };
    pushChildren(target);
    while (!stack.empty()) {
        // These are references into the stack's own storage, which `pushChildren` may reallocate.
        // That is why `expanded` is set before the push and neither name is used after it.
        auto& [pid, expanded] = stack.back();
        if (!expanded) {
            expanded = true;
            pushChildren(pid);
            continue;
        }
        // Copied before `pop_back`, which destroys the element that `pid` refers to.
        const std::int32_t done = pid;
        stack.pop_back();
        // A process is judged on its second visit, after its descendants. For target 10 with child
        // 20 and grandchild 30 the order is 30, 20. Each is judged on its own: one that is not
        // allowed is left out, but allowed processes below it are still listed.
        if (judge.allows(judge.classify(readings.at(done)))) order.push_back(done);
    }
    return order;
}

}  // namespace

StopResult stop(std::int32_t pid, bool force, bool includeChildren, const std::string& reason,
                std::optional<std::int32_t> byAgent, const VornaConfig& config, const std::filesystem::path& store,
                ProcessTable& table, const std::function<void()>& beforeSignals) {
    const std::string missing = "No process with pid " + std::to_string(pid) + ".";
    // Zero and negative numbers name no single process, so they are answered as missing before the
    // table is read.
    if (pid < 1) return {.ok = false, .message = missing, .stopped = {}, .stillRunning = {}};
    Readings readings = table.read(2.0);
    const auto found = readings.find(pid);
    if (found == readings.end()) return {.ok = false, .message = missing, .stopped = {}, .stillRunning = {}};
    // A copy, because `readings` is moved into the classifier below and `found` must not be used
    // after that.
    const ProcessReading target = found->second;

    const VornaStore::Lineage lineage = VornaStore::loadLineage(store);
    const Classifier classifier(config, std::move(readings), static_cast<std::int32_t>(::getpid()),
                                GuestJobs::pids(store), Classifier::Context{{}, {}, &table});
    const Judge judge(classifier, lineage, byAgent);
    const Classifier::Result result = judge.classify(target);
    const std::string refused = "Refused to stop " + target.name + " (pid " + std::to_string(pid) + "): ";
    // The category is tested before the ownership, so that a process which is no AI task at all
    // gets the text for its kind and not the one about another session.
    if (result.category != ProcessCategory::aiTask) return refusal(pid, refused + categoryText(result.category));
    // The category is already known to be `aiTask` here, so a false answer means that an agent
    // asks and the task is neither orphaned nor its own. An unknown owner is shown as "?".
    if (!judge.allows(result)) {
        return refusal(pid, refused + "it belongs to another live AI session (agent pid " +
                                (result.agentPid ? std::to_string(*result.agentPid) : "?") +
                                "). Do not disturb it; wait_for_capacity or ask the owner.");
    }

    // The same readings that the verdict was based on, now held by the classifier. Start ticks and
    // names below come from here, so signals and log entries refer to the instances that were
    // judged.
    const Readings& readAt = classifier.readings();
    std::vector<std::int32_t> targets;
    if (includeChildren) targets = allowedDescendants(pid, readAt, judge);
    // The target comes last, after its descendants, and is added even when children were not asked
    // for.
    targets.push_back(pid);
    if (beforeSignals) beforeSignals();

    const int signal = force ? SIGKILL : SIGTERM;
    const std::string signalName = force ? "SIGKILL" : "SIGTERM";
    std::vector<std::int32_t> sent;
    std::vector<std::int32_t> notSignalled;
    for (const std::int32_t each : targets) {
        switch (ProcessSignal::send(each, readAt.at(each).startTicks, signal, table.root())) {
        // Only pids in `sent` are continued, waited for, logged and counted below.
        case ProcessSignal::Outcome::sent: sent.push_back(each); break;
        case ProcessSignal::Outcome::gone: notSignalled.push_back(each); break;
        case ProcessSignal::Outcome::refused: break;
        }
    }
    // A stopped process (by the overload guard, or by its job control) keeps a SIGTERM it handles pending until
    // it is continued: continued now, as the guard's own ending of a tree does, so that it acts on it.
    if (!force) {
        // Sent after the SIGTERM, so the signal is already pending when the process resumes.
        // SIGKILL needs no such step, as it ends a stopped process too.
        for (const std::int32_t each : sent) ProcessSignal::send(each, readAt.at(each).startTicks, SIGCONT, table.root());
    }

    std::vector<std::int32_t> running = sent;
    // The steady clock keeps the wait right when the wall clock is changed. At 100 ms a round this
    // is at most about 30 rounds, or 10 with `force`, and the loop ends early once nothing is left
    // running.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(force ? 1 : 3);
    while (!running.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // A zombie answers `gone`: it has ended, and only its parent can take it away.
        std::erase_if(running, [&](std::int32_t each) {
            // Signal 0 delivers nothing and only tests whether the process can still be signalled.
            // The start ticks are passed again, so a new process that took over the pid does not
            // count as the old one still running.
            return ProcessSignal::send(each, readAt.at(each).startTicks, 0, table.root()) !=
                   ProcessSignal::Outcome::sent;
        });
    }

    // One time for all entries of this call. They are written after the wait and cover every
    // process that was signalled, whether or not it has exited.
    const Date now = Date::now();
    for (const std::int32_t each : sent) {
        VornaStore::log({.date = now, .actor = byAgent ? "ai" : "owner", .kind = "stop_ai_process", .pid = each,
                         .name = readAt.at(each).name, .detail = signalName + "; " + reason},
                        store);
    }
    // What was signalled minus what still runs, in signalling order: sent 30, 20, 10 with 10 still
    // running gives 30, 20.
    std::vector<std::int32_t> exited;
    std::copy_if(sent.begin(), sent.end(), std::back_inserter(exited), [&](std::int32_t each) {
        return std::find(running.begin(), running.end(), each) == running.end();
    });
    std::string message = "Sent " + signalName + " to " + std::to_string(sent.size()) + " process(es); " +
                          std::to_string(exited.size()) + " exited.";
    if (!running.empty()) {
        message += " Still running: " + joined(running) + " \u2014 call again with force=true if needed.";
    }
    if (!notSignalled.empty()) {
        message += " Not signalled: " + joined(notSignalled) +
                   " \u2014 ended while checking (the pid may now be another process).";
    }
    // `ok` is true even when processes are still running or had already ended before their signal.
    // A caller that needs them gone must look at `stillRunning`.
    return {.ok = true, .message = std::move(message), .stopped = std::move(exited), .stillRunning = std::move(running)};
}

}  // namespace vorna::AIProcessControl
