// The network guard's commands: the services it sees, probing one link through its interface; the keys of where the probes go; the
// VPN reading.
#include "Vorna_CLI/Checks.h"
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/SettingKey.h"
#include "Vorna_CLI/commands/Areas.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/PseudoFile.h"
#include "VornaCore/netguard/NetGuardEnvironment.h"
#include "VornaCore/netguard/NetGuardFiles.h"
#include "VornaCore/netguard/NetGuardProbe.h"
#include "VornaCore/netguard/NetGuardRank.h"
#include "VornaCore/netguard/NetGuardSystem.h"
#include "VornaCore/netguard/VPNDetect.h"
#include "VornaCore/netguard/VPNDrops.h"
#include "VornaCore/store/QueueGuardSettings.h"

#include <net/if.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorna::cli {

namespace {

// Filled by the parser. The interface has no default and must be given.
struct ProbeOptions {
    std::string interface;
    bool portal = false;
    // In seconds, and used when --timeout is left out. The option's help text names the same 3, so
    // the two change together.
    double timeout = 3;
};

/// The longest step a probe may take, as the engine service's own probe time-out allows.
constexpr double longestProbeStep = 3600;

/// A probe's `--timeout`: a plain decimal number of seconds above 0 and at most `longestProbeStep`, which the
/// probe itself would otherwise turn into a quiet "failed".
CLI::Validator probeSeconds() {
    // CLI11 takes an empty string from a validator as acceptance and any other text as the error
    // to show. The empty description keeps the help free of an extra note.
    return CLI::Validator(
        [](const std::string& text) -> std::string {
            double value = 0;
            // from_chars ignores the locale and skips no leading blanks. It also stops quietly at
            // the first character that does not fit, so success alone does not mean that the whole
            // text was a number.
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            // Each test catches something else: "3s" reads as 3 but stops before the end, "inf"
            // and "nan" parse but are not finite, "0" and "-1" are not above 0, and "3601" is past
            // the limit. "0.5" and "3600" pass.
            const bool valid = !text.empty() && error == std::errc() && end == text.data() + text.size() &&
                               std::isfinite(value) && value > 0 && value <= longestProbeStep;
            // The message writes the limit out, so it must follow longestProbeStep when that
            // changes.
            return valid ? "" : "takes a number of seconds above 0 and at most 3600, not '" + text + "'";
        },
        "");
}

int probeLink(const ProbeOptions& options, const Call& call) {
    // A link that is not there cannot be probed: saying "failed" would pass for a link that is down.
    if (::if_nametoindex(options.interface.c_str()) == 0) return Output::fail("no interface " + options.interface);
    // The targets come from the stored settings, so this probe goes to the host and ports a person
    // has configured.
    const Defaults suite(std::string(QueueGuardSettings::suite));
    const auto targets = NetGuardProbe::Targets::fromSettings(&suite);
    // A failed probe is a valid answer about the link, so it is printed as a result like the
    // others. The command itself fails just when the interface does not exist.
    const std::string result(caseName(NetGuardProbe::check(options.interface, options.portal, options.timeout, targets)));
    return call.json ? Output::json(result) : Output::line(result);
}

// The text form shows no more than name and presence; the JSON form prints each service's own
// object.
int services(const Call& call) {
    const auto services = NetGuardSystem::services();
    if (call.json) {
        auto list = nlohmann::json::array();
        for (const auto& service : services) list.push_back(service.toJson());
        return Output::json(list);
    }
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& service : services) {
        rows.emplace_back(service.name, service.present ? "present" : "absent");
    }
    // An empty table would print nothing at all, so a sentence takes its place.
    return Output::lines(rows.empty() ? std::vector<std::string>{"No network service."} : Output::columns(rows));
}

// ---- Status, history, commands and changes

std::filesystem::path guardFolder() { return NetGuardFiles::directory(); }

