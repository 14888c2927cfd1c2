// The apps area: the installed apps, their leftovers, uninstalling them, and trying failed removals again.
#include "Vorna_CLI/HostApps.h"
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/SettingKey.h"
#include "Vorna_CLI/commands/Areas.h"

#include "VornaCore/base/FigureText.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/module/ModuleSettings.h"
#include "VornaCore/uninstall/InstalledApps.h"
#include "VornaCore/uninstall/LeftoverSearch.h"
#include "VornaCore/uninstall/UninstallRun.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vorna::cli {

namespace {

// Lists installed apps and their leftovers, uninstalls an app, and handles the removals that
// failed. Commands that take an app load the installed list first and resolve the user's text
// against it, so an unknown or ambiguous name ends before anything is touched. Uninstalling and
// retrying both save the failures from their result before they print, and the later failures and
// retry commands start from that saved list. Printing goes through Output, as lines for people or
// as one JSON value.
std::string appSizeText(const std::optional<std::int64_t>& bytes) {
    if (!bytes) return "-";
    // The unit is 1048576 bytes, so 1572864 bytes come out as 1.5 MB.
    return FigureText::oneDecimal(static_cast<double>(*bytes) / 1048576.0) + " MB";
}

/// The installed app `query` names, or a refusal naming the query.
std::optional<Uninstall::App> namedApp(const std::string& query, const std::vector<Uninstall::App>& apps) {
    // Blank text is a usage error, thrown before the search, while a name that finds nothing comes
    // back empty for the caller to report through noSuchApp.
    if (Text::trimmed(query).empty()) throw Output::UsageError("APP must name an app");
    return Uninstall::find(query, apps);
}

int noSuchApp(const std::string& query) {
    return Output::fail("\"" + query + "\" names no single installed app; \"rureredo apps\" lists them.");
}

// Sizes are measured only on request; an app without one shows "-" in its place. The JSON form
// prints an empty array where the text form prints a sentence.
int listApps(bool measure, const Call& call) {
    const auto apps = HostApps::installed(measure);
    if (call.json) {
        auto list = nlohmann::json::array();
        for (const auto& app : apps) list.push_back(app.toJson());
        return Output::json(list);
    }
    if (apps.empty()) return Output::line("No app bundles in the app roots.");
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& app : apps) {
        std::string about = appSizeText(app.bytes) + "  " + app.path;
        // The version goes in front of the size and path, and an app without one simply starts
        // with its size.
        if (app.version) about = *app.version + "  " + about;
        if (app.running) about += "  (running)";
        rows.emplace_back(app.name, about);
    }
    return Output::lines(Output::columns(rows));
}

// The whole installed list is needed twice: to resolve the query and as an argument of the search
// for leftovers.
int listLeftovers(const std::string& query, const Call& call) {
    const auto apps = HostApps::installed(false);
    const auto app = namedApp(query, apps);
    if (!app) return noSuchApp(query);
    const auto found = Uninstall::leftovers(*app, apps, true, 60, Uninstall::home());
    if (call.json) {
        auto list = nlohmann::json::array();
        for (const auto& leftover : found) list.push_back(leftover.toJson());
        return Output::json(list);
    }
    if (found.empty()) return Output::line("Nothing of " + app->name + " was found in the Library.");
    for (const auto& leftover : found) {
        // The mark shows which leftovers uninstallApp passes over under --preselected; they must
        // be named with --leftover to be removed.
        Output::line(appSizeText(leftover.bytes) + "  " + leftover.path +
                     (leftover.byName ? "  (by display name, not preselected)" : ""));
    }
    return 0;
}

/// What removing printed: each removed item, the problems, and the summary.
void printRemoval(const Uninstall::Result& result, const std::string& summary) {
    for (const auto& path : result.trashed) {
        // Lines are printed from trashed alone; being in deleted as well only changes the wording
        // from moved to deleted.
        const bool deleted = std::find(result.deleted.begin(), result.deleted.end(), path) != result.deleted.end();
        Output::line((deleted ? "Deleted: " : "Moved to the Trash: ") + path);
    }
    for (const auto& error : result.errors) Output::warn(error);
    // With nothing removed there is nothing to sum up, and only the warnings appear.
    if (!result.trashed.empty()) Output::line(summary);
}

