// The queue area: the queue, its history and settings, the owner's commands, waiting for a turn, and the
// queue guard's keys of the host app's defaults suite.
#include "Vorna_CLI/Checks.h"
#include "Vorna_CLI/LiveStatus.h"
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/SettingKey.h"
#include "Vorna_CLI/commands/Areas.h"

#include "VornaCore/base/Executor.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/process/Session.h"
#include "VornaCore/queue/JobCommand.h"
#include "VornaCore/queue/JobProbe.h"
#include "VornaCore/queue/OwnerCommands.h"
#include "VornaCore/queue/QueueHistory.h"
#include "VornaCore/queue/QueueRecord.h"
#include "VornaCore/queue/QueueTurn.h"
#include "VornaCore/queue/QueueTurns.h"
#include "VornaCore/queue/RunningTurn.h"
#include "VornaCore/queue/TicketUpdates.h"
#include "VornaCore/queue/WaitReason.h"
#include "VornaCore/store/QueueGuardSettings.h"
#include "VornaCore/store/VornaStore.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

namespace vorna::cli {

namespace {

using nlohmann::json;


/// The queue's folder cannot take tickets when it is there but cannot be written; a sentence, or empty.
std::string storeProblem(const std::filesystem::path& store) {
    // The error_code overload keeps a failed lookup from throwing. A folder that does not exist
    // yet is no problem, and the listing then simply shows an empty queue.
    std::error_code error;
    if (!std::filesystem::exists(store, error)) return {};
    // Creating or replacing a file in a folder needs both write and search permission on that
    // folder, hence the two bits.
    if (::access(store.c_str(), W_OK | X_OK) != 0) {
        return "the store " + store.string() + " cannot be used: " + std::strerror(errno);
    }
    return {};
}

/// The queue file as a command may show it: a damaged one is kept aside first, so the listing can say where.
int unusableQueue(const std::filesystem::path& store) {
    // Returns 0 when the queue can be listed, else the status of a failure already reported. An
    // unreadable file is refused first, before the damaged case, because only the latter leads to
    // a write.
    const auto reading = JobQueue::read(store);
    if (reading.unreadable) return Output::fail("the queue cannot be used: " + *reading.unreadable);
    if (reading.damaged) {
        // The change does nothing to the tickets; it is run because a transaction is what sets a
        // damaged file aside. Without it the listing could name the damage but not the place where
        // the old file is kept.
        const auto kept = JobQueue::transact([](std::vector<QueueTicket>&) {}, store);
        if (!kept.keptDamaged) return Output::fail("the queue file is damaged (" + *reading.damaged + "): " + kept.problem);
        // This still counts as a failure although the file was kept, so that a script does not
        // take the now empty queue for the real state.
        return Output::fail("the queue file was damaged (" + *reading.damaged + "); it is kept as " +
                            kept.keptDamaged->string() + " and the queue starts empty");
    }
    if (const auto problem = storeProblem(store); !problem.empty()) return Output::fail(problem);
    return 0;
}

/// A damaged file that a change kept aside is worth a word, though the change itself went through.
void noteKeptDamaged(const JobQueue::FileChange& outcome) {
    if (outcome.keptDamaged) {
        // The result is dropped on purpose: the message is shown, while the exit status stays that
        // of the change that was asked for.
        static_cast<void>(Output::fail("the queue file was damaged; it is kept as " + outcome.keptDamaged->string()));
    }
}

// Shows live tickets first and then the ended ones that are still in the file. Both lists come
// from one load and one moment, so a ticket cannot drop out of both because time passed or the
// file changed between two reads.
int listQueue(const Call& call) {
    const auto store = VornaStore::directory();
    if (const int failed = unusableQueue(store)) return failed;
    const Date now = Date::now();
    const auto stored = JobQueue::load(store);
    // The loaded tickets stay const and are used again below: pruning yields the live ones, and
    // the full list is then searched for those that pruning would hide.
    const auto tickets = JobQueue::shown(JobQueue::prune(stored, now), now);
    // Tickets whose holder is gone or whose time ran out stay in the file until the next change records them;
    // hiding them would make a lost turn look like one that never was.
    std::vector<QueueTicket> ended;
    for (const auto& ticket : JobQueue::shown(stored, now)) {
        if (!JobQueue::isLive(ticket, now)) ended.push_back(ticket);
    }
    if (call.json) {
        json list = json::array();
        for (const auto& ticket : tickets) list.push_back(ticket.toJson());
        for (const auto& ticket : ended) {
            auto entry = ticket.toJson();
            // Only ended tickets carry this key; live entries have no "ended" at all, so a reader
            // must treat its absence as false.
            entry["ended"] = true;
            list.push_back(std::move(entry));
        }
        return Output::json(list);
    }
    if (tickets.empty() && ended.empty()) return Output::line("Nothing in the queue.");
    // Counts waiting tickets only. A running ticket followed by two waiting ones is listed as
    // "running", "1. waiting" and "2. waiting", since the increment sits in the branch that a
    // running ticket does not take.
    std::int64_t position = 0;
    for (const auto& ticket : tickets) {
        const bool running = ticket.state == QueueTicket::State::running;
        std::string text = running ? "running  " : std::to_string(++position) + ". waiting  ";
        text += ticket.id + "  " + ticket.label;
        if (ticket.agent) text += "  agent " + std::to_string(*ticket.agent);
        text += "  holder " + std::to_string(ticket.holder);
        // A running job is dated from its start and falls back to its creation when no start is
        // recorded; a waiting one is dated from when it joined.
        text += "  since " + Output::isoDate(running ? ticket.started.value_or(ticket.created) : ticket.created);
        if (!running && ticket.waitReason) text += "  (" + WaitReason::english(*ticket.waitReason, ticket.waitCount) + ")";
        Output::line(text);
    }
    for (const auto& ticket : ended) {
        // A ticket stops being live for one of two reasons, and testing the holder again tells
        // which: if its process still exists, the time must have run out.
        const bool holderGone = !JobQueue::holderAlive(ticket.holder);
        Output::line("ended    " + ticket.id + "  " + ticket.label + "  holder " + std::to_string(ticket.holder) +
                     (holderGone ? "  (its holder is gone" : "  (its time ran out") +
                     "; the next change to the queue records it)");
    }
    return 0;
}

// Prints the history in the order JobQueue returns it. An empty history is a sentence in text but
// an empty list in JSON, and a record without a project leaves out the brackets.
int listHistory(const Call& call) {
    const auto records = JobQueue::history(Date::now());
    if (call.json) {
        json list = json::array();
        for (const auto& record : records) list.push_back(record.toJson());
        return Output::json(list);
    }
    if (records.empty()) return Output::line("No finished jobs in the last seven days.");
    for (const auto& record : records) {
        std::string text = Output::isoDate(record.ended) + "  " + std::string(caseName(record.result)) + "  " + record.label;
        if (!record.project().empty()) text += "  (" + record.project() + ")";
        Output::line(text);
    }
    return 0;
}

int showSettings(const Call& call) {
    const auto settings = QueueGuardSettings::current();
    // The settings count minutes while the wording helper is given seconds, so a setting of 30 is
    // passed on as 1800.
    const auto minutes = [](std::int64_t value) { return QueueGuardSettings::spoken(static_cast<double>(value) * 60); };
    if (call.json) {
        // Gives the durations twice: the plain minutes for programs, and worded forms under
        // "silent", "limit" and "stopSilent" for display. A limit of 0 stays 0 in the number and
        // becomes "none" in the words.
        return Output::json({{"silentMinutes", settings.silentMinutes},
                             {"limitMinutes", settings.limitMinutes},
                             {"stopSilentMinutes", settings.stopSilentMinutes},
                             {"simulatorCheck", settings.simulatorCheck},
                             {"simulatorJobs", settings.simulatorJobs},
                             {"slotCeiling", settings.slotCeiling},
                             {"shutDownAfterJob", settings.shutDownAfterJob},
                             {"shutDownIdleSimulators", settings.shutDownIdleSimulators},
                             {"silent", minutes(settings.silentMinutes)},
                             {"limit", settings.limitMinutes > 0 ? minutes(settings.limitMinutes) : "none"},
                             {"stopSilent", minutes(settings.stopSilentMinutes)}});
    }
    const auto yesNo = [](bool value) { return value ? "yes" : "no"; };
    // Zero is a special value in two of these lines: a time limit of 0 reads "none", and a
    // simulator job count of 0 reads "any".
    return Output::lines({
        "silent after: " + minutes(settings.silentMinutes),
        "time limit: " + (settings.limitMinutes > 0 ? minutes(settings.limitMinutes) : "none"),
        "stopped after silence of: " + minutes(settings.stopSilentMinutes),
        "slots: " + std::to_string(settings.slotCeiling),
        std::string("simulator check: ") + yesNo(settings.simulatorCheck),
        "simulator jobs at once: " + (settings.simulatorJobs > 0 ? std::to_string(settings.simulatorJobs) : "any"),
        std::string("shut down simulators after a job: ") + yesNo(settings.shutDownAfterJob),
        std::string("shut down idle simulators: ") + yesNo(settings.shutDownIdleSimulators)});
}

/// 0 when a ticket has this id; else the refusal, which says when the queue itself cannot be read.
int refuseUnknown(const std::string& id) {
    // Looks the id up before a change is tried, so that a mistyped id gets a clear answer. The
    // lookup and the later change are separate accesses to the file, and the ticket may leave the
    // queue between them.
    const auto reading = JobQueue::read();
    // Must come before the search: an unreadable file would otherwise be reported as an unknown
    // id.
    if (reading.unreadable) return Output::fail("the queue cannot be used: " + *reading.unreadable);
    for (const auto& ticket : reading.tickets) {
        if (ticket.id == id) return 0;
    }
    return Output::fail("no ticket in the queue has the id '" + id + "'");
}

int notWritten(const JobQueue::FileChange& outcome) {
    return Output::fail(outcome.problem.empty() ? "the queue file could not be written" : outcome.problem);
}

// The outcome is judged in a fixed order: first whether the file was written, then whether a
// damaged one was put aside, and only then whether the ticket moved. "Not moved" means something
// only once the file access itself has worked.
int moveTicket(const std::string& id, JobQueue::Move where) {
    if (const int refused = refuseUnknown(id)) return refused;
    const auto moved = JobQueue::move(id, where);
    if (!moved.file.written) return notWritten(moved.file);
    noteKeptDamaged(moved.file);
    if (!moved.changed) {
        return Output::fail("the ticket cannot move " + std::string(JobQueue::rawValue(where)) +
                            ": it is not waiting in line, or already there");
    }
    return Output::line("Moved " + id + " " + std::string(JobQueue::rawValue(where)) + ".");
}

// Has three endings after a successful write: the ticket was not running, the turn was removed
// without a signal, or its processes were signalled. Only the last one has a delayed kill to wait
// for.
int stopTicket(const std::string& id, double grace) {
    if (const int refused = refuseUnknown(id)) return refused;
    Executor::Group group;
    // The group is handed over so that the kill scheduled for after the grace is tracked there; it
    // is what the wait at the end holds on to.
    const auto stopped = JobQueue::stop(id, grace, Date::now(), {}, &group);
    if (!stopped.file.written) return notWritten(stopped.file);
    noteKeptDamaged(stopped.file);
    if (!stopped.changed) {
        return Output::fail("the ticket '" + id + "' is not running; 'queue remove' takes a waiting one");
    }
    if (!stopped.signalled) {
        return Output::line("Removed the turn " + id +
                            "; its holder learns it at its next step; its processes are left alone.");
    }
    // The delayed kill runs in this process: it must be over before the command ends. Its sleep is capped,
    // and so is this wait, so that a vast grace cannot overflow the clock's ticks.
    const std::chrono::duration<double> longest(std::min(grace, JobProbe::longestSleep) + 30);
    (void)group.wait(std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(longest));
    return Output::line("Stopped " + id + ".");
}

// Serves both "queue join" and "queue run"; each binds only the options it offers, and the other
// fields keep their initial values.
struct JoinOptions {
    std::string label;
    std::string folder;
    std::vector<std::string> needs;
    // Lease and wait are kept as text, checked by the parser and turned into numbers in
    // turnOptions. That lets an empty wait mean "no limit", which differs from a given "0".
    std::string lease = "1800";
    std::string wait;
    // Zero stands for "not given"; the option itself accepts 2 and up, so the two cannot be
    // confused.
    std::int32_t holder = 0;
    bool json = false;
    std::vector<std::string> command;  ///< `queue run` only
};

// The link cannot be read when the process is gone or belongs to someone else. That yields no
// value, which callerHolder takes as the end of its climb.
std::optional<std::filesystem::path> executableOf(std::int32_t pid) {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error) return std::nullopt;
    return path;
}

/// The process whose life keeps a turn taken for the caller: its agent, else its parent. A parent that is a
/// copy of its own parent (same program, same arguments) is a subshell forked for a command substitution such
/// as `id=$(rureredo queue join … || exit 1)`; it ends as soon as the join does, so its shell holds instead.
std::int32_t callerHolder() {
    // An agent, when there is one, settles the question at once, because it outlives the short
    // shells it starts.
    if (const auto agent = Session::myAgent()) return *agent;
    auto holder = static_cast<std::int32_t>(::getppid());
    // Suppose shell 100 forks subshell 200, which starts this command. The climb begins at 200,
    // finds the same program and arguments in 100 and moves up; 100 differs from its own parent,
    // so it becomes the holder. The limit of 8 steps bounds the walk.
    for (int depth = 0; depth < 8; ++depth) {
        const auto stat = ProcFs::readStat(holder);
        // Stops when the process can no longer be read or its parent is process 1 or none, so the
        // climb does not hand the turn to init.
        if (!stat || stat->ppid < 2) break;
        const auto program = executableOf(holder);
        const auto arguments = Files::read("/proc/" + std::to_string(holder) + "/cmdline");
        // Both program and arguments must match, since two separate shells often run the same
        // program. If the parent's details cannot be read, the comparison is unequal as well and
        // the climb ends at the last process known.
        if (!program || !arguments || program != executableOf(stat->ppid) ||
            arguments != Files::read("/proc/" + std::to_string(stat->ppid) + "/cmdline")) {
            break;
        }
        holder = stat->ppid;
    }
    return holder;
}

/// The options both ways in check alike; a refusal is a usage error.
QueueTurn::Options turnOptions(const JoinOptions& given) {
    // Leaves the holder unset, because the two callers choose it differently: joinQueue names a
    // process that outlives it, runQueued names itself.
    if (given.label.empty()) throw Output::UsageError("--label: the label must not be empty");
    try {
        JobQueue::checkLabel(given.label);
    } catch (const JobQueue::BadLabel& error) {
        // Turns the queue's own exception into a usage error, so a bad label is reported like any
        // other wrong option and before a ticket exists.
        throw Output::UsageError("--label: " + std::string(error.what()));
    }
    QueueTurn::Options options;
    options.folder = given.folder;
    options.needs = given.needs;
    options.lease = std::strtod(given.lease.c_str(), nullptr);
    // Written as a negated comparison so that a value that is not a number is refused along with
    // zero; such a value fails every comparison.
    if (!(options.lease > 0)) throw Output::UsageError("--lease: a turn lasts more than 0 seconds");
    // Without --wait the limit stays unset and the wait is open-ended, while "--wait 0" sets a
    // limit of zero.
    if (!given.wait.empty()) options.maxWait = std::strtod(given.wait.c_str(), nullptr);
    options.agent = Session::myAgent();
    // A ticket whose holder is gone counts as ended, so a turn taken for a dead process would be
    // lost straight away.
    if (given.holder != 0 && !JobQueue::holderAlive(given.holder)) {
        throw Output::UsageError("--holder: no process " + std::to_string(given.holder) + " is running");
    }
    return options;
}

/// The sentence for a turn that does not go.
std::string notGoing(const QueueTurn::Answer& answer) {
    // Only a waiting answer has a place in line to report, for example "Waiting: 2 of 5" with the
    // reason and ticket; the other states already carry their whole sentence in the reason.
    if (answer.state == QueueTurn::Answer::State::wait) {
        return "Waiting: " + std::to_string(answer.position) + " of " + std::to_string(answer.of) + ", " +
               answer.reason + " (ticket " + answer.id + ").";
    }
    return answer.reason;
}

/// A wait that measures the machine, when no fresh "status.json" is there, with the store's configuration.
QueueTurn::Sources measuringSources(const JobQueue::Store& store) {
    // The folder is copied into the function, so the sources do not depend on the lifetime of the
    // store passed in.
    return {.measure = [folder = store.folder] { return LiveStatus::measure(folder); }};
}

// Takes a turn for another process and then exits, leaving the ticket in the queue. That is why
// the holder must be a process that lives on: the one given, or the one callerHolder finds.
int joinQueue(const JoinOptions& given) {
    auto options = turnOptions(given);
    options.holder = given.holder != 0 ? given.holder : callerHolder();
    const JobQueue::Store store;
    const auto answer = QueueTurn::wait(given.label, options, store, measuringSources(store));
    const bool go = answer.state == QueueTurn::Answer::State::go;
    // Printed for each state, a failed one included, so a JSON reader gets an answer even when the
    // command then also reports the failure.
    if (given.json) Output::json(answer.toJson());
    if (answer.state == QueueTurn::Answer::State::failed) return Output::fail(answer.reason);
    if (!given.json) {
        if (go) {
            Output::line(answer.id);
            // Standard output holds the id alone, for `id=$(…)`; who keeps the turn is told beside it.
            static_cast<void>(Output::fail("the turn lasts while process " + std::to_string(answer.holder) +
                                           " runs; 'queue finish' ends it"));
        } else if (answer.state == QueueTurn::Answer::State::cancelled) {
            Output::line("The turn " + answer.id + " ended: " + answer.reason + ".");
        } else {
            Output::line(notGoing(answer));
        }
    }
    // Still waiting and cancelled are printed as ordinary output but exit with 1, so a script's
    // "|| exit 1" stops it unless the turn has really come.
    return go ? 0 : 1;
}

/// A signal ended the wait for a turn.
struct Interrupted {
    // Carries the signal's number from the replaced sleep, through QueueTurn::wait, to the catch
    // in runQueued, which builds the exit status from it.
    int signal = 0;
};

// Keeps one process in charge from joining to finishing: it waits for a turn, runs the command
// while renewing the lease, and records the exit status. Being its own holder fits this, as it
// stays alive exactly as long as the turn is needed.
int runQueued(const JoinOptions& given) {
    if (given.command.empty()) throw Output::UsageError("give the command to run after --");
    auto options = turnOptions(given);
    options.holder = static_cast<std::int32_t>(::getpid());
    options.runsCommand = true;
    std::string ticket;
    // Notes the id as soon as the ticket exists. An interrupted wait ends by exception and returns
    // no answer, so this is the only way giveUp can know which ticket to end.
    options.joined = [&ticket](const std::string& id) { ticket = id; };
    // Set up before the wait and shared with the command's run, so a signal is handled by the same
    // object in both phases.
    const JobCommand::Signals signals;
    const JobQueue::Store store;
    // Ends the ticket without an exit status, since no command ran. When the signal came before a
    // ticket was made, the id is still empty and there is nothing to end.
    const auto giveUp = [&] {
        if (!ticket.empty()) noteKeptDamaged(JobQueue::finish(ticket, std::nullopt, false, std::nullopt, Date::now()));
    };
    QueueTurn::Answer answer;
    try {
        auto sources = measuringSources(store);
        // Replaces the plain sleep between the steps of the wait: a signal wakes it early, and the
        // exception leaves the wait at once instead of after the next step.
        sources.sleep = [&signals](double seconds) {
            if (const auto signal = signals.wait(seconds)) throw Interrupted{*signal};
        };
        answer = QueueTurn::wait(given.label, options, store, sources);
    } catch (const Interrupted& interrupted) {
        giveUp();
        // Follows the shell's convention for a process ended by a signal: SIGINT, number 2, gives
        // 130 and SIGTERM, number 15, gives 143.
        return 128 + interrupted.signal;
    }
    switch (answer.state) {
    case QueueTurn::Answer::State::failed: return Output::fail(answer.reason);
    case QueueTurn::Answer::State::cancelled: return Output::fail("the turn " + answer.id + " ended: " + answer.reason);
    case QueueTurn::Answer::State::wait:
        // The time allowed is over but the ticket is still in line, so it is withdrawn before the
        // command exits; otherwise it would stay in the file as a ticket whose holder has gone.
        giveUp();
        return Output::fail("no turn came within the wait: " + notGoing(answer));
    case QueueTurn::Answer::State::go: break;
    }
    // Every turn that goes comes with its ticket.
    RunningTurn turn(*answer.ticket, options.lease, store);
    // Runs the command with three hooks into the turn: how often to beat, the beat itself, and a
    // test for each signal that is true only for a SIGTERM sent after the ticket was stopped by
    // its owner.
    const auto ran = JobCommand::run(
        given.command, signals,
        {.period = turn.period(),
         .beat = [&] { turn.beat(); },
         // The owner's stop records the ticket before it signals: its stop ends what is left of the command
         // after its grace, and the holder ends at once as stopped.
         .onSignal = [&](int signal) { return signal == SIGTERM && turn.stopped(); }});
    // Only reports the error and goes on: the turn was already taken, so it still has to be
    // finished below with the status the run gives.
    if (!ran.started) {
        static_cast<void>(Output::fail("cannot run '" + given.command.front() + "': " + std::strerror(ran.error)));
    }
    const int status = ran.status();
    // Returns before turn.finish, because the owner's stop has already recorded this ticket and a
    // second record would not belong to it.
    if (ran.abandoned) return status;
    const auto finished = turn.finish(status);
    // A history that cannot be written is reported but does not change the exit status, which
    // stays the command's own for whoever called.
    if (!finished.written) static_cast<void>(Output::fail(finished.problem));
    return status;
}

// Ends a turn named by its id or found by its label. With a label the id arrives empty and is
// filled in by the search; with an id the ticket only has to exist.
int finishTurn(const std::string& id, const std::string& label, std::int64_t status) {
    std::string ticketId = id;
    if (!label.empty()) {
        // The turn `queue join` took for the same caller: its agent's, else its holder's, so that a script
        // never finishes another script's job of the same label.
        const auto agent = Session::myAgent();
        // Works the holder out the same way joinQueue does by default, so a join and a finish
        // called from the same shell arrive at the same process.
        const auto holder = callerHolder();
        for (const auto& ticket : JobQueue::load()) {
            // Agents are compared as optional values, so two missing agents are equal. In that
            // case the holder must match too; with an agent present, the agent and label are
            // enough. The first match in the queue's order is taken.
            if (ticket.state == QueueTicket::State::running && ticket.label == label && ticket.agent == agent &&
                (agent || ticket.holder == holder)) {
                ticketId = ticket.id;
                break;
            }
        }
        if (ticketId.empty()) return Output::fail("no running ticket has the label '" + label + "'");
    } else if (const int refused = refuseUnknown(id)) {
        return refused;
    }
    // Narrowing the status loses nothing, as the option's range check keeps it within 32 bits.
    const auto finished = JobQueue::finish(ticketId, static_cast<std::int32_t>(status), false, std::nullopt, Date::now());
    if (!finished.written) return notWritten(finished);
    noteKeptDamaged(finished);
    return Output::line("Finished " + ticketId + ".");
}

/// The longest duration the queue guard takes (30 days), in minutes.
constexpr std::int64_t longestMinutes = 30 * 24 * 60;

/// What the guard reads from the suite for one field.
template <auto field>
auto read(const Defaults& suite) {
    // The field is a template argument, so each setting gets a plain function of its own, such as
    // read<&S::limitMinutes>. It loads the whole set and picks one member, which makes the
    // settings list show the value the guard itself would use.
    return QueueGuardSettings::load(&suite).*field;
}

/// The options `queue join` and `queue run` share.
void addTurnOptions(CLI::App& app, JoinOptions& options) {
    // The options are bound by reference, so the object must live until the handler has run; both
    // callers keep it in a shared_ptr that the handler captures.
    app.add_option("--label", options.label, "what the job is, for people (at most 1,000 characters)")
        ->type_name("TEXT")
        ->required();
    app.add_option("--folder", options.folder, "the job's working folder")->type_name("PATH");
    app.add_option("--need", options.needs, "what the job needs, such as simulator (repeatable)")->type_name("NAME");
    app.add_option("--lease", options.lease, "seconds a started turn lasts without renewal (default: 1800)")
        ->type_name("SECONDS")
        ->check(Checks::seconds());
    app.add_option("--wait", options.wait, "seconds to wait at most (default: as long as it takes)")
        ->type_name("SECONDS")
        ->check(Checks::seconds());
}

// Commands without arguments return their function directly as the handler. The read commands
// learn of --json through the Call, while "queue join" declares the flag itself.
void registerQueueCommands(CommandTable& table) {
    table.add({.path = {"queue"},
               .kind = Kind::read,
               .summary = "Lists the queue's running jobs, then the waiting ones in their order.",
               .synopsis = "queue [--json]",
               .setup = [](CLI::App&) -> Handler { return listQueue; }});
    table.add({.path = {"queue", "history"},
               .kind = Kind::read,
               .summary = "Lists the jobs that left the queue in the last seven days, newest first.",
               .synopsis = "queue history [--json]",
               .setup = [](CLI::App&) -> Handler { return listHistory; }});
    table.add({.path = {"queue", "settings"},
               .kind = Kind::read,
               .summary = "Shows the queue guard's settings.",
               .synopsis = "queue settings [--json]",
               .setup = [](CLI::App&) -> Handler { return showSettings; }});
    table.add({.path = {"queue", "move"},
               .kind = Kind::action,
               .summary = "Moves a waiting job to the front, up, down or to the back of the line.",
               .synopsis = "queue move ID WHERE",
               .setup = [](CLI::App& app) -> Handler {
                   auto id = std::make_shared<std::string>();
                   auto where = std::make_shared<std::string>();
                   app.add_option("ID", *id, "The ticket's id.")->required();
                   app.add_option("WHERE", *where, "first, up, down or last.")
                       ->required()
                       ->check(CLI::IsMember({"first", "up", "down", "last"}));
                   return [id, where](const Call&) { return moveTicket(*id, *JobQueue::moveNamed(*where)); };
               }});
    table.add({.path = {"queue", "run-now"},
               .kind = Kind::action,
               .summary = "Lets a job start at its next step, whatever the load.",
               .synopsis = "queue run-now ID",
               .setup = [](CLI::App& app) -> Handler {
                   auto id = std::make_shared<std::string>();
                   app.add_option("ID", *id, "The ticket's id.")->required();
                   return [id](const Call&) {
                       if (const int refused = refuseUnknown(*id)) return refused;
                       const auto forced = JobQueue::runNow(*id);
                       if (!forced.file.written) return notWritten(forced.file);
                       noteKeptDamaged(forced.file);
                       return Output::line("The job " + *id + " starts at its next step.");
                   };
               }});
    table.add({.path = {"queue", "remove"},
               .kind = Kind::action,
               .summary = "Takes a job out of the queue; its holder learns it at its next step.",
               .synopsis = "queue remove ID",
               .setup = [](CLI::App& app) -> Handler {
                   auto id = std::make_shared<std::string>();
                   app.add_option("ID", *id, "The ticket's id.")->required();
                   return [id](const Call&) {
                       if (const int refused = refuseUnknown(*id)) return refused;
                       const auto removed = JobQueue::remove(*id);
                       if (!removed.file.written) return notWritten(removed.file);
                       noteKeptDamaged(removed.file);
                       return Output::line("Removed " + *id + "; its holder learns it at its next step.");
                   };
               }});
    table.add({.path = {"queue", "stop"},
               .kind = Kind::action,
               .summary = "Stops a running job: the processes of one that 'queue run' runs are ended, what is left killed "
                          "after the grace; a turn that 'queue join' took is only removed.",
               .synopsis = "queue stop ID [--grace SECONDS]",
               .setup = [](CLI::App& app) -> Handler {
                   auto id = std::make_shared<std::string>();
                   auto grace = std::make_shared<std::string>("5");
                   app.add_option("ID", *id, "The ticket's id.")->required();
                   app.add_option("--grace", *grace, "seconds between the request to end and the kill (default: 5)")
                       ->type_name("SECONDS")
                       ->check(Checks::seconds());
                   // The text has passed the seconds check by now, so strtod needs no error
                   // handling here.
                   return [id, grace](const Call&) { return stopTicket(*id, std::strtod(grace->c_str(), nullptr)); };
               }});
    table.add({.path = {"queue", "run"},
               .kind = Kind::action,
               .summary = "Waits for a turn, runs the command, and ends the turn with the command's exit status.",
               .synopsis = "queue run --label TEXT [--folder PATH] [--need NAME]... [--lease SECONDS] "
                           "[--wait SECONDS] -- COMMAND [ARG]...",
               .setup = [](CLI::App& app) -> Handler {
                   auto options = std::make_shared<JoinOptions>();
                   addTurnOptions(app, *options);
                   // Collects the program and all its arguments into one list. It is not marked as
                   // required; runQueued refuses an empty list with a message that mentions the
                   // "--".
                   app.add_option("COMMAND", options->command,
                                  "the command and its arguments, after --; it runs in a process group of its own, "
                                  "and 'queue stop' ends it")
                       ->type_name("COMMAND [ARG]...");
                   return [options](const Call&) { return runQueued(*options); };
               }});
    table.add({.path = {"queue", "join"},
               .kind = Kind::action,
               .summary = "Waits for a turn in the queue; exits 0 with the ticket's id when the job may start.",
               .synopsis = "queue join --label TEXT [--folder PATH] [--need NAME]... [--lease SECONDS] "
                           "[--wait SECONDS] [--holder PID] [--json]",
               .setup = [](CLI::App& app) -> Handler {
                   auto options = std::make_shared<JoinOptions>();
                   addTurnOptions(app, *options);
                   app.add_option("--holder", options->holder,
                                  "the process whose life keeps the ticket, such as the script's shell: --holder $$ "
                                  "(default: the agent, else the calling shell)")
                       ->type_name("PID")
                       ->check(CLI::Range(2, std::numeric_limits<std::int32_t>::max()).description(""));
                   app.add_flag("--json", options->json, "print the answer as JSON");
                   return [options](const Call&) { return joinQueue(*options); };
               }});
    table.add({.path = {"queue", "finish"},
               .kind = Kind::action,
               .summary = "Ends a turn and records the job in the history.",
               .synopsis = "queue finish ID|--label TEXT [--status N]",
               .setup = [](CLI::App& app) -> Handler {
                   auto id = std::make_shared<std::string>();
                   auto label = std::make_shared<std::string>();
                   auto status = std::make_shared<std::int64_t>(0);
                   auto* byId = app.add_option("ID", *id, "The ticket's id.");
                   auto* byLabel = app.add_option("--label", *label, "the running turn of this label of the caller's agent, else of the caller")
                                       ->type_name("TEXT");
                   // The parser refuses an id and a label together, but not the lack of both; the
                   // handler tests that itself.
                   byId->excludes(byLabel);
                   app.add_option("--status", *status, "the job's exit status (default: 0)")
                       ->type_name("N")
                       ->check(CLI::Range(static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min()),
                                          static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()))
                                    .description(""));
                   return [id, label, status, byLabel](const Call&) {
                       // Asks the option's count rather than the text, because an explicit empty
                       // label and no label at all leave the same empty string behind.
                       if (id->empty() && byLabel->count() == 0) throw Output::UsageError("give an ID or --label");
                       // Without this, finishTurn would see an empty label, take the path for ids
                       // and complain about an id that the caller did not give.
                       if (byLabel->count() > 0 && label->empty()) throw Output::UsageError("--label: empty label");
                       return finishTurn(*id, *label, *status);
                   };
               }});
}

}  // namespace