// Counts in decimal megabytes and cuts off the rest: 1,999,999 bytes print as "1 MB" and anything
// below 1,000,000 as "0 MB".
std::string guardMegabytes(std::uint64_t bytes) { return std::to_string(bytes / 1'000'000) + " MB"; }

// Turns an optional link id into words, so callers can pass the active or pinned link without
// testing it first.
std::string guardLinkName(const NetGuardStatus& status, const std::optional<std::string>& id) {
    return id ? status.linkName(*id) : "none";
}

/// A damaged configuration the engine service kept aside and has not replaced since, for people.
std::optional<std::string> guardDamagedConfig(const std::filesystem::path& folder) {
    // Given to symlink_status so that a failed look-up does not throw. The function only adds a
    // remark to the status and should not end the command.
    std::error_code error;
    // Looks at the name itself without following a link, so even a symbolic link to a missing file
    // counts as a configuration in place, and nothing is reported.
    if (std::filesystem::exists(std::filesystem::symlink_status(folder / NetGuardFiles::configName, error))) {
        return std::nullopt;
    }
    const auto copies = NetGuardFiles::damagedConfigs(folder);
    // Needed before back(), which must not be called on an empty list.
    if (copies.empty()) return std::nullopt;
    return "Its configuration could not be read and is kept as " + copies.back().string() +
           "; the guard started off with the default settings.";
}

// Collects the sentences in order and prints them together: the guard's state first, then pause
// and pin, the active link, problems, where the traffic goes, and last the table of links.
int guardStatus(const Call& call) {
    // The current time goes in so that an old status can be told from a fresh one. No status is
    // read as a guard that is off or not running.
    const auto status = NetGuardFiles::status(guardFolder(), Date::now());
    // Null in JSON stands for the same case, so a program needs no text matching to notice it.
    if (call.json) return Output::json(status ? status->toJson() : nlohmann::json(nullptr));
    if (!status) {
        std::vector<std::string> texts{"The network guard is off or not running."};
        // Asked just when there is no status, where a damaged configuration may explain why the
        // guard is off.
        if (auto damaged = guardDamagedConfig(guardFolder())) texts.push_back(std::move(*damaged));
        return Output::lines(texts);
    }
    std::vector<std::string> texts{"The network guard is on."};
    if (status->paused) {
        // A pause may have no known end; then the time is left out instead of being made up.
        texts.push_back(status->pausedUntil ? "Paused until " + Output::isoDate(*status->pausedUntil) + "." : "Paused.");
    }
    if (status->pinned) {
        // The status holds the link's id, so it is looked up for a name a person knows.
        const auto name = guardLinkName(*status, status->pinned);
        texts.push_back(status->pinnedUntil ? "Pinned to " + name + " until " + Output::isoDate(*status->pinnedUntil) + "."
                                            : "Pinned to " + name + ".");
    }
    // Printed in either case, so a reader can tell "no active link" from a status that says
    // nothing about it.
    texts.push_back(status->active ? "Active link: " + guardLinkName(*status, status->active) + "." : "No active link.");
    if (status->onBackup) {
        texts.push_back(status->since ? "On a backup link since " + Output::isoDate(*status->since) + "."
                                      : "On a backup link.");
    }
    if (status->everythingDown) texts.emplace_back("Every link is down.");
    // The 5 minutes are fixed words here and are not read from the status.
    if (status->refused) texts.emplace_back("The system did not follow the ranking; it is tried again within 5 minutes.");
    // The active link is only the guard's choice then: the system goes on routing as it did.
    const std::string routed =
        status->systemRoute ? ": the kernel routes through " + status->interfaceName(*status->systemRoute) +
                                  ", not through " + guardLinkName(*status, status->active)
                            : "";
    // At most one of these three is printed, and the order matters: failing to switch explains
    // most, then a kernel route that differs from the guard's choice. Ranking is mentioned last,
    // so it is not claimed while traffic goes another way. `routed` is empty without a system
    // route, so the first sentence can add it without a test.
    if (status->cannotSwitch) {
        texts.push_back("Cannot switch links: " + status->rankFailure.value_or("ranking the interfaces failed") +
                        ". Traffic stays on the system's own choice of link" + routed + ".");
    } else if (status->systemRoute) {
        texts.push_back("Traffic stays on the system's own choice of link" + routed + ".");
    } else if (status->ranking) {
        texts.emplace_back("Other interfaces are ranked below the active link.");
    }
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& link : status->links) {
        // A link prints like "Wi-Fi [wlan0]" beside "ok, enabled, metered, 120 MB this month".
        // Health and the enabled switch are separate facts, so both are shown.
        std::string facts = std::string(caseName(link.health)) + (link.enabled ? ", enabled" : ", disabled");
        if (link.metered) facts += ", metered";
        // Usage is optional; a link without a count says nothing rather than 0 MB.
        if (link.usage) facts += ", " + guardMegabytes(link.usage->monthBytes) + " this month";
        rows.emplace_back(link.service.name + " [" + link.service.bsd + "]", facts);
    }
    // The heading is added together with the rows, so a status without links does not end in an
    // empty "Links:".
    if (!rows.empty()) {
        texts.emplace_back("Links:");
        // The rows are temporary, so each is moved into the list instead of copied.
        for (auto& row : Output::columns(rows)) texts.push_back(std::move(row));
    }
    return Output::lines(texts);
}

