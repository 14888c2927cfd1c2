// Uninstall run and retry: the steps, their summaries in the action log, and the failures file.
#include "VornaCore/uninstall/UninstallRun.h"

#include "VornaCore/base/FigureText.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/Paths.h"
#include "VornaCore/store/ActionLog.h"
#include "VornaCore/store/VornaStore.h"
#include "VornaCore/uninstall/LeftoverSearch.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>

namespace vorna::Uninstall {
namespace {

// Removes an installed app with the leftovers the caller picked, and later retries what could not
// be removed. A run lists the apps afresh, searches, measures, removes the bundle and then the
// leftovers; a retry checks each stored path again before touching it. Both book removals through
// removeAndBook, which keeps the lists, the total and the failures in step. Neither touches the
// failures file: the caller passes failures to saveFailures and gets them back from savedFailures.
constexpr std::string_view separator = " \u00B7 ";
constexpr const char* refusedReason = "refused (outside home or a link)";
constexpr const char* goneReason = "not found again, left alone";

/// Whether anything, even a dangling link, is at `path`.
bool existsAt(const std::string& path) {
    if (path.find('\0') != std::string::npos) return false;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Whole megabytes, rounded down: 5000000 bytes give "4 MB", and anything below 1048576 gives "0
// MB".
std::string megabytes(std::int64_t bytes) { return std::to_string(bytes / 1048576) + " MB"; }

// The trashed list also holds the deleted paths, hence the subtraction: 5 removed with 2 of them
// deleted reads "2 deleted, 3 to the Trash".
std::string removedCounts(const Result& result) {
    if (result.deleted.empty()) return std::to_string(result.trashed.size()) + " item(s) to the Trash";
    return std::to_string(result.deleted.size()) + " deleted, " +
           std::to_string(result.trashed.size() - result.deleted.size()) + " to the Trash";
}

void logUninstall(const Context& context, const std::string& actor, const std::string& name, std::string detail) {
    VornaStore::log(VornaStore::Action{.date = context.now(), .actor = actor, .kind = "uninstall", .pid = 0,
                                       .name = name, .detail = std::move(detail)},
                    context.storeFolder());
}

/// Removes one item and books it: on success into the removed lists and the total, on failure as an error line
/// and a failure of the kind its error gives. Whether it was removed.
bool removeAndBook(const Remover& remove, const std::string& path, std::int64_t bytes, const std::string& app,
                   Result& result) {
    const auto removed = remove(path);
    if (!removed) {
        const std::string& why = removed.error().message;
        result.errors.push_back(path + ": " + why);
        result.failures.push_back(Failure{path, why, failureKind(removed.error(), path), app});
        return false;
    }
    result.trashed.push_back(path);
    if (*removed) result.deleted.push_back(path);
    result.bytes += bytes;
    return true;
}

// Gives empty text when the path cannot be resolved, which cannot equal the bundle path it is
// compared with.
std::string realPathOf(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

/// An app bundle a retry may remove: standard form, no link on the way, where the listing finds bundles, and
/// still an app the listing would offer.
bool isRetryableBundle(const std::string& path, const std::string& home, const std::vector<std::string>& roots) {
    if (!path.ends_with(".app") || path.find('\0') != std::string::npos) return false;
    // Both comparisons are needed: the first rejects spellings such as ".." parts, the second
    // rejects links and paths that do not exist.
    if (Paths::standardized(path, home) != path || realPathOf(path) != path) return false;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    const bool placed = std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
        const std::filesystem::path expanded = Paths::standardized(root, home);
        // A bundle may sit in a root or one folder deeper. For the root "/apps", both
        // "/apps/Foo.app" and "/apps/Tools/Foo.app" pass, but "/apps/Tools/Old/Foo.app" does not.
        return parent == expanded || parent.parent_path() == expanded;
    });
    return placed && readApp(path, {}).has_value();
}

}  // namespace

std::string runSummary(const Result& result, std::string_view detail) {
    // Switches to gigabytes at 1073741824 bytes. One byte less still reads "1023 MB", while
    // 1610612736 bytes are shown as 1.5 GB.
    std::string text = result.bytes < 1073741824
                           ? megabytes(result.bytes)
                           : FigureText::oneDecimal(static_cast<double>(result.bytes) / 1073741824.0) + " GB";
    text.append(separator).append(removedCounts(result));
    if (!result.errors.empty()) text.append(separator).append(std::to_string(result.errors.size()) + " error(s)");
    if (!detail.empty()) text.append(separator).append(detail);
    return text;
}

// Stays in megabytes at any size and puts "retry" before the error count, so two trashed items and
// one error end in "2 item(s) to the Trash · retry · 1 error(s)".
std::string retrySummary(const Result& result) {
    std::string text = megabytes(result.bytes);
    text.append(separator).append(removedCounts(result)).append(separator).append("retry");
    if (!result.errors.empty()) text.append(separator).append(std::to_string(result.errors.size()) + " error(s)");
    return text;
}

Result run(const std::string& appPath, const std::vector<std::string>& leftovers, const std::string& actor,
           const std::string& detail, bool permanently, const std::string& home, const std::vector<std::string>& roots,
           bool logActions, const Remover& remove, const Context& context) {
    const Remover remover = remove ? remove : defaultRemover(permanently, context);
    // Taken from the path, so "/apps/Foo.app" gives "Foo"; the failures carry this name, while the
    // log line uses the listed one.
    const std::string appName = std::filesystem::path(appPath).stem().string();
    Result result;

    const auto apps = installedApps(false, 20, home, roots, context);
    // The path must match a listed app exactly. A bundle the listing leaves out is turned down
    // here, before anything is removed.
    const auto listed = std::find_if(apps.begin(), apps.end(), [&](const App& app) { return app.path == appPath; });
    if (listed == apps.end()) {
        result.errors.push_back(appPath + ": not an installed app Velmo Brisko offers");
        return result;
    }
    // A list of one, because measureApps fills in sizes for a list of apps.
    std::vector<App> app{*listed};
    if (app[0].running) {
        result.errors.push_back(app[0].name + " is running: quit it first");
        return result;
    }

    // Must come before the bundle is removed, since the search reads the display name from its
    // Info.plist. The full app list goes along so that entries of other apps are left alone. The
    // call is qualified because the parameter of the same name hides the function.
    const auto found = Uninstall::leftovers(app[0], apps, true, 60, home, noAppGroups, context);
    // As a set, a path requested twice is reported or removed once.
    const std::set<std::string> requested(leftovers.begin(), leftovers.end());
    for (const std::string& path : requested) {
        const bool refound =
            std::any_of(found.begin(), found.end(), [&](const Leftover& leftover) { return leftover.path == path; });
        // The request only selects among the findings. A path the search did not return is
        // reported here and has no way into the removal loop below.
        if (refound) continue;
        result.errors.push_back(path + ": " + goneReason);
        result.failures.push_back(Failure{path, goneReason, Failure::Kind::gone, appName});
    }

    // The size has to be taken now, as there is nothing left to measure at this path after the
    // removal.
    measureApps(app, 60, context);
    // The bundle goes first. If it cannot be removed the app is still installed, so its leftovers
    // stay and no log line is written; the result still carries the error and the failure.
    if (!removeAndBook(remover, appPath, app[0].bytes.value_or(0), appName, result)) {
        result.trashed.clear();
        result.deleted.clear();
        result.bytes = 0;
        return result;
    }
    for (const Leftover& leftover : found) {
        if (!requested.contains(leftover.path)) continue;
        // The search applied this rule already, but measuring and moving the bundle took time, and
        // the path may have changed since.
        if (!isSafeLeftover(leftover.path, home)) {
            result.errors.push_back(leftover.path + ": " + refusedReason);
            result.failures.push_back(Failure{leftover.path, refusedReason, Failure::Kind::refused, appName});
            continue;
        }
        // The return value is not needed: a failure is already booked, and the other leftovers are
        // still tried.
        removeAndBook(remover, leftover.path, leftover.bytes.value_or(0), appName, result);
    }
    if (logActions) logUninstall(context, actor, app[0].name, runSummary(result, detail));
    return result;
}

Result retry(const std::vector<Failure>& failures, bool permanently, const std::string& home,
             const std::vector<std::string>& roots, bool logActions, const Remover& remove, const Context& context) {
    const Remover remover = remove ? remove : defaultRemover(permanently, context);
    Result result;
    for (const Failure& failure : failures) {
        // A path no run could have written (relative, or holding NUL) is refused before anything looks it up.
        const bool wellFormed = failure.path.starts_with('/') && failure.path.find('\0') == std::string::npos;
        // An item that is no longer there needs no retry and is passed over without an error or a
        // failure. A dangling link still counts as there and goes on to the checks.
        if (wellFormed && !existsAt(failure.path)) continue;
        // Stored paths get the same scrutiny as new ones: each must be a bundle in a listed place
        // or a leftover below the Library.
        const bool allowed =
            wellFormed && (isRetryableBundle(failure.path, home, roots) || isSafeLeftover(failure.path, home));
        if (!allowed) {
            result.errors.push_back(failure.path + ": refused");
            result.failures.push_back(Failure{failure.path, refusedReason, Failure::Kind::refused, failure.app});
            continue;
        }
        const auto kilobytes = context.kilobytes(failure.path, 30);
        // An unusable measurement counts as 0 and does not stop the removal; 4 KB count as 4096
        // bytes.
        const std::int64_t bytes = kilobytes && *kilobytes > 0 && *kilobytes <= INT64_MAX / 1024 ? *kilobytes * 1024 : 0;
        // An item that fails again gets a new failure with its current reason and kind, so the
        // result holds what is still to be done.
        removeAndBook(remover, failure.path, bytes, failure.app, result);
    }
    if (logActions && !result.trashed.empty()) {
        // The set names each app once, in sorted order, so two failures of "Foo" and one of "Bar"
        // give "Bar, Foo".
        std::set<std::string> apps;
        for (const Failure& failure : failures) apps.insert(failure.app);
        std::string names;
        for (const std::string& app : apps) names += (names.empty() ? "" : ", ") + app;
        logUninstall(context, "owner", names, retrySummary(result));
    }
    return result;
}

// Probes by opening folders, without changing anything. Failures of other kinds need no probe and
// count as accessible.
bool canAccess(const Failure& failure) {
    if (failure.kind != Failure::Kind::protected_) return true;
    if (failure.path.find('\0') != std::string::npos) return false;
    DIR* dir = ::opendir(failure.path.c_str());
    if (!dir) return false;
    bool holdsData = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::string_view(entry->d_name) == "Data") holdsData = true;
    }
    ::closedir(dir);
    // Without a "Data" entry, opening the container was test enough. With one, that folder has to
    // open as well, because the outer folder may be readable while its data is not.
    if (!holdsData) return true;
    DIR* data = ::opendir((failure.path + "/Data").c_str());
    if (!data) return false;
    ::closedir(data);
    return true;
}

void saveFailures(const std::vector<Failure>& failures, const Context& context) {
    const std::filesystem::path file = context.storeFolder() / failuresFile;
    auto kept = nlohmann::json::array();
    for (const Failure& failure : failures) {
        if (failure.retryable()) kept.push_back(failure.toJson());
    }
    // With nothing to keep, the file is removed, so failures from an earlier save do not come back
    // on the next read. Otherwise the new list replaces the old one as a whole.
    if (kept.empty()) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        return;
    }
    (void)VornaStore::writeJSON(kept, file);
}

// A file that is missing or cannot be decoded gives an empty list. Entries whose item has since
// disappeared are dropped from the answer, but the file itself is not rewritten.
std::vector<Failure> savedFailures(const Context& context) {
    const auto json = VornaStore::readJSON(context.storeFolder() / failuresFile);
    if (!json) return {};
    auto failures = Json::as<std::vector<Failure>>(*json);
    if (!failures) return {};
    std::erase_if(*failures, [](const Failure& failure) { return !existsAt(failure.path); });
    return *failures;
}

}  // namespace vorna::Uninstall
