// The clean-up preview and run over the targets, the finders, the removal and the sizes.
#include "VornaCore/cleanup/CleanupPreview.h"

#include "VornaCore/base/FigureText.h"
#include "VornaCore/cleanup/CleanupAgeFinders.h"
#include "VornaCore/cleanup/CleanupContext.h"
#include "VornaCore/cleanup/CleanupFinderHub.h"
#include "VornaCore/cleanup/CleanupFinders.h"
#include "VornaCore/cleanup/CleanupRemoval.h"
#include "VornaCore/cleanup/CleanupSafety.h"
#include "VornaCore/cleanup/CleanupSizes.h"
#include "VornaCore/cleanup/CleanupTargets.h"
#include "VornaCore/cleanup/CleanupTool.h"
#include "VornaCore/cleanup/RequestQueues.h"
#include "VornaCore/store/ActionLog.h"
#include "VornaCore/store/VornaConfig.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>

namespace vorna::Cleanup {

namespace {

// Builds the list of clean-up offers and carries out the chosen ones. preview gathers items from
// the fixed targets and the finders, measures them, then filters and sorts; run makes a fresh
// preview, so removal works from what is on disk now and not from a list a caller held. Each
// wanted item is then skipped with a reason, or treated, reported and, if asked, logged. Free
// space is read before and after the loop to tell what was gained.
constexpr std::int64_t previewSizeFloor = 20'971'520;
// Caps the error lines one item adds to the result, so an item with many failing paths does not
// crowd out the others.
constexpr std::size_t runErrorsPerItem = 5;
constexpr std::string_view runDot = " \u00B7 ";
// The items whose finds lie, wholly or in part, in Desktop, Documents or Downloads.
constexpr std::array<std::string_view, 4> runConsentIDs{"installers", "partial-downloads", "old-app-versions",
                                                        "project-build-folders"};

/// Exists and is a folder (links followed) with at least one entry.
bool previewHoldsSomething(const std::string& folder) {
    struct stat status {};
    // A missing path, a file or a folder that cannot be opened counts as holding nothing, so it is
    // not offered.
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    DIR* stream = ::opendir(folder.c_str());
    if (!stream) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        // Even an empty folder lists these two names, so they do not count. The first other entry
        // settles the answer.
        if (name != "." && name != "..") {
            found = true;
            break;
        }
    }
    ::closedir(stream);
    return found;
}

}  // namespace

std::vector<Item> preview(const VornaConfig& config, double timeout, bool userFolders, const Context& context) {
    // The running names and the time are taken once, so the items of one preview are judged
    // against the same moment.
    const std::set<std::string> running = runningNames(context);
    const Date now = context.now();
    std::vector<Item> items;
    for (const Target& target : targets()) {
        std::vector<std::string> kept;
        for (const std::string& folder : target.folders) {
            const std::string path = expandTilde(folderHere(folder, context), context);
            // The path is tested after the tilde is expanded, as the full path is what will be
            // removed.
            if (previewHoldsSomething(path) && isSafePath(path, context)) kept.push_back(path);
        }
        if (!kept.empty()) items.push_back(makeItem(target, std::move(kept), running));
    }
    if (auto folders = unavailableSimulatorFolders(context); !folders.empty()) {
        items.push_back(makeItem(unavailableSimulatorsTarget(), std::move(folders), running));
    }
    // Old installers are looked for when the caller passes consent to the user folders; the
    // searches below get the same flag.
    if (userFolders) {
        if (auto installers = oldInstallers(now, context); !installers.empty()) {
            items.push_back(makeItem(installersTarget(), std::move(installers), running));
        }
    }
    if (auto builds = projectBuildFolders(projectRootsToSearch(config, userFolders, context), now, context);
        !builds.empty()) {
        items.push_back(makeItem(projectBuildFoldersTarget(), std::move(builds), running));
    }
    for (auto& item : finderItems(running, userProcessPaths(context), userFolders, now, context)) {
        items.push_back(std::move(item));
    }
    // Has to come before the filter and the sort, which both read `bytes`.
    measureSizes(items, timeout, context);
    // Items without a measured size stay, since a measurement that gave no result does not mean a
    // small item. The floor itself is kept: 20971520 bytes stay, 20971519 go.
    std::erase_if(items, [](const Item& item) { return item.bytes && *item.bytes < previewSizeFloor; });
    // Stable, so items of equal size, and those without one, keep the order in which they were
    // gathered.
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& left, const Item& right) { return left.bytes.value_or(0) > right.bytes.value_or(0); });
    return items;
}