// Prints the entries in the order the history file gives them; nothing is sorted here.
int guardHistory(const Call& call) {
    const auto history = NetGuardFiles::history(guardFolder());
    if (call.json) {
        auto list = nlohmann::json::array();
        for (const auto& entry : history) list.push_back(entry.toJson());
        return Output::json(list);
    }
    if (history.empty()) return Output::line("No network guard events.");
    std::vector<std::string> texts;
    for (const auto& entry : history) {
        std::string text = Output::isoDate(entry.event.date) + " " + entry.line();
        // The bytes belong to the link that was left, not to the new one. Events without a count
        // have no such ending.
        if (entry.bytes) text += ", " + guardMegabytes(*entry.bytes) + " on the link left";
        texts.push_back(std::move(text));
    }
    return Output::lines(texts);
}

// Gives the words that follow the refusal's own name in guardSendCommand, for example "off: the
// network guard is off or not running".
std::string guardRefusalText(NetGuardCommand::Refusal refusal, const NetGuardCommand& command) {
    switch (refusal) {
    case NetGuardCommand::Refusal::off: return "the network guard is off or not running";
    case NetGuardCommand::Refusal::time: return "a pause or pin lasts 15 or 60 minutes";
    // The command holds either the id that was found or the person's own word, so the message can
    // name the link in both cases.
    case NetGuardCommand::Refusal::unknown: return "no enabled link is called " + command.service.value_or("");
    case NetGuardCommand::Refusal::notWorking: return "the link " + command.service.value_or("") + " is not working now";
    }
    // Reached just for a value outside the listed ones. There is no default case, so a compiler
    // can warn when a new refusal is added without a text.
    return {};
}

/// The link id a person's word names among `links`: an id, an interface or a service name, in that order.
std::optional<std::string> guardLinkNamed(const std::string& word, const std::vector<NetGuardLinkStatus>& links) {
    // The ids are searched through all links first, so an exact id wins even when an earlier link
    // has that word as its interface or name.
    for (const auto& link : links) {
        if (link.id() == word) return link.id();
    }
    for (const auto& link : links) {
        // The second pass takes interface and service name together: the first link that matches
        // by either one is chosen.
        if (link.service.bsd == word || link.service.name == word) return link.id();
    }
    return std::nullopt;
}

// Used by pause and pin. Pause fills just the minutes, pin fills both, and resume and unpin pass
// an empty one because they need neither.
struct GuardCommandOptions {
    std::int64_t minutes = 0;
    std::string link;
};

