// JobProcesses: `ps` through the child-process runner, the parent table from /proc, tree walks and ending trees.
#include "VornaCore/queue/JobProcesses.h"

#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/ProcessSignal.h"
#include "VornaCore/store/ToolPaths.h"

#include <cmath>
#include <csignal>
#include <ctime>
#include <unordered_set>

namespace vorna::JobQueue {

namespace {

/// Without `starts` each process is signalled as it is now; with it, only while its stamp is the recorded one.
void sendAll(const std::vector<std::int32_t>& pids, const ProcessAccess& access, const StartTimes* starts) {
    for (const int signal : {SIGTERM, SIGCONT}) {
        const bool deepestFirst = signal == SIGTERM;
        for (std::size_t k = 0; k < pids.size(); ++k) {
            const std::int32_t pid = pids[deepestFirst ? pids.size() - 1 - k : k];
            if (pid < 2) continue;
            if (!starts) {
                access.signal(pid, signal);
            } else if (const auto found = starts->find(pid); found != starts->end() && found->second != 0) {
                access.signal(pid, signal, found->second);
            }
        }
    }
}

}  // namespace

void ProcessAccess::signal(std::int32_t pid, int signal, std::optional<std::uint64_t> stamp) const {
    if (pid < 2) return;
    if (send) {
        send(pid, signal, stamp);
    } else {
        sendGuarded(pid, signal, stamp, root);
    }
}

double ProcessAccess::now() const {
    if (uptime) return uptime();
    timespec clock{};
    ::clock_gettime(CLOCK_MONOTONIC, &clock);
    return static_cast<double>(clock.tv_sec) + static_cast<double>(clock.tv_nsec) / 1e9;
}

void sendGuarded(std::int32_t pid, int signal, std::optional<std::uint64_t> stamp, const std::string& root) {
    if (pid < 2) return;
    const auto stat = ProcFs::readStat(pid, root);
    if (!stat) return;
    if (stamp && (*stamp == 0 || ProcFs::startStamp(*stat, root) != *stamp)) return;
    ProcessSignal::send(pid, stat->startTicks, signal, root);
}

std::optional<std::string> ps(const std::vector<std::string>& arguments, double timeout, const ProcessAccess& access) {
    ChildProcess::RunOptions options;
    options.timeout = std::isfinite(timeout) && timeout > 0 ? timeout : 0.0;
    // Nothing of a late `ps` is kept, so its group goes at once instead of after the usual grace.
    options.grace = 0.2;
    options.standardError = ChildProcess::ErrorStream::discarded;
    // The setting is read at each run, so a path changed by the owner is used at once.
    const std::string program = access.psProgram.empty() ? ToolPaths::ps() : access.psProgram;
    auto outcome = ChildProcess::run({program, arguments}, options);
    if (!outcome.started || outcome.deadlineHit) return std::nullopt;
    return std::move(outcome.standardOutput);
}

ParentTable parentTable(const ProcessAccess& access) {
    ParentTable table;
    const auto pids = ProcFs::listPids(access.root);
    if (!pids) return table;
    for (const int pid : *pids) {
        if (const auto stat = ProcFs::readStat(pid, access.root)) table[pid] = stat->ppid;
    }
    return table;
}

std::vector<std::int32_t> processTree(std::int32_t root, const ParentTable& parents) {
    std::unordered_map<std::int32_t, std::vector<std::int32_t>> children;
    for (const auto& [child, parent] : parents) children[parent].push_back(child);
    std::vector<std::int32_t> tree{root};
    std::unordered_set<std::int32_t> seen{root};
    for (std::size_t k = 0; k < tree.size(); ++k) {
        const auto found = children.find(tree[k]);
        if (found == children.end()) continue;
        for (const std::int32_t child : found->second) {
            if (seen.insert(child).second) tree.push_back(child);
        }
    }
    return tree;
}

void terminate(const std::vector<std::int32_t>& pids, const ProcessAccess& access) { sendAll(pids, access, nullptr); }

void terminate(const std::vector<std::int32_t>& pids, const StartTimes& starts, const ProcessAccess& access) {
    sendAll(pids, access, &starts);
}

}  // namespace vorna::JobQueue