std::string actionDetail(const Item& item, std::size_t errorCount, const std::string& detail) {
    // The divisor is 1024 cubed: 1610612736 bytes read as "1.5 GB". An unmeasured item shows "?"
    // instead of a misleading zero.
    std::string text = item.bytes ? FigureText::oneDecimal(static_cast<double>(*item.bytes) / 1'073'741'824.0) + " GB"
                                  : std::string("? GB");
    text += std::string(runDot) + std::string(name(item.removal)) + std::string(runDot) +
            std::to_string(item.paths.size()) + " path(s)";
    if (errorCount > 0) text += std::string(runDot) + std::to_string(errorCount) + " error(s)";
    if (!detail.empty()) text += std::string(runDot) + detail;
    return text;
}

Result run(const std::vector<std::string>& ids, const std::string& actor, const std::string& detail,
           const VornaConfig& config, bool logActions, bool allowAdmin, const Context& context) {
    // A set, so an id given twice is treated and reported once.
    const std::set<std::string> wanted(ids.begin(), ids.end());
    const bool userFolders = VornaStore::scanUserFolders(context.store);
    const auto items = preview(config, previewSecondsPerFolder, userFolders, context);
    Result result;
    std::set<std::string> offered;
    for (const Item& item : items) offered.insert(item.id);
    for (const std::string& id : wanted) {
        if (offered.contains(id)) continue;
        // Without consent these items were not fully searched for, so the reason names the consent
        // instead of claiming there is nothing to clean.
        const bool consentMissing =
            !userFolders && std::find(runConsentIDs.begin(), runConsentIDs.end(), id) != runConsentIDs.end();
        result.skipped[id] = consentMissing ? std::string(needsUserFolders) : std::string("nothing to clean");
    }
    const std::int64_t before = freeBytes(context);
    for (const Item& item : items) {
        if (!wanted.contains(item.id)) continue;
        if (item.skipped) {
            result.skipped[item.id] = *item.skipped;
            continue;
        }
        // Tested before anything is touched; the reason carries the item's own command, so the
        // owner can still act.
        if (item.removal == Removal::admin && !allowAdmin) {
            result.skipped[item.id] =
                "needs the administrator password on the machine (Clean up window); or in Terminal: " +
                item.command.value_or("");
            continue;
        }
        const auto found = runFound(item, context);
        // When runFound returns a value it has dealt with the item, and its lines are the errors.
        // An absent value leaves the paths to the loop below.
        std::vector<std::string> errors = found.value_or(std::vector<std::string>{});
        std::size_t refused = 0;
        if (!found) {
            for (const std::string& path : item.paths) {
                // `treat` makes this test too, but here refusals are counted, which tells an
                // untouched item from one that failed partly.
                if (!isSafePath(path, context)) {
                    errors.push_back(refusal(path));
                    ++refused;
                    continue;
                }
                for (auto& line : treat(item.removal, path, context)) errors.push_back(std::move(line));
            }
        }
        // Removed path by path and nothing of it touched: the item is not cleaned, only its refusals are told.
        const bool byPath = item.removal != Removal::command && item.removal != Removal::admin;
        // With 2 of 2 paths refused the item is skipped; with 1 of 2 it counts as cleaned and the
        // refusal stays among its errors.
        if (byPath && !item.paths.empty() && refused == item.paths.size()) {
            result.skipped[item.id] = std::string(everyPathRefused);
            for (std::size_t index = 0; index < errors.size() && index < runErrorsPerItem; ++index) {
                result.errors.push_back(errors[index]);
            }
            continue;
        }
        // This item goes away through simctl as a whole; `treat` returned nothing for its paths,
        // because their removal is a command.
        if (item.removal == Removal::command && item.id == "unavailable-simulators") {
            if (auto failure = runTool(context.tools.xcrun, {"simctl", "delete", "unavailable"}, nullptr, {})) {
                errors.push_back(std::move(*failure));
            }
        }
        // Means treated, not free of errors: an item whose removal partly failed is listed here
        // with its errors beside it.
        result.cleaned.push_back(item.id);
        for (std::size_t index = 0; index < errors.size() && index < runErrorsPerItem; ++index) {
            result.errors.push_back(errors[index]);
        }
        if (logActions) {
            VornaStore::Action action;
            action.date = context.now();
            action.actor = actor;
            action.kind = "cleanup";
            action.pid = 0;
            action.name = item.title;
            // Gets the full error count, so the log may say 8 errors where the result holds the
            // first 5.
            action.detail = actionDetail(item, errors.size(), detail);
            VornaStore::log(action, context.store);
        }
    }
    // Other programs may write meanwhile and leave less free space than before; the floor of zero
    // keeps the figure from going negative.
    result.freedBytes = std::max<std::int64_t>(0, freeBytes(context) - before);
    return result;
}

}  // namespace vorna::Cleanup
