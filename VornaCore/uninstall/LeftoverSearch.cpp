// Uninstall leftover search: the identifier, group and name passes over the Library, and the safety rule.
#include "VornaCore/uninstall/LeftoverSearch.h"

#include "VornaCore/base/InfoPlist.h"
#include "VornaCore/base/Paths.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/uninstall/FolderEntries.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

namespace vorna::Uninstall {
namespace {

// Builds a map of findings, keyed by path, from up to three passes, then filters it through
// isSafeLeftover and measures what is left. The identifier and group passes need a bundle
// identifier; the name pass runs either way and comes last, because it skips paths already found.
// The passes look at entries without following links, so a link can be found, but the filter drops
// it afterwards. Other installed apps matter in each pass: their identifiers, groups and names
// take entries away from the app being searched.
const std::vector<std::string>& strippedSuffixes() {
    static const std::vector<std::string> suffixes{".plist", ".savedState", ".binarycookies"};
    return suffixes;
}

// Matches the folder label of a finding, not its path. Sizes in these two folders stay absent even
// when measuring is asked for.
bool isUnmeasuredFolder(std::string_view folder) { return folder == "Containers" || folder == "Group Containers"; }

// Uses lstat, so a dangling link counts as present.
bool existsUnfollowed(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Tries each suffix once, in list order, on the name as shortened so far: "com.a.b.savedState"
// gives "com.a.b", and "com.a.b.savedState.plist" loses both endings.
std::string stemOf(std::string name) {
    for (const std::string& suffix : strippedSuffixes()) {
        if (name.ends_with(suffix)) name.erase(name.size() - suffix.size());
    }
    return name;
}

// The identifier must end where the stem ends or at a dot. For "com.a.App", the stem
// "com.a.App.helper" matches, but "com.a.Apple" does not, as its next character is "l".
bool namesIdentifier(std::string_view stem, std::string_view identifier) {
    return stem == identifier ||
           (stem.size() > identifier.size() && stem.starts_with(identifier) && stem[identifier.size()] == '.');
}

using Findings = std::map<std::string, Leftover>;

void identifierPass(const App& app, const std::vector<App>& others, const std::string& library, Findings& found) {
    const std::string& own = *app.bundleID;
    // Only longer identifiers can take an entry away, so the most specific one wins. With own
    // "com.a.App" and another app's "com.a.App.Beta", the entry "com.a.App.Beta.plist" matches
    // both and is left to the other app. The list of others may include the app itself, which its
    // equal identifier keeps out.
    std::vector<std::string> longer;
    for (const App& other : others) {
        if (other.bundleID && *other.bundleID != own && other.bundleID->size() > own.size()) {
            longer.push_back(*other.bundleID);
        }
    }
    for (const std::string& folder : libraryFolders()) {
        const std::string folderPath = library + "/" + folder;
        for (const std::string& name : folderEntries(folderPath)) {
            const std::string stem = stemOf(name);
            if (!namesIdentifier(stem, own)) continue;
            const bool claimed =
                std::any_of(longer.begin(), longer.end(), [&](const std::string& id) { return namesIdentifier(stem, id); });
            if (claimed) continue;
            const std::string path = folderPath + "/" + name;
            found[path] = Leftover{.path = path, .folder = folder, .bytes = std::nullopt, .byName = false};
        }
    }
}

void groupPass(const App& app, const std::vector<App>& others, const std::string& library, const AppGroups& appGroups,
               Findings& found) {
    const auto ownGroups = appGroups(app.path);
    // Leaves before the other bundles are asked for their groups, which is needless work when
    // there is nothing to compare.
    if (ownGroups.empty()) return;
    std::set<std::string> declaredElsewhere;
    for (const App& other : others) {
        if (other.path == app.path) continue;
        for (auto& group : appGroups(other.path)) declaredElsewhere.insert(std::move(group));
    }
    for (const std::string& group : std::set<std::string>(ownGroups.begin(), ownGroups.end())) {
        // A group that another bundle also declares holds shared data, so removing it would take
        // that app's data too.
        if (declaredElsewhere.contains(group)) continue;
        const std::string path = library + "/Group Containers/" + group;
        if (existsUnfollowed(path)) {
            found[path] = Leftover{.path = path, .folder = "Group Containers", .bytes = std::nullopt, .byName = false};
        }
    }
}

void namePass(const App& app, const std::vector<App>& others, const std::string& library, Findings& found) {
    std::set<std::string> otherNames;
    for (const App& other : others) {
        if (other.path != app.path) otherNames.insert(Text::lowercased(other.name));
    }
    // The flag marks a find made by display name. A missing display name becomes empty text, which
    // the length test below drops.
    const std::pair<std::string, bool> candidates[] = {{app.name, false}, {bundleName(app.path).value_or(""), true}};
    for (const auto& [candidate, byName] : candidates) {
        // Names are compared in lower case, so "Notes" is not searched when another app is called
        // "notes". Length counts graphemes, not bytes, so accented letters do not make a short
        // name pass.
        if (Text::graphemeCount(candidate) < 3 || otherNames.contains(Text::lowercased(candidate))) continue;
        for (const std::string& folder : nameFolders()) {
            const std::string path = library + "/" + folder + "/" + candidate;
            // An earlier finding must stay as it is: overwriting it here could set byName on an
            // entry the identifier or the app's own name had already found.
            if (found.contains(path) || !existsUnfollowed(path)) continue;
            found[path] = Leftover{.path = path, .folder = folder, .bytes = std::nullopt, .byName = byName};
        }
    }
}

}  // namespace

const std::vector<std::string>& libraryFolders() {
    static const std::vector<std::string> folders{
        "Application Support", "Caches", "Preferences", "Preferences/ByHost", "Saved Application State",
        "HTTPStorages", "WebKit", "Cookies", "Logs", "LaunchAgents", "Containers", "Application Scripts"};
    return folders;
}

const std::vector<std::string>& nameFolders() {
    static const std::vector<std::string> folders{"Application Support", "Caches", "Logs"};
    return folders;
}

std::vector<std::string> noAppGroups(const std::string&) { return {}; }

std::optional<std::string> bundleName(const std::string& bundlePath) {
    const auto info = InfoPlist::readBundle(bundlePath);
    if (!info) return std::nullopt;
    return InfoPlist::string(*info, "CFBundleName");
}

std::vector<Leftover> leftovers(const App& app, const std::vector<App>& others, bool measure, double timeout,
                                const std::string& home, const AppGroups& appGroups, const Context& context) {
    const std::string library = home + "/Library";
    Findings found;
    if (app.bundleID && !app.bundleID->empty()) {
        identifierPass(app, others, library, found);
        // A caller may pass an empty function in place of the default, and calling that would
        // throw.
        groupPass(app, others, library, appGroups ? appGroups : AppGroups(noAppGroups), found);
    }
    namePass(app, others, library, found);

    std::vector<Leftover> kept;  // the map keeps them sorted by path
    for (auto& [path, leftover] : found) {
        if (isSafeLeftover(path, home)) kept.push_back(std::move(leftover));
    }
    if (!measure) return kept;
    std::vector<std::string> measured;
    // Remembers where each measured path sits in the kept list, as container entries are skipped.
    // If entry 1 of three is a container, the indexes are 0 and 2, and the second size goes to
    // entry 2.
    std::vector<std::size_t> indexes;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (isUnmeasuredFolder(kept[i].folder)) continue;
        measured.push_back(kept[i].path);
        indexes.push_back(i);
    }
    const auto sizes = measureInParallel(measured, timeout, context);
    for (std::size_t i = 0; i < indexes.size(); ++i) kept[indexes[i]].bytes = sizes[i];
    return kept;
}

bool isSafeLeftover(std::string_view path, const std::string& home) {
    // The C call below would stop at a NUL and so check a shorter path than the one given.
    if (path.find('\0') != std::string_view::npos) return false;
    const std::string standard = Paths::standardized(path, home);
    const std::string prefix = home + "/Library/";
    // Equal length would be the Library folder itself, which must not pass.
    if (standard.size() <= prefix.size() || !standard.starts_with(prefix)) return false;
    // With a null buffer realpath allocates the result, so it has to be released with free. It
    // gives null for a path that does not exist, which counts as not safe.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(standard.c_str(), nullptr), &std::free);
    return resolved && standard == resolved.get();
}

}  // namespace vorna::Uninstall
