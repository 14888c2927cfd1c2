// SimService: reading `ps` for the service's users and its process, the guarded restart, and the killing commands.
#include "VornaCore/simulators/SimService.h"

#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/ProcessSignal.h"
#include "VornaCore/base/Regex.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/queue/JobProbe.h"
#include "VornaCore/queue/QueueTicket.h"
#include "VornaCore/queue/SimulatorUse.h"
#include "VornaCore/store/ActionLog.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <set>

namespace vorna::SimService {

namespace {

/// The non-empty lines of a listing, split at line feeds and carriage returns.
std::vector<std::string_view> listingLines(std::string_view listing) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < listing.size()) {
        // The minimum turns "not found" into the end of the text, so a last line without a
        // terminator is kept. A "\r\n" pair leaves an empty piece between its two characters,
        // which the next test drops.
        const std::size_t end = std::min(listing.find_first_of("\r\n", start), listing.size());
        if (end > start) lines.push_back(listing.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

/// The kernel keeps a process's name to 15 bytes, so /proc shows the service by this much of its name.
constexpr std::size_t kernelNameLength = 15;

// False once the process is gone or its pid belongs to a process with another start stamp, so a
// reused pid ends the wait too.
bool serviceStillThere(std::int32_t pid, std::uint64_t stamp, const std::string& root) {
    const auto stat = ProcFs::readStat(pid, root);
    return stat && ProcFs::startStamp(*stat, root) == stamp;
}

}  // namespace

// The gaps in the pattern cannot cross ";", "&", "|" or a line feed: "killall
// CoreSimulatorService" matches, "killall Finder; echo CoreSimulator" does not. If the pattern
// does not compile, the answer is false for every command.
bool killsService(std::string_view command) {
    static const auto pattern = Regex::compile(
        R"((?:^|[;&|\n(])\s*(?:sudo\s+)?(?:/usr/bin/)?(killall|pkill)\b[^;&|\n]*CoreSimulator|)"
        R"(\blaunchctl\b[^;&|\n]*\b(kickstart|stop|bootout|kill|remove)\b[^;&|\n]*CoreSimulator|)"
        R"(\bkill\b[^;&|\n]*\$\([^)]*CoreSimulator|(?:^|[;&|\n(])\s*(?:xcrun\s+)?simctl\s+shutdown\s+all\b)",
        Regex::none, SimulatorUse::commandMatchLimit);
    return pattern && pattern->firstMatch(Text::unicode(command)).has_value();
}

// A list without entries still appears under its key, as an empty array.
nlohmann::json Users::toJson() const {
    return {{"devices", devices}, {"jobs", jobs}, {"apps", apps}};
}

Users usersIn(const std::optional<std::string>& listing, const std::vector<QueueTicket>& tickets,
              const std::map<std::string, std::string>& names) {
    Users users;
    if (listing) {
        std::set<std::string> devices;
        std::set<std::string> apps;
        // The lines are views into this string, so it has to outlive the loop.
        const std::string text = Text::validUtf8(*listing);
        for (const auto line : listingLines(text)) {
            // A line counts for one kind of user at most, and this test comes first. Without a
            // UDID the line is skipped, as there is no simulator to name.
            if (line.starts_with("launchd_sim") || line.find("/launchd_sim ") != std::string_view::npos) {
                const auto udids = SimulatorUse::udids(line);
                if (udids.empty()) continue;
                // Both sides use upper-case UDIDs, so a plain lookup is enough. Two booted
                // simulators with the same name become one entry in the set.
                const auto named = names.find(udids.front());
                devices.insert(named != names.end() ? named->second : udids.front());
            } else if (line.find("/Xcode.app/Contents/MacOS/Xcode") != std::string_view::npos) {
                apps.insert("Xcode");
            } else if (line.find("/Simulator.app/Contents/MacOS/Simulator") != std::string_view::npos) {
                apps.insert("Simulator");
            } else if (line.find("claude-ios-sim") != std::string_view::npos ||
                       line.find("FBSimulatorControl") != std::string_view::npos) {
                apps.insert("Claude");
            }
        }
        users.devices.assign(devices.begin(), devices.end());
        users.apps.assign(apps.begin(), apps.end());
    }
    for (const auto& ticket : tickets) {
        // A ticket whose needs are absent counts as needing no simulator.
        const bool needsSimulator =
            ticket.needs && std::find(ticket.needs->begin(), ticket.needs->end(), "simulator") != ticket.needs->end();
        if (ticket.state != QueueTicket::State::running || ticket.runner || !needsSimulator) continue;
        const std::string project = ticket.project();
        // Project "App" and label "test" give "App: test"; equal texts from different tickets all
        // stay.
        users.jobs.push_back(project.empty() ? ticket.label : project + ": " + ticket.label);
    }
    return users;
}

Users users(const std::vector<QueueTicket>& tickets, const std::map<std::string, std::string>& names,
            const JobQueue::ProcessAccess& access) {
    return usersIn(JobQueue::ps({"-axo", "comm=,args="}, 10, access), tickets, names);
}

std::optional<std::int32_t> serviceProcess(std::string_view listing) {
    for (const auto line : listingLines(listing)) {
        if (!line.ends_with(serviceName)) continue;
        // The line ends with the service's name, so a non-blank character is always found and the
        // substr below stays in range.
        const std::size_t first = line.find_first_not_of(" \t");
        const std::string_view rest = line.substr(first);
        const std::string_view word = rest.substr(0, rest.find_first_of(" \t"));
        std::int32_t pid = 0;
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), pid);
        // The whole word must be digits: "812" is taken, "812x" stops early and the search goes on
        // with the next line. Pids 0 and 1 are refused because kill() reads 0 as the caller's own
        // process group, and 1 is init.
        if (error != std::errc() || end != word.data() + word.size() || pid < 2) continue;
        return pid;
    }
    return std::nullopt;
}

