// SimLedger's update from a process sample, the idle simulators, the ones a job booted, and the booted ones now.
#include "VornaCore/queue/SimLedger.h"

#include "VornaCore/base/Bounded.h"
#include "VornaCore/base/Regex.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/guard/OverloadGuard.h"
#include "VornaCore/process/ProcessSample.h"
#include "VornaCore/queue/QueueTicket.h"
#include "VornaCore/queue/SimulatorUse.h"
#include "VornaCore/store/ToolPaths.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace vorna {

namespace {

/// Seconds after a boot is first seen within which evidence makes it AI-booted.
constexpr double attributionWindow = 20;
/// How long before and after the first sighting a boot claim may be made.
constexpr double claimBefore = 90;
// Both ends count: for a boot first seen at 1000, a claim made from 910 to 1005 may account for
// it.
constexpr double claimAfter = 5;
/// A ledger older than this catches up: what booted meanwhile is the user's.
constexpr double catchUpAfter = 60;
/// Life of an owner mark.
constexpr double ownerMarkLife = 600;

// UDIDs are used as map keys in upper case throughout the update, so each one from outside has to
// pass through here before a lookup.
std::string asciiUpper(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::toupper(c); });
    return result;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && asciiUpper(a) == asciiUpper(b);
}

/// The processes of a sample by pid, the first of a pid listed twice kept, and their children by parent.
struct SampleTree {
    // Points into the sample, so the tree must not outlive the span it was built from.
    std::unordered_map<std::int32_t, const ProcessSample*> byPid;
    std::unordered_map<std::int32_t, std::vector<const ProcessSample*>> children;

    explicit SampleTree(std::span<const ProcessSample> all) {
        byPid.reserve(all.size());
        for (const auto& process : all) {
            // A pid listed again is left out of both maps, and a process that is its own parent is
            // not listed as a child.
            if (byPid.emplace(process.pid, &process).second && process.ppid != process.pid) {
                children[process.ppid].push_back(&process);
            }
        }
    }

    /// The memory of `root` and its descendants, each process once whatever the parent links say.
    std::uint64_t treeBytes(std::int32_t root) const {
        std::uint64_t bytes = 0;
        // Parent links in a sample can form a loop; a pid already visited is passed over, which
        // ends the walk and keeps its memory from being added twice.
        std::unordered_set<std::int32_t> visited;
        std::vector<std::int32_t> open{root};
        while (!open.empty()) {
            const std::int32_t pid = open.back();
            open.pop_back();
            if (!visited.insert(pid).second) continue;
            // A pid without a process in the sample adds nothing, but the children recorded under
            // it are still counted.
            if (const auto found = byPid.find(pid); found != byPid.end()) bytes += found->second->memoryBytes;
            if (const auto below = children.find(pid); below != children.end()) {
                for (const auto* child : below->second) open.push_back(child->pid);
            }
        }
        return bytes;
    }
};

// Tells commands that start a simulator from those that merely use one: "simctl boot X" and
// "xcodebuild test" match, "simctl bootstatus X" and "xcodebuild build" do not. The pattern is
// compiled once; if that fails, no command matches.
bool bootsOrTests(const std::string& arguments) {
    static const auto pattern = Regex::compile(R"(\bsimctl\s+boot\b|\bxcodebuild\b.*\btest(-without-building)?\b)",
                                               Regex::none, SimulatorUse::commandMatchLimit);
    return pattern && pattern->firstMatch(Text::unicode(arguments)).has_value();
}

}  // namespace

std::optional<std::string> SimLedger::launchdDevice(std::string_view arguments) {
    const std::size_t at = arguments.find("/Devices/");
    if (at == std::string_view::npos) return std::nullopt;
    // "/Devices/" is 9 characters long, so the rest begins with the UDID.
    const std::string_view rest = arguments.substr(at + 9);
    // Characters, not bytes: a UTF-8 lead byte starts one, continuation bytes do not.
    std::size_t end = 0;
    // A UDID has 36 characters, 32 digits and 4 hyphens. Counting whole characters keeps the cut
    // from falling inside one; the digits themselves are not checked, and the case is left as it
    // was found.
    int characters = 0;
    while (end < rest.size() && characters < 36) {
        ++end;
        while (end < rest.size() && (static_cast<unsigned char>(rest[end]) & 0xC0) == 0x80) ++end;
        ++characters;
    }
    if (characters < 36) return std::nullopt;
    const std::string_view id = rest.substr(0, end);
    if (std::count(id.begin(), id.end(), '-') != 4) return std::nullopt;
    return std::string(id);
}