// Adds the commands first and then one setting for each field of QueueGuardSettings listed here. A
// setting joins its key, its help, its bounds and a reader, so a new field needs all four.
void Areas::registerQueue(CommandTable& table) {
    registerQueueCommands(table);
    using S = QueueGuardSettings;
    // The upper bound is 43200 minutes, the 30 days counted above, and is shared by the three
    // durations.
    table.addSetting(SettingKey::integer(std::string(S::silentKey),
                                         "Minutes without output after which a running job counts as silent.", 0,
                                         longestMinutes, read<&S::silentMinutes>));
    table.addSetting(SettingKey::integer(std::string(S::limitKey), "The time limit of one job in minutes; 0 for none.",
                                         0, longestMinutes, read<&S::limitMinutes>));
    table.addSetting(SettingKey::integer(std::string(S::stopSilentKey),
                                         "Minutes of silence after which a running job is stopped.", 0, longestMinutes,
                                         read<&S::stopSilentMinutes>));
    table.addSetting(SettingKey::boolean(std::string(S::simulatorCheckKey),
                                         "Whether the simulator service's health is tested.",
                                         read<&S::simulatorCheck>));
    // No upper bound is set. The 0 allowed here is what "queue settings" prints as "any".
    table.addSetting(SettingKey::integer(std::string(S::simulatorJobsKey),
                                         "How many simulator jobs run at once; 0 when none is chosen.", 0, std::nullopt,
                                         read<&S::simulatorJobs>));
    // The lowest value is 1 and not 0, unlike the simulator count above, where 0 has a meaning of
    // its own.
    table.addSetting(SettingKey::integer(std::string(S::slotsKey), "The most heavy jobs the queue runs at once.", 1,
                                         std::nullopt, read<&S::slotCeiling>));
    table.addSetting(SettingKey::boolean(std::string(S::afterJobKey), "Whether simulators are shut down after a job.",
                                         read<&S::shutDownAfterJob>));
    table.addSetting(SettingKey::boolean(std::string(S::idleKey), "Whether idle simulators are shut down.",
                                         read<&S::shutDownIdleSimulators>));
}

}  // namespace vorna::cli
