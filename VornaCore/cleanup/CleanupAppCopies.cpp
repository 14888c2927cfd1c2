// Older app copies, listed through the uninstaller's app list and moved to its trash.
#include "VornaCore/cleanup/CleanupAppCopies.h"

#include "VornaCore/cleanup/CleanupContext.h"
#include "VornaCore/cleanup/CleanupSafety.h"
#include "VornaCore/cleanup/CleanupVersions.h"
#include "VornaCore/uninstall/InstalledApps.h"
#include "VornaCore/uninstall/Removers.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace vorna::Cleanup {

namespace {

// Finds app copies that are older than another copy with the same bundle ID, and moves chosen
// copies to the trash. The search groups the uninstaller's app list by bundle ID, takes the newest
// version of each group and offers the others unless they are in use. The removal takes plain
// paths and tests each against the app roots or the general path safety test before moving it,
// without consulting the search again.
constexpr double appListSeconds = 20;

Uninstall::Context appUninstallContext(const Context& context) {
    Uninstall::Context uninstall;
    uninstall.processes = context.processes;
    uninstall.store = context.store;
    uninstall.dataHome = context.dataHome;
    uninstall.clock = context.clock;
    return uninstall;
}

std::vector<std::string> appRootTexts(const Context& context) {
    std::vector<std::string> roots;
    for (const auto& root : context.appRoots) roots.push_back(expandTilde(root.string(), context));
    return roots;
}

}  // namespace

std::vector<std::string> oldAppCopies(bool userFolders, const std::vector<std::string>& userPaths,
                                      const Context& context) {
    std::vector<std::string> roots = appRootTexts(context);
    if (userFolders) {
        for (const std::string& folder : {context.userDirs.download, context.userDirs.desktop}) {
            if (!folder.empty()) roots.push_back(folder);
        }
    }
    // `apps` must outlive `groups`, which holds pointers into it.
    const auto apps =
        Uninstall::installedApps(false, appListSeconds, context.home, roots, appUninstallContext(context));
    std::vector<std::string> groupOrder;
    std::map<std::string, std::vector<const Uninstall::App*>> groups;
    for (const auto& app : apps) {
        if (!app.bundleID) continue;
        auto& group = groups[*app.bundleID];
        // An empty group means the ID is seen for the first time, so this test has to come before
        // the `push_back`.
        if (group.empty()) groupOrder.push_back(*app.bundleID);
        group.push_back(&app);
    }
    // A missing or unreadable version becomes an empty list, so such copies count as equal to each
    // other.
    const auto versionOf = [](const Uninstall::App& app) {
        return app.version ? versionNumbers(*app.version).value_or(std::vector<long long>{})
                           : std::vector<long long>{};
    };
    std::vector<std::string> old;
    for (const std::string& id : groupOrder) {
        const auto& group = groups[id];
        if (group.size() < 2) continue;
        const Uninstall::App* newest = group.front();
        for (const Uninstall::App* app : group) {
            if (isNewer(versionOf(*app), versionOf(*newest))) newest = app;
        }
        const auto newestVersion = versionOf(*newest);
        for (const Uninstall::App* app : group) {
            // Copies sharing the newest version are all kept: of 2.0, 2.0 and 1.9 only 1.9 can be
            // offered.
            if (app->path == newest->path || app->running || versionOf(*app) == newestVersion) continue;
            // Besides the list's own `running` flag, a process whose executable lies inside the
            // bundle also keeps the copy.
            const bool inUse = std::any_of(userPaths.begin(), userPaths.end(),
                                           [&](const std::string& user) { return isBelow(user, app->path); });
            if (!inUse) old.push_back(app->path);
        }
    }
    std::sort(old.begin(), old.end());
    return old;
}

std::vector<std::string> removeOldAppCopies(const std::vector<std::string>& paths, const Context& context) {
    std::vector<std::string> errors;
    std::vector<std::string> outsideRoots;
    for (const std::string& root : appRootTexts(context)) {
        const std::string standard = standardizedPath(root, context);
        // Only roots outside the home folder are collected, as they allow a path on their own.
        // Anything else, the home folder included, has to pass `isSafePath`.
        if (!standard.empty() && standard != context.home && !isBelow(standard, context.home)) {
            outsideRoots.push_back(standard);
        }
    }
    const auto uninstall = appUninstallContext(context);
    for (const std::string& path : paths) {
        // Below a root only in the path's standard form: no ".." may lead back out of it.
        const bool underRoot = standardizedPath(path, context) == path && std::any_of(outsideRoots.begin(), outsideRoots.end(),
                                           [&](const std::string& root) { return isBelow(path, root); });
        // The `.app` ending is required in both cases, so a root's other contents are refused.
        if (!path.ends_with(".app") || !(underRoot || isSafePath(path, context))) {
            errors.push_back(path + ": refused");
            continue;
        }
        const Status moved = Uninstall::moveToTrash(path, uninstall);
        if (!moved.ok()) {
            const Error& error = moved.error();
            // An error without a system error number is described by its own message.
            errors.push_back(path + ": " + (error.errnum != 0 ? std::string(std::strerror(error.errnum)) : error.message));
        }
    }
    return errors;
}

}  // namespace vorna::Cleanup
