// The clean-up area: the preview of what can be cleaned, and the run that removes chosen items.
#include "Vorna_CLI/Checks.h"
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/commands/Areas.h"
#include "Vorna_CLI/commands/Group.h"

#include "VornaCore/base/FigureText.h"
#include "VornaCore/cleanup/CleanupContext.h"
#include "VornaCore/cleanup/CleanupPreview.h"
#include "VornaCore/cleanup/CleanupSuggestion.h"
#include "VornaCore/cleanup/CleanupTargets.h"
#include "VornaCore/cleanup/RequestQueues.h"
#include "VornaCore/store/VornaConfig.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorna::cli {

namespace {

// Previews, runs, suggests and answers clean-ups, each command filling an options struct while
// parsing and passing it to one function below. Preview and run work on a live `Cleanup::Context`,
// whose store supplies the configuration and the kept consent to search the user folders. A
// suggestion is stored as pending with its item ids; answering it either runs the same
// `Cleanup::run` on those ids or declines it, then writes the outcome back. Run and answer share
// the text for people but judge success differently: a run tolerates some skips, an answer none.
struct CleanupPreviewOptions {
    // Two flags rather than one make three cases possible: yes, no, and neither given, which falls
    // back to the store's consent.
    bool userFolders = false;
    bool noUserFolders = false;
    // The help text of `--timeout` spells this default out as 60, so a change of the constant
    // needs that text changed too.
    double timeout = Cleanup::previewSecondsPerFolder;
};

struct CleanupRunOptions {
    std::vector<std::string> ids;
    bool userFolders = false;
    // Stands when `--actor` is not given; the help text names the same word.
    std::string actor = "owner";
    std::string detail;
    bool noLog = false;
    bool allowAdmin = false;
    bool json = false;
};

/// Gigabytes with one decimal from 1 GiB up, whole megabytes below, so a small item does not read "0.0 GB".
std::string cleanupSize(const std::optional<std::int64_t>& bytes) {
    constexpr std::int64_t megabyte = 1'048'576;
    constexpr std::int64_t gigabyte = 1'073'741'824;
    // An unknown size shows as "?", which keeps it apart from a size of zero, shown as "0 MB".
    if (!bytes) return "?";
    if (*bytes >= gigabyte) return FigureText::oneDecimal(static_cast<double>(*bytes) / gigabyte) + " GB";
    // Adding half a megabyte before the whole division rounds to the nearest: 1,572,864 bytes plus
    // 524,288 gives 2,097,152, which divides to "2 MB", and anything under 524,288 bytes reads "0
    // MB". A negative size counts as 0. Just under the gigabyte limit the result is "1024 MB", not
    // "1.0 GB".
    return std::to_string((std::max<std::int64_t>(0, *bytes) + megabyte / 2) / megabyte) + " MB";
}

int cleanupPreview(const CleanupPreviewOptions& options, const Call& call) {
    const auto context = Cleanup::Context::live();
    // A flag beats the store's kept consent, and the store is read only when neither flag was
    // given. The choice holds for this preview alone; nothing is written back, unlike
    // `--user-folders` on a run.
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
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& item : items) {
        std::string text = cleanupSize(item.bytes) + "  " + item.title + "  " + std::string(Cleanup::name(item.removal));
        // A held-back item stays in the list with its reason, so the owner sees that it exists and
        // why a run may skip it.
        if (item.skipped) text += "  (held back: " + *item.skipped + ")";
        rows.emplace_back(item.id, std::move(text));
    }
    return Output::lines(Output::columns(rows, Output::terminalWidth()));
}

/// The result for people: each item cleaned, each skipped with why (`consentHint` after the want of consent to the
/// user folders), the errors and the space freed.
std::vector<std::string> cleanupResultLines(const Cleanup::Result& result, std::string_view consentHint) {
    std::vector<std::string> lines;
    for (const auto& id : result.cleaned) lines.push_back("cleaned " + id);
    for (const auto& [id, reason] : result.skipped) {
        // Only a skip for want of consent gets the hint, since the flag it names would not help
        // with any other reason. The caller supplies the wording because the way to give consent
        // differs between a run and an answer.
        const std::string hint = reason == Cleanup::needsUserFolders ? std::string(consentHint) : "";
        lines.push_back("skipped " + id + ": " + reason + hint);
    }
    for (const auto& error : result.errors) lines.push_back("error: " + error);
    lines.push_back("freed " + cleanupSize(result.freedBytes));
    return lines;
}

