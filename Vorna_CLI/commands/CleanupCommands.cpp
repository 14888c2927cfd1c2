// The clean-up area: the preview of what can be cleaned, and the run that removes chosen items.
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/commands/Areas.h"
#include "Vorna_CLI/commands/Group.h"

#include "VornaCore/assessment/FigureText.h"
#include "VornaCore/cleanup/CleanupContext.h"
#include "VornaCore/cleanup/CleanupPreview.h"
#include "VornaCore/store/RequestQueues.h"
#include "VornaCore/store/VornaConfig.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorna::cli {

namespace {

struct CleanupPreviewOptions {
    bool userFolders = false;
    bool noUserFolders = false;
    double timeout = 60;
};

struct CleanupRunOptions {
    std::vector<std::string> ids;
    std::string actor = "owner";
    std::string detail;
    bool noLog = false;
    bool allowAdmin = false;
    bool json = false;
};

std::string cleanupSize(const std::optional<std::int64_t>& bytes) {
    return bytes ? FigureText::oneDecimal(static_cast<double>(*bytes) / 1073741824.0) + " GB" : "?";
}

int cleanupPreview(const CleanupPreviewOptions& options, const Call& call) {
    const auto context = Cleanup::Context::live();
    const bool consent = options.userFolders      ? true
                         : options.noUserFolders ? false
                                                 : VornaStore::scanUserFolders(context.store);
    const auto items = Cleanup::preview(VornaConfig::load(context.store), options.timeout, consent, context);
    if (call.json) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& item : items) list.push_back(item.toJson());
        return Output::json(list);
    }
    if (items.empty()) return Output::line("Nothing to clean.");
    for (const auto& item : items) {
        std::string text = cleanupSize(item.bytes) + "  " + item.title + "  " + std::string(Cleanup::name(item.removal));
        if (item.skipped) text += "  (held back: " + *item.skipped + ")";
        Output::line(text);
    }
    return 0;
}

int cleanupRun(const CleanupRunOptions& options) {
    const auto context = Cleanup::Context::live();
    const auto result = Cleanup::run(options.ids, options.actor, options.detail, VornaConfig::load(context.store),
                                     !options.noLog, options.allowAdmin, context);
    if (options.json) return Output::json(result.toJson());
    for (const auto& id : result.cleaned) Output::line("cleaned " + id);
    for (const auto& [id, reason] : result.skipped) Output::line("skipped " + id + ": " + reason);
    for (const auto& error : result.errors) Output::line("error: " + error);
    Output::line("freed " + cleanupSize(result.freedBytes));
    return 0;
}

}  // namespace

void Areas::registerCleanup(CommandTable& table) {
    table.add(group("cleanup", "Cleaning up caches, old versions and leftovers."));
    table.add({.path = {"cleanup", "preview"},
               .kind = Kind::read,
               .summary = "What can be cleaned: each item with its size, removal and whether a running tool holds "
                          "it back, largest first.",
               .synopsis = "cleanup preview [--user-folders | --no-user-folders] [--timeout SECONDS] [--json]",
               .setup = [](CLI::App& app) -> Handler {
                   auto options = std::make_shared<CleanupPreviewOptions>();
                   auto* with = app.add_flag("--user-folders", options->userFolders,
                                             "Also searches the download and desktop folders (default: the store's "
                                             "consent).");
                   auto* without = app.add_flag("--no-user-folders", options->noUserFolders,
                                                "Leaves the download and desktop folders out (default: the store's "
                                                "consent).");
                   with->excludes(without);
                   app.add_option("--timeout", options->timeout, "How long one folder may be measured (default: 60).")
                       ->type_name("SECONDS")
                       // Without its description, which would otherwise be added to the value's name.
                       ->check(CLI::Validator(CLI::PositiveNumber).description(""));
                   return [options](const Call& call) { return cleanupPreview(*options, call); };
               }});
    table.add({.path = {"cleanup", "run"},
               .kind = Kind::action,
               .summary = "Cleans the items with the given ids, as a fresh preview finds them, and logs each one; "
                          "busy items and administrator items without --allow-admin are skipped with the reason.",
               .synopsis = "cleanup run ID... [--actor NAME] [--detail TEXT] [--no-log] [--allow-admin] [--json]",
               .setup = [](CLI::App& app) -> Handler {
                   auto options = std::make_shared<CleanupRunOptions>();
                   app.add_option("ID", options->ids, "The ids of the items to clean.")->required();
                   app.add_option("--actor", options->actor, "Who asked, for the action log (default: owner).")
                       ->type_name("NAME");
                   app.add_option("--detail", options->detail, "A note for the action log (default: none).")
                       ->type_name("TEXT");
                   app.add_flag("--no-log", options->noLog, "Writes nothing to the action log.");
                   app.add_flag("--allow-admin", options->allowAdmin,
                                "Lets items that need the administrator password run.");
                   app.add_flag("--json", options->json, "Prints the result as JSON.");
                   return [options](const Call&) { return cleanupRun(*options); };
               }});
}

}  // namespace vorna::cli