// The checks run from the person's input to the folder: first whether the guard's status allows
// the command, then whether the folder can take it, then the write. The person thus hears first
// about what they can change themselves.
int guardSendCommand(NetGuardCommand::Action action, const GuardCommandOptions& options) {
    const auto folder = guardFolder();
    // A missing status becomes one with the guard disabled, so the refusal check below has a
    // status to judge in every case.
    const auto status = NetGuardFiles::status(folder, Date::now()).value_or(NetGuardStatus{.enabled = false});
    NetGuardCommand command{action, std::nullopt, std::nullopt, Date::now()};
    // The other actions keep the minutes unset, so a resume does not carry a meaningless 0.
    if (action == NetGuardCommand::Action::pause || action == NetGuardCommand::Action::pin) command.minutes = options.minutes;
    // A word that matches no link is kept as typed. It is then judged like any other name, and the
    // refusal can repeat it to the person.
    if (action == NetGuardCommand::Action::pin) command.service = guardLinkNamed(options.link, status.links).value_or(options.link);
    if (const auto refusal = command.refusal(status)) {
        return Output::fail(std::string(caseName(*refusal)) + ": " + guardRefusalText(*refusal, command));
    }
    if (const auto blocked = NetGuardFiles::commandBlocked(folder)) return Output::fail(*blocked);
    if (!NetGuardFiles::send(command, folder)) return Output::fail("the command could not be left in " + folder.string());
    // The command has been left in the folder, not carried out. Whether the guard followed it
    // shows later in its status.
    return Output::line("Sent; the network guard takes it within a second.");
}

// The common way for on, off, retry, link edits and settings. `change` is an object holding just
// the keys to alter, such as {"enabled": true}, so the caller need not know the rest of the
// configuration.
int guardSendChange(const nlohmann::json& change) {
    const auto folder = guardFolder();
    // Asked before writing, because its text tells the person the cause, while a failed write can
    // only name the folder.
    if (const auto blocked = NetGuardFiles::changeBlocked(folder)) return Output::fail(*blocked);
    if (!NetGuardFiles::sendChange(change, folder)) return Output::fail("the change could not be left in " + folder.string());
    return Output::line("Sent; the engine service applies it at its next tick.");
}

/// Turns the guard on, and says at once when this machine cannot switch links: the guard would otherwise
/// seem to fail over while the traffic stays where it was.
int guardOn() {
    const int sent = guardSendChange({{"enabled", true}});
    // When the change could not be left, the guard has not been turned on and a warning about
    // switching would mislead.
    if (sent != 0) return sent;
    // Asked after the change was sent: a machine that cannot switch links still gets the guard,
    // and the command still returns 0 because probing and reporting work without ranking.
    if (const auto why = NetGuardRank::unavailable()) {
        Output::warn("links cannot be switched here (" + *why +
                     "): the network guard probes and reports them, but traffic stays on the system's own choice");
    }
    return 0;
}

