// The relocation area: moved folders, what is worth moving and where to, moving a folder out and back, the
// watch for disks that went away, and suggestions for the owner.
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/SettingKey.h"
#include "Vorna_CLI/commands/Areas.h"

#include "VornaCore/base/Paths.h"
#include "VornaCore/compact/Compact.h"
#include "VornaCore/relocation/Relocation.h"
#include "VornaCore/relocation/RelocationPreview.h"
#include "VornaCore/relocation/RelocationSuggestion.h"
#include "VornaCore/store/ToolPaths.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vorna::cli {

namespace {

// Decimal megabytes, cut off rather than rounded: 1999999 bytes give "1 MB" and anything under
// 1000000 gives "0 MB".
std::string sizeText(std::int64_t bytes) { return std::to_string(bytes / 1000000) + " MB"; }

// Asks the live context at each call, so the answer is the state at printing time and not
// something kept in the record.
bool connected(const Relocation::Record& record) {
    return Relocation::destinationPresent(record, Relocation::Context::live());
}

/// What to say of a records file that stands there but cannot be read: it is never "no move".
std::string damagedRecords(const Relocation::Context& context) {
    return "the records of moved folders in " + context.recordsFile.string() +
           " are damaged or unreadable; the moved folders cannot be listed (the file is kept as it is)";
}

/// `path` as an absolute path: "~" is the home, and a relative path is taken from the working folder, as a
/// shell user means it.
std::string absolutePath(const std::string& path, const std::string& home) {
    // The first pass settles "~" and absolute paths, so what goes on below is relative. In the
    // working folder /Volumes/D, "music" becomes /Volumes/D/music.
    const std::string standard = Paths::standardized(path, home);
    // An empty path is handed back empty; joined to the working folder it would silently name that
    // folder itself.
    if (standard.empty() || standard.starts_with('/')) return standard;
    std::error_code error;
    const auto here = std::filesystem::current_path(error);
    // The working folder can be gone, for example deleted while the shell stood in it. An absolute
    // path would still work, hence a usage error that asks for one.
    if (error) throw Output::UsageError("the working folder cannot be read, so give " + path + " as an absolute path");
    // Joining only puts the two texts together, so the result is standardized again to settle
    // parts such as a leading "..".
    return Paths::standardized((here / standard).string(), home);
}

int listMoves(const Call& call) {
    const auto& context = Relocation::Context::live();
    const auto reading = Relocation::readRecords(context);
    // Checked before the JSON branch, so a program reading the output gets a failure and not an
    // empty array it would take for "nothing moved".
    if (reading.damaged) return Output::fail(damagedRecords(context));
    const auto& moves = reading.list;
    if (call.json) {
        auto list = nlohmann::json::array();
        for (const auto& record : moves) {
            auto entry = record.toJson();
            // Added to the record's own fields at printing time, so JSON readers learn the same as
            // people do from the "not connected" note.
            entry["connected"] = connected(record);
            list.push_back(std::move(entry));
        }
        return Output::json(list);
    }
    if (moves.empty()) return Output::line("No folder has been moved to another disk.");
    for (const auto& record : moves) {
        std::string about = record.source + " → " + record.destination + "  " + sizeText(record.bytes);
        if (!connected(record)) about += "  (" + record.volumeName + " not connected)";
        if (record.fallback) about += "  (temporary local folder)";
        Output::line(record.id + "  " + about);
    }
    return 0;
}

int listCandidates(const Call& call) {
    const auto& context = Relocation::Context::live();
    const auto found = Relocation::candidates(context.home, 60, context);
    if (call.json) {
        auto list = nlohmann::json::array();
        for (const auto& candidate : found) list.push_back(candidate.toJson());
        return Output::json(list);
    }
    if (found.empty()) return Output::line("No folder of the home is worth moving.");
    for (const auto& candidate : found) {
        // The size is optional. A candidate without one is still listed, as "size unknown" and not
        // as 0 MB.
        std::string about = (candidate.bytes ? sizeText(*candidate.bytes) : std::string("size unknown")) + "  " +
                            candidate.path;
        // A blocked folder stays in the list with its reason, so the owner sees why it cannot be
        // moved now.
        if (candidate.blocked) about += "  (" + *candidate.blocked + ")";
        Output::line(candidate.id + "  " + about);
    }
    return 0;
}

int listDisks(const Call& call) {
    const auto disks = Relocation::disks(Relocation::Context::live());
    if (call.json) {
        auto list = nlohmann::json::array();
        for (const auto& disk : disks) list.push_back(disk.toJson());
        return Output::json(list);
    }
    if (disks.empty()) return Output::line("No external disk is connected.");
    for (const auto& disk : disks) {
        // Free space is in decimal gigabytes, cut off: 1999999999 bytes show as 1 GB. A disk with
        // a problem is listed too, with the problem in brackets.
        Output::line(disk.path + "  " + disk.name + "  " + std::to_string(disk.freeBytes / 1000000000) + " GB free" +
                     (disk.encrypted ? ", encrypted" : "") + (disk.problem ? "  (" + *disk.problem + ")" : ""));
    }
    return 0;
}

// Exactly one of disk and to may be filled, which runMove checks itself. The field what holds
// either a target's id or a path.
struct RunOptions {
    std::string what;
    std::string disk;
    std::string to;
};

// Works out the source, then asks for a refusal, then settles the destination. Each of these can
// end the command before Relocation::move is called, so a wrong argument leaves the folders as
// they are.
int runMove(const RunOptions& options) {
    const auto& context = Relocation::Context::live();
    // The two sides are equal when both options are absent (true, true) or both are given (false,
    // false); only a single one passes.
    if (options.disk.empty() == options.to.empty()) throw Output::UsageError("give one of --disk MOUNT and --to FOLDER");
    Relocation::MoveRequest request;
    request.actor = "owner";
    // Ids are tried before paths, so an id wins over a folder of the same name in the working
    // folder. A target's path is relative to the home, hence the joining.
    for (const auto& target : Relocation::placedTargets(context.home)) {
        if (target.id != options.what) continue;
        request.id = target.id;
        request.title = target.title;
        request.source = context.home + "/" + target.path;
        // Set only for a known target; a folder given by path keeps the request's default.
        request.regrows = target.regrows;
    }
    // An id that is still empty means that no target matched, so the argument is read as a path.
    // The full path then doubles as the id, and its last part is the title: /Users/a/Music is
    // titled "Music".
    if (request.id.empty()) {
        request.source = absolutePath(options.what, context.home);
        request.id = request.source;
        request.title = std::filesystem::path(request.source).filename().string();
    }
    // Asked for ids and paths alike, with the resolved source. The message repeats the argument as
    // the user typed it.
    if (const auto refusal = Relocation::refusal(request.source, context.home, context)) {
        return Output::fail(options.what + ": " + *refusal + ".");
    }
    if (!options.disk.empty()) {
        const std::string mount = absolutePath(options.disk, context.home);
        // The list is a temporary that the loop keeps alive, and its elements are not const, so
        // the matching disk can be moved into the request instead of copied.
        for (auto& disk : Relocation::disks(context)) {
            // The whole path must match: for a disk at /Volumes/D, "/Volumes/D/folder" finds
            // nothing. A folder on a disk is given with --to instead.
            if (disk.path == mount) request.disk = std::move(disk);
        }
        if (!request.disk) return Output::fail(options.disk + " is not a disk \"rureredo relocation disks\" lists.");
    } else {
        // On this way request.disk stays empty; the request carries either a disk or a root
        // folder.
        request.destinationRoot = absolutePath(options.to, context.home);
    }
    try {
        const auto record = Relocation::move(request, context);
        // The text comes from the finished record and not from the request, because the recorded
        // source can differ from the typed path when that led through a link.
        return Output::line("Moved " + record.source + " to " + record.destination + " (" + sizeText(record.bytes) +
                            "); a link stands in its place.");
    } catch (const Relocation::Failure& failure) {
        return Output::fail(failure.what());
    }
}

int runRestore(const std::string& what) {
    const auto& context = Relocation::Context::live();
    const auto reading = Relocation::readRecords(context);
    if (reading.damaged) return Output::fail(damagedRecords(context));
    // The iterator points into reading.list, so reading must stay alive until the last message. An
    // id match comes first and spares the path lookup.
    auto found = std::ranges::find(reading.list, what, &Relocation::Record::id);
    if (found == reading.list.end()) {
        // A move is recorded where the folder really lies, also when it was asked for through a link.
        const std::string source = absolutePath(what, context.home);
        // Tries the path as given and then its realParentPath form. The folder's own place now
        // holds a link, so following the path to its very end would lead to the destination and
        // miss record.source.
        found = std::ranges::find_if(reading.list, [&](const Relocation::Record& record) {
            return record.source == source || record.source == Relocation::realParentPath(source);
        });
    }
    if (found == reading.list.end()) return Output::fail("no recorded move of " + what);
    try {
        Relocation::restore(*found, "owner", context);
        // The record read before the restore is still at hand here, so its source and volume name
        // can be printed although the move has been forgotten by then.
        return Output::line("Brought " + found->source + " back from " + found->volumeName + ".");
    } catch (const Relocation::Failure& failure) {
        return Output::fail(failure.what());
    }
}

// Compact::json has already laid out the text, so it is printed as it is. The output is JSON with
// or without --json, which is why the handler passes only pretty.
int previewMoves(bool pretty) {
    return Output::verbatim(Compact::json(Relocation::previewJson(Relocation::Context::live()), pretty));
}

int checkMoves() {
    const auto& context = Relocation::Context::live();
    // Read first, so that a damaged file stops the command before watchPass changes any folder.
    if (Relocation::readRecords(context).damaged) return Output::fail(damagedRecords(context));
    // The pass does its work and reports it in three lists: changes made, leftovers removed and
    // moves whose disk is missing. They are printed in that order.
    const auto pass = Relocation::watchPass("owner", context);
    std::vector<std::string> lines;
    for (const auto& change : pass.changes) lines.push_back(change.line());
    for (const auto& leftover : pass.leftoversRemoved) {
        lines.push_back(Relocation::WatchPass::leftoverLine(leftover));
    }
    // The note about an unavailable folder is left out for a regrowing one, since the watch gives
    // that an empty local folder to go on with.
    for (const auto& record : pass.missing) {
        lines.push_back(record.source + ": " + record.volumeName + " is not connected" +
                        (record.regrows ? "" : "; the folder is unavailable until it is"));
    }
    // Reached without lines only if the pass changed nothing, removed nothing and missed no disk,
    // which is what makes the sentence true.
    if (lines.empty()) return Output::line("Every moved folder's disk is connected.");
    return Output::lines(lines);
}

// CLI11 requires both values, but it accepts a reason made of blanks; suggestMoves rejects that.
struct MoveSuggestOptions {
    std::vector<std::string> ids;
    std::string reason;
};

int suggestMoves(const MoveSuggestOptions& options) {
    // Finds no position for an empty text as well as for one of spaces, tabs and line breaks
    // alone, so both are refused.
    if (options.reason.find_first_not_of(" \t\r\n") == std::string::npos) {
        throw Output::UsageError("--reason must say why the folders should move");
    }
    // All ids are checked before the suggestion is made, so one unknown id means that nothing is
    // stored, not a suggestion with the rest.
    for (const auto& id : options.ids) {
        if (!Relocation::target(id)) {
            return Output::fail("no relocatable folder has the id '" + id + "'");
        }
    }
    const auto& context = Relocation::Context::live();
    const auto suggestion = Relocation::Suggestion::make(options.ids, options.reason, context.now());
    // The id is printed only after the suggestion was kept, so it is one that "requests show" can
    // look up in the moves queue.
    if (!Relocation::suggest(suggestion, context.store)) return Output::fail("the suggestion could not be kept");
    return Output::line("Suggested moving " + Output::joined(options.ids) + " (request " + suggestion.id +
                        "); the owner chooses the disk and runs the move.");
}

}  // namespace