SimLedger::Job SimLedger::Job::of(const QueueTicket& ticket) {
    // Anything but a clear true makes the job turn-only; `update` then recognises its simulators
    // by the agent instead of by the processes below `holder`.
    return {.holder = ticket.holder, .agent = ticket.agent, .turnOnly = ticket.runsCommand != true};
}

// Gathers the evidence first (what is booted, who names it, whose it is), then builds each booted
// simulator's record from its old one, and replaces the stored state at the end. The old devices
// and claims are read up to then, so they must not be changed earlier.
void SimLedger::update(std::span<const ProcessSample> all, const std::map<std::string, std::string>& names,
                       const std::vector<Job>& jobs, Date now) {
    const SampleTree tree(all);

    std::map<std::string, std::int32_t> booted;
    for (const auto& process : all) {
        // Skips the repeat of a pid listed twice; `at` finds each pid because the tree was built
        // from the same sample.
        if (process.name != "launchd_sim" || tree.byPid.at(process.pid) != &process) continue;
        if (const auto id = launchdDevice(process.arguments)) booted[asciiUpper(*id)] = process.pid;
    }

    std::map<std::string, std::string> upperNames;
    for (const auto& [udid, name] : names) upperNames[asciiUpper(udid)] = name;
    // A name several simulators share does not tell which one is meant, so a claim by name counts
    // below only for a name in this set.
    const auto uniqueNames = SimulatorUse::unique(upperNames);

    std::unordered_set<std::int32_t> jobProcesses;
    for (const auto& job : jobs) {
        if (job.turnOnly) continue;
        const auto jobTree = OverloadGuard::treePids({job.holder}, all);
        jobProcesses.insert(jobTree.begin(), jobTree.end());
    }

    // `namedBoot` holds evidence of a boot, `namedInJob` use by a job's process, and an entry in
    // `lastNamingAgent` any use at all, even when its agent is absent.
    std::set<std::string> namedBoot;
    std::set<std::string> namedInJob;
    std::map<std::string, std::optional<std::int32_t>> lastNamingAgent;
    if (!booted.empty()) {
        const SimulatorUse::Prepared namer(upperNames);
        // In the sample's order: a later process naming a simulator replaces an earlier one's agent.
        for (const auto& sampled : all) {
            const ProcessSample* process = &sampled;
            if (tree.byPid.at(process->pid) != process) continue;
            const bool inJob = jobProcesses.contains(process->pid);
            // A "launchd_sim" carries its own UDID in its arguments; if it counted, every
            // simulator would seem in use for as long as it runs.
            if ((process->category != ProcessCategory::aiTask && !inJob) || process->arguments.empty() ||
                process->name == "launchd_sim") {
                continue;
            }
            std::optional<bool> boots;  // the pattern runs only for a process that names a booted simulator
            for (const auto& [udid, name] : namer.devices({process->arguments})) {
                if (!booted.contains(udid)) continue;
                if (!boots) boots = bootsOrTests(process->arguments);
                // A full UDID in the arguments is evidence enough; a process that gives just the
                // name must also run a boot or test command.
                if (*boots || asciiUpper(process->arguments).find(udid) != std::string::npos) namedBoot.insert(udid);
                lastNamingAgent[udid] = process->agentPid;
                if (inJob) namedInJob.insert(udid);
            }
        }
    }
    std::map<std::string, Date> ownerMarks;
    if (owners) {
        for (const auto& [udid, date] : *owners) {
            if (now - date <= ownerMarkLife) ownerMarks.emplace(udid, date);
        }
    }
    // After a gap nobody saw who booted what: with the last update at 1000, a look at 1061 marks
    // each booted simulator not already known as AI-booted as the user's.
    if (now - updated > catchUpAfter) {
        for (const auto& [udid, pid] : booted) {
            const auto stored = devices.find(udid);
            if (stored == devices.end() || !stored->second.ai) ownerMarks[udid] = now;
        }
    }
    // Counted after the marks above are set, so that simulators just given to the user are left
    // out.
    const auto newUnowned = std::count_if(booted.begin(), booted.end(), [&](const auto& entry) {
        return !devices.contains(entry.first) && !ownerMarks.contains(entry.first);
    });

    // Filled from `booted` alone, which is how simulators that were shut down leave the ledger.
    std::map<std::string, Device> next;
    for (const auto& [udid, pid] : booted) {
        const auto named = upperNames.find(udid);
        const std::string name = named != upperNames.end() ? named->second : "Simulator";
        const bool uniqueName = uniqueNames.contains(name);

        // Keeps the order of `claims`, oldest first, so the last entry is the newest claim on this
        // simulator.
        std::vector<const Claim*> matching;
        for (const auto& claim : claims) {
            if (!claim.key.empty() && (equalIgnoringCase(claim.key, udid) || (uniqueName && claim.key == name)) &&
                now - claim.at <= idleAfter) {
                matching.push_back(&claim);
            }
        }

        const auto stored = devices.find(udid);
        // The same "launchd_sim" pid, or none recorded, continues the old record. Another pid is a
        // new boot and starts over, without the former AI mark, agent or first sighting.
        Device record = stored != devices.end() && (!stored->second.root || *stored->second.root == pid)
                            ? stored->second
                            : Device{.udid = udid, .firstSeen = now, .lastNamed = now};
        record.root = pid;
        record.name = name;

        std::vector<const Claim*> candidates = matching;
        // A claim without a key can be tied to a boot only when there is exactly one new simulator
        // it could mean; with two it would be a guess.
        if (newUnowned == 1) {
            for (const auto& claim : claims) {
                if (claim.key.empty()) candidates.push_back(&claim);
            }
        }
        const Claim* lastBootClaim = nullptr;
        for (const auto* claim : candidates) {
            // An absent `boots` is accepted like true; only an explicit false rules the claim out.
            // The last candidate that fits is kept.
            if (claim->boots != false && record.firstSeen - claim->at <= claimBefore &&
                claim->at - record.firstSeen <= claimAfter) {
                lastBootClaim = claim;
            }
        }

        // Once set, the AI mark stays for the whole boot. Otherwise evidence counts for the first
        // 20 seconds; first seen at 1000, the simulator is marked as the user's from the first
        // look after 1020, and the mark is renewed at each look so that it does not expire while
        // it runs.
        if (!record.ai) {
            if (!ownerMarks.contains(udid) && now - record.firstSeen <= attributionWindow &&
                (namedBoot.contains(udid) || lastBootClaim)) {
                record.ai = true;
                record.agent = lastBootClaim ? lastBootClaim->agent : std::nullopt;
            } else if (now - record.firstSeen > attributionWindow) {
                ownerMarks[udid] = now;
            }
        }
        const auto namingAgent = lastNamingAgent.find(udid);
        // The agent of a process seen using the simulator goes before that of the newest claim;
        // with neither, the agent already recorded stays.
        if (record.ai) {
            if (namingAgent != lastNamingAgent.end() && namingAgent->second) {
                record.agent = namingAgent->second;
            } else if (!matching.empty() && matching.back()->agent) {
                record.agent = matching.back()->agent;
            }
        }

        // Has to follow the choice of the agent above, because a turn-only job is matched by
        // `record.agent` or by the agent of a matching claim.
        record.inJob = namedInJob.contains(udid) || std::any_of(jobs.begin(), jobs.end(), [&](const Job& job) {
                           if (!job.turnOnly || !job.agent) return false;
                           if (record.agent == job.agent) return true;
                           return std::any_of(matching.begin(), matching.end(),
                                              [&](const Claim* claim) { return claim->agent == job.agent; });
                       });

        // Without use in this sample only a claim can move the time, and never back: `lastNamed`
        // 1000 with claims at 900 and 1200 becomes 1200. This time is what `idle` measures from.
        if (namingAgent == lastNamingAgent.end() && !record.inJob) {
            for (const auto* claim : matching) record.lastNamed = std::max(record.lastNamed, claim->at);
        } else {
            record.lastNamed = now;
        }
        record.bytes = tree.treeBytes(pid);
        next.emplace(udid, std::move(record));
    }

    devices = std::move(next);
    owners = ownerMarks.empty() ? std::nullopt : std::optional(std::move(ownerMarks));
    // Dropped after the loop, whose `matching` and `candidates` point into this vector.
    std::erase_if(claims, [now](const Claim& claim) { return now - claim.at > idleAfter; });
    updated = now;
}

