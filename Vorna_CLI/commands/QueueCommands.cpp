// The queue area: the queue, its history and settings, the owner's commands, waiting for a turn, and the
// queue guard's keys of the host app's defaults suite.
#include "Vorna_CLI/Checks.h"
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/SettingKey.h"
#include "Vorna_CLI/commands/Areas.h"

#include "VornaCore/base/Executor.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/process/Session.h"
#include "VornaCore/queue/JobProbe.h"
#include "VornaCore/queue/OwnerCommands.h"
#include "VornaCore/queue/QueueGuardSettings.h"
#include "VornaCore/queue/QueueHistory.h"
#include "VornaCore/queue/QueueRecord.h"
#include "VornaCore/queue/QueueTurn.h"
#include "VornaCore/queue/QueueTurns.h"
#include "VornaCore/queue/WaitReason.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <memory>
#include <unistd.h>

namespace vorna::cli {

namespace {

using nlohmann::json;


int listQueue(const Call& call) {
    const Date now = Date::now();
    const auto tickets = JobQueue::shown(JobQueue::current(now), now);
    if (call.json) {
        json list = json::array();
        for (const auto& ticket : tickets) list.push_back(ticket.toJson());
        return Output::json(list);
    }
    if (tickets.empty()) return Output::line("Nothing in the queue.");
    std::int64_t position = 0;
    for (const auto& ticket : tickets) {
        const bool running = ticket.state == QueueTicket::State::running;
        std::string text = running ? "running  " : std::to_string(++position) + ". waiting  ";
        text += ticket.id + "  " + ticket.label;
        if (ticket.agent) text += "  agent " + std::to_string(*ticket.agent);
        text += "  holder " + std::to_string(ticket.holder);
        text += "  since " + Output::isoDate(running ? ticket.started.value_or(ticket.created) : ticket.created);
        if (!running && ticket.waitReason) text += "  (" + WaitReason::english(*ticket.waitReason, ticket.waitCount) + ")";
        Output::line(text);
    }
    return 0;
}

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
    const auto minutes = [](std::int64_t value) { return QueueGuardSettings::spoken(static_cast<double>(value) * 60); };
    if (call.json) {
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

bool known(const std::string& id) {
    for (const auto& ticket : JobQueue::load()) {
        if (ticket.id == id) return true;
    }
    return false;
}

int unknownTicket(const std::string& id) { return Output::fail("no ticket in the queue has the id '" + id + "'"); }

int moveTicket(const std::string& id, JobQueue::Move where) {
    if (!known(id)) return unknownTicket(id);
    if (!JobQueue::move(id, where)) {
        return Output::fail("the ticket cannot move " + std::string(JobQueue::rawValue(where)) +
                            ": it is not waiting in line, or already there");
    }
    return Output::line("Moved " + id + " " + std::string(JobQueue::rawValue(where)) + ".");
}

int stopTicket(const std::string& id, double grace) {
    if (!known(id)) return unknownTicket(id);
    Executor::Group group;
    if (!JobQueue::stop(id, grace, Date::now(), {}, &group)) {
        return Output::fail("the ticket '" + id + "' is not running; 'queue remove' takes a waiting one");
    }
    // The delayed kill runs in this process: it must be over before the command ends. Its sleep is capped,
    // and so is this wait, so that a vast grace cannot overflow the clock's ticks.
    const std::chrono::duration<double> longest(std::min(grace, JobProbe::longestSleep) + 30);
    (void)group.wait(std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(longest));
    return Output::line("Stopped " + id + ".");
}

struct JoinOptions {
    std::string label;
    std::string folder;
    std::vector<std::string> needs;
    std::string lease = "1800";
    std::string wait;
    std::int32_t holder = 0;
    bool json = false;
};

int joinQueue(const JoinOptions& given) {
    if (given.label.empty()) throw Output::UsageError("--label: the label must not be empty");
    QueueTurn::Options options;
    options.folder = given.folder;
    options.needs = given.needs;
    options.lease = std::strtod(given.lease.c_str(), nullptr);
    if (!given.wait.empty()) options.maxWait = std::strtod(given.wait.c_str(), nullptr);
    options.agent = Session::myAgent();
    options.holder = given.holder != 0 ? given.holder : options.agent.value_or(static_cast<std::int32_t>(::getppid()));
    const auto answer = QueueTurn::wait(given.label, options);
    if (given.json) {
        Output::json(answer.toJson());
    } else if (answer.state == QueueTurn::Answer::State::go) {
        Output::line(answer.id);
    } else if (answer.state == QueueTurn::Answer::State::cancelled) {
        Output::line("The owner removed the ticket " + answer.id + ".");
    } else {
        Output::line("Waiting: " + std::to_string(answer.position) + " of " + std::to_string(answer.of) + ", " +
                     answer.reason + " (ticket " + answer.id + ").");
    }
    return answer.state == QueueTurn::Answer::State::go ? 0 : 1;
}

int finishTurn(const std::string& id, const std::string& label, std::int64_t status) {
    std::string ticketId = id;
    if (!label.empty()) {
        // The turn `queue join` took for the same caller: its agent's, else its parent process's, so that a
        // script never finishes another script's job of the same label.
        const auto agent = Session::myAgent();
        const auto parent = static_cast<std::int32_t>(::getppid());
        for (const auto& ticket : JobQueue::load()) {
            if (ticket.state == QueueTicket::State::running && ticket.label == label && ticket.agent == agent &&
                (agent || ticket.holder == parent)) {
                ticketId = ticket.id;
                break;
            }
        }
        if (ticketId.empty()) return Output::fail("no running ticket has the label '" + label + "'");
    } else if (!known(id)) {
        return unknownTicket(id);
    }
    JobQueue::finish(ticketId, static_cast<std::int32_t>(status), false, std::nullopt, Date::now());
    return Output::line("Finished " + ticketId + ".");
}

/// The longest duration the queue guard takes (30 days), in minutes.
constexpr std::int64_t longestMinutes = 30 * 24 * 60;

/// What the guard reads from the suite for one field.
template <auto field>
auto read(const Defaults& suite) {
    return QueueGuardSettings::load(&suite).*field;
}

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
                       if (!known(*id)) return unknownTicket(*id);
                       JobQueue::runNow(*id);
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
                       if (!known(*id)) return unknownTicket(*id);
                       JobQueue::remove(*id);
                       return Output::line("Removed " + *id + ".");
                   };
               }});
    table.add({.path = {"queue", "stop"},
               .kind = Kind::action,
               .summary = "Stops a running job and ends its processes, killing after the grace what is left.",
               .synopsis = "queue stop ID [--grace SECONDS]",
               .setup = [](CLI::App& app) -> Handler {
                   auto id = std::make_shared<std::string>();
                   auto grace = std::make_shared<std::string>("5");
                   app.add_option("ID", *id, "The ticket's id.")->required();
                   app.add_option("--grace", *grace, "seconds between the request to end and the kill (default: 5)")
                       ->type_name("SECONDS")
                       ->check(Checks::seconds());
                   return [id, grace](const Call&) { return stopTicket(*id, std::strtod(grace->c_str(), nullptr)); };
               }});
    table.add({.path = {"queue", "join"},
               .kind = Kind::action,
               .summary = "Waits for a turn in the queue; exits 0 with the ticket's id when the job may start.",
               .synopsis = "queue join --label TEXT [--folder PATH] [--need NAME]... [--lease SECONDS] "
                           "[--wait SECONDS] [--holder PID] [--json]",
               .setup = [](CLI::App& app) -> Handler {
                   auto options = std::make_shared<JoinOptions>();
                   app.add_option("--label", options->label, "what the job is, for people")
                       ->type_name("TEXT")
                       ->required();
                   app.add_option("--folder", options->folder, "the job's working folder")->type_name("PATH");
                   app.add_option("--need", options->needs, "what the job needs, such as simulator (repeatable)")
                       ->type_name("NAME");
                   app.add_option("--lease", options->lease, "seconds a started turn lasts without renewal (default: 1800)")
                       ->type_name("SECONDS")
                       ->check(Checks::seconds());
                   app.add_option("--wait", options->wait, "seconds to wait at most (default: as long as it takes)")
                       ->type_name("SECONDS")
                       ->check(Checks::seconds());
                   app.add_option("--holder", options->holder,
                                  "the process whose life keeps the ticket (default: the agent, else the caller)")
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
                   byId->excludes(byLabel);
                   app.add_option("--status", *status, "the job's exit status (default: 0)")
                       ->type_name("N")
                       ->check(CLI::Range(static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min()),
                                          static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()))
                                    .description(""));
                   return [id, label, status, byLabel](const Call&) {
                       if (id->empty() && byLabel->count() == 0) throw Output::UsageError("give an ID or --label");
                       if (byLabel->count() > 0 && label->empty()) throw Output::UsageError("--label: empty label");
                       return finishTurn(*id, *label, *status);
                   };
               }});
}

}  // namespace

void Areas::registerQueue(CommandTable& table) {
    registerQueueCommands(table);
    using S = QueueGuardSettings;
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
    table.addSetting(SettingKey::integer(std::string(S::simulatorJobsKey),
                                         "How many simulator jobs run at once; 0 when none is chosen.", 0, std::nullopt,
                                         read<&S::simulatorJobs>));
    table.addSetting(SettingKey::integer(std::string(S::slotsKey), "The most heavy jobs the queue runs at once.", 1,
                                         std::nullopt, read<&S::slotCeiling>));
    table.addSetting(SettingKey::boolean(std::string(S::afterJobKey), "Whether simulators are shut down after a job.",
                                         read<&S::shutDownAfterJob>));
    table.addSetting(SettingKey::boolean(std::string(S::idleKey), "Whether idle simulators are shut down.",
                                         read<&S::shutDownIdleSimulators>));
}

}  // namespace vorna::cli
