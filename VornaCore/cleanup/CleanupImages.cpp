// Downloaded simulator images, read from the asset folders and their property lists.
#include "VornaCore/cleanup/CleanupImages.h"

#include "VornaCore/base/InfoPlist.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/Regex.h"
#include "VornaCore/cleanup/CleanupContext.h"
#include "VornaCore/cleanup/CleanupFinders.h"
#include "VornaCore/cleanup/CleanupSafety.h"
#include "VornaCore/cleanup/CleanupTool.h"
#include "VornaCore/uninstall/FolderEntries.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>

namespace vorna::Cleanup {

// Finds downloaded simulator images below one root folder and offers those that may go as clean-up
// items needing administrator rights. imageItems drives the reading side: downloadedImages walks
// the folders and property lists, registeredRuntimes asks simctl what is registered, and
// splitImages compares the two by path and build. Without a readable runtime list nothing is
// offered, because an image in use could not be told from a spare one. Removal starts separately
// in removeImages, which tests the paths again with isDownloadedImage and passes them to this
// script, where each is shell-quoted and placed after "--".
const std::string_view removeImagesScript =
    "on run argv\n"
    "    set cmd to \"/bin/rm -rf --\"\n"
    "    repeat with p in argv\n"
    "        set cmd to cmd & \" \" & quoted form of (p as text)\n"
    "    end repeat\n"
    "    do shell script cmd with administrator privileges with prompt \"Velmo Brisko: remove downloaded simulator "
    "images\"\n"
    "end run";

namespace {

// The fixed outer parts of an asset folder's name; the word between them is what imagePlatform
// reads. imageFolderPattern spells out the same two parts, so a change here has to be made there
// as well.
constexpr std::string_view imageAssetPrefix = "com_apple_MobileAsset_";
constexpr std::string_view imageAssetSuffix = "SimulatorRuntime";
constexpr double imageSettleSeconds = 3'600;

// Compiled on the first call and shared afterwards. The middle takes letters alone, so a slash,
// dot or digit there rules the folder out.
const Regex& imageFolderPattern() {
    static const Regex pattern = Regex::compile("^com_apple_MobileAsset_[A-Za-z]+SimulatorRuntime$").value();
    return pattern;
}

const Regex& imageAssetPattern() {
    static const Regex pattern = Regex::compile("^[0-9a-f]{40}\\.asset$").value();
    return pattern;
}

/// The whole text matches (ICU's "$" also matches before a closing line break).
bool imageWholeMatch(const Regex& pattern, std::string_view text) {
    const auto groups = pattern.firstGroups(text);
    return groups && !groups->empty() && (*groups)[0] && *(*groups)[0] == text;
}

// Folder listings come in no dependable order; sorting keeps the images, and so the titles built
// from them, the same from run to run.
std::vector<std::string> imageSortedNames(const std::string& folder) {
    auto names = Uninstall::folderEntries(folder);
    std::sort(names.begin(), names.end());
    return names;
}

// A link is dated by itself, not by what it points to. A path that cannot be read gives no date,
// and the caller passes over it.
std::optional<Date> imageModified(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return modifiedDate(status);
}

// After an erase the search resumes at the same position, where the following text has moved up,
// so neighbouring repeats go too. An empty `word` would be found again without end; both callers
// pass non-empty constants.
std::string imageReplaced(std::string text, std::string_view word) {
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at)) text.erase(at, word.size());
    return text;
}

std::string imageList(const std::vector<DownloadedImage>& images) {
    std::string list;
    for (const auto& image : images) {
        if (!list.empty()) list += ", ";
        list += image.platform + " " + image.version + " (" + image.build + ")";
    }
    return list;
}

// Both kinds share one removal and differ in id and wording. The images must not be empty, or the
// title would end after its colon; imageItems checks that before calling.
Item imageItem(const std::vector<DownloadedImage>& images, bool installed, const std::set<std::string>& running) {
    Target target;
    target.id = installed ? "simulator-images-installed" : "simulator-images-spare";
    const std::string list = imageList(images);
    if (installed) {
        target.title = "Downloaded simulator images, already installed: " + list;
        target.titleRu = "Скачанные образы симулятора, уже установлены: " + list;
        target.after = "already installed: the runtime keeps its own copy; the machine asks for your password";
        target.afterRu = "уже установлены: у среды своя копия; компьютер спросит пароль";
    } else {
        target.title = "Downloaded simulator images, not installed: " + list;
        target.titleRu = "Скачанные образы симулятора, не установлены: " + list;
        target.after = "not installed: download again in Xcode → Settings → Components; the machine asks for your "
                       "password";
        target.afterRu = "не установлены, можно скачать снова в Xcode → Settings → Components; компьютер спросит "
                         "пароль";
    }
    // With this removal, `run` skips the item unless administrator use is allowed, and `treat`
    // deletes nothing for it.
    target.removal = Removal::admin;
    target.recommended = false;
    target.busy = {"xcodebuild"};
    std::vector<std::string> paths;
    for (const auto& image : images) paths.push_back(image.path);
    std::sort(paths.begin(), paths.end());
    Item item = makeItem(target, paths, running);
    // Built from the same sorted paths as the item, so the command the owner may run covers
    // exactly what is offered.
    item.command = terminalCommand(paths);
    return item;
}

}  // namespace

