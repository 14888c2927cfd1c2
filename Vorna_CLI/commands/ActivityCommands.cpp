// The notch's commands: the activities scripts post their progress with, and the checks of the user's open pull
// requests; the key of the code host's web prefix.
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/SettingKey.h"
#include "Vorna_CLI/commands/Areas.h"
#include "Vorna_CLI/commands/Group.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/notch/GitHubChecks.h"
#include "VornaCore/notch/NotchActivities.h"
#include "VornaCore/store/QueueGuardSettings.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vorna::cli {

namespace {

// Registers the activity commands and the pull request listing, and carries them out. Each setup
// function binds command-line options to a shared object, and the handler it returns reads that
// object once parsing is done. The activity handlers pass the values to NotchActivities together
// with the current time and the file's place, then turn the outcome, a refusal or an item, into a
// printed line and an exit status. The pull request handler does the same with one reading of
// GitHubChecks. Nothing is kept in memory between commands; start reads the file again to make
// sure its item was stored.
struct ActivityOptions {
    std::string id;  ///< update's and end's ID
    std::string title;
    std::optional<std::string> givenId;
    std::optional<std::string> givenTitle;
    std::optional<std::string> detail;
    std::optional<std::int64_t> percent;
    std::optional<std::string> life;
    bool failed = false;
};

/// A duration `NotchActivities::life` reads; its description is empty so the value name stands alone.
const CLI::Validator& activityDuration() {
    static const CLI::Validator check(
        [](const std::string& text) -> std::string {
            // CLI11 takes an empty answer as acceptance and any other text as the error to show,
            // so a bad duration is refused while parsing, before the handler runs.
            return NotchActivities::life(text) ? "" : "takes a duration such as 90s, 5m or 1.5h, not '" + text + "'";
        },
        "");
    return check;
}

// Gives nothing when --life was not given, which leaves the choice of life to the store. A text
// that cannot be read would give nothing too, but activityDuration has already refused it on both
// commands that offer the option.
std::optional<double> activityLife(const ActivityOptions& options) {
    return options.life ? NotchActivities::life(*options.life) : std::nullopt;
}

// Maps each refusal to its message and a failing status. Only the unknown case uses the id, which
// is why activityStart can pass an empty one.
int activityRefused(NotchActivities::Refusal refusal, const std::string& id) {
    switch (refusal) {
    case NotchActivities::Refusal::noTitle: return Output::fail("the title is empty");
    case NotchActivities::Refusal::badPercent: return Output::fail("the percent must lie between 0 and 100");
    case NotchActivities::Refusal::unknown: return Output::fail("no running activity has the id " + id);
    }
    // Reached only by a value outside the listed cases. The switch has no default, so a compiler
    // that checks enum switches can point out a refusal added later without a message.
    return Output::fail("the activity was not changed");
}

// Starts the item, then proves that it was stored before printing its id. The same instant serves
// the start and the reading back, so no time passes between them that could end a short life.
int activityStart(const ActivityOptions& options) {
    const Date now = Date::now();
    const auto file = NotchActivities::url(VornaStore::directory());
    const auto outcome = NotchActivities::start(options.givenId, options.title, options.detail, options.percent,
                                                activityLife(options), now, file);
    // A refusal leaves here first; std::get below would throw if the outcome still held one.
    if (const auto* refusal = std::get_if<NotchActivities::Refusal>(&outcome)) return activityRefused(*refusal, "");
    // The library swallows a failed write, as every writer of the file does; a script waiting on the id must not
    // get one that names nothing.
    const auto& item = std::get<NotchActivity>(outcome);
    const auto stored = NotchActivities::current(now, file);
    const bool found = std::any_of(stored.begin(), stored.end(), [&item](const NotchActivity& each) {
        // Id and title alone are not enough: when an activity is started again with the same id
        // and title and the write fails, the old item still matches both. The start time tells the
        // two apart, with a small tolerance in place of exact equality.
        return each.id == item.id && each.title == item.title && std::abs(each.started - item.started) < 0.001;
    });
    if (!found) {
        return Output::fail("the activities file could not be written: " + file.string());
    }
    // The id stands alone on the line, so a script can capture the output and hand it to update or
    // end.
    return Output::line(item.id);
}

// Shared by update and end. The id the user typed is needed for the refusal, since a refused
// outcome holds no item to take it from.
int activityChanged(const NotchActivities::Outcome& outcome, const std::string& id) {
    if (const auto* refusal = std::get_if<NotchActivities::Refusal>(&outcome)) return activityRefused(*refusal, id);
    const auto& item = std::get<NotchActivity>(outcome);
    return Output::line("Activity " + item.id + ": " + std::string(caseName(item.state)) + ".");
}

// Percent and detail appear only when present, and an empty detail counts as absent. An item with
// percent 40 and detail "linking" reads: id, state, 40%, title, (linking).
std::string activityLine(const NotchActivity& item) {
    std::string line = item.id + "  " + std::string(caseName(item.state));
    if (item.percent) line += " " + std::to_string(*item.percent) + "%";
    line += "  " + item.title;
    if (item.detail && !item.detail->empty()) line += " (" + *item.detail + ")";
    return line;
}

// Needs no options of its own, so it is registered directly as the handler. An empty list is still
// encoded under --json; the sentence for people appears only in the text form.
int activityList(const Call& call) {
    const auto items = NotchActivities::current(Date::now(), NotchActivities::url(VornaStore::directory()));
    if (call.json) {
        // The file's own form, not the store's sorted one.
        const auto text = NotchActivities::encode(items);
        return text ? Output::line(*text) : Output::fail(text.error().message);
    }
    if (items.empty()) return Output::line("No activities.");
    std::vector<std::string> lines;
    for (const auto& item : items) lines.push_back(activityLine(item));
    return Output::lines(lines);
}

std::string pullRequestLine(const PullRequestCheck& check) {
    return std::string(caseName(check.state)) + "  " + check.id() + "  " + check.title + "  " + check.url;
}

// Takes one reading and prints it as JSON or as lines. A reading with an error exits 1 in both
// forms.
int pullRequests(const std::optional<std::string>& gh, const Call& call) {
    // An absent --gh means the tool is searched for, while an empty one is a usage error and does
    // not fall back to the search.
    if (gh && gh->empty()) throw Output::UsageError("--gh: an empty path");
    const Defaults suite(std::string(QueueGuardSettings::suite));
    // A path given here is the user's own choice, so a relative one counts from the current folder.
    const auto tool = gh ? std::optional(std::filesystem::absolute(*gh).string()) : GitHubChecks::find();
    const auto reading = GitHubChecks::read(Date::now(), tool, GitHubChecks::readLimit, GitHubChecks::webPrefix(suite));
    if (call.json) {
        auto checks = nlohmann::json::array();
        for (const auto& check : reading.checks) checks.push_back(check.toJson());
        nlohmann::json object{{"checks", std::move(checks)}};
        if (reading.at) object["at"] = Json::encodeDate(*reading.at, Json::DateForm::iso8601);
        Json::put(object, "error", reading.error);
        // A failed print ends the command with its own status, before the reading's error is
        // looked at.
        if (const int status = Output::json(object); status != 0) return status;
    }
    // Placed after the JSON block on purpose: a script using --json gets the object, error
    // included, and still sees a failing status.
    if (reading.error) return Output::fail(*reading.error);
    if (call.json) return 0;
    if (reading.checks.empty()) return Output::line("No open pull requests.");
    // The lines begin with what attention picks, and the loop appends the passed checks and those
    // without any. A state covered by neither would not be printed, so a new one needs a place in
    // one of the two.
    auto lines = GitHubChecks::attention(reading.checks);
    for (const auto& check : reading.checks) {
        if (check.state == PullRequestCheck::State::passed || check.state == PullRequestCheck::State::none) {
            lines.push_back(check);
        }
    }
    std::vector<std::string> texts;
    for (const auto& check : lines) texts.push_back(pullRequestLine(check));
    return Output::lines(texts);
}

}  // namespace