int cleanupRun(const CleanupRunOptions& options) {
    // Every id is checked before anything is removed, so a mistyped one does not leave the others half done.
    for (const std::string& id : options.ids) {
        if (!Cleanup::isItemID(id)) return Output::fail("No clean-up item has the id " + id + ".");
    }
    const auto context = Cleanup::Context::live();
    if (options.userFolders) {
        // The consent is stored before the run and stays there afterwards, so later previews and
        // runs find it too. If it cannot be kept, the command ends here with nothing removed.
        const Status consented = VornaStore::setScanUserFolders(true, context.store, context.now());
        if (!consented.ok()) {
            return Output::fail("The consent to the user folders could not be kept: " + consented.error().message);
        }
    }
    // The two flags are passed in opposite senses: `noLog` is inverted into "write the log", while
    // `allowAdmin` goes through as given.
    const auto result = Cleanup::run(options.ids, options.actor, options.detail, VornaConfig::load(context.store),
                                     !options.noLog, options.allowAdmin, context);
    // Only these two skip reasons make the run fail. An item skipped for another reason, such as a
    // busy tool, is reported but leaves the exit status at 0 as long as there are no errors.
    const bool refused = std::any_of(result.skipped.begin(), result.skipped.end(), [](const auto& skip) {
        return skip.second == Cleanup::needsUserFolders || skip.second == Cleanup::everyPathRefused;
    });
    const bool failed = refused || !result.errors.empty();
    if (options.json) {
        // The value returned by the printing is dropped on purpose: the status must tell how the
        // clean-up went, so a script reading the JSON still gets 1 on a refusal or an error.
        Output::json(result.toJson());
        return failed ? 1 : 0;
    }
    Output::lines(cleanupResultLines(result, " (give it with --user-folders)"));
    return failed ? 1 : 0;
}

struct CleanupSuggestOptions {
    std::string reason;
    std::vector<std::string> ids;
};

struct CleanupAnswerOptions {
    std::string id;
    bool run = false;
    // Read only by the handler's check that one of the flags was given; `cleanupAnswer` looks at
    // `run` alone and takes its absence as declining.
    bool decline = false;
};

int cleanupSuggest(const CleanupSuggestOptions& options) {
    // Ids are checked before anything is stored, so a suggestion made here never waits for an
    // answer with an id that `isItemID` rejects.
    for (const std::string& id : options.ids) {
        if (!Cleanup::isItemID(id)) return Output::fail("No clean-up item has the id " + id + ".");
    }
    // `required()` makes sure the option is given, not that its text holds anything, so an empty
    // reason is refused here.
    if (options.reason.empty()) return Output::fail("A suggestion needs a reason.");
    const auto suggestion = CleanupSuggestion::make(options.reason, options.ids);
    const Status stored = VornaStore::addCleanup(suggestion, Cleanup::Context::live().store);
    if (!stored.ok()) return Output::fail(stored.error().message);
    // The bare id is the whole output, so a caller can pass it straight to `cleanup answer`.
    return Output::line(suggestion.id);
}

int cleanupAnswer(const CleanupAnswerOptions& options) {
    const auto context = Cleanup::Context::live();
    auto suggestion = VornaStore::cleanup(options.id, context.store);
    // An unknown id and one already answered get the same refusal, so a suggestion recorded as
    // cleaned or declined cannot be run a second time.
    if (!suggestion || suggestion->status != CleanupSuggestion::pendingStatus) {
        return Output::fail("No pending clean-up suggestion has the id " + options.id + ".");
    }
    bool incomplete = false;
    if (options.run) {
        // The run is logged as the owner's with the suggestion's id as the detail. The last two
        // flags mean "write the log" and "no administrator items", so a suggestion cannot bring in
        // items that need the administrator password; those need `cleanup run --allow-admin`.
        const auto result = Cleanup::run(suggestion->itemIDs, "owner", "suggestion " + suggestion->id,
                                         VornaConfig::load(context.store), true, false, context);
        Output::lines(cleanupResultLines(result, " (give it with \"rureredo cleanup run --user-folders\")"));
        // Answered only by what was done: with nothing cleaned the owner may answer it again.
        if (result.cleaned.empty()) {
            return Output::fail("Nothing was cleaned; the suggestion " + suggestion->id + " stays pending.");
        }
        // Stricter than `cleanupRun`: any skip counts. With three items of which two are cleaned
        // and one is busy, the suggestion is recorded as cleaned but the command exits 1.
        incomplete = !result.skipped.empty() || !result.errors.empty();
        suggestion->status = "cleaned";
        // Keeps the ids actually cleaned, which may be fewer than the ids suggested.
        suggestion->cleaned = result.cleaned;
        suggestion->freedBytes = result.freedBytes;
    } else {
        suggestion->status = "declined";
    }
    suggestion->answeredAt = context.now();
    // Written last, so the record carries the final outcome. By then the clean-up has already
    // happened; a failure to store is reported but brings nothing back.
    const Status resolved = VornaStore::resolveCleanup(*suggestion, context.store);
    if (!resolved.ok()) return Output::fail(resolved.error().message);
    Output::line(suggestion->id + " " + suggestion->status);
    return incomplete ? 1 : 0;
}

}  // namespace