// Each setup declares its options on the given app and returns the handler that runs after
// parsing. Kind::read marks the commands that only report; run, restore, check and suggest are
// Kind::action because they change folders or the store.
void Areas::registerRelocation(CommandTable& table) {
    table.add({.path = {"relocation"},
               .kind = Kind::read,
               .summary = "The folders moved to another disk behind a link, each with whether its disk is connected.",
               .synopsis = "relocation [--json]",
               .setup = [](CLI::App&) -> Handler { return listMoves; }});
    table.add({.path = {"relocation", "candidates"},
               .kind = Kind::read,
               .summary = "The home's big regrowable or growing folders worth moving to another disk, largest first.",
               .synopsis = "relocation candidates [--json]",
               .setup = [](CLI::App&) -> Handler { return listCandidates; }});
    table.add({.path = {"relocation", "disks"},
               .kind = Kind::read,
               .summary = "The external disks a folder could move to, each with why it may not receive one.",
               .synopsis = "relocation disks [--json]",
               .setup = [](CLI::App&) -> Handler { return listDisks; }});
    table.add({.path = {"relocation", "run"},
               .kind = Kind::action,
               .summary = "Moves a folder of the home (a candidate's id or a path) to a disk or a folder, leaves a "
                          "link in its place and records the move.",
               .synopsis = "relocation run ID|PATH (--disk MOUNT | --to FOLDER)",
               .setup = [](CLI::App& app) -> Handler {
                   // The handler holds a share of the options, because setup's own variables are
                   // gone by the time CLI11 fills them and the handler reads them.
                   auto options = std::make_shared<RunOptions>();
                   app.add_option("ID|PATH", options->what, "A candidate's id or the folder's path.")->required();
                   // Neither --disk nor --to is required here; runMove demands exactly one of them
                   // and words the error for both.
                   app.add_option("--disk", options->disk, "The mount point of a listed disk.")->type_name("MOUNT");
                   app.add_option("--to", options->to,
                                  "A folder to put the moved folder in (a relative path is taken from the working folder).")
                       ->type_name("FOLDER");
                   return [options](const Call&) { return runMove(*options); };
               }});
    table.add({.path = {"relocation", "restore"},
               .kind = Kind::action,
               .summary = "Brings a moved folder back from its disk in place of its link and forgets the move.",
               .synopsis = "relocation restore ID|SOURCE",
               .setup = [](CLI::App& app) -> Handler {
                   auto what = std::make_shared<std::string>();
                   app.add_option("ID|SOURCE", *what, "The move's id or the moved folder's path.")->required();
                   return [what](const Call&) { return runRestore(*what); };
               }});
    table.add({.path = {"relocation", "preview"},
               .kind = Kind::read,
               .summary = "The agents' move preview as JSON: the folders worth moving, the disks they could go to "
                          "and the moves done. Moves nothing.",
               .synopsis = "relocation preview [--pretty] [--json]",
               .setup = [](CLI::App& app) -> Handler {
                   auto pretty = std::make_shared<bool>(false);
                   app.add_flag("--pretty", *pretty, "Indented over several lines (default: one line).");
                   return [pretty](const Call&) { return previewMoves(*pretty); };
               }});
    // An action although it takes no options: the pass can replace links with local folders and
    // put links back.
    table.add({.path = {"relocation", "check"},
               .kind = Kind::action,
               .summary = "One pass of the watch the engine service runs: a regrowing folder whose disk is away gets "
                          "an empty local folder, and its link again once the disk is back. Lists the moves whose "
                          "disk is missing.",
               .synopsis = "relocation check",
               .setup = [](CLI::App&) -> Handler { return [](const Call&) { return checkMoves(); }; }});
    table.add({.path = {"relocation", "suggest"},
               .kind = Kind::action,
               .summary = "Asks the owner to move some folders, named by their ids, to another disk. Moves nothing: "
                          "the owner chooses the disk and runs the move.",
               .synopsis = "relocation suggest ID... --reason TEXT",
               .setup = [](CLI::App& app) -> Handler {
                   auto options = std::make_shared<MoveSuggestOptions>();
                   app.add_option("ID", options->ids, "The ids of the folders, as \"relocation candidates\" names them.")
                       ->required();
                   app.add_option("--reason", options->reason, "Why, in one sentence for the owner.")
                       ->type_name("TEXT")
                       ->required();
                   return [options](const Call&) { return suggestMoves(*options); };
               }});

    // The getter looks the path up in the suite it is handed when it is called, so registering the
    // setting reads nothing.
    table.addSetting(SettingKey::absolutePath(std::string(ToolPaths::cpKey),
                                             "The coreutils cp program that copies a folder to another disk.",
                                             [](const Defaults& suite) { return ToolPaths::cp(suite); }));
}

}  // namespace vorna::cli