std::vector<SimLedger::Device> SimLedger::idle(Date now) const {
    auto result = outside();
    // A simulator last named exactly `idleAfter` seconds ago is already idle.
    std::erase_if(result, [now](const Device& device) { return now - device.lastNamed < idleAfter; });
    return result;
}

// Picks from the simulators that appeared during a job those it may be held to have booted. With A
// before, A, B and C after, C in `others`, no names, and B recorded as booted by agent 42, a job
// of agent 42 gets B.
std::vector<std::string> SimLedger::bootedByJob(const std::set<std::string>& before, const std::set<std::string>& after,
                                                const std::set<std::string>& named,
                                                const std::optional<SimLedger>& ledger,
                                                const std::set<std::string>& others,
                                                std::optional<std::int32_t> agent, Date now) {
    if (!ledger || now - ledger->updated > stale) return {};
    // Without this, a job lacking both names and agent would match each simulator without an
    // agent, since two absent values compare equal.
    if (named.empty() && !agent) return {};
    std::vector<std::string> result;
    for (const auto& udid : after) {
        if (before.contains(udid) || others.contains(udid)) continue;
        const auto device = ledger->devices.find(udid);
        if (device == ledger->devices.end() || !device->second.ai) continue;
        // Names decide alone when there are any; the agent is consulted only without them.
        const bool chosen = named.empty() ? device->second.agent == agent : named.contains(udid);
        if (chosen) result.push_back(udid);
    }
    return result;
}

