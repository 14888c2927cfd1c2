// AsnTable::findResource and bundled: where a program finds the trail's shipped files.
#include "VornaCore/nettrail/AsnTable.h"

#include <system_error>

namespace vorna {
namespace {

// Finds a resource file by building a list of paths around the program's real folder and returning
// the first that is a regular file. The order of the list is the order of preference.
bool isFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::optional<std::filesystem::path> AsnTable::findResource(std::string_view name,
                                                            const std::filesystem::path& executable) {
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(executable, error);
    if (error) return std::nullopt;
    const std::filesystem::path folder = resolved.parent_path();
    const std::filesystem::path inResources = std::filesystem::path("Resources") / "NetTrail" / name;

    std::vector<std::filesystem::path> candidates{folder.parent_path() / inResources,
                                                  folder.parent_path() / "share" / "okrat" / "NetTrail" / name};
    std::filesystem::path ancestor = folder;
    // Five rounds cover the folder itself and 4 ancestors. The parent of the root is the root
    // again, so a shallow path just repeats a candidate.
    for (int level = 0; level < 5; ++level) {
        candidates.push_back(ancestor / inResources);
        ancestor = ancestor.parent_path();
    }
    for (const auto& candidate : candidates) {
        // `isFile` uses the overload with an error code, so a missing or unreadable path counts as
        // no file instead of throwing.
        if (isFile(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> AsnTable::bundled(const std::filesystem::path& executable) {
    return findResource(fileName, executable);
}

}  // namespace vorna
