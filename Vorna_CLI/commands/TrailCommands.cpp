// The network trail area: its settings, health, ledger and stored days; the owner table; the collector's commands
// over its control socket and its messages; on, off and forgetting; the self-test's child mode.
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/SettingKey.h"
#include "Vorna_CLI/commands/Areas.h"

#include "VornaCore/base/Calendar.h"
#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Saturating.h"
#include "VornaCore/drives/Latency.h"
#include "VornaCore/nettrail/AsnTable.h"
#include "VornaCore/nettrail/KnownOwners.h"
#include "VornaCore/nettrail/NetAddress.h"
#include "VornaCore/nettrail/NetTrailDayText.h"
#include "VornaCore/nettrail/NetTrailFiles.h"
#include "VornaCore/nettrail/NetTrailHealth.h"
#include "VornaCore/nettrail/NetTrailKey.h"
#include "VornaCore/nettrail/NetTrailMessages.h"
#include "VornaCore/nettrail/TrailControl.h"
#include "VornaCore/nettrail/TrailControlClient.h"
#include "VornaCore/nettrail/TrailHostSettings.h"
#include "VornaCore/nettrail/TrailSelfTestChild.h"
#include "VornaCore/store/QueueGuardSettings.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>


#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace vorna::cli {

namespace {

using nlohmann::json;

/// How long a command waits for the collector's answer; the self-test runs a child and two more polls first.
constexpr auto trailCommandWait = std::chrono::seconds(5);
constexpr auto trailSelfTestWait = std::chrono::seconds(30);

// Sizes use steps of 1024 with one decimal: 1023 gives "1023 B", 1536 gives "1.5 KiB" and 5242880
// gives "5.0 MiB".
std::string trailBytesText(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // The second condition stops at the last unit, so larger values stay in TiB with a number
    // above 1024 instead of running past the array.
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    // The largest 64-bit count comes to "16777216.0 TiB", 14 characters, so 32 bytes leave room.
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

// Only exactly 1 takes the singular: 0 reads "0 sessions".
std::string trailCountText(std::int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string trailConnectionsText(std::int64_t count) { return trailCountText(count, "connection", "connections"); }

std::string trailStateName(NetTrailHealth::State state) { return std::string(NetTrailHealth::stateName(state)); }

/// "ok (collector ok, names learning, attribution ok)".
std::string trailHealthSummary(const NetTrailHealth& health, Date now) {
    // The overall state is worked out for the given moment, while the three parts are printed as
    // the record holds them.
    return trailStateName(health.overall(now)) + " (collector " + trailStateName(health.collector) + ", names " +
           trailStateName(health.names) + ", attribution " + trailStateName(health.attribution) + ")";
}

// Gives "NAME (AS64500, DE)", or "NAME (AS64500)" when the country is empty. Without an AS number
// the country is left out too.
std::string trailOwnerText(const std::string& name, std::optional<std::uint32_t> asn, const std::string& country) {
    std::string text = name;
    if (asn) text += " (AS" + std::to_string(*asn) + (country.empty() ? "" : ", " + country) + ")";
    return text;
}

// The day in the user's own calendar, in the spelling that names the day files. showTrail and
// showTrailDay both use it, so they mean the same day by "today".
std::string trailTodayName() { return NetTrailFiles::dayString(Date::now(), Calendar::current()); }

// ---- Reads ----

int showTrail(const Call& call) {
    const auto health = NetTrailFiles::examine<NetTrailHealth>(NetTrailFiles::health());
    // With --json the health record is the whole answer, null when it is missing or damaged, and
    // the other files are not read.
    if (call.json) return Output::json(health.record ? health.record->toJson() : json(nullptr));
    const auto settingsFile = NetTrailFiles::examine<NetTrailSettings>(NetTrailSettings::url());
    // A missing or damaged settings file falls back to default settings, so the rows below can be
    // filled in either way; damage is named in a row of its own.
    const auto settings = settingsFile.record.value_or(NetTrailSettings{});
    const auto known = NetTrailFiles::examine<KnownOwners>(NetTrailFiles::known());
    const std::string todayName = trailTodayName();
    const auto today = NetTrailFiles::examineDay(todayName);
    // One moment serves the health, stale and learning rows, so they cannot contradict each other
    // by being judged at different times.
    const Date now = Date::now();
    // Pairs of label and text. An empty label marks a further line of the row above it.
    std::vector<std::pair<std::string, std::string>> rows;
    rows.emplace_back("trail", settings.enabled ? std::string("on") : std::string("off"));
    if (settingsFile.state == NetTrailFiles::FileState::damaged) {
        rows.emplace_back("", "settings file damaged (" + settingsFile.problem + "): read as off");
    }
    if (settings.enabledAt) rows.emplace_back("enabled at", Output::isoDate(*settings.enabledAt));
    rows.emplace_back("notifications", settings.notifyMac ? "on this desktop" : "off");
    // Three outcomes are kept apart here and for the ledger below: a readable record, a damaged
    // file with its problem, and no file.
    if (health.record) {
        rows.emplace_back("health", trailHealthSummary(*health.record, now));
        for (const auto& line : health.record->detail) rows.emplace_back("", line);
        rows.emplace_back("updated",
                          Output::isoDate(health.record->updated) + (health.record->stale(now) ? ", stale" : ""));
    } else if (health.state == NetTrailFiles::FileState::damaged) {
        rows.emplace_back("health", "record damaged (" + health.problem + ")");
    } else {
        rows.emplace_back("health", "no record: the collector has not run");
    }
    if (known.record) {
        const std::string ends = Output::isoDate(known.record->learningEnds());
        rows.emplace_back("learning", known.record->learning(now) ? "until " + ends : "ended " + ends);
    } else if (known.state == NetTrailFiles::FileState::damaged) {
        rows.emplace_back("learning", "ledger damaged (" + known.problem + "): the collector rebuilds it when it starts");
    } else {
        rows.emplace_back("learning", "no ledger yet");
    }
    if (today.state == NetTrailFiles::FileState::damaged) {
        rows.emplace_back("today", "day file damaged (" + today.problem + "): the collector keeps it aside and begins "
                                   "a new one when it starts");
    } else {
        // The counts start at zero, so a day without a file yet reads "0 sessions, 0 connections,
        // 0 alerts" and not as an error.
        std::int64_t sessions = 0, connections = 0, alerts = 0;
        if (today.record) {
            sessions = static_cast<std::int64_t>(today.record->sessions.size());
            for (const auto& [key, session] : today.record->sessions) {
                // The sum stops at the limit of the type instead of overflowing, which for a
                // signed integer would be undefined behaviour.
                connections = Saturating::sum(connections, session.connections());
            }
            alerts = static_cast<std::int64_t>(today.record->alerts.size());
        }
        rows.emplace_back("today", trailCountText(sessions, "session", "sessions") + ", " +
                                       trailConnectionsText(connections) + ", " +
                                       trailCountText(alerts, "alert", "alerts"));
    }
    const auto damaged = NetTrailFiles::damagedList(NetTrailFiles::days());
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        // Only the first damaged day carries the label; the others line up beneath it.
        rows.emplace_back(i == 0 ? "damaged days" : "", damaged[i] + " kept aside");
    }
    return Output::lines(Output::columns(rows, Output::terminalWidth()));
}

int listTrailDays(const Call& call) {
    const auto days = NetTrailFiles::dayList(NetTrailFiles::days());
    // An empty list stays an empty JSON array, while people get a sentence.
    if (call.json) return Output::json(days);
    if (days.empty()) return Output::line("No stored days.");
    return Output::lines(days);
}

/// The lines of one destination of a session: label, owner and AS, connections, bytes and addresses.
std::string trailEntryDetail(const NetTrailEntry& entry) {
    std::string detail;
    // The owner is spelled out here only when the entry also has a name, since the label then
    // shows the name. An entry with an owner but no name has the owner as its label, so just its
    // AS number follows, as in "AS64500, ".
    if (entry.owner && entry.name) detail += trailOwnerText(*entry.owner, entry.asn, "") + ", ";
    else if (entry.asn) detail += "AS" + std::to_string(*entry.asn) + ", ";
    detail += trailConnectionsText(entry.connections) + ", rx " + trailBytesText(entry.rx) + ", tx " +
              trailBytesText(entry.tx);
    if (!entry.addresses.empty()) {
        detail += ", " + Output::joined(entry.addresses);
        // The entry can count more addresses than it lists: with 3 listed and a count of 10 the
        // text ends in "and 7 more".
        if (entry.addressCount > static_cast<std::int64_t>(entry.addresses.size())) {
            detail += " and " + std::to_string(entry.addressCount - static_cast<std::int64_t>(entry.addresses.size())) +
                      " more";
        }
    }
    // Only an explicit true is reported; a value that was never set adds nothing.
    if (entry.newOwner == true) detail += ", new owner";
    return detail;
}

/// The entry's name or owner; for one with neither, the kind of address its key names ("private").
std::string trailEntryLabel(const NetTrailSessionDay& session, const NetTrailEntry& entry) {
    if (entry.name || entry.owner) return entry.label();
    // The entry does not carry its key, so the key is found by comparing the session's entries by
    // value. A key "a:private" gives "private" once its two-character prefix is cut; if no such
    // key matches, the entry's own label is used.
    for (const auto& [key, each] : session.entries) {
        if (each == entry && key.starts_with("a:")) return key.substr(2);
    }
    return entry.label();
}

// Prints one stored day, or today for an empty name. A damaged file and a missing day both fail
// the command, with different messages.
int showTrailDay(const std::string& name, const Call& call) {
    const std::string dayName = name.empty() ? trailTodayName() : name;
    const auto reading = NetTrailFiles::examineDay(dayName);
    if (reading.state == NetTrailFiles::FileState::damaged) {
        return Output::fail("the trail of the day " + dayName + " is damaged (" + reading.problem + ").");
    }
    const auto& day = reading.record;
    if (!day) {
        std::string aside;
        // Files kept aside are matched by the day name they begin with, so the message can point
        // to the data of a day that has no readable file.
        for (const auto& file : NetTrailFiles::damagedList(NetTrailFiles::days())) {
            if (file.starts_with(dayName)) aside += (aside.empty() ? "" : ", ") + file;
        }
        return Output::fail("no trail is stored for the day " + dayName +
                            (aside.empty() ? "." : "; its damaged file is kept aside as " + aside + "."));
    }
    if (call.json) {
        // The day has its own JSON writer, whose text is printed as it is. The writer can refuse,
        // and that becomes an error instead of empty output.
        const auto text = NetTrailDayText::write(*day);
        if (!text) return Output::fail("the day " + dayName + " cannot be written as JSON.");
        return Output::verbatim(*text);
    }
    std::vector<std::string> lines = {"Trail of " + day->date + " (updated " + Output::isoDate(day->updated) + ")"};
    for (const auto& session : day->sortedSessions()) {
        std::string heading = session.session.agentName() + ", pid " + std::to_string(session.session.pid);
        if (const auto project = session.session.project()) heading += ", in " + *project;
        heading += ": " + trailConnectionsText(session.connections()) + ", " + trailBytesText(session.bytes());
        // Mentioned only when there is some, so that the usual heading stays short.
        if (session.udpNoAddress > 0) heading += ", " + std::to_string(session.udpNoAddress) + " UDP without address";
        lines.push_back(heading);
        std::vector<std::pair<std::string, std::string>> rows;
        for (const auto& entry : session.sorted()) {
            rows.emplace_back(trailEntryLabel(session, entry), trailEntryDetail(entry));
        }
        // Laid out session by session, so the column width follows the labels of one session and a
        // long label does not widen the others.
        for (auto& row : Output::columns(rows, Output::terminalWidth())) lines.push_back(std::move(row));
    }
    // Traffic that belongs to no session is printed even when it is zero, so the reader can see
    // that it was counted.
    lines.push_back("Without a session: " + trailConnectionsText(day->other.connections) + ", rx " +
                    trailBytesText(day->other.rx) + ", tx " + trailBytesText(day->other.tx));
    for (const auto& alert : day->alerts) {
        lines.push_back("Alert " + Output::isoDate(alert.date) + ": " + NetTrailText::alert(alert, "en").body);
    }
    // Owners that came after the day's alerts were used up have no alert line of their own, so
    // they are listed by name here.
    if (!day->alertsOverCap.empty()) {
        std::vector<std::string> owners;
        for (const auto& alert : day->alertsOverCap) owners.push_back(alert.owner);
        lines.push_back("New owners past the day's alerts: " + Output::joined(owners));
    }
    if (!day->learned.empty()) lines.push_back("Learned while learning: " + Output::joined(day->learned));
    return Output::lines(lines);
}

int showTrailOwners(const Call& call) {
    const auto reading = NetTrailFiles::examine<KnownOwners>(NetTrailFiles::known());
    const auto& known = reading.record;
    const auto key = NetTrailKey::existing();
    // True only with a ledger, a key and a matching signature. False alone does not say which is
    // lacking; the text form below tells a missing key from a signature that does not match.
    const bool valid = known && key && known->valid(*key);
    if (call.json) {
        // The JSON form reports damage as a "damaged" member beside a null ledger, and the exit
        // code is that of the printing. The text form fails the command instead.
        json answer = {{"ledger", known ? known->toJson() : json(nullptr)}, {"signatureValid", valid}};
        if (reading.state == NetTrailFiles::FileState::damaged) answer["damaged"] = reading.problem;
        return Output::json(answer);
    }
    if (reading.state == NetTrailFiles::FileState::damaged) {
        return Output::fail("the known-owners ledger is damaged (" + reading.problem +
                            "); the collector rebuilds it when it starts.");
    }
    if (!known) return Output::line("No known-owners ledger yet: the collector writes it when it first runs.");
    const Date now = Date::now();
    std::vector<std::string> lines;
    // The signature has three readings: valid, not valid under the key that is there, or unchecked
    // because there is no key.
    lines.push_back(std::string(known->learning(now) ? "Learning until " : "Learning ended ") +
                    Output::isoDate(known->learningEnds()) + "; signature " +
                    (valid ? "valid" : key ? "not valid under this user's key" : "unchecked: no key"));
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& [name, owner] : known->owners) {
        rows.emplace_back(name,
                          "first " + Output::isoDate(owner.first) + " by " + NetTrailSession::agentName(owner.agent));
    }
    for (auto& row : Output::columns(rows, Output::terminalWidth())) lines.push_back(std::move(row));
    lines.push_back("Expected: " + (known->expected.empty() ? std::string("none") : Output::joined(known->expected)));
    return Output::lines(lines);
}

// Looks an address up in the owner table beside the program. An address that cannot be read is a
// usage error; a missing or unreadable table is a failure; an address without an owner is a normal
// answer.
int showTrailOwner(const std::string& text, const Call& call) {
    // The parser reads a bracketed address and ignores what follows the bracket, a port included.
    const bool bracketed = text.starts_with('[');
    // Text that opens with a bracket must also end with one: "[2001:db8::1]" is parsed, while
    // "[2001:db8::1]:443" ends in a digit and is refused before the parser sees it.
    const auto address = bracketed && !text.ends_with(']') ? std::nullopt : NetAddress::parse(text);
    if (!address) throw Output::UsageError("'" + text + "' is no IP address (give it without a port)");
    // Checked before the table is opened, so a private address gets its answer even when the table
    // is missing. In JSON it is null, the same as a public address without an owner.
    if (!address->isPublic()) {
        if (call.json) return Output::json(nullptr);
        return Output::line(address->description() + " is not a public address");
    }
    // On Linux this path leads to the running executable, so the table is looked for from where
    // the program is installed and not from the current folder.
    const auto file = AsnTable::bundled("/proc/self/exe");
    if (!file) return Output::fail("the owner table " + std::string(AsnTable::fileName) + " is missing.");
    const auto table = AsnTable::load(*file);
    if (!table) return Output::fail("the owner table " + file->string() + " cannot be read.");
    const auto owner = table->owner(*address);
    if (call.json) return Output::json(owner ? owner->toJson() : json(nullptr));
    if (!owner) return Output::line(address->description() + " has no owner in the table");
    return Output::line(trailOwnerText(owner->name, owner->asn, owner->country));
}

// ---- The collector's commands and messages ----

/// Sends `command` to the running collector and waits for its health answer.
Result<NetTrailHealth> askTrailCollector(const NetTrailCommand& command, std::chrono::milliseconds wait,
                                         const std::function<bool(const NetTrailHealth&)>& answers = {}) {
    // An empty `answers` is passed on as it is; runTrailSelfTest gives one to say which health
    // record counts as its answer.
    return TrailControlClient::command(command, wait, TrailControlClient::socketFile(), answers);
}

// Turns the ordinary case of a collector that is not running into a plain sentence and passes
// other errors on in their own words. Used for the commands and for followTrail's connection.
int trailCollectorFailure(const Error& error) {
    if (TrailControlClient::notRunning(error)) return Output::fail("the network trail is not running");
    return Output::fail(error.message);
}

/// The command naming an owner, refused when the name would not reach the collector as it stands.
NetTrailCommand trailOwnerCommand(NetTrailCommand::Kind kind, const std::string& name) {
    const NetTrailCommand command{kind, name};
    // The command travels as one line, so a line break would cut it and an overlong one would pass
    // the limit. Writing and parsing it again catches what remains: a name that comes back
    // changed, such as one ending in a space, no longer equals the command.
    if (name.empty() || name.find_first_of("\r\n") != std::string::npos ||
        command.line().size() > TrailControl::maxLine || NetTrailCommand::parse(command.line()) != command) {
        throw Output::UsageError("NAME must be an owner's name on one line, not empty and not ending in a space");
    }
    return command;
}

/// Why the collector would not take `name` as expected: its ledger, as last signed, lists the most owners it
/// keeps and not this one. None when it would.
std::optional<std::string> trailExpectedFull(const std::string& name) {
    const auto known = NetTrailFiles::examine<KnownOwners>(NetTrailFiles::known()).record;
    const auto key = NetTrailKey::existing();
    // A ledger that is missing, or whose signature cannot be confirmed, is not used as grounds to
    // refuse; the command then goes to the collector. The order matters, since the ledger and key
    // must be there before the signature is checked.
    if (!known || !key || !known->valid(*key) || known->expected.size() < KnownOwners::mostExpected) return std::nullopt;
    // A name already on the list takes no new place, so a full list is no reason to refuse it.
    if (std::find(known->expected.begin(), known->expected.end(), name) != known->expected.end()) return std::nullopt;
    return "the network trail expects " + std::to_string(known->expected.size()) +
           " owners already, the most it keeps; 'rureredo trail unexpect' one first";
}

// The name is checked first and throws before any file or socket is touched. The limit is looked
// at only for expect, because unexpect makes the list shorter.
int sendTrailOwnerCommand(NetTrailCommand::Kind kind, const std::string& name) {
    const auto command = trailOwnerCommand(kind, name);
    if (kind == NetTrailCommand::Kind::expect) {
        if (auto full = trailExpectedFull(name)) return Output::fail(*full);
    }
    const auto answer = askTrailCollector(command, trailCommandWait);
    if (!answer) return trailCollectorFailure(answer.error());
    return Output::line(kind == NetTrailCommand::Kind::expect ? name + " is expected: reaching it gives no alert."
                                                              : name + " is no longer expected.");
}

// Success is printed only after the collector has answered; with no answer in the wait the command
// fails. The empty second field is the name, which this command does not use.
int restartTrailLearning() {
    const auto answer = askTrailCollector({NetTrailCommand::Kind::restartLearning, {}}, trailCommandWait);
    if (!answer) return trailCollectorFailure(answer.error());
    return Output::line("The network trail learns again: new owners give no alert for a day.");
}

int reloadTrail() {
    const auto answer = askTrailCollector({NetTrailCommand::Kind::reload, {}}, trailCommandWait);
    if (!answer) return trailCollectorFailure(answer.error());
    return Output::line("The network trail read its settings, ledger, names and owner table again.");
}

int runTrailSelfTest() {
    // The record's dates are whole seconds: a self-test that ended in the second of the request counts.
    const Date asked{std::floor(Date::now().secondsSince1970)};
    // Example for the rounding: a request at 5.7 s becomes 5, so a test that ended at 5.9 s and
    // was recorded as 5 is accepted. Compared with 5.7 it would look older than the request and
    // the wait would run out.
    const auto answer = askTrailCollector({NetTrailCommand::Kind::selfTest, {}}, trailSelfTestWait,
                                     [asked](const NetTrailHealth& health) {
                                         // The record must hold a self-test no older than the
                                         // request, and its verdict. Without this, the result of
                                         // an earlier self-test could be taken for the answer.
                                         return health.lastSelfTest && *health.lastSelfTest >= asked &&
                                                health.selfTestOK.has_value();
                                     });
    if (!answer) return trailCollectorFailure(answer.error());
    // Read without a check because the condition above accepts only a record that has a verdict.
    if (*answer->selfTestOK) return Output::line("The self-test passed: the trail saw every test connection.");
    // The collector's details come first, so the reader sees what was missed before the closing
    // failure, which sets the exit code.
    Output::lines(answer->detail);
    return Output::fail("the self-test failed");
}

/// One message as a line for people: its type and what it carries.
std::string trailMessageText(const NetTrailMessage& message) {
    switch (message.type) {
    case NetTrailMessage::Kind::ready: return "ready: following the network trail";
    case NetTrailMessage::Kind::health: {
        // The part a message carries can be absent; the line then shrinks to the message's type
        // instead of reading an empty optional.
        if (!message.health) return "health";
        std::string text = "health: " + trailHealthSummary(*message.health, Date::now());
        // The self-test part appears only when the record has a verdict, so a trail that never
        // tested itself is not shown as failed.
        if (message.health->selfTestOK) {
            text += std::string(", self-test ") + (*message.health->selfTestOK ? "passed" : "failed");
        }
        if (!message.health->detail.empty()) text += "; " + Output::joined(message.health->detail, "; ");
        return text;
    }
    case NetTrailMessage::Kind::alert:
        return message.alert ? "alert: " + NetTrailText::alert(*message.alert, "en").body : std::string("alert");
    case NetTrailMessage::Kind::learned:
        return "learned: " + (message.owners ? Output::joined(*message.owners) : std::string());
    case NetTrailMessage::Kind::tampered:
        return "tampered: the known-owners ledger or its key was changed outside the trail";
    }
    // Reached only by a type that matches none of the cases.
    return "message";
}

// Prints messages until the collector ends the connection or the output can no longer be written.
// Both ends give a failing exit code, since a trail being followed is not expected to finish.
int followTrail(const Call& call) {
    auto client = TrailControlClient::connect(TrailControlClient::socketFile());
    if (!client) return trailCollectorFailure(client.error());
    // By default, writing to a pipe whose reader has gone kills the process with this signal.
    // Ignored, the write fails instead and the stream check in the loop ends the command.
    std::signal(SIGPIPE, SIG_IGN);
    std::string line;
    while (client->next(line, std::nullopt) == TrailControlClient::Next::line) {
        const auto message = NetTrailMessage::parse(line);
        // A line that does not parse is skipped and the loop goes on, so one unknown message does
        // not end the following.
        if (!message) continue;
        // Written again by the trail's own coder, which escapes what a terminal would obey; a collector's line
        // comes out the same.
        if (call.json) {
            Output::verbatim(message->line());
        } else {
            Output::line(trailMessageText(*message));
        }
        // Flushed after each message: output into a pipe or file is otherwise held in a buffer,
        // and an alert would show up late.
        std::cout << std::flush;
        if (!std::cout) return 1;
    }
    return Output::fail("the network trail stopped");
}

// ---- On, off, forgetting ----

int switchTrail(bool enable, bool notify) {
    // The stored settings are loaded first and then changed, so fields not touched here keep their
    // values.
    auto settings = NetTrailSettings::load();
    if (enable) {
        // The file keeps whole seconds; the check below reads it back.
        settings.enabledAt = Date{std::floor(Date::now().secondsSince1970)};
        settings.notifyMac = notify;
    } else {
        // Switching off clears the start time but leaves the notification choice as stored;
        // `notify` has no effect here.
        settings.enabledAt.reset();
    }
    settings.enabled = enable;
    settings.save();
    // save() hands no result to this code, so the file is read back and compared. This is why the
    // time above is floored: 1700000000.6 would come back as 1700000000 and look like a failed
    // write.
    if (NetTrailSettings::load() != settings) {
        return Output::fail("cannot write " + NetTrailSettings::url().string() + ".");
    }
    return Output::line(enable ? "The network trail is on." : "The network trail is off.");
}

int forgetTrail() {
    // Refused while the trail is on, so that records are not deleted while the trail may still be
    // adding to them.
    if (NetTrailSettings::load().enabled) {
        return Output::fail("the network trail is on; switch it off with \"rureredo trail off\" first.");
    }
    NetTrailFiles::deleteAll();
    std::error_code error;
    // The deletion is judged by its outcome: if the folder still exists, something in it was left.
    // The overload with an error code keeps a file system error from being thrown.
    if (std::filesystem::exists(NetTrailFiles::directory(), error)) {
        return Output::fail("cannot delete all of " + NetTrailFiles::directory().string() + ".");
    }
    return Output::line("The network trail's records are deleted.");
}

/// The self-test's child: makes the connections its collector then looks for, held for two of its polls. Exit 1
/// when a target could not be reached or fed, 2 when a target does not read.
int trailSelfTestChild(const Call& call) {
    // The targets come as the plain words of the call, since this command declares no options of
    // its own.
    if (call.words.empty()) {
        Output::warn("trail-selftest-child needs at least one HOST:PORT:BYTES target");
        return 2;
    }
    // All targets are parsed before the first connection is made, so one unreadable word ends the
    // run with code 2 and nothing contacted.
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
    // Two polls in milliseconds: an interval of 0.5 s gives 1000 ms, one of 10 s gives 20000 ms.
    // Rounded because the duration takes whole milliseconds. Holding for less could let a
    // connection open and close between two polls.
    const auto hold = std::chrono::milliseconds(std::lround(2000 * TrailHostSettings::pollSeconds(&suite)));
    const auto failures = TrailSelfTestChild::run(targets, hold);
    // Each failure is reported, not just the first, and any of them makes the exit code 1.
    for (const auto& failure : failures) Output::warn(failure);
    return failures.empty() ? 0 : 1;
}

// ---- Checks and settings ----

/// A day name: yyyy-MM-dd with a month and day that can be.
std::string trailDayCheck(const std::string& text) {
    // Ten characters with dashes at positions 4 and 7, and none at 5, 6, 8 or 9. Together with the
    // allowed characters this leaves only digits for month and day. The length is tested first, so
    // the indexing stays within the text.
    const bool form = text.size() == 10 && text[4] == '-' && text[7] == '-' &&
                      text.find_first_not_of("0123456789-") == std::string::npos &&
                      text.find('-', 8) == std::string::npos && text.find('-', 5) == 7;
    // A CLI11 validator returns its complaint as text, and an empty string means the value is
    // accepted.
    if (!form) return "a day is written yyyy-MM-dd";
    // stoi throws on text without a number, so it may run only after the form check has left two
    // digits here.
    const int month = std::stoi(text.substr(5, 2));
    const int day = std::stoi(text.substr(8, 2));
    // The day is bounded by 31 whatever the month: 2024-13-01 is refused here, while 2024-02-31
    // passes and is looked up like any other day.
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 ? std::string() : "a day is written yyyy-MM-dd";
}

/// The poll interval as the collector reads it: a decimal number of seconds, a fraction allowed.
SettingKey trailPollSecondsKey() {
    // One wording for the key's description and for the error message, so they cannot drift apart.
    // The lambda copies it, because it is called after this function has returned.
    const std::string range = "a number of seconds from 0.1 to 10, a fraction allowed";
    SettingKey key{TrailHostSettings::pollKey, "How often the network trail looks at the machine's connections.",
                   range, nullptr, nullptr};
    key.parse = [range](std::string_view text) -> Result<Defaults::Value> {
        double value = 0;
        // from_chars would also read "1e1", "-1" or "inf", so the characters are checked
        // separately. A dot must stand between digits: "0.5" passes, ".5" and "5." do not. The
        // empty test comes first because front() and back() need a character.
        const bool digits = !text.empty() && text.find_first_not_of("0123456789.") == std::string_view::npos &&
                            std::count(text.begin(), text.end(), '.') <= 1 && text.front() != '.' && text.back() != '.';
        // from_chars does not depend on the locale, so the decimal sign is a dot on every machine.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The number must use up the whole text and lie within the limits: "1.5" passes, "0.05"
        // reads well but is below the minimum and is refused with the same message.
        if (!digits || error != std::errc() || end != text.data() + text.size() ||
            value < TrailHostSettings::minPollSeconds || value > TrailHostSettings::maxPollSeconds) {
            return Error{"takes " + range + ", not '" + std::string(text) + "'"};
        }
        return Defaults::Value(value);
    };
    // Reads the value through pollSeconds, the function the self-test child also uses for its
    // holding time, so the value shown is the one in effect there.
    key.effective = [](const Defaults& suite) { return Defaults::Value(TrailHostSettings::pollSeconds(&suite)); };
    return key;
}

SettingKey trailTargetsKey() {
    return SettingKey::list(
        TrailHostSettings::targetsKey,
        "What the network trail's self-test connects to, and how many zero bytes it sends to each.",
        "HOST:PORT:BYTES targets separated by commas",
        [](const std::vector<std::string>& targets) {
            // Each target must parse on its own, by the same parser the self-test child uses; one
            // bad target refuses the list. An empty list passes this check, as all_of holds when
            // there is nothing to test.
            return std::all_of(targets.begin(), targets.end(), [](const std::string& target) {
                return TrailHostSettings::parseTarget(target).has_value();
            });
        },
        [](const Defaults& suite) {
            std::vector<std::string> texts;
            // Shows the targets as selfTestTargets works them out from the settings and the
            // latency hosts, not the raw stored text.
            for (const auto& target : TrailHostSettings::selfTestTargets(&suite, Latency::hosts(&suite))) {
                texts.push_back(target.text());
            }
            return texts;
        });
}

}  // namespace

