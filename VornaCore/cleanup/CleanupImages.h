// Downloaded simulator images: the images kept in the asset folders, which of them an installed runtime already
// copied, the two items they make, and their removal with administrator rights.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/cleanup/CleanupItem.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::Cleanup {

struct Context;

/// A runtime of the simulator tool's list as the image split sees it.
struct RegisteredRuntime {
    std::string build;
    std::string path;   ///< "path", or empty
    std::string state;  ///< "state", or empty
    bool operator==(const RegisteredRuntime&) const = default;
};

/// One downloaded simulator image.
struct DownloadedImage {
    std::string path;      ///< the image's asset folder
    std::string platform;  ///< from the asset folder's name
    std::string build;     ///< never empty
    std::string version;   ///< "SimulatorVersion", or "?"
    Date modified;         ///< newest change of the folder, its restore folder and that folder's entries
    bool operator==(const DownloadedImage&) const = default;
};

/// The script osascript runs with the valid image paths as its arguments.
extern const std::string_view removeImagesScript;

/// Whether `path` is "<root>/com_apple_MobileAsset_<letters>SimulatorRuntime/<40 lowercase hex>.asset" and, not
/// followed if a link, a folder.
bool isDownloadedImage(std::string_view path, std::string_view root);

/// "iOS", "watchOS", "tvOS" or "visionOS" for an asset folder's name; another word as written.
std::string imagePlatform(std::string_view folderName);

/// The images below `root` holding a disk image and a "Build", in name order.
std::vector<DownloadedImage> downloadedImages(const std::string& root, Date now);

/// The runtimes of a runtime list that name a "build"; absent unless it is a JSON object of objects.
std::optional<std::vector<RegisteredRuntime>> parseRegisteredRuntimes(std::string_view text);

/// The simulator tool's runtimes; absent when the tool is missing or fails.
std::optional<std::vector<RegisteredRuntime>> registeredRuntimes(const Context& context);

struct ImageSplit {
    std::vector<DownloadedImage> installed;
    std::vector<DownloadedImage> spare;
};

/// Images older than an hour that no runtime runs from: installed when a "Ready" runtime has their build.
ImageSplit splitImages(const std::vector<DownloadedImage>& images, const std::vector<RegisteredRuntime>& registered,
                       Date now);

/// Up to two items, "simulator-images-installed" then "simulator-images-spare"; the images and runtimes are
/// read from the context's root and tool when not handed in. None while the runtimes cannot be read.
std::vector<Item> imageItems(const std::set<std::string>& running, Date now, const Context& context,
                             std::optional<std::vector<DownloadedImage>> images = std::nullopt,
                             std::optional<std::vector<RegisteredRuntime>> registered = std::nullopt);

/// "sudo rm -rf -- 'a' 'b'".
std::string terminalCommand(const std::vector<std::string>& paths);

/// Removes the valid image paths in one administrator run of osascript; a line per refused path, then one for a
/// failed run or a path left in place, each with the command to run in a terminal.
std::vector<std::string> removeImages(const std::vector<std::string>& paths, const Context& context);

}  // namespace vorna::Cleanup
