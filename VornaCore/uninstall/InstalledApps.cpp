// Uninstall listing: walking the roots, reading bundles, the running set, parallel sizes and the lookup.
#include "VornaCore/uninstall/InstalledApps.h"

#include "VornaCore/base/InfoPlist.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/base/Xdg.h"
#include "VornaCore/process/ProcessTable.h"
#include "VornaCore/uninstall/FolderEntries.h"
#include "VornaCore/uninstall/KeptBundles.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

namespace vorna::Uninstall {
namespace {

/// A folder reached through no link in its last component.
bool isRealFolder(const std::string& path) {
    struct stat st {};
    // stat follows links and would also pass a link to a folder; the lstat below looks at the last
    // component itself and rejects that case.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return ::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
}

std::string expandedRoot(const std::string& root, const std::string& home) {
    // With the home /home/ana, "~/Applications" becomes "/home/ana/Applications".
    return root.starts_with("~") ? home + root.substr(1) : root;
}

// The result keeps the order of the roots, and within a root the order the folder gives. Nothing
// is deduplicated here.
std::vector<std::string> candidateBundles(const std::string& home, const std::vector<std::string>& roots) {
    std::vector<std::string> found;
    for (const std::string& given : roots) {
        const std::string root = expandedRoot(given, home);
        for (const std::string& name : folderEntries(root)) {
            if (name.starts_with(".")) continue;
            const std::string path = root + "/" + name;
            if (!isRealFolder(path)) continue;
            if (name.ends_with(".app")) {
                found.push_back(path);
                // Going on to the next name keeps the walk out of bundles, so an app nested inside
                // another is not listed on its own.
                continue;
            }
            // The search stops one level down: Utilities/Editor.app is found,
            // Utilities/Old/Editor.app is not. The test for a leading "." is not repeated for
            // these inner names.
            for (const std::string& inner : folderEntries(path)) {
                const std::string innerPath = path + "/" + inner;
                if (inner.ends_with(".app") && isRealFolder(innerPath)) found.push_back(innerPath);
            }
        }
    }
    return found;
}

std::string withoutAppSuffixes(std::string name) {
    // Each ".app" is removed, not just a final one, so "Editor.app.app" gives "Editor". The search
    // restarts at the front after each cut, and it ends because every cut shortens the name by
    // four characters.
    for (std::size_t at; (at = name.find(".app")) != std::string::npos;) name.erase(at, 4);
    return name;
}

/// White space that the lookup trims: every kind but the line breaks.
bool isTrimmedSpace(char32_t scalar) {
    switch (scalar) {
    case '\n': case '\v': case '\f': case '\r': case 0x85: case 0x2028: case 0x2029: return false;
    default: return Text::isWhitespace(scalar);
    }
}

/// The query without the extension of its last component ("Editor.APP" gives "Editor").
std::string_view withoutExtension(std::string_view query) {
    const std::size_t slash = query.rfind('/');
    const std::size_t dot = query.rfind('.');
    // A dot before the last slash belongs to a folder name, so "/a.b/Editor" stays whole.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return query;
    return query.substr(0, dot);
}

std::optional<App> onlyMatch(const std::vector<App>& apps, const std::function<bool(const App&)>& matches) {
    const App* match = nullptr;
    for (const App& app : apps) {
        if (!matches(app)) continue;
        // A second match ends the search with no result, so an ambiguous query does not pick
        // whichever app came first. The list is not changed meanwhile, which keeps the pointer
        // valid.
        if (match) return std::nullopt;
        match = &app;
    }
    if (!match) return std::nullopt;
    return *match;
}

}  // namespace

const std::vector<std::string>& roots() {
    static const std::vector<std::string> defaults{"/Applications", "~/Applications"};
    return defaults;
}

std::string home() {
    const std::string plain = Xdg::home().string();
    // Given a null buffer, realpath allocates the result with malloc, so it must be released with
    // free, which the deleter does on every way out.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(plain.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : plain;
}

std::optional<App> readApp(const std::string& path, const std::set<std::string, std::less<>>& running) {
    App app;
    if (const auto info = InfoPlist::readBundle(path)) {
        app.bundleID = InfoPlist::string(*info, "CFBundleIdentifier");
        // Checked as soon as the identifier is known; installedApps leaves out a bundle for which
        // nothing is returned.
        if (app.bundleID && keptBundleIDs().contains(*app.bundleID)) return std::nullopt;
        app.version = InfoPlist::string(*info, "CFBundleShortVersionString");
    }
    const std::size_t slash = path.rfind('/');
    // The name comes from the bundle's folder, not from its property list, so a bundle without a
    // readable list still has one.
    app.name = withoutAppSuffixes(slash == std::string::npos ? path : path.substr(slash + 1));
    app.path = path;
    // This compares path texts, so the path must be spelled as runningBundles spells it. Another
    // spelling of the same folder would read as not running.
    app.running = running.contains(path);
    return app;
}

std::set<std::string, std::less<>> runningBundles(const Context& context) {
    std::set<std::string, std::less<>> bundles;
    ProcessTable& table = context.processTable();
    const std::uint32_t uid = context.user();
    for (const auto& [pid, reading] : table.read(2.0)) {
        if (reading.uid != uid || reading.path.empty()) continue;
        // A helper program inside an app counts for the outermost app, and the set folds an app's
        // many processes into one entry. Programs outside any bundle add nothing.
        if (auto bundle = table.outermostBundle(reading.path)) bundles.insert(std::move(*bundle));
    }
    return bundles;
}

std::vector<App> installedApps(bool measure, double timeout, const std::string& home,
                               const std::vector<std::string>& roots, const Context& context) {
    const std::vector<std::string> candidates = candidateBundles(home, roots);
    std::vector<App> apps;
    // Returning here spares a read of the process table when there is nothing to compare it with.
    // Otherwise the table is read once for all candidates.
    if (candidates.empty()) return apps;
    const auto running = runningBundles(context);
    for (const std::string& path : candidates) {
        if (auto app = readApp(path, running)) apps.push_back(std::move(*app));
    }
    // Measuring has to come before the sort, which orders by these sizes.
    if (measure) measureApps(apps, timeout, context);
    // Without sizes every app counts as 0 and the names alone decide. The stable sort keeps copies
    // of equal size and name in root order.
    std::stable_sort(apps.begin(), apps.end(), [](const App& a, const App& b) {
        const std::int64_t sizeA = a.bytes.value_or(0), sizeB = b.bytes.value_or(0);
        if (sizeA != sizeB) return sizeA > sizeB;
        return a.name < b.name;
    });
    return apps;
}

void measureApps(std::vector<App>& apps, double timeout, const Context& context) {
    std::vector<std::string> paths;
    for (const App& app : apps) paths.push_back(app.path);
    const auto sizes = measureInParallel(paths, timeout, context);
    // Sizes are matched to apps by index, so paths must hold one entry per app in the same order.
    for (std::size_t i = 0; i < apps.size(); ++i) apps[i].bytes = sizes[i];
}

std::optional<App> find(std::string_view query, const std::vector<App>& apps) {
    const std::string_view trimmed = Text::trimmedWhere(query, isTrimmedSpace);
    const std::string folded = Text::caseFolded(trimmed);
    // The path must match exactly, while the identifier ignores case. If two copies share the
    // identifier, this step gives nothing and the name step below is still tried.
    if (auto exact = onlyMatch(apps, [&](const App& app) {
            return app.path == trimmed || (app.bundleID && Text::caseFolded(*app.bundleID) == folded);
        })) {
        return exact;
    }
    const std::string bare = Text::caseFolded(withoutExtension(trimmed));
    return onlyMatch(apps, [&](const App& app) {
        const std::string name = Text::caseFolded(app.name);
        // Both forms are needed. App names carry no ".app", so "Editor.app" matches through the
        // bare form, while "Tool 2.0" must match whole because its bare form is "Tool 2".
        return name == folded || name == bare;
    });
}

std::vector<std::int32_t> processes(const std::string& bundlePath, const Context& context) {
    std::vector<std::int32_t> pids;
    ProcessTable& table = context.processTable();
    const std::uint32_t uid = context.user();
    for (const auto& [pid, reading] : table.read(2.0)) {
        if (reading.uid != uid || reading.path.empty()) continue;
        // A process outside any bundle gives an absent value, which equals no path. Helpers inside
        // the app are included, by the same outermost rule as in runningBundles.
        if (table.outermostBundle(reading.path) == bundlePath) pids.push_back(pid);
    }
    return pids;
}

}  // namespace vorna::Uninstall