void Areas::registerCleanup(CommandTable& table) {
    table.add(group("cleanup", "Cleaning up caches, old versions and leftovers."));
    table.add({.path = {"cleanup", "preview"},
               .kind = Kind::read,
               .summary = "What can be cleaned: each item with its id, size, removal and whether a running tool "
                          "holds it back, largest first.",
               .synopsis = "cleanup preview [--user-folders | --no-user-folders] [--timeout SECONDS] [--json]",
               .setup = [](CLI::App& app) -> Handler {
                   auto options = std::make_shared<CleanupPreviewOptions>();
                   auto* with = app.add_flag("--user-folders", options->userFolders,
                                             "Also searches the download and desktop folders (default: the store's "
                                             "consent).");
                   auto* without = app.add_flag("--no-user-folders", options->noUserFolders,
                                                "Leaves the download and desktop folders out (default: the store's "
                                                "consent).");
                   // CLI11 applies the exclusion both ways, so declaring it on one flag is enough
                   // and the order on the command line does not matter.
                   with->excludes(without);
                   app.add_option("--timeout", options->timeout, "How long one folder may be measured (default: 60).")
                       ->type_name("SECONDS")
                       ->check(Checks::positiveSeconds());
                   return [options](const Call& call) { return cleanupPreview(*options, call); };
               }});
    table.add({.path = {"cleanup", "run"},
               .kind = Kind::action,
               .summary = "Cleans the items with the given ids, as a fresh preview finds them, and logs each one; "
                          "busy items and administrator items without --allow-admin are skipped with the reason. "
                          "Exits 1 on an unknown id, an item that needs the consent to the user folders, and any "
                          "error.",
               .synopsis = "cleanup run ID... [--user-folders] [--actor NAME] [--detail TEXT] [--no-log] "
                           "[--allow-admin] [--json]",
               .setup = [](CLI::App& app) -> Handler {
                   auto options = std::make_shared<CleanupRunOptions>();
                   app.add_option("ID", options->ids, "The ids of the items to clean, as the preview lists them.")
                       ->required();
                   app.add_flag("--user-folders", options->userFolders,
                                "Gives, and keeps in the store, the consent to search the download and desktop "
                                "folders.");
                   app.add_option("--actor", options->actor, "Who asked, for the action log (default: owner).")
                       ->type_name("NAME");
                   app.add_option("--detail", options->detail, "A note for the action log (default: none).")
                       ->type_name("TEXT");
                   app.add_flag("--no-log", options->noLog, "Writes nothing to the action log.");
                   app.add_flag("--allow-admin", options->allowAdmin,
                                "Lets items that need the administrator password run.");
                   // This command declares its own flag and reads it from its options, whereas the
                   // preview takes the choice from `call.json`.
                   app.add_flag("--json", options->json, "Prints the result as JSON.");
                   return [options](const Call&) { return cleanupRun(*options); };
               }});
    table.add({.path = {"cleanup", "suggest"},
               .kind = Kind::action,
               .summary = "Suggests cleaning the given items, for the owner to answer; prints the suggestion's id.",
               .synopsis = "cleanup suggest --reason TEXT ID...",
               .setup = [](CLI::App& app) -> Handler {
                   auto options = std::make_shared<CleanupSuggestOptions>();
                   app.add_option("--reason", options->reason, "Why the items should go.")
                       ->type_name("TEXT")
                       ->required();
                   app.add_option("ID", options->ids, "The ids of the items to suggest.")->required();
                   return [options](const Call&) { return cleanupSuggest(*options); };
               }});
    table.add({.path = {"cleanup", "answer"},
               .kind = Kind::action,
               .summary = "Answers a pending clean-up suggestion: --run cleans its items as the owner, saying what "
                          "was skipped and why, --decline turns it down. With nothing cleaned the suggestion stays "
                          "pending; exits 1 when any item was skipped or failed.",
               .synopsis = "cleanup answer ID (--run | --decline)",
               .setup = [](CLI::App& app) -> Handler {
                   auto options = std::make_shared<CleanupAnswerOptions>();
                   app.add_option("ID", options->id, "The suggestion's id.")->required();
                   auto* run = app.add_flag("--run", options->run, "Cleans the suggested items.");
                   auto* decline = app.add_flag("--decline", options->decline, "Turns the suggestion down.");
                   run->excludes(decline);
                   return [options](const Call&) {
                       // The exclusion above rules out both flags together but allows neither.
                       // Without this check, an answer given with no flag would be taken as
                       // declining and would close the suggestion.
                       if (!options->run && !options->decline) throw Output::UsageError("--run or --decline is needed");
                       return cleanupAnswer(*options);
                   };
               }});
}

}  // namespace vorna::cli