struct UninstallOptions {
    std::string app;
    std::vector<std::string> leftovers;
    bool preselected = false;
    bool permanently = false;
    bool json = false;
};

// Resolves the app, gathers the leftovers to take along, runs the removal and saves its failures.
// The exit status follows the app itself: a leftover that stays behind is warned about but does
// not fail the command.
int uninstallApp(const UninstallOptions& options) {
    const auto apps = HostApps::installed(false);
    const auto app = namedApp(options.app, apps);
    if (!app) return noSuchApp(options.app);
    const std::string home = Uninstall::home();
    std::vector<std::string> requested = options.leftovers;
    if (options.preselected) {
        // Paths named with --leftover come first and the preselected ones are added behind them.
        // Leftovers matched by display name alone are left out, as such a match may belong to
        // something else.
        for (const auto& leftover : Uninstall::leftovers(*app, apps, false, 60, home)) {
            if (!leftover.byName) requested.push_back(leftover.path);
        }
    }
    const auto result = Uninstall::run(app->path, requested, "owner", "", options.permanently, home, HostApps::roots());
    // Saved before either output form, so the failures are kept for a retry even when the app was
    // not removed or printing fails.
    Uninstall::saveFailures(result.failures);
    // The app counts as removed only when its own path heads the removed items; a removed leftover
    // alone is no success. This relies on the app being entered before its leftovers.
    const bool removed = !result.trashed.empty() && result.trashed.front() == app->path;
    if (options.json) {
        const int printed = Output::json(result.toJson());
        // Status 1 when the object could not be printed or the app is still there, 0 otherwise.
        return printed != 0 || !removed ? 1 : 0;
    }
    if (!removed) {
        // All errors but the last are warnings, and the last becomes the failure message: of
        // three, two are warned and the third ends the command. Writing i + 1 < size also holds
        // for an empty list, where size - 1 would wrap around.
        for (std::size_t i = 0; i + 1 < result.errors.size(); ++i) Output::warn(result.errors[i]);
        return Output::fail(result.errors.empty() ? app->name + " was not removed." : result.errors.back());
    }
    printRemoval(result, Uninstall::runSummary(result, ""));
    return 0;
}

// Works from the saved list and stores what the retry still reports as failed. Unlike
// uninstallApp, it exits 1 when any error is left.
int retryFailures(bool permanently) {
    const auto failures = Uninstall::savedFailures();
    if (failures.empty()) return Output::line("No failed removals are waiting to be tried again.");
    const auto result = Uninstall::retry(failures, permanently, Uninstall::home(), HostApps::roots());
    Uninstall::saveFailures(result.failures);
    printRemoval(result, Uninstall::retrySummary(result));
    if (result.errors.empty()) return 0;
    // Gives only the count, because printRemoval has already warned of each error.
    return Output::fail(std::to_string(result.errors.size()) + " item(s) could not be removed; \"rureredo apps "
                        "failures\" lists those kept for another try.");
}

int listFailures(const Call& call) {
    const auto failures = Uninstall::savedFailures();
    if (call.json) {
        auto list = nlohmann::json::array();
        for (const auto& failure : failures) {
            auto entry = failure.toJson();
            // Asked at the time of listing and added next to the saved fields, since access may
            // have changed after the failure was recorded.
            entry["canAccess"] = Uninstall::canAccess(failure);
            list.push_back(std::move(entry));
        }
        return Output::json(list);
    }
    if (failures.empty()) return Output::line("No failed removals are kept.");
    for (const auto& failure : failures) {
        Output::line(failure.path + "  " + std::string(Uninstall::kindName(failure.kind)) + " (" + failure.app +
                     "): " + failure.reason + (Uninstall::canAccess(failure) ? "" : "  [not accessible now]"));
    }
    return 0;
}

// Shared by leftovers and uninstall so both describe APP alike. CLI11 keeps a reference to the
// string, so it must live until parsing is done; both callers pass one held by a shared pointer.
void addAppArgument(CLI::App& app, std::string& into) {
    app.add_option("APP", into, "The app's name, bundle file name, bundle identifier or path.")->required();
}

}  // namespace

