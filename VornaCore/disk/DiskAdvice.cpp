// DiskUsage advice: the walk over the size tree (`collectAdvice`), the big files and the advice order.
#include "VornaCore/disk/DiskAdvice.h"

#include "VornaCore/disk/DiskPaths.h"
#include "VornaCore/base/Saturating.h"

#include <algorithm>
#include <array>
#include <string>

namespace vorna::DiskUsage {
namespace {

constexpr std::int64_t smallestAdvisedFolder = 300LL * 1024 * 1024;
constexpr std::int64_t smallestAdvisedFile = 1024LL * 1024 * 1024;
constexpr int mostAppEntries = 8;

// State of one walk: `list` grows in the order entries are found, and `apps` counts across the
// whole tree, not per folder. `places` is a reference and must outlive the walk.
struct AdviceWalk {
    std::string_view home;
    const KindPlaces& places;
    std::array<std::string, 7> roots;
    std::vector<Advice> list;
    int apps = 0;

    bool isRoot(std::string_view path) const { return std::find(roots.begin(), roots.end(), path) != roots.end(); }

    void collectAdvice(const Node& node) {
        // This ends the whole branch: nothing below a small or locked folder is looked at.
        if (node.bytes < smallestAdvisedFolder || node.lock) return;
        auto nodeKind = kind(node.path, home, places);
        const auto parent = Paths::parentPath(node.path);
        if (isRoot(node.path) || (parent == "/Applications" && !node.path.ends_with(".app")) ||
            nodeKind.what == "Settings and system data of your account") {
            for (const auto& child : node.children) collectAdvice(child);
            return;
        }
        if (nodeKind.what != "Your files") {
            // The counter moves only for uninstall entries, since `&&` stops before it for others.
            // The ninth makes it 9 > 8 and is dropped, so the order of the walk, not size, picks
            // the eight.
            if (nodeKind.action.kind == Action::Case::uninstall && ++apps > mostAppEntries) return;
            list.push_back({node.path, node.name, node.bytes, std::move(nodeKind)});
            return;
        }
        // Entries from this index on were added beneath this node, so only they are subtracted
        // from its size. A 1000 MiB folder with 600 MiB advised below it keeps 400 MiB and is
        // listed; with 800 MiB advised, the remaining 200 MiB is under the minimum and it is not.
        const std::size_t before = list.size();
        for (const auto& child : node.children) collectAdvice(child);
        std::int64_t advised = 0;
        for (std::size_t index = before; index < list.size(); ++index) {
            advised = Saturating::sum(advised, list[index].bytes);
        }
        const auto rest = Saturating::difference(node.bytes, advised);
        if (isRoot(parent) && rest >= smallestAdvisedFolder) {
            list.push_back({node.path, node.name, rest, std::move(nodeKind)});
        }
    }
};

}  // namespace

bool adviceOrder(const Advice& a, const Advice& b) {
    // Equal sizes must compare false both ways, as the sort needs a strict order.
    if (a.kind.safety == b.kind.safety) return a.bytes > b.bytes;
    return a.kind.safety < b.kind.safety;
}

std::vector<Advice> advise(const Report& report, std::string_view home, int limit, const KindPlaces& places) {
    const std::string base(home);
    AdviceWalk walk{home,
                    places,
                    {base, report.volume.path, report.root.path, "/Applications", base + "/Applications",
                     base + "/Library", base + "/Library/Application Support"},
                    {},
                    0};
    walk.collectAdvice(report.root);
    auto& list = walk.list;
    // Taken before any file is appended, so files are tested against folder entries only and not
    // against each other.
    const std::size_t folders = list.size();
    for (const auto& file : report.bigFiles) {
        if (file.bytes < smallestAdvisedFile) continue;
        const bool held = std::any_of(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(folders),
                                      [&file](const Advice& entry) {
                                          // The size test keeps the index below in range, and the
                                          // slash keeps "/a/bc" from counting as held by "/a/b".
                                          return file.path.size() > entry.path.size() &&
                                                 file.path.starts_with(entry.path) &&
                                                 file.path[entry.path.size()] == '/';
                                      });
        if (held) continue;
        auto fileKind = kind(file.path, home, places);
        if (fileKind.safety == Safety::keep) continue;
        list.push_back({file.path, std::string(Paths::lastComponent(file.path)), file.bytes, std::move(fileKind)});
    }
    std::stable_sort(list.begin(), list.end(), adviceOrder);
    // A negative limit would turn into a huge unsigned number in the casts below and cut nothing.
    // The cut follows the sort, so the entries ranked last are the ones lost.
    if (limit < 0) limit = 0;
    if (list.size() > static_cast<std::size_t>(limit)) list.resize(static_cast<std::size_t>(limit));
    return list;
}

std::vector<Advice> advise(const Report& report, std::string_view home, int limit) {
    return advise(report, home, limit, kindPlaces(home));
}

}  // namespace vorna::DiskUsage
