// Old versions: device symbols and tool version folders, listed through descriptors.
#include "VornaCore/cleanup/CleanupVersions.h"

#include "VornaCore/base/Regex.h"
#include "VornaCore/cleanup/CleanupContext.h"
#include "VornaCore/cleanup/CleanupSafety.h"
#include "VornaCore/uninstall/FolderEntries.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace vorna::Cleanup {

namespace {

// Finds version folders that newer ones have replaced and returns their paths without removing
// anything. Two searches share the same number reading and the same order: one goes through the
// device-symbol folders and keeps the two newest major.minor pairs per root, the other walks tool
// folders and keeps the newest of each group plus those in use. Both ask `isSafeFolder` before
// they list a folder, and both sort their result so that it does not depend on directory order.
constexpr std::array<std::string_view, 4> versionDeviceRoots = {
    "~/Library/Developer/Xcode/iOS DeviceSupport", "~/Library/Developer/Xcode/watchOS DeviceSupport",
    "~/Library/Developer/Xcode/tvOS DeviceSupport", "~/Library/Developer/Xcode/visionOS DeviceSupport"};

// The look-behind stops a match from starting inside a longer number or after a comma: in "3,15.4"
// neither "15.4" nor "5.4" may start one, so nothing is found.
const Regex& versionDevicePattern() {
    static const Regex pattern = Regex::compile(R"((?<![\d,])\d+(\.\d+){1,3})").value();
    return pattern;
}

// At least one dot is required, so a folder named "18" is not taken for a version, while
// "v18.17.1" and "1.0.3-beta.2" are.
const Regex& versionFolderPattern() {
    static const Regex pattern = Regex::compile(R"(^v?\d+(\.\d+){1,3}([-+._][\w.]+)?$)").value();
    return pattern;
}


// The major.minor part, so {17, 0, 1} gives {17, 0}; a shorter list is returned whole instead of
// being read past its end.
std::vector<long long> versionPrefix(const std::vector<long long>& version) {
    return {version.begin(), version.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(2, version.size()))};
}

struct VersionFolder {
    std::string path;
    std::vector<long long> version;
};

}  // namespace

std::optional<std::vector<long long>> versionNumbers(std::string_view text) {
    const auto groups = versionDevicePattern().firstGroups(text);
    if (!groups || groups->empty() || !(*groups)[0]) return std::nullopt;
    return dottedNumbers(*(*groups)[0]);
}

std::vector<long long> dottedNumbers(std::string_view text) {
    std::vector<long long> numbers;
    std::size_t start = 0;
    // `<=` lets the last piece be handled even when it is empty; `start` then moves past the end
    // and the loop stops. "1..2" gives 1, 2, and an empty text gives an empty list.
    while (start <= text.size()) {
        const std::size_t dot = std::min(text.find('.', start), text.size());
        long long number = 0;
        const char* first = text.data() + start;
        const char* last = text.data() + dot;
        if (first != last) {
            const auto [end, error] = std::from_chars(first, last, number);
            // `end == last` drops a piece such as "12a", of which `from_chars` would read just the
            // 12.
            if (error == std::errc() && end == last) numbers.push_back(number);
        }
        start = dot + 1;
    }
    return numbers;
}

// Numbers are compared, not text, so 1.10 is newer than 1.9, and 1.2.0 is newer than 1.2. Equal
// lists give false, which the sort in `oldDeviceSupport` needs from its comparison.
bool isNewer(const std::vector<long long>& version, const std::vector<long long>& than) {
    const std::size_t common = std::min(version.size(), than.size());
    for (std::size_t index = 0; index < common; ++index) {
        if (version[index] != than[index]) return version[index] > than[index];
    }
    return version.size() > than.size();
}