// Adds the five commands and the setting for the app roots. Options live in shared objects that
// the handlers hold, as the setup functions return before the command line is parsed.
void Areas::registerApps(CommandTable& table) {
    table.add({.path = {"apps"},
               .kind = Kind::read,
               .summary = "The app bundles installed in the app roots, largest first when measured, else by name; "
                          "each with its version, size, path and whether it is running.",
               .synopsis = "apps [--measure] [--json]",
               .setup = [](CLI::App& app) -> Handler {
                   auto measure = std::make_shared<bool>(false);
                   app.add_flag("--measure", *measure, "Measures each app's size (at most 20 s each).");
                   return [measure](const Call& call) { return listApps(*measure, call); };
               }});
    table.add({.path = {"apps", "leftovers"},
               .kind = Kind::read,
               .summary = "What an installed app left in the home's Library (preferences, caches, saved state, "
                          "containers, ...), measured, sorted by path.",
               .synopsis = "apps leftovers APP [--json]",
               .setup = [](CLI::App& app) -> Handler {
                   auto query = std::make_shared<std::string>();
                   addAppArgument(app, *query);
                   return [query](const Call& call) { return listLeftovers(*query, call); };
               }});
    table.add({.path = {"apps", "uninstall"},
               .kind = Kind::action,
               .summary = "Moves an installed app that is not running, and the leftovers named, to the Trash (or "
                          "deletes them) and logs it; what could not be removed is kept for \"apps retry\".",
               .synopsis = "apps uninstall APP [--leftover PATH]... [--preselected] [--permanently] [--json]",
               .setup = [](CLI::App& app) -> Handler {
                   auto options = std::make_shared<UninstallOptions>();
                   addAppArgument(app, options->app);
                   // A vector option would otherwise take the words that follow as more paths.
                   // With one path per --leftover, "--leftover /a Notes" leaves Notes to be read
                   // as APP.
                   app.add_option("--leftover", options->leftovers, "A leftover to remove with the app (repeatable).")
                       ->type_name("PATH")
                       ->allow_extra_args(false);
                   app.add_flag("--preselected", options->preselected,
                                "Also removes every leftover found by the app's identifier or name.");
                   app.add_flag("--permanently", options->permanently, "Deletes instead of moving to the Trash.");
                   // Uninstalling reads its own flag and its handler ignores the Call, whereas the
                   // listings here go by call.json.
                   app.add_flag("--json", options->json, "Prints the result as JSON.");
                   return [options](const Call&) { return uninstallApp(*options); };
               }});
    table.add({.path = {"apps", "retry"},
               .kind = Kind::action,
               .summary = "Tries the kept failed removals again under the same rules and keeps what still fails.",
               .synopsis = "apps retry [--permanently]",
               .setup = [](CLI::App& app) -> Handler {
                   auto permanently = std::make_shared<bool>(false);
                   app.add_flag("--permanently", *permanently, "Deletes instead of moving to the Trash.");
                   return [permanently](const Call&) { return retryFailures(*permanently); };
               }});
    table.add({.path = {"apps", "failures"},
               .kind = Kind::read,
               .summary = "The failed removals kept for \"apps retry\", each with whether it can be reached now.",
               .synopsis = "apps failures [--json]",
               .setup = [](CLI::App&) -> Handler { return listFailures; }});
    table.addSetting(SettingKey::list(
        std::string(ModuleSettings::appRootsKey), "The folders searched for installed apps, in this order.",
        "absolute folders separated by commas",
        [](const std::vector<std::string>& folders) {
            // Each folder must start with a slash, so a relative or empty item refuses the whole
            // list. A list without items passes this test.
            return std::all_of(folders.begin(), folders.end(),
                               [](const std::string& folder) { return folder.starts_with('/'); });
        },
        [](const Defaults& suite) {
            std::vector<std::string> roots;
            // The roots are turned into plain texts, the type a list setting shows, and keep the
            // order in which they are searched.
            for (const auto& root : ModuleSettings::read(suite).appRoots) roots.push_back(root.string());
            return roots;
        }));
}

}  // namespace vorna::cli