// Without a matching process the signals and the log entry are skipped, but the health record is
// still reset and checked.
SimHealth restart(const std::string& actor, const Restarting& restarting) {
    const auto now = restarting.now ? restarting.now : Clock(&Date::now);
    const auto sleep = restarting.sleep ? restarting.sleep : std::function<void(double)>(&JobProbe::sleepFor);
    const auto& access = restarting.access;
    const auto& store = restarting.probing.store;

    const auto listing = JobQueue::ps({"-xo", "pid=,comm="}, 10, access);
    const auto pid = listing ? serviceProcess(*listing) : std::nullopt;
    // The listing may be seconds old: the process is taken only as /proc shows it now, by the kernel's cut of
    // the service's name, and its start read in the same step names it for both signals.
    const auto stat = pid ? ProcFs::readStat(*pid, access.root) : std::nullopt;
    // The first 15 bytes of the service's name are "com.apple.CoreS", and the kernel's name must
    // equal them exactly.
    if (stat && stat->name == serviceName.substr(0, kernelNameLength)) {
        const std::uint64_t stamp = ProcFs::startStamp(*stat, access.root);
        ProcessSignal::send(*pid, stat->startTicks, SIGTERM, access.root);
        // At most 50 waits of 0.1 s make the 5 s of grace. The check comes before each sleep, so a
        // process that exits early ends the wait.
        for (int round = 0; round < 50 && serviceStillThere(*pid, stamp, access.root); ++round) sleep(0.1);
        // Runs after an early exit as well; the stamp goes with the pid to tell the service from a
        // later process under the same number.
        JobProbe::killIfStill({{*pid, stamp}}, access);
        VornaStore::log({.date = now(),
                         .actor = actor,
                         .kind = "simulators_restarted",
                         .pid = *pid,
                         .name = std::string(serviceName),
                         .detail = "simulator service restarted"},
                        store);
    }
    (void)SimHealth().save(store);
    const SimHealth first = SimHealth::check({}, true, now, restarting.probing);
    // "Not responding" is a definite answer and needs no second look. An ok state that still
    // carries misses is not settled, so it leads to the later check, as does any other state.
    const bool clean = first.state == SimHealth::State::notResponding ||
                       (first.state == SimHealth::State::ok && first.misses == 0);
    if (clean) return first;
    // The second result is returned whatever it says; there is no third check.
    sleep(30);
    return SimHealth::check({}, true, now, restarting.probing);
}

}  // namespace vorna::SimService