std::vector<std::string> oldDeviceSupport(const Context& context) {
    std::vector<std::string> old;
    for (const std::string_view root : versionDeviceRoots) {
        const std::string folder = expandTilde(root, context);
        if (!isSafeFolder(folder, context)) continue;
        std::vector<VersionFolder> recorded;
        for (const std::string& name : Uninstall::folderEntries(folder)) {
            // A name without a version never enters `recorded`, so it can neither take one of the
            // two kept places nor be offered as old.
            if (auto version = versionNumbers(name)) recorded.push_back({folder + "/" + name, std::move(*version)});
        }
        std::vector<std::vector<long long>> versions;
        for (const auto& entry : recorded) versions.push_back(entry.version);
        std::stable_sort(versions.begin(), versions.end(),
                         [](const auto& left, const auto& right) { return isNewer(right, left); });
        std::vector<std::vector<long long>> picked;
        // The list is sorted oldest first, so walking it backwards meets the newest first. From
        // 15.5, 16.4, 17.0 and 17.0.1 it picks {17, 0}, skips the second 17.0, then picks {16, 4};
        // just 15.5 ends up in `old`.
        for (auto version = versions.rbegin(); version != versions.rend() && picked.size() < 2; ++version) {
            const auto prefix = versionPrefix(*version);
            if (std::find(picked.begin(), picked.end(), prefix) == picked.end()) picked.push_back(prefix);
        }
        for (const auto& entry : recorded) {
            if (std::find(picked.begin(), picked.end(), versionPrefix(entry.version)) == picked.end()) {
                old.push_back(entry.path);
            }
        }
    }
    std::sort(old.begin(), old.end());
    return old;
}

void collectOldVersions(const std::string& folder, int depth, std::vector<std::string>& found,
                        const std::vector<std::string>& userPaths, const std::set<std::string, std::less<>>& skipping,
                        const Context& context) {
    // Roots start at 0, so folders at depths 0, 1 and 2 are listed and the recursion ends below
    // that.
    if (depth > 2) return;
    const auto names = Uninstall::folderEntries(folder);
    std::vector<VersionFolder> versions;
    for (const std::string& name : names) {
        // "$" also matches before a closing line break, so the match must be the whole name.
        const auto whole = versionFolderPattern().firstGroups(name);
        if (!whole || whole->empty() || (*whole)[0] != name) continue;
        const std::string path = folder + "/" + name;
        if (!isSafeFolder(path, context)) continue;
        versions.push_back({path, versionNumbers(name).value_or(std::vector<long long>{})});
    }
    // One version folder alone has nothing to be older than, so the folder counts as an ordinary
    // one and the walk goes deeper. With two or more, the walk stops here and does not enter the
    // versions themselves.
    if (versions.size() < 2) {
        for (const std::string& name : names) {
            if (name.starts_with(".") || skipping.contains(name) || name.ends_with(".app")) continue;
            const std::string path = folder + "/" + name;
            if (isSafeFolder(path, context)) {
                collectOldVersions(path, depth + 1, found, userPaths, skipping, context);
            }
        }
        return;
    }
    std::size_t newest = 0;
    for (std::size_t index = 1; index < versions.size(); ++index) {
        // The comparison is strict, so among equal versions the first one listed stays the newest.
        if (isNewer(versions[index].version, versions[newest].version)) newest = index;
    }
    for (std::size_t index = 0; index < versions.size(); ++index) {
        const auto& path = versions[index].path;
        // A version counts as in use when one of `userPaths` lies below it. With 2.0.0, 1.2.0 and
        // 1.1.0 present and a user path inside 1.2.0, just 1.1.0 is reported.
        const bool inUse = std::any_of(userPaths.begin(), userPaths.end(),
                                       [&](const std::string& user) { return isBelow(user, path); });
        if (index != newest && !inUse) found.push_back(path);
    }
}

std::vector<std::string> oldToolVersions(const std::vector<std::string>& userPaths, const Context& context) {
    static const std::set<std::string, std::less<>> skipping = {
        "Containers", "Group Containers", "MobileSync", "node_modules", "Google", "Microsoft", "AddressBook", "Trash"};
    std::vector<std::string> found;
    std::vector<std::string> searched;
    for (const std::string& root :
         {expandTilde("~/Library/Application Support", context), context.dataHome, context.cacheHome}) {
        const std::string standard = standardizedPath(root, context);
        // Roots are compared in standardized form, so when the data home and the cache home are
        // the same folder it is walked once and its versions are not listed twice.
        if (standard.empty() || std::find(searched.begin(), searched.end(), standard) != searched.end()) continue;
        searched.push_back(standard);
        if (isSafeFolder(standard, context)) collectOldVersions(standard, 0, found, userPaths, skipping, context);
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace vorna::Cleanup