// Adds the commands and the setting to the table. The setup functions only describe options;
// clock, folder and file are read in the handlers, when a command really runs.
void Areas::registerActivity(CommandTable& table) {
    table.add(group("activity", "Progress items that scripts start, update and end for the owner to see."));
    table.add({.path = {"activity", "start"},
               .kind = Kind::action,
               .summary = "Starts an activity (replacing one with the same id) and prints its id; it lives 30 "
                          "minutes unless given another life, and the file keeps the latest 20.",
               .synopsis = "activity start TITLE [--id ID] [--detail TEXT] [--percent N] [--life DURATION]",
               .setup = [](CLI::App& app) -> Handler {
                   // CLI11 keeps references to these fields and does not own them. The handler's
                   // copy of the pointer keeps the object alive after setup returns, so it must be
                   // captured by value and outlive the parse.
                   auto options = std::make_shared<ActivityOptions>();
                   app.add_option("TITLE", options->title, "What runs.")->required();
                   app.add_option("--id", options->givenId, "The id; a new 8-digit one when absent.")->type_name("ID");
                   app.add_option("--detail", options->detail, "A second line.")->type_name("TEXT");
                   // Parsing refuses only what is no whole number. The range is the store's rule,
                   // which comes back as badPercent.
                   app.add_option("--percent", options->percent, "Progress, 0 to 100.")->type_name("N");
                   app.add_option("--life", options->life, "How long it lives without an update, such as 90s, 5m or "
                                                           "1.5h; a bare number is minutes (default: 30m).")
                       ->type_name("DURATION")
                       ->check(activityDuration());
                   return [options](const Call&) { return activityStart(*options); };
               }});
    table.add({.path = {"activity", "update"},
               .kind = Kind::action,
               .summary = "Changes a running activity and gives it its life again from now.",
               .synopsis = "activity update ID [--title TEXT] [--detail TEXT] [--percent N] [--life DURATION]",
               .setup = [](CLI::App& app) -> Handler {
                   auto options = std::make_shared<ActivityOptions>();
                   app.add_option("ID", options->id, "The activity.")->required();
                   // Kept as an optional, so a title that was not given reaches the store as
                   // absent and not as empty text.
                   app.add_option("--title", options->givenTitle, "A new title; an empty one keeps the old.")
                       ->type_name("TEXT");
                   app.add_option("--detail", options->detail, "A new second line.")->type_name("TEXT");
                   app.add_option("--percent", options->percent, "Progress, 0 to 100.")->type_name("N");
                   app.add_option("--life", options->life, "How long it lives from now, such as 90s, 5m or 1.5h "
                                                           "(default: the span it had).")
                       ->type_name("DURATION")
                       ->check(activityDuration());
                   return [options](const Call&) {
                       return activityChanged(
                           NotchActivities::update(options->id, options->givenTitle, options->detail, options->percent,
                                                   activityLife(*options), Date::now(),
                                                   NotchActivities::url(VornaStore::directory())),
                           options->id);
                   };
               }});
    table.add({.path = {"activity", "end"},
               .kind = Kind::action,
               .summary = "Ends a running activity as done (its percent, if any, at 100) or failed; it stays 10 "
                          "minutes.",
               .synopsis = "activity end ID [--failed] [--detail TEXT]",
               .setup = [](CLI::App& app) -> Handler {
                   auto options = std::make_shared<ActivityOptions>();
                   app.add_option("ID", options->id, "The activity.")->required();
                   app.add_flag("--failed", options->failed, "Ends it as failed, which raises a notice.");
                   app.add_option("--detail", options->detail, "A new second line.")->type_name("TEXT");
                   return [options](const Call&) {
                       return activityChanged(NotchActivities::end(options->id, options->failed, options->detail,
                                                                   Date::now(),
                                                                   NotchActivities::url(VornaStore::directory())),
                                              options->id);
                   };
               }});
    table.add({.path = {"activity", "list"},
               .kind = Kind::read,
               .summary = "The living activities, the latest started first; with --json in the activities file's "
                          "own form.",
               .synopsis = "activity list [--json]",
               .setup = [](CLI::App&) -> Handler { return activityList; }});
    table.add({.path = {"prs"},
               .kind = Kind::read,
               .summary = "The checks of your open pull requests, read through gh: those that failed, then those "
                          "running, then the rest; exits 1 with the reason when gh gives no answer.",
               .synopsis = "prs [--gh PATH] [--json]",
               .setup = [](CLI::App& app) -> Handler {
                   // A pointer to an optional: CLI11 fills it only when --gh is given, which lets
                   // pullRequests tell an absent path from an empty one.
                   auto gh = std::make_shared<std::optional<std::string>>();
                   app.add_option("--gh", *gh, "The gh tool to run (default: the first installed one).")
                       ->type_name("PATH");
                   return [gh](const Call& call) { return pullRequests(*gh, call); };
               }});
    // The value shown comes from the same webPrefix call that pullRequests uses, so the settings
    // list and the listing agree on the prefix in force.
    table.addSetting(SettingKey::text(
        std::string(GitHubChecks::webPrefixKey),
        "The code host's web address that a pull request's address must begin with to be listed.",
        "an https:// address ending in /", GitHubChecks::isWebPrefix,
        [](const Defaults& suite) { return GitHubChecks::webPrefix(suite); }));
}

}  // namespace vorna::cli