bool isDownloadedImage(std::string_view path, std::string_view root) {
    const std::string prefix = std::string(root) + "/";
    // A textual test: `root` has to be written as in `path` and without a closing slash, since one
    // is added here.
    if (!path.starts_with(prefix + std::string(imageAssetPrefix))) return false;
    const std::string_view rest = path.substr(prefix.size());
    const auto slash = rest.find('/');
    // Exactly one slash may remain, which pins the path to two levels below the root. "A/B" goes
    // on to the patterns; "A" and "A/B/C" are refused.
    if (slash == std::string_view::npos || rest.find('/', slash + 1) != std::string_view::npos) return false;
    if (!imageWholeMatch(imageFolderPattern(), rest.substr(0, slash)) ||
        !imageWholeMatch(imageAssetPattern(), rest.substr(slash + 1))) {
        return false;
    }
    struct stat status {};
    // The name alone is not enough: lstat reports a link as a link, so a link with a fitting name
    // is refused, as is a path that no longer exists.
    return ::lstat(std::string(path).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string imagePlatform(std::string_view folderName) {
    // Stripping both parts leaves the platform word:
    // "com_apple_MobileAsset_appleTVOSSimulatorRuntime" becomes "appleTVOS", which is lowered to
    // "appletvos" and returned as "tvOS".
    const std::string rest = imageReplaced(imageReplaced(std::string(folderName), imageAssetPrefix), imageAssetSuffix);
    std::string lower = rest;
    // Lowers ASCII letters by hand, so the result does not depend on the locale. `rest` keeps its
    // spelling for the fallback below.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (lower == "appletvos" || lower == "tvos") return "tvOS";
    if (lower == "xros" || lower == "visionos") return "visionOS";
    if (lower == "watchos") return "watchOS";
    if (lower == "ios") return "iOS";
    return rest;
}

std::vector<DownloadedImage> downloadedImages(const std::string& root, Date now) {
    std::vector<DownloadedImage> images;
    for (const std::string& folder : imageSortedNames(root)) {
        // A cheap test that spares listing unrelated folders; the strict pattern is applied to the
        // full path further down.
        if (!folder.starts_with(imageAssetPrefix) || !folder.ends_with(imageAssetSuffix)) continue;
        for (const std::string& name : imageSortedNames(root + "/" + folder)) {
            const std::string path = root + "/" + folder + "/" + name;
            if (!name.ends_with(".asset") || !isDownloadedImage(path, root)) continue;
            const std::string restore = path + "/AssetData/Restore";
            const auto entries = imageSortedNames(restore);
            // An asset folder without a disk image directly in its restore folder has nothing to
            // offer, for instance when a download has not delivered one yet.
            if (std::none_of(entries.begin(), entries.end(),
                             [](const std::string& entry) { return entry.ends_with(".dmg"); })) {
                continue;
            }
            const auto properties = InfoPlist::readNested(path + "/Info.plist", "MobileAssetProperties");
            if (!properties) continue;
            const auto build = InfoPlist::string(*properties, "Build");
            // The build is the key splitImages matches on. An image without one could not be
            // compared with the runtimes, so it is left out.
            if (!build || build->empty()) continue;
            std::optional<Date> modified;
            const auto consider = [&](const std::string& item) {
                if (const auto date = imageModified(item); date && (!modified || *date > *modified)) modified = date;
            };
            // A folder's own date moves when entries are added, removed or renamed, not when a
            // file in it grows. Dating the entries too makes an image that is still being written
            // count as fresh.
            consider(path);
            consider(restore);
            for (const std::string& entry : entries) consider(restore + "/" + entry);
            // The version is display text, so "?" will do. When no date could be read, `now` makes
            // the image look fresh and splitImages passes over it.
            images.push_back({path, imagePlatform(folder), *build,
                              InfoPlist::string(*properties, "SimulatorVersion").value_or("?"), modified.value_or(now)});
        }
    }
    return images;
}

std::optional<std::vector<RegisteredRuntime>> parseRegisteredRuntimes(std::string_view text) {
    const auto json = Json::parse(text);
    if (!json || !json->is_object()) return std::nullopt;
    std::vector<RegisteredRuntime> runtimes;
    // One entry of the wrong shape rejects the whole list before anything is collected. A partial
    // list could hide a runtime that uses an image.
    for (const auto& [key, entry] : json->items()) {
        if (!entry.is_object()) return std::nullopt;
    }
    for (const auto& [key, entry] : json->items()) {
        auto build = Json::get<std::string>(entry, "build");
        // An entry without a build is dropped alone. An empty object "{}" therefore gives an empty
        // list, not an absent one, and settled images then count as spare.
        if (!build) continue;
        runtimes.push_back({std::move(*build), Json::get<std::string>(entry, "path").value_or(""),
                            Json::get<std::string>(entry, "state").value_or("")});
    }
    return runtimes;
}

std::optional<std::vector<RegisteredRuntime>> registeredRuntimes(const Context& context) {
    const std::string& xcrun = context.tools.xcrun;
    struct stat status {};
    if (xcrun.empty() || ::stat(xcrun.c_str(), &status) != 0) return std::nullopt;
    std::string output;
    // runTool returns a failure text when something went wrong, so a value here means the output
    // must not be parsed.
    if (runTool(xcrun, {"simctl", "runtime", "list", "-j"}, &output, {})) return std::nullopt;
    return parseRegisteredRuntimes(output);
}

ImageSplit splitImages(const std::vector<DownloadedImage>& images, const std::vector<RegisteredRuntime>& registered,
                       Date now) {
    ImageSplit split;
    for (const auto& image : images) {
        // Strictly older than the settling time: with `now` at 10000 the limit is 6400, so an
        // image changed at 6400 is held back and one changed at 6399 goes on.
        if (!(image.modified < now - imageSettleSeconds)) continue;
        const bool runsFromImage = std::any_of(registered.begin(), registered.end(), [&](const auto& runtime) {
            // An empty path says nothing about where the runtime lives, so it is not compared. The
            // added "/" limits the prefix test to paths truly inside the image's folder.
            return !runtime.path.empty() &&
                   (runtime.path == image.path || runtime.path.starts_with(image.path + "/"));
        });
        // Comes before the build test, so an image a runtime runs from is in neither list, even
        // when its build is "Ready".
        if (runsFromImage) continue;
        const bool installed = std::any_of(registered.begin(), registered.end(), [&](const auto& runtime) {
            return runtime.build == image.build && runtime.state == "Ready";
        });
        (installed ? split.installed : split.spare).push_back(image);
    }
    return split;
}

std::vector<Item> imageItems(const std::set<std::string>& running, Date now, const Context& context,
                             std::optional<std::vector<DownloadedImage>> images,
                             std::optional<std::vector<RegisteredRuntime>> registered) {
    if (!images) images = downloadedImages(context.imagesRoot, now);
    // Returning here avoids starting the simulator tool when there is nothing to compare.
    if (images->empty()) return {};
    if (!registered) registered = registeredRuntimes(context);
    if (!registered) return {};
    const ImageSplit split = splitImages(*images, *registered, now);
    std::vector<Item> items;
    if (!split.installed.empty()) items.push_back(imageItem(split.installed, true, running));
    if (!split.spare.empty()) items.push_back(imageItem(split.spare, false, running));
    return items;
}

std::string terminalCommand(const std::vector<std::string>& paths) {
    std::string command = "sudo rm -rf --";
    for (const std::string& path : paths) command += " '" + path + "'";
    return command;
}

// Refusals are told per path and do not stop the others; the administrator run gets the valid
// paths alone.
std::vector<std::string> removeImages(const std::vector<std::string>& paths, const Context& context) {
    std::vector<std::string> lines;
    std::vector<std::string> valid;
    for (const std::string& path : paths) {
        if (isDownloadedImage(path, context.imagesRoot)) {
            valid.push_back(path);
        } else {
            lines.push_back(path + ": refused (not a downloaded simulator image)");
        }
    }
    if (valid.empty()) return lines;
    // Arguments after the script text reach it as argv, so the paths are not pasted into the
    // script source.
    std::vector<std::string> arguments = {"-e", std::string(removeImagesScript)};
    arguments.insert(arguments.end(), valid.begin(), valid.end());
    if (auto failure = runTool(context.tools.osascript, arguments, nullptr, {})) {
        lines.push_back(*failure + " \u2014 in Terminal: " + terminalCommand(valid));
        return lines;
    }
    // A run without a reported failure can still leave folders behind, so the disk is asked. One
    // line is enough, because its command names all valid paths.
    for (const std::string& path : valid) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0) {
            lines.push_back(path + ": still there (Linux protects it) \u2014 in Terminal: " + terminalCommand(valid));
            break;
        }
    }
    return lines;
}

}  // namespace vorna::Cleanup