/// The number in `text` when all of it is one, finite.
std::optional<double> guardNumber(const std::string& text) {
    // The same strict reading as in probeSeconds: "12x" and an empty text give nothing, and so do
    // "inf" and "nan". Negative numbers pass here, because the range depends on the key and is
    // tested by the caller.
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// These keys, and meteredStandbyInterval, are read as numbers that may have a fraction, since
// guardSettingChange sends whatever is neither a switch nor a count down that path.
const std::vector<std::string> guardPeriodKeys = {"interval", "suspectInterval", "meteredInterval", "returnHold", "penalty",
                                             "grace"};
// Read as whole numbers, as is monthlyWarningMB, which is named on its own because it is not a
// count of probes.
const std::vector<std::string> guardCountKeys = {"failuresToLeave", "successesToReturn"};
// Take the words true and false and are sent as JSON booleans.
const std::vector<std::string> guardSwitchKeys = {"autoReturn", "notifySwitch", "notifyBack", "notifyDown"};

// This list decides which keys `netguard set` accepts. A new key must be reachable from here, and
// from the switch or count list if it is not a plain number, or it will be refused or read as the
// wrong kind.
std::vector<std::string> guardSettableKeys() {
    std::vector<std::string> keys = guardPeriodKeys;
    keys.emplace_back("meteredStandbyInterval");
    keys.insert(keys.end(), guardCountKeys.begin(), guardCountKeys.end());
    keys.emplace_back("monthlyWarningMB");
    keys.insert(keys.end(), guardSwitchKeys.begin(), guardSwitchKeys.end());
    return keys;
}

bool guardKeyAmong(const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

/// The change that sets `key` to the person's `text`; a usage error when the value does not fit the key.
nlohmann::json guardSettingChange(const std::string& key, const std::string& text) {
    // Switches come first because they have no range; the two tests below are about numbers.
    if (guardKeyAmong(guardSwitchKeys, key)) {
        // Just these two words are accepted, so "yes", "1" or "True" is an error and not a silent
        // false.
        if (text != "true" && text != "false") throw Output::UsageError(key + " is true or false, not " + text);
        // The double braces build an object with one member, for example {"autoReturn": true}.
        return {{key, text == "true"}};
    }
    // Words the error for both number paths. The range in the text and the test come from
    // NetGuardConfig, so no limits are repeated here.
    const auto refused = [&] { return Output::UsageError(key + " is " + NetGuardConfig::range(key) + ", not " + text); };
    if (guardKeyAmong(guardCountKeys, key) || key == "monthlyWarningMB") {
        const auto value = PseudoFile::parseInteger(text);
        // The cast serves the range test alone. The change below carries the integer itself, so a
        // count does not arrive as 3.0.
        if (!value || !NetGuardConfig::fits(key, static_cast<double>(*value))) throw refused();
        return {{key, *value}};
    }
    // Whatever is left is a period, where a value such as 2.5 seconds can be read.
    const auto value = guardNumber(text);
    if (!value || !NetGuardConfig::fits(key, *value)) throw refused();
    return {{key, *value}};
}

// The edit is one of six words, which the parser checks before guardEditLink runs.
struct GuardLinkEdit {
    std::string link;
    std::string edit;
};

// Finds the link a person named, alters a copy of the configured links and sends that list as a
// change. The configuration file itself is not written here.
int guardEditLink(const GuardLinkEdit& options) {
    const auto folder = guardFolder();
    // Without a configuration to read, the default one is used and the name is looked up among its
    // links.
    const auto config = NetGuardFiles::config(folder).value_or(NetGuardConfig());
    // A person names a link by its id, its interface or its service's name.
    std::vector<NetGuardLinkStatus> known;
    const auto services = NetGuardSystem::services();
    // Each configured link gets an entry, joined with the running system's service of the same id.
    // A link whose service is gone just now is entered by its id alone, so it can still be named
    // and edited.
    for (const auto& link : config.links) {
        const auto service = std::find_if(services.begin(), services.end(),
                                          [&](const NetGuardService& entry) { return entry.id == link.id; });
        known.push_back({service == services.end() ? NetGuardService{link.id, link.id, "", false, false} : *service});
    }
    const auto id = guardLinkNamed(options.link, known);
    if (!id) return Output::fail("unknown: the network guard has no link called " + options.link);
    auto links = config.links;
    // The id came from an entry built out of these same links, so the search finds it and `at` can
    // be used without a test for the end.
    const auto at = std::find_if(links.begin(), links.end(), [&](const NetGuardLink& link) { return link.id == *id; });
    const std::string& edit = options.edit;
    // One word of each pair turns the switch on and the other turns it off; giving the same edit
    // twice changes nothing more.
    if (edit == "enable" || edit == "disable") {
        at->enabled = edit == "enable";
    } else if (edit == "metered" || edit == "unmetered") {
        at->metered = edit == "metered";
    } else {
        // Copied before the erase, which makes `at` invalid. The place to insert is worked out
        // afterwards, on the shortened list: from A, B, C, "first" for C gives C, A, B, and "last"
        // for A gives B, C, A.
        const NetGuardLink moved = *at;
        links.erase(at);
        links.insert(edit == "first" ? links.begin() : links.end(), moved);
    }
    // The whole list is sent even for one changed switch, because a link's place in it is its
    // preference.
    auto list = nlohmann::json::array();
    for (const auto& link : links) list.push_back(link.toJson());
    return guardSendChange({{"links", list}});
}

int vpnWithDrops(const Call& call) {
    // Applies to the text and the JSON form alike, since the list is cut before either is built.
    constexpr std::size_t shown = 10;
    const auto reading = VPNDetect::read();
    auto drops = VPNDrops::read();
    // Turned round before it is cut, so the entries kept are the last ones recorded. Of 14 drops,
    // numbers 14 down to 5 remain.
    std::reverse(drops.begin(), drops.end());
    // The test matters: resize on a shorter list would fill it up with blank drops.
    if (drops.size() > shown) drops.resize(shown);
    if (call.json) {
        auto printed = VPNDetect::toJson(reading);
        auto list = nlohmann::json::array();
        for (const auto& drop : drops) list.push_back(drop.toJson());
        // Added to the object of the reading, so a JSON reader gets tunnels and drops from one
        // command.
        printed["drops"] = std::move(list);
        return Output::json(printed);
    }
    std::vector<std::string> texts;
    for (const auto& tunnel : reading.tunnels) {
        texts.push_back(tunnel.name + " on " + tunnel.bsdName + ": " + std::to_string(tunnel.inBytes) +
                        " bytes in, " + std::to_string(tunnel.outBytes) + " bytes out");
    }
    // Works because just the tunnels are in the list at this point. Moved below the next loops,
    // the sentence would be missing whenever there is a link beneath or a drop to show.
    if (texts.empty()) texts.emplace_back("No VPN tunnel is up.");
    for (const auto& entry : reading.underlay) texts.push_back("Beneath: " + entry);
    for (const auto& drop : drops) {
        // Drops are listed even when no tunnel is up, which is when a person is likely to look for
        // them.
        texts.push_back("Dropped: " + drop.name + " at " + Output::isoDate(drop.date) + " " + drop.summary());
    }
    return Output::lines(texts);
}

}  // namespace

void Areas::registerNetGuard(CommandTable& table) {
    // Shared by "netguard" and "netguard status", so both run the same handler.
    const auto status = [](CLI::App&) -> Handler { return guardStatus; };
    table.add({.path = {"netguard"},
               .kind = Kind::read,
               .summary = "The network guard's fresh status: on, paused or pinned, the active link, a backup spell, "
                          "and each link with its health and this month's traffic.",
               .synopsis = "netguard [--json]",
               .setup = status});
    table.add({.path = {"netguard", "status"},
               .kind = Kind::read,
               .summary = "The network guard's fresh status, as \"netguard\" prints it.",
               .synopsis = "netguard status [--json]",
               .setup = status});
    table.add({.path = {"netguard", "history"},
               .kind = Kind::read,
               .summary = "The network guard's recorded switches, oldest first.",
               .synopsis = "netguard history [--json]",
               .setup = [](CLI::App&) -> Handler { return guardHistory; }});
    // Adds the same argument to pause and pin. The options object belongs to the calling setup,
    // which keeps it alive for its handler.
    const auto minutes = [](CLI::App& app, GuardCommandOptions& options) {
        // The parser takes any whole number here. The rule of 15 or 60 minutes is left to the
        // command's refusal check, which has its own message.
        app.add_option("MINUTES", options.minutes, "How long: 15 or 60 minutes.")->required();
    };
    table.add({.path = {"netguard", "pause"},
               .kind = Kind::action,
               .summary = "Pauses the network guard for 15 or 60 minutes: no switching, no ranking.",
               .synopsis = "netguard pause MINUTES",
               .setup = [minutes](CLI::App& app) -> Handler {
                   auto options = std::make_shared<GuardCommandOptions>();
                   minutes(app, *options);
                   return [options](const Call&) { return guardSendCommand(NetGuardCommand::Action::pause, *options); };
               }});
    table.add({.path = {"netguard", "resume"},
               .kind = Kind::action,
               .summary = "Ends a pause of the network guard.",
               .synopsis = "netguard resume",
               .setup = [](CLI::App&) -> Handler {
                   // No options to bind, so an empty object goes in; guardSendCommand does not
                   // read it for this action.
                   return [](const Call&) { return guardSendCommand(NetGuardCommand::Action::resume, {}); };
               }});
    table.add({.path = {"netguard", "pin"},
               .kind = Kind::action,
               .summary = "Makes one working link the active one for 15 or 60 minutes.",
               .synopsis = "netguard pin LINK MINUTES",
               .setup = [minutes](CLI::App& app) -> Handler {
                   auto options = std::make_shared<GuardCommandOptions>();
                   // Declared before the minutes because CLI11 fills positional arguments in the
                   // order they were added. The other order would read the link as a number.
                   app.add_option("LINK", options->link, "The link: its id, interface or name.")->required();
                   minutes(app, *options);
                   return [options](const Call&) { return guardSendCommand(NetGuardCommand::Action::pin, *options); };
               }});
    table.add({.path = {"netguard", "unpin"},
               .kind = Kind::action,
               .summary = "Ends a pin: the network guard chooses the link again.",
               .synopsis = "netguard unpin",
               .setup = [](CLI::App&) -> Handler {
                   return [](const Call&) { return guardSendCommand(NetGuardCommand::Action::unpin, {}); };
               }});
    table.add({.path = {"netguard", "on"},
               .kind = Kind::action,
               .summary = "Turns the network guard on in the engine service, guarding every network service; warns "
                          "when this machine cannot switch links.",
               .synopsis = "netguard on",
               .setup = [](CLI::App&) -> Handler { return [](const Call&) { return guardOn(); }; }});
    // Sent as a change to the configuration, like turning the guard on, and not as a command, so
    // it is not refused when the guard has no status.
    table.add({.path = {"netguard", "off"},
               .kind = Kind::action,
               .summary = "Turns the network guard off and gives back every interface ranking.",
               .synopsis = "netguard off",
               .setup = [](CLI::App&) -> Handler { return [](const Call&) { return guardSendChange({{"enabled", false}}); }; }});
    // Travels the same way as a setting, with "retry" as its single key.
    table.add({.path = {"netguard", "retry"},
               .kind = Kind::action,
               .summary = "Ranks the interfaces again at once after the system did not follow the ranking.",
               .synopsis = "netguard retry",
               .setup = [](CLI::App&) -> Handler { return [](const Call&) { return guardSendChange({{"retry", true}}); }; }});
    table.add({.path = {"netguard", "link"},
               .kind = Kind::action,
               .summary = "Changes one guarded link: whether the guard may use it, whether it costs by volume, or "
                          "its place in the order of preference.",
               .synopsis = "netguard link LINK EDIT",
               .setup = [](CLI::App& app) -> Handler {
                   auto options = std::make_shared<GuardLinkEdit>();
                   app.add_option("LINK", options->link, "The link: its id, interface or name.")->required();
                   // The check matters to guardEditLink, whose last branch treats any word other
                   // than "first" as "last".
                   app.add_option("EDIT", options->edit, "What to change.")
                       ->required()
                       ->check(Checks::oneOf({"enable", "disable", "metered", "unmetered", "first", "last"}));
                   return [options](const Call&) { return guardEditLink(*options); };
               }});
    table.add({.path = {"netguard", "set"},
               .kind = Kind::action,
               .summary = "Sets one number or switch of the network guard's configuration: periods in seconds above "
                          "0 and at most a day (86400), counts from 1 to 1000, the monthly warning in MB from 0, "
                          "switches true or false.",
               .synopsis = "netguard set KEY VALUE",
               .setup = [](CLI::App& app) -> Handler {
                   // KEY goes into first and VALUE into second. The value stays text, because its
                   // kind depends on the key.
                   auto options = std::make_shared<std::pair<std::string, std::string>>();
                   app.add_option("KEY", options->first, "The configuration's key.")
                       ->required()
                       ->check(Checks::oneOf(guardSettableKeys()));
                   app.add_option("VALUE", options->second, "Its new value.")->required();
                   // The change is built before guardSendChange runs, so a value that does not fit
                   // throws and nothing is sent.
                   return [options](const Call&) { return guardSendChange(guardSettingChange(options->first, options->second)); };
               }});
    table.add({.path = {"netguard", "services"},
               .kind = Kind::read,
               .summary = "The network services the guard chooses among, in the routing table's order (its own "
                          "ranking left aside), each present when a default route with a gateway leaves through it.",
               .synopsis = "netguard services [--json]",
               .setup = [](CLI::App&) -> Handler { return services; }});
    table.add({.path = {"netguard", "probe"},
               .kind = Kind::read,
               .summary = "Probes one link through its own interface, as the network guard does: ok, failed, or "
                          "portal when a captive portal answers.",
               .synopsis = "netguard probe IFACE [--portal] [--timeout SECONDS] [--json]",
               .setup = [](CLI::App& app) -> Handler {
                   auto options = std::make_shared<ProbeOptions>();
                   app.add_option("IFACE", options->interface, "the interface to probe through")->required();
                   app.add_flag("--portal", options->portal, "look for a captive portal even when the link works");
                   // The 3 in brackets is the default from ProbeOptions. This option governs the
                   // command's own probe; the engine service has a setting of its own, added at
                   // the end.
                   app.add_option("--timeout", options->timeout, "How long each step may take, up to 3600 (3).")
                       ->type_name("SECONDS")
                       ->check(probeSeconds());
                   return [options](const Call& call) { return probeLink(*options, call); };
               }});
    table.add({.path = {"vpn"},
               .kind = Kind::read,
               .summary = "The VPN tunnels that are up with an IPv4 address, under the names their connections give "
                          "them, with the bytes each has moved, the routers of the links beneath them, and the ten "
                          "newest tunnel drops the engine service recorded.",
               .synopsis = "vpn [--json]",
               .setup = [](CLI::App&) -> Handler { return vpnWithDrops; }});
    // Any text that is not empty is accepted, and whether the host exists is not tested here. The
    // value is read back through the probe's own Targets, so what is shown is what a probe would
    // use.
    table.addSetting(SettingKey::text(
        std::string(NetGuardProbe::portalHostKey),
        "The host of the captive-portal test page the network guard asks over each link.", "a host name or address",
        [](std::string_view text) { return !text.empty(); },
        [](const Defaults& suite) { return NetGuardProbe::Targets::fromSettings(&suite).portalHost; }));
    // The braces widen the port to the integer type the setting expects, and would not compile if
    // that could lose a value.
    table.addSetting(SettingKey::integer(
        std::string(NetGuardProbe::portalPortKey), "The port of the captive-portal test page.", 1, 65535,
        [](const Defaults& suite) { return std::int64_t{NetGuardProbe::Targets::fromSettings(&suite).portalPort}; }));
    // A different port from the one above: that one is for the captive-portal page, this one for
    // the plain test of whether a link works.
    table.addSetting(SettingKey::integer(
        std::string(NetGuardProbe::probePortKey),
        "The port the network guard connects to on the latency probe's addresses to tell that a link works.", 1,
        65535,
        [](const Defaults& suite) { return std::int64_t{NetGuardProbe::Targets::fromSettings(&suite).probePort}; }));
    // Has the same upper limit of 3600 as --timeout of `netguard probe`, so a time-out that can be
    // tried by hand can also be set here, as long as it is a whole number of seconds from 1 up.
    table.addSetting(SettingKey::integer(
        std::string(NetGuardEnvironment::probeTimeoutKey),
        "How many seconds each step of the network guard's link probe may take in the engine service.", 1, 3600,
        [](const Defaults& suite) { return NetGuardEnvironment::probeTimeout(suite); }));
}

}  // namespace vorna::cli
