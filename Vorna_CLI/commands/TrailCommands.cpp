// The network trail area: its settings, health, ledger and stored days; a day's sessions; on, off and forgetting.
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/commands/Areas.h"

#include "VornaCore/base/Calendar.h"
#include "VornaCore/base/Defaults.h"
#include "VornaCore/nettrail/KnownOwners.h"
#include "VornaCore/nettrail/NetTrailFiles.h"
#include "VornaCore/nettrail/NetTrailHealth.h"
#include "VornaCore/nettrail/NetTrailMessages.h"
#include "VornaCore/nettrail/TrailHostSettings.h"
#include "VornaCore/nettrail/TrailSelfTestChild.h"
#include "VornaCore/queue/QueueGuardSettings.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace vorna::cli {

namespace {

using nlohmann::json;

std::string bytesText(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string connectionsText(std::int64_t count) {
    return std::to_string(count) + (count == 1 ? " connection" : " connections");
}

int showTrail(const Call& call) {
    const auto settings = NetTrailSettings::load();
    const auto health = NetTrailHealth::load();
    const auto known = NetTrailFiles::read<KnownOwners>(NetTrailFiles::known());
    const auto days = NetTrailFiles::dayList(NetTrailFiles::days());
    const Date now = Date::now();
    if (call.json) {
        json answer = {{"settings", settings.toJson()}, {"days", days}};
        answer["health"] = health ? health->toJson() : json(nullptr);
        answer["overall"] = health ? json(NetTrailHealth::stateName(health->overall(now))) : json(nullptr);
        answer["knownOwners"] = known ? json(known->owners.size()) : json(nullptr);
        answer["expected"] = known ? json(known->expected) : json(nullptr);
        answer["learningEnds"] = known ? json(Output::isoDate(known->learningEnds())) : json(nullptr);
        return Output::json(answer);
    }
    std::vector<std::pair<std::string, std::string>> rows;
    rows.emplace_back("trail", settings.enabled ? "on" + (settings.enabledAt ? " since " + Output::isoDate(*settings.enabledAt) : "")
                                                : std::string("off"));
    rows.emplace_back("notify", settings.notifyMac ? "on this desktop" : "no");
    if (health) {
        std::string state(NetTrailHealth::stateName(health->overall(now)));
        state += " (collector " + std::string(NetTrailHealth::stateName(health->collector)) + ", names " +
                 std::string(NetTrailHealth::stateName(health->names)) + ", attribution " +
                 std::string(NetTrailHealth::stateName(health->attribution)) + "; written " +
                 Output::isoDate(health->updated) + ")";
        rows.emplace_back("health", state);
    } else {
        rows.emplace_back("health", "no record");
    }
    if (known) {
        std::string ledger = std::to_string(known->owners.size()) + " owners known, " +
                             std::to_string(known->expected.size()) + " expected";
        if (known->learning(now)) ledger += "; learning until " + Output::isoDate(known->learningEnds());
        rows.emplace_back("ledger", ledger);
    } else {
        rows.emplace_back("ledger", "none");
    }
    rows.emplace_back("days", days.empty() ? std::string("none") : Output::joined(days));
    return Output::lines(Output::columns(rows, Output::terminalWidth()));
}

int showDay(const std::string& name, const Call& call) {
    const std::string dayName = name.empty() ? NetTrailFiles::dayString(Date::now(), Calendar::current()) : name;
    const auto day = NetTrailFiles::loadDay(dayName);
    if (!day) return Output::fail("no readable trail for the day " + dayName + ".");
    if (call.json) return Output::json(day->toJson());
    std::vector<std::string> lines = {"Trail of " + day->date + " (updated " + Output::isoDate(day->updated) + ")"};
    for (const auto& session : day->sortedSessions()) {
        std::string heading = session.session.agentName() + " " + std::to_string(session.session.pid);
        if (const auto project = session.session.project()) heading += " in " + *project;
        heading += ": " + connectionsText(session.connections()) + ", " + bytesText(session.bytes());
        lines.push_back(heading);
        std::vector<std::pair<std::string, std::string>> rows;
        for (const auto& entry : session.sorted()) {
            std::string detail = connectionsText(entry.connections) + ", " + bytesText(entry.rx + entry.tx);
            if (entry.owner && entry.name) detail += ", " + *entry.owner;
            if (entry.newOwner == true) detail += ", new owner";
            rows.emplace_back(entry.label(), detail);
        }
        for (auto& row : Output::columns(rows)) lines.push_back(std::move(row));
    }
    lines.push_back("Without a session: " + connectionsText(day->other.connections) + ", " +
                    bytesText(day->other.rx + day->other.tx));
    for (const auto& alert : day->alerts) {
        lines.push_back("Alert " + Output::isoDate(alert.date) + ": " + NetTrailText::alert(alert, "en").body);
    }
    if (!day->alertsOverCap.empty()) {
        lines.push_back(std::to_string(day->alertsOverCap.size()) + " more new owners past the day's alerts");
    }
    return Output::lines(lines);
}

int switchTrail(bool enable, bool notify) {
    auto settings = NetTrailSettings::load();
    if (enable) {
        if (!settings.enabled) settings.enabledAt = Date::now();
        settings.notifyMac = notify;
    } else {
        settings.enabledAt.reset();
    }
    settings.enabled = enable;
    settings.save();
    if (NetTrailSettings::load().enabled != enable) return Output::fail("cannot write " + NetTrailSettings::url().string() + ".");
    return Output::line(enable ? "The network trail is on." : "The network trail is off.");
}

int forgetTrail() {
    if (NetTrailSettings::load().enabled) {
        return Output::fail("the network trail is on; switch it off with \"rureredo trail off\" first.");
    }
    NetTrailFiles::deleteAll();
    std::error_code error;
    if (std::filesystem::exists(NetTrailFiles::directory(), error)) {
        return Output::fail("cannot delete all of " + NetTrailFiles::directory().string() + ".");
    }
    return Output::line("The network trail's records are deleted.");
}

/// The self-test's child: makes the connections its collector then looks for, held for two of its polls. Exit 1
/// when a target could not be reached or fed, 2 when a target does not read.
int selfTestChild(const Call& call) {
    if (call.words.empty()) {
        Output::warn("trail-selftest-child needs at least one HOST:PORT:BYTES target");
        return 2;
    }
    std::vector<TrailHostSettings::Target> targets;
    for (const auto& word : call.words) {
        auto target = TrailHostSettings::parseTarget(word);
        if (!target) {
            Output::warn("'" + word + "' is no HOST:PORT:BYTES target");
            return 2;
        }
        targets.push_back(std::move(*target));
    }
    const Defaults suite(std::string(QueueGuardSettings::suite));
    const auto hold = std::chrono::milliseconds(std::lround(2000 * TrailHostSettings::pollSeconds(&suite)));
    const auto failures = TrailSelfTestChild::run(targets, hold);
    for (const auto& failure : failures) Output::warn(failure);
    return failures.empty() ? 0 : 1;
}

}  // namespace

void Areas::registerTrail(CommandTable& table) {
    table.add({.path = {"trail"},
               .kind = Kind::read,
               .summary = "The network trail's settings, its collector's health, the known-owners ledger and the "
                          "stored days.",
               .synopsis = "trail [--json]",
               .setup = [](CLI::App&) -> Handler { return showTrail; }});
    table.add({.path = {"trail", "day"},
               .kind = Kind::read,
               .summary = "The sessions of one stored day (today when no day is given) with the destinations each "
                          "reached, and the day's alerts.",
               .synopsis = "trail day [DAY] [--json]",
               .setup = [](CLI::App& app) -> Handler {
                   auto name = std::make_shared<std::string>();
                   app.add_option("DAY", *name, "The day as yyyy-MM-dd.")
                       ->check(CLI::Validator(
                           [](const std::string& text) -> std::string {
                               const bool form = text.size() == 10 && text[4] == '-' && text[7] == '-' &&
                                                 text.find_first_not_of("0123456789-") == std::string::npos;
                               return form ? std::string() : "a day is written yyyy-MM-dd";
                           },
                           "yyyy-MM-dd"));
                   return [name](const Call& call) { return showDay(*name, call); };
               }});
    table.add({.path = {"trail", "on"},
               .kind = Kind::action,
               .summary = "Switches the network trail on, with a desktop notice for each alert unless --no-notify "
                          "is given.",
               .synopsis = "trail on [--no-notify]",
               .setup = [](CLI::App& app) -> Handler {
                   auto quiet = std::make_shared<bool>(false);
                   app.add_flag("--no-notify", *quiet, "Records alerts without showing desktop notices.");
                   return [quiet](const Call&) { return switchTrail(true, !*quiet); };
               }});
    table.add({.path = {"trail", "off"},
               .kind = Kind::action,
               .summary = "Switches the network trail off; what it recorded stays.",
               .synopsis = "trail off",
               .setup = [](CLI::App&) -> Handler { return [](const Call&) { return switchTrail(false, true); }; }});
    table.add({.path = {"trail", "forget"},
               .kind = Kind::action,
               .summary = "Deletes everything the network trail recorded (its days, ledger, names, health and "
                          "settings) while the trail is off.",
               .synopsis = "trail forget --yes",
               .setup = [](CLI::App& app) -> Handler {
                   auto confirmed = std::make_shared<bool>(false);
                   app.add_flag("--yes", *confirmed, "Confirms the deletion.")->required();
                   return [confirmed](const Call&) { return forgetTrail(); };
               }});
    table.add({.path = {"trail-selftest-child"},
               .kind = Kind::mode,
               .summary = "The network trail's self-test child: connects to each target over TCP, sends its zero "
                          "bytes and holds the connections for two polls of the trail.",
               .synopsis = "trail-selftest-child HOST:PORT:BYTES...",
               .setup = [](CLI::App&) -> Handler { return selfTestChild; }});
}

}  // namespace vorna::cli