// Functions that take the call are returned as handlers directly; those with other parameters are
// wrapped in a lambda. Where options exist, a shared_ptr keeps their storage alive from setup
// through parsing to the run.
void Areas::registerTrail(CommandTable& table) {
    table.add({.path = {"trail"},
               .kind = Kind::read,
               .summary = "Whether the network trail is on, its notifications, the collector's health, the end of "
                          "learning and today's sessions, connections and alerts.",
               .synopsis = "trail [--json]",
               .setup = [](CLI::App&) -> Handler { return showTrail; }});
    table.add({.path = {"trail", "on"},
               .kind = Kind::action,
               .summary = "Switches the network trail on, with a desktop notification for each alert unless "
                          "--no-notify is given.",
               .synopsis = "trail on [--no-notify]",
               .setup = [](CLI::App& app) -> Handler {
                   auto quiet = std::make_shared<bool>(false);
                   app.add_flag("--no-notify", *quiet, "Records alerts without desktop notifications.");
                   // The flag says quiet and switchTrail asks whether to notify, so it is negated.
                   return [quiet](const Call&) { return switchTrail(true, !*quiet); };
               }});
    table.add({.path = {"trail", "off"},
               .kind = Kind::action,
               .summary = "Switches the network trail off; what it recorded stays.",
               .synopsis = "trail off",
               .setup = [](CLI::App&) -> Handler { return [](const Call&) { return switchTrail(false, true); }; }});
    table.add({.path = {"trail", "days"},
               .kind = Kind::read,
               .summary = "The days the network trail keeps, latest first.",
               .synopsis = "trail days [--json]",
               .setup = [](CLI::App&) -> Handler { return listTrailDays; }});
    table.add({.path = {"trail", "day"},
               .kind = Kind::read,
               .summary = "The sessions of one stored day (today when no day is given) with the destinations each "
                          "reached, the day's alerts and the owners it learned.",
               .synopsis = "trail day [DATE] [--json]",
               .setup = [](CLI::App& app) -> Handler {
                   auto name = std::make_shared<std::string>();
                   // The check runs only on a DATE that was given; left out, the name stays empty
                   // and showTrailDay takes today.
                   app.add_option("DATE", *name, "The day as yyyy-MM-dd (default: today).")
                       ->check(CLI::Validator(trailDayCheck, "yyyy-MM-dd"));
                   return [name](const Call& call) { return showTrailDay(*name, call); };
               }});
    table.add({.path = {"trail", "owners"},
               .kind = Kind::read,
               .summary = "The known-owners ledger: every owner an AI session reached with its first reach, the "
                          "expected owners, the end of learning, and whether its signature is valid.",
               .synopsis = "trail owners [--json]",
               .setup = [](CLI::App&) -> Handler { return showTrailOwners; }});
    table.add({.path = {"trail", "owner"},
               .kind = Kind::read,
               .summary = "Who owns a public address, by the owner table shipped with the program.",
               .synopsis = "trail owner ADDRESS [--json]",
               .setup = [](CLI::App& app) -> Handler {
                   auto address = std::make_shared<std::string>();
                   app.add_option("ADDRESS", *address, "An IPv4 or IPv6 address, without a port.")->required();
                   return [address](const Call& call) { return showTrailOwner(*address, call); };
               }});
    table.add({.path = {"trail", "expect"},
               .kind = Kind::action,
               .summary = "Tells the running network trail that an owner is expected, so reaching it never alerts.",
               .synopsis = "trail expect NAME",
               .setup = [](CLI::App& app) -> Handler {
                   auto name = std::make_shared<std::string>();
                   // One argument holds the whole name, so a name with spaces has to be quoted in
                   // the shell.
                   app.add_option("NAME", *name, "The owner's name as the trail shows it.")->required();
                   return [name](const Call&) { return sendTrailOwnerCommand(NetTrailCommand::Kind::expect, *name); };
               }});
    table.add({.path = {"trail", "unexpect"},
               .kind = Kind::action,
               .summary = "Tells the running network trail that an owner is no longer expected.",
               .synopsis = "trail unexpect NAME",
               .setup = [](CLI::App& app) -> Handler {
                   auto name = std::make_shared<std::string>();
                   app.add_option("NAME", *name, "The owner's name as the trail shows it.")->required();
                   return [name](const Call&) { return sendTrailOwnerCommand(NetTrailCommand::Kind::unexpect, *name); };
               }});
    table.add({.path = {"trail", "restart-learning"},
               .kind = Kind::action,
               .summary = "Makes the running network trail learn again for a day: new owners are recorded without "
                          "alerts.",
               .synopsis = "trail restart-learning",
               .setup = [](CLI::App&) -> Handler { return [](const Call&) { return restartTrailLearning(); }; }});
    table.add({.path = {"trail", "selftest"},
               .kind = Kind::action,
               .summary = "Makes the running network trail test itself with known connections, and tells whether it "
                          "saw them.",
               .synopsis = "trail selftest",
               .setup = [](CLI::App&) -> Handler { return [](const Call&) { return runTrailSelfTest(); }; }});
    table.add({.path = {"trail", "reload"},
               .kind = Kind::action,
               .summary = "Makes the running network trail read its settings, ledger, name list and owner table "
                          "again.",
               .synopsis = "trail reload",
               .setup = [](CLI::App&) -> Handler { return [](const Call&) { return reloadTrail(); }; }});
    table.add({.path = {"trail", "follow"},
               .kind = Kind::read,
               .summary = "Prints the running network trail's messages (health, alerts, learned owners, tampering) "
                          "as they come, until interrupted.",
               .synopsis = "trail follow [--json]",
               .setup = [](CLI::App&) -> Handler { return followTrail; }});
    table.add({.path = {"trail", "forget"},
               .kind = Kind::action,
               .summary = "Deletes everything the network trail recorded (its days, ledger, names, health and "
                          "settings) while the trail is off.",
               .synopsis = "trail forget --yes",
               .setup = [](CLI::App& app) -> Handler {
                   auto confirmed = std::make_shared<bool>(false);
                   // CLI11 refuses the command line without --yes, so the handler runs only when
                   // it was given and need not test it. It still captures the pointer, because the
                   // flag is written through it during parsing.
                   app.add_flag("--yes", *confirmed, "Confirms the deletion.")->required();
                   return [confirmed](const Call&) { return forgetTrail(); };
               }});
    table.add({.path = {"trail-selftest-child"},
               .kind = Kind::mode,
               .summary = "The network trail's self-test child: connects to each target over TCP, sends its zero "
                          "bytes and holds the connections for two polls of the trail.",
               .synopsis = "trail-selftest-child HOST:PORT:BYTES...",
               .setup = [](CLI::App&) -> Handler { return trailSelfTestChild; }});
    // Both settings are read by trail code from the settings suite; registering them here gives
    // them their parsing check and the display of the value in effect.
    table.addSetting(trailPollSecondsKey());
    table.addSetting(trailTargetsKey());
}

}  // namespace vorna::cli