std::set<std::string> SimLedger::bootedIn(std::string_view listing) {
    std::set<std::string> found;
    const std::string text = Text::validUtf8(listing);
    std::size_t start = 0;
    while (start < text.size()) {
        // A last line without a line break ends at the text's end; `start` then lies past it and
        // the loop stops.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = std::string_view(text).substr(start, end - start);
        start = end + 1;
        if (!line.starts_with("launchd_sim") && line.find("/launchd_sim ") == std::string_view::npos) continue;
        const std::size_t at = line.find("/Devices/");
        if (at == std::string_view::npos) continue;
        // Up to 36 characters; a character cut at the end is no UDID's anyway.
        const std::string candidate = asciiUpper(line.substr(at + 9, 36));
        const auto udids = SimulatorUse::udids(candidate);
        // The whole piece must be one UDID; a shorter one, or one with other characters in it, is
        // passed over.
        if (!udids.empty() && udids.front() == candidate) found.insert(candidate);
    }
    return found;
}

std::optional<std::set<std::string>> SimLedger::bootedNow(const JobQueue::ProcessAccess& access) {
    const auto listing = JobQueue::ps({"-axo", "comm=,args="}, 10, access);
    // Kept apart from an empty set: a failed listing does not mean that nothing is booted.
    if (!listing) return std::nullopt;
    return bootedIn(*listing);
}

bool SimLedger::shutDown(const std::string& udid, const std::string& tool, double timeout) {
    const auto result =
        Bounded::run(tool.empty() ? ToolPaths::simulatorTool() : tool, {"simctl", "shutdown", udid}, timeout);
    // A run cut off at its limit counts as failed whatever its status, so the caller does not take
    // the simulator for shut down.
    return result.status == 0 && !result.timedOut;
}

}  // namespace vorna
