// The lending area: the lending rule over given inputs, the guest jobs this machine runs (listed, added,
// removed, paused and resumed), the refusal of release steps in remote runs, the peers' last state, and the
// listening ports of the user's processes.
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/PeerInput.h"
#include "Vorna_CLI/QuickCommands.h"
#include "Vorna_CLI/commands/Areas.h"
#include "Vorna_CLI/commands/Group.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/ProcessSignal.h"
#include "VornaCore/lending/LendRule.h"
#include "VornaCore/lending/LendSensor.h"
#include "VornaCore/lending/ListeningPorts.h"
#include "VornaCore/lending/MacsBeacon.h"
#include "VornaCore/lending/Snapshot.h"
#include "VornaCore/queue/JobProbe.h"
#include "VornaCore/queue/JobProcesses.h"
#include "VornaCore/store/GuestJobs.h"
#include "VornaCore/store/VornaStore.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorna::cli {

namespace {

/// Lending inputs are one small object; a pipe that never ends or floods is cut off.
constexpr std::size_t lendInputBytes = 1 << 20;
// The wait covers the whole read, not each piece of it: lendRule turns it into one deadline. That
// deadline is on the steady clock, so a change of the wall clock neither stretches nor shortens
// it.
constexpr auto lendInputWait = std::chrono::seconds(60);

// Handed to the GuestJobs calls that record or compare a pause. The system reuses pids, so a pid
// alone does not show that a process is still the one that was held; its start time together with
// the pid does.
const GuestJobs::StartTime guestStartTime = [](std::int32_t pid) { return JobProbe::startTime(pid); };

/// A pid option or argument: a process that may be signalled, never 0, 1 or below.
CLI::Validator guestPidRange() { return CLI::Range(2, std::numeric_limits<std::int32_t>::max()).description(""); }

// The input passes three gates, each with its own usage error: it must arrive whole within the
// limits, parse as JSON, and form lending inputs. A caller can tell from the message which of them
// failed.
int lendRule(const Call&) {
    const auto text = PeerInput::readAll(lendInputBytes, std::chrono::steady_clock::now() + lendInputWait);
    if (!text) throw Output::UsageError("standard input must hold the lending inputs as one JSON object");
    const auto value = Json::parse(*text);
    if (!value) throw Output::UsageError("standard input holds no JSON value");
    const auto inputs = LendInputs::fromJson(*value);
    if (!inputs) throw Output::UsageError(inputs.error().message);
    // Both answers come from the same inputs, so they cannot disagree about the facts. The result
    // is JSON with or without --json, which is why the Call goes unnamed here.
    return Output::json(
        {{"state", LendRule::state(*inputs).toJson()}, {"mustGiveBack", LendRule::mustGiveBack(*inputs)}});
}

// Builds one line such as "4321  build for studio, started DATE, repository app; paused since DATE
// (on battery), 3 process(es) held; ended". The caller passes `live` in, so a list of many jobs
// needs just one reading of the running roots.
std::string guestJobLine(const GuestJob& job, bool live) {
    std::string text = std::to_string(job.pid) + "  " + job.label + " for " + job.host + ", started " +
                       Output::isoDate(job.started);
    if (job.repoKey) text += ", repository " + *job.repoKey;
    // A pause is marked by the list of held pids being set, not by a flag. Its time and reason are
    // optional on their own, so each is added when it is there. The count is of the processes
    // recorded as held, not of those still stopped.
    if (job.paused) {
        text += "; paused";
        if (job.pausedSince) text += " since " + Output::isoDate(*job.pausedSince);
        if (job.pausedReason) text += " (" + *job.pausedReason + ")";
        text += ", " + std::to_string(job.paused->size()) + " process(es) held";
    }
    // A job whose root has gone stays in the list and is marked here; `guests remove` takes it
    // out.
    if (!live) text += "; ended";
    return text;
}

int listGuests(const Call& call) {
    const auto jobs = GuestJobs::all();
    // Read once for the whole list, so each job is judged against the same set of running roots.
    const auto live = GuestJobs::pids();
    if (call.json) {
        auto list = nlohmann::json::array();
        for (const auto& job : jobs) {
            auto each = job.toJson();
            // Whether the root runs is a fact of this moment, so it is put beside the job's own
            // fields in the printed object.
            each["live"] = live.contains(job.pid);
            list.push_back(std::move(each));
        }
        return Output::json(list);
    }
    // The empty case needs a sentence only in the text form; the JSON form above has already
    // printed an empty array.
    if (jobs.empty()) return Output::line("No guest jobs.");
    for (const auto& job : jobs) Output::line(guestJobLine(job, live.contains(job.pid)));
    return 0;
}

// Filled by the parser through the references bound in registerLending. The pid of 0 is a
// placeholder that cannot reach addGuest from the command line, because --pid is required and
// starts at 2. A missing --repo leaves repoKey unset, which differs from an empty key.
struct GuestAddOptions {
    std::int32_t pid = 0;
    std::string host;
    std::string label;
    std::optional<std::string> repoKey;
};

int addGuest(const GuestAddOptions& options) {
    // Reading the process's stat entry serves as the test that it exists, so a mistyped pid is
    // refused before a job is recorded for it.
    if (!ProcFs::readStat(options.pid)) return Output::fail("no process has the id " + std::to_string(options.pid));
    // The start recorded is the moment of this command, not the start of the process, which may
    // have been running for a while.
    const GuestJob job{options.pid, options.host, options.label, Date::now(), options.repoKey};
    if (const auto saved = GuestJobs::add(job); !saved) return Output::fail(saved.error().message);
    return Output::line("Added guest job " + std::to_string(options.pid) + ".");
}

// Looks through all recorded jobs, ended ones included, whereas GuestJobs::pids() serves as the
// set of running roots. The list is fetched anew at each call, which pauseGuest needs to see what
// it has just recorded. The job is returned as a copy, since the list is gone once this returns.
std::optional<GuestJob> guestJob(std::int32_t pid) {
    for (auto& job : GuestJobs::all()) {
        if (job.pid == pid) return job;
    }
    return std::nullopt;
}

// Shared by remove and resume, so that an unknown root is reported in the same words.
int noGuestJob(std::int32_t pid) { return Output::fail("no guest job has the root " + std::to_string(pid)); }

// Every pid is checked before the first job is removed. With 500 known and 501 not, `guests remove
// 500 501` fails and keeps both the job and the list as they were.
int removeGuests(const std::vector<std::int32_t>& pids) {
    for (const std::int32_t pid : pids) {
        if (!guestJob(pid)) return noGuestJob(pid);
    }
    // The set folds repeated arguments together: 500 500 501 gives two roots, and the closing line
    // says 2.
    const std::unordered_set<std::int32_t> roots(pids.begin(), pids.end());
    if (const auto saved = GuestJobs::remove(roots); !saved) return Output::fail(saved.error().message);
    return Output::line("Removed " + std::to_string(roots.size()) + " guest job(s).");
}

/// Records the job's tree as held, then stops each process that is still the one recorded, so that every
/// process this stops has a record that `guests resume` finds.
int pauseGuest(std::int32_t pid, const std::optional<std::string>& reason) {
    // Asks for a running root rather than a recorded one, so a job that has ended cannot be
    // paused. Resuming is less strict: it accepts any recorded job.
    if (!GuestJobs::pids().contains(pid)) {
        return Output::fail("no running guest job has the root " + std::to_string(pid));
    }
    // One reading of the parent table gives the job's processes. The check for this command's own
    // pid, the held list, the ticks and the signals all work from this set.
    const auto tree = GuestJobs::trees({pid}, JobQueue::parentTable());
    // Stopping this command (and the shell that waits for it) would leave nobody to resume the job.
    if (tree.contains(static_cast<std::int32_t>(::getpid()))) {
        // This return comes before anything is recorded or signalled, so the refused job is left
        // exactly as it was.
        return Output::fail("guest job " + std::to_string(pid) +
                            " holds this command's own process; pausing it would stop the command itself, so "
                            "nothing was paused");
    }
    // The root leads the list whether or not the tree contains it, and the loop skips it so that
    // it is not held twice.
    std::vector<std::int32_t> held{pid};
    for (const std::int32_t each : tree) {
        if (each != pid) held.push_back(each);
    }
    // Sorting starts after the root, so the order does not depend on how the tree was stored. For
    // root 812 and a tree of 900, 700 and 812, the list becomes 812, 700, 900. The +1 is valid
    // because the root is always there.
    std::sort(held.begin() + 1, held.end());
    // Read before the record is made: a process that still has these ticks at the signal lived all along, so the
    // stamp recorded in between is its own.
    std::map<std::int32_t, std::uint64_t> ticks;
    for (const std::int32_t each : held) {
        // A process that has ended since the tree was read gets no entry here, and the signal loop
        // below skips whatever has no entry.
        if (const auto stat = ProcFs::readStat(each)) ticks.emplace(each, stat->startTicks);
    }
    // A failed save returns before the first SIGSTOP, so the job simply goes on running.
    if (const auto saved = GuestJobs::setPaused(pid, held, reason, Date::now(), guestStartTime); !saved) {
        return Output::fail(saved.error().message);
    }
    // The job is read back because stillHeld compares against what setPaused has just stored. If
    // the job was removed in the meantime, the loop gets an empty list and the command reports
    // that nothing could be stopped.
    const auto job = guestJob(pid);
    std::size_t stopped = 0;
    for (const std::int32_t each : job ? GuestJobs::stillHeld({*job}, guestStartTime) : std::vector<std::int32_t>{}) {
        const auto read = ticks.find(each);
        // Two checks stand before the signal: the process must match the recorded pause, and it
        // must have the ticks read before that record was made. A pid taken over by another
        // process in between fails one of them. Only a signal that was really sent is counted.
        if (read != ticks.end() && ProcessSignal::send(each, read->second, SIGSTOP) == ProcessSignal::Outcome::sent) {
            ++stopped;
        }
    }
    if (stopped == 0) return Output::fail("no process of guest job " + std::to_string(pid) + " could be stopped");
    // The two numbers may differ. When four processes were held and one ended before its signal,
    // the line says 3 of 4.
    return Output::line("Paused guest job " + std::to_string(pid) + ": " + std::to_string(stopped) + " of " +
                        std::to_string(held.size()) + " process(es) stopped.");
}

/// Continues the held processes that are still the ones recorded, then clears the pause.
int resumeGuest(std::int32_t pid) {
    // Looks for the recorded job without asking whether its root still runs: children may still be
    // stopped after the root has ended, and they need their SIGCONT too.
    const auto job = guestJob(pid);
    if (!job) return noGuestJob(pid);
    if (!job->paused) return Output::fail("guest job " + std::to_string(pid) + " is not paused");
    // Keyed by pid, so that each signal below can carry the stamp recorded for that process and
    // not one read just now.
    std::map<std::int32_t, std::uint64_t> recorded;
    for (const auto& [each, stamp] : GuestJobs::heldStamps(*job)) recorded.emplace(each, stamp);
    const auto held = GuestJobs::stillHeld({*job}, guestStartTime);
    // Processes that no longer match their record are not in `held` and get no signal. The lookup
    // throws for a pid without a stamp, so it relies on stillHeld and heldStamps working from the
    // same job record.
    for (const std::int32_t each : held) JobQueue::sendGuarded(each, SIGCONT, recorded.at(each));
    // The pause is cleared after the signals, not before. If this save fails, the record of the
    // held processes is still there and `guests resume` can be run again; SIGCONT does not disturb
    // a process that already runs.
    if (const auto saved = GuestJobs::setPaused(pid, std::nullopt, std::nullopt, Date::now(), guestStartTime); !saved) {
        return Output::fail(saved.error().message);
    }
    return Output::line("Resumed guest job " + std::to_string(pid) + ": " + std::to_string(held.size()) +
                        " process(es) continued.");
}

// Builds the peer's part of the list, for example "studio (m1): load unknown, 2 AI task(s), queue
// 1 running, 0 waiting: on battery".
std::string peerLine(const MacsBeacon::Mac& mac) {
    std::string text = mac.name + " (" + mac.id + "): ";
    // Returns early, so that load and task numbers are not shown for a machine that does not
    // answer.
    if (!mac.reachable) return text + "unreachable";
    text += mac.level.value_or("load unknown") + ", " + std::to_string(mac.aiTasks) + " AI task(s)";
    // Tests whether the counts were reported, not whether they are above zero. One known count is
    // enough, and the missing one prints as 0; with neither known, the queue is left out.
    if (mac.queueRunning || mac.queueWaiting) {
        text += ", queue " + std::to_string(mac.queueRunning.value_or(0)) + " running, " +
                std::to_string(mac.queueWaiting.value_or(0)) + " waiting";
    }
    if (!mac.reasons.empty()) text += ": " + Output::joined(mac.reasons, "; ");
    return text;
}

int showPeers(const Call& call) {
    // The current time is passed in so that the age of the report can be judged. A missing state
    // is an ordinary answer here, not an error.
    const auto state = MacsBeacon::load(Date::now(), MacsBeacon::url());
    // JSON readers get null when there is no state, so the output can still be parsed.
    if (call.json) return Output::json(state ? state->toJson() : nlohmann::json(nullptr));
    if (!state) return Output::line("no fresh peer state");
    Output::line("Peers as of " + Output::isoDate(state->at) + ":");
    for (const auto& mac : state->macs) Output::line("  " + peerLine(mac));
    return 0;
}

int lendSensor(const Call& call) {
    // Goes through the shared sensor, since how long the screen has been locked depends on what
    // earlier readings saw.
    const auto readings = LendSensor::shared().read(Date::now());
    if (call.json) return Output::json(readings.toJson());
    const auto yesNo = [](bool value) { return std::string(value ? "yes" : "no"); };
    // The casts cut off the fraction of a second instead of rounding: 59.9 prints as 59 s.
    std::vector<std::pair<std::string, std::string>> rows = {
        {"Idle", std::to_string(static_cast<long long>(readings.idleSeconds)) + " s"},
        {"Screen locked", yesNo(readings.screenLocked)}};
    // The row is left out when no lock time is known, rather than showing 0 s.
    if (readings.secondsSinceLock) {
        rows.emplace_back("Locked for", std::to_string(static_cast<long long>(*readings.secondsSinceLock)) + " s");
    }
    rows.emplace_back("On mains power", yesNo(readings.onAC));
    rows.emplace_back("Lid open", yesNo(readings.lidOpen));
    rows.emplace_back("Display kept awake", yesNo(readings.displayAssertion));
    rows.emplace_back("Thermal", readings.thermal);
    return Output::lines(Output::columns(rows));
}

/// A repository's file list (100,000 paths and more) is read whole; a pipe that never ends is cut off.
constexpr std::size_t manifestInputBytes = std::size_t{256} << 20;
// Longer than the wait for lending inputs, because the program that lists a large repository may
// need minutes to write it all.
constexpr auto manifestInputWait = std::chrono::minutes(5);

/// NUL-separated paths, as `git ls-files -z` prints them; a last path without its NUL counts too.
std::vector<std::string> manifestPaths(std::string_view text) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    // For "a", NUL, "b" the first turn takes "a" and sets start to 2; the second finds no NUL,
    // takes "b" and sets start to 4, past the size of 3, which ends the loop. A closing NUL adds
    // no empty path at the end, while two NULs in a row do give one.
    while (start < text.size()) {
        // Without a further NUL, find returns npos, the largest value there is. The minimum turns
        // that into the end of the text, so the last path is taken whole.
        const auto end = std::min(text.find('\0', start), text.size());
        paths.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

// The paths are narrowed step by step: select picks from the given list, survey looks up the
// sizes, and manifest hashes what is left. The limits are tested after both the second and the
// third step.
int lendManifest(const std::string& root, const Call& call) {
    const auto text = PeerInput::readAll(manifestInputBytes, std::chrono::steady_clock::now() + manifestInputWait);
    if (!text) throw Output::UsageError("standard input must hold the repository's paths, each ended by NUL");
    // The selection is kept changeable because its skipped list is added to below, once the survey
    // has found more to leave out.
    auto selection = Snapshot::select(root, manifestPaths(*text), Snapshot::linkTargetsBeneath(root));
    // Sizes first: a snapshot over its limits is refused before a byte of it is hashed.
    const auto found = Snapshot::survey(root, selection.files);
    if (!found) return Output::fail(found.error().message);
    if (const auto over = Snapshot::limitsExceeded(found->entries)) return Output::fail(*over);
    // The paths to hash are taken from the survey's entries, not from the selection, because the
    // survey may have set some aside as folders.
    std::vector<std::string> files;
    files.reserve(found->entries.size());
    for (const auto& entry : found->entries) files.push_back(entry.path);
    // Folders are not hashed, but they are still reported, so a path does not vanish from the
    // output without a word.
    for (const auto& folder : found->folders) selection.skipped.push_back(folder);
    const auto entries = Snapshot::manifest(root, files);
    // One failure ends the command before any line is printed, so a reader does not mistake part
    // of a manifest for the whole.
    if (!entries) return Output::fail(entries.error().message);
    // A file that grew between the two looks is still held to the limits.
    if (const auto over = Snapshot::limitsExceeded(*entries)) return Output::fail(*over);
    if (call.json) {
        auto listed = nlohmann::json::array();
        for (const auto& entry : *entries) listed.push_back(entry.toJson());
        return Output::json({{"files", std::move(listed)}, {"skipped", selection.skipped}});
    }
    // Each file prints as hash, size and path, with the path last because it may contain spaces.
    for (const auto& entry : *entries) {
        Output::line(entry.sha256 + "  " + std::to_string(entry.size) + "  " + entry.path);
    }
    for (const auto& path : selection.skipped) Output::line("skipped  " + path);
    return 0;
}

/// How long `ports` waits for its scan.
constexpr double portsDeadline = 5;

// A full line reads "8080  4321  node (server.js), this machine only". The detail and the closing
// remark appear just when there is something to say.
std::string portLine(const ListeningPort& port) {
    std::string text = std::to_string(port.port) + "  " + std::to_string(port.pid) + "  " + port.name;
    if (!port.detail.empty()) text += " (" + port.detail + ")";
    if (port.localOnly) text += ", this machine only";
    return text;
}

int showPorts(const Call& call) {
    const auto ports = ListeningPorts::read(portsDeadline);
    // No result means that the scan failed, which is kept apart from an empty list of ports. The
    // message spells out the 5 seconds, so it has to change together with portsDeadline.
    if (!ports) return Output::fail("the listening ports could not be read within 5 seconds");
    if (call.json) {
        auto list = nlohmann::json::array();
        for (const auto& port : *ports) list.push_back(port.toJson());
        return Output::json(list);
    }
    if (ports->empty()) return Output::line("No listening ports.");
    for (const auto& port : *ports) Output::line(portLine(port));
    return 0;
}

// Port and pid are given together, so the signal is tied to the pair a person saw in the list and
// not to whatever holds the port by now.
int stopPort(std::int64_t port, std::int32_t pid) {
    // The command line knows just the port and the pid; the other fields of the entry are left
    // blank.
    if (!ListeningPorts::stop({port, pid, "", "", false})) {
        return Output::fail("no shown process " + std::to_string(pid) + " of yours listens on port " +
                            std::to_string(port) + ", so nothing was signalled");
    }
    // This reports that the signal went out, not that the process ended: a program may handle
    // SIGTERM slowly or ignore it.
    return Output::line("Sent SIGTERM to process " + std::to_string(pid) + " on port " + std::to_string(port) + ".");
}

}  // namespace

void Areas::registerLending(CommandTable& table) {
    // "lend" does nothing by itself, so it is added as a group. "guests" and "ports" below are
    // commands of their own that also have commands beneath them.
    table.add(group("lend", "Lending this machine to the owner's other machines."));
    // Each entry's setup declares the options on the parser and returns the handler to run later.
    // A handler without options of its own is returned directly as a function.
    table.add({.path = {"lend", "rule"},
               .kind = Kind::read,
               .summary = "Reads the lending inputs as one JSON object on standard input and prints whether the "
                          "machine may take guest work now and whether a running guest job must give it back.",
               .synopsis = "lend rule [--json]",
               .setup = [](CLI::App&) -> Handler { return lendRule; }});

    table.add({.path = {"lend", "sensor"},
               .kind = Kind::read,
               .summary = "Reads the facts that decide whether this machine may be lent: idle time, screen lock, "
                          "mains power, lid, whether something keeps the display awake, and heat. A first reading "
                          "of a locked screen counts the lock from now.",
               .synopsis = "lend sensor [--json]",
               .setup = [](CLI::App&) -> Handler { return lendSensor; }});
    table.add({.path = {"lend", "manifest"},
               .kind = Kind::read,
               .summary = "Reads a repository's paths on standard input, each ended by NUL (as git ls-files -z "
                          "prints them), and prints the manifest of the files that may be sent to another machine "
                          "(path, size, mode, SHA-256) and the paths skipped. A file that cannot be read, or a "
                          "snapshot over 20000 files or 500 MB, fails.",
               .synopsis = "lend manifest ROOT [--json]",
               .setup = [](CLI::App& app) -> Handler {
                   // The parser writes into this string after setup has returned, so it cannot be
                   // a local variable. The handler's copy of the shared pointer keeps it alive
                   // until the command runs.
                   auto root = std::make_shared<std::string>();
                   app.add_option("ROOT", *root, "The repository's folder.")->required();
                   return [root](const Call& call) { return lendManifest(*root, call); };
               }});

    table.add({.path = {"guests"},
               .kind = Kind::read,
               .summary = "The guest jobs this machine runs for the owner's other machines, with their held "
                          "processes, and whether each job's root still runs.",
               .synopsis = "guests [--json]",
               .setup = [](CLI::App&) -> Handler { return listGuests; }});
    table.add({.path = {"guests", "add"},
               .kind = Kind::action,
               .summary = "Records a guest job whose root process runs here, started now.",
               .synopsis = "guests add --pid PID --host HOST --label LABEL [--repo KEY]",
               .setup = [](CLI::App& app) -> Handler {
                   // One shared object holds all four options, and the handler keeps it alive in
                   // the same way.
                   auto options = std::make_shared<GuestAddOptions>();
                   app.add_option("--pid", options->pid, "The job's root process.")
                       ->type_name("PID")
                       ->required()
                       ->check(guestPidRange());
                   app.add_option("--host", options->host, "The machine the job runs for.")
                       ->type_name("HOST")
                       ->required();
                   app.add_option("--label", options->label, "The job's label.")->type_name("LABEL")->required();
                   // Not required: without it the optional stays empty and the job is recorded
                   // without a repository.
                   app.add_option("--repo", options->repoKey, "The key of the repository the job works on.")
                       ->type_name("KEY");
                   return [options](const Call&) { return addGuest(*options); };
               }});
    table.add({.path = {"guests", "remove"},
               .kind = Kind::action,
               .summary = "Forgets the guest jobs with these roots; their processes are left alone.",
               .synopsis = "guests remove PID...",
               .setup = [](CLI::App& app) -> Handler {
                   auto pids = std::make_shared<std::vector<std::int32_t>>();
                   // A vector takes one or more pids from the command line, and the range check
                   // applies to each.
                   app.add_option("PID", *pids, "The jobs' root processes.")->required()->check(guestPidRange());
                   return [pids](const Call&) { return removeGuests(*pids); };
               }});
    table.add({.path = {"guests", "pause"},
               .kind = Kind::action,
               .summary = "Records the processes of a guest job's tree as held, then stops them (SIGSTOP).",
               .synopsis = "guests pause PID [--reason TEXT]",
               .setup = [](CLI::App& app) -> Handler {
                   auto pid = std::make_shared<std::int32_t>(0);
                   // The optional inside the shared pointer tells "no reason given" from an empty
                   // one.
                   auto reason = std::make_shared<std::optional<std::string>>();
                   // The range matters most where signals follow: to kill(), 0 and negative
                   // numbers mean whole process groups, and 1 is the init process.
                   app.add_option("PID", *pid, "The job's root process.")->required()->check(guestPidRange());
                   app.add_option("--reason", *reason, "Why, kept with the pause.")->type_name("TEXT");
                   return [pid, reason](const Call&) { return pauseGuest(*pid, *reason); };
               }});
    table.add({.path = {"guests", "resume"},
               .kind = Kind::action,
               .summary = "Continues the held processes of a guest job that are still the ones it stopped "
                          "(SIGCONT), then clears the pause.",
               .synopsis = "guests resume PID",
               .setup = [](CLI::App& app) -> Handler {
                   auto pid = std::make_shared<std::int32_t>(0);
                   app.add_option("PID", *pid, "The job's root process.")->required()->check(guestPidRange());
                   return [pid](const Call&) { return resumeGuest(*pid); };
               }});

    table.add({.path = {"remote-refusal"},
               .kind = Kind::read,
               .summary = "Whether a command is a release, signing or install step that must not run on another "
                          "machine: prints the reason and exits 1 when it is refused, and nothing when it may run.",
               .synopsis = "remote-refusal [--json] -- WORD...",
               .setup = [](CLI::App& app) -> Handler {
                   auto words = std::make_shared<std::vector<std::string>>();
                   // The words come after -- so that options of the command being judged, such as
                   // its own --json, are not taken as options of this one.
                   app.add_option("WORD", *words, "The command and its arguments, after --.")->type_name("WORD...");
                   // What remoteRefusal returns becomes this command's result, so a script can
                   // test the exit code without reading the text.
                   return [words](const Call& call) { return QuickCommands::remoteRefusal(*words, call.json); };
               }});

    table.add({.path = {"peers"},
               .kind = Kind::read,
               .summary = "The owner's other machines as they last reported themselves (\"macs-state.json\"), "
                          "while that report is under two minutes old.",
               .synopsis = "peers [--json]",
               .setup = [](CLI::App&) -> Handler { return showPeers; }});

    table.add({.path = {"ports"},
               .kind = Kind::read,
               .summary = "The TCP ports on which your own processes listen, without system programs and ports "
                          "below 1024, with a few words of each process's command line.",
               .synopsis = "ports [--json]",
               .setup = [](CLI::App&) -> Handler { return showPorts; }});
    table.add({.path = {"ports", "stop"},
               .kind = Kind::action,
               .summary = "Sends SIGTERM to the process when it still listens on the port as `ports` shows it; "
                          "exits 1 when nothing was signalled.",
               .synopsis = "ports stop PORT PID",
               .setup = [](CLI::App& app) -> Handler {
                   auto port = std::make_shared<std::int64_t>(0);
                   auto pid = std::make_shared<std::int32_t>(0);
                   // The range is that of real TCP ports; 0 is left out because no process listens
                   // on it.
                   app.add_option("PORT", *port, "The listening port.")
                       ->required()
                       ->check(CLI::Range(1, 65535).description(""));
                   app.add_option("PID", *pid, "The listening process.")->required()->check(guestPidRange());
                   return [port, pid](const Call&) { return stopPort(*port, *pid); };
               }});
}

}  // namespace vorna::cli
