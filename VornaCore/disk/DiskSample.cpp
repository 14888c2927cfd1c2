// DiskUsage::sample: the fixed tree, big files and fields, then advice and changes over them.
#include "VornaCore/disk/DiskSample.h"

#include "VornaCore/disk/DiskAdvice.h"
#include "VornaCore/disk/DiskPaths.h"
#include "VornaCore/disk/DiskTree.h"

#include <algorithm>
#include <string>

namespace vorna::DiskUsage {
namespace {

constexpr std::int64_t sampleGiB = 1024LL * 1024 * 1024;
constexpr std::int64_t sampleMiB = 1024LL * 1024;

// Builds a measured node named after the last path component. The size is taken as given and never
// summed from the children, so a parent may exceed them: home says 132 GiB while its listed
// children come to 127. Children are put largest first, the order `combined` and `graft` also
// keep, and equal sizes stay as listed.
Node folder(const std::string& path, std::int64_t bytes, std::int64_t recent = 0, std::vector<Node> children = {}) {
    std::stable_sort(children.begin(), children.end(), [](const Node& a, const Node& b) { return a.bytes > b.bytes; });
    return {std::string(Paths::lastComponent(path)), path, bytes, 1, std::move(children), std::nullopt, true, recent};
}

// A locked node has zero bytes and no recent growth, so it sorts behind its measured siblings and
// `changes` never reports it.
Node locked(const std::string& path, Lock lock) {
    auto node = folder(path, 0);
    node.lock = lock;
    return node;
}

}  // namespace

Report sample(std::string_view homeFolder, Date now) {
    const std::string home(homeFolder);
    const std::string library = home + "/Library";
    const std::string developer = library + "/Developer";
    const std::string support = library + "/Application Support";

    // The tree is built from the inside out, because each finished subtree is moved into its
    // parent's child list and its variable must not be read afterwards.
    auto developerNode = folder(
        developer, 42 * sampleGiB, 7 * sampleGiB,
        {folder(developer + "/CoreSimulator", 24 * sampleGiB, 3 * sampleGiB,
                {folder(developer + "/CoreSimulator/Devices", 22 * sampleGiB, 3 * sampleGiB)}),
         folder(developer + "/Xcode", 18 * sampleGiB, 4 * sampleGiB,
                {folder(developer + "/Xcode/DerivedData", 9 * sampleGiB, 4 * sampleGiB),
                 folder(developer + "/Xcode/iOS DeviceSupport", 6 * sampleGiB),
                 folder(developer + "/Xcode/Archives", 3 * sampleGiB)})});
    auto libraryNode = folder(library, 66 * sampleGiB, 8 * sampleGiB,
                              {std::move(developerNode), folder(library + "/Caches", 7 * sampleGiB, sampleGiB),
                               folder(support, 13 * sampleGiB, 0,
                                      {folder(support + "/Slack", 3 * sampleGiB), folder(support + "/Google", 4 * sampleGiB),
                                       locked(support + "/MobileSync", Lock::noAccess)}),
                               locked(library + "/Containers", Lock::privacy),
                               locked(library + "/Mobile Documents", Lock::privacy),
                               folder(library + "/Logs", 400 * sampleMiB)});
    auto homeNode = folder(home, 132 * sampleGiB, 11 * sampleGiB,
                           {std::move(libraryNode),
                            folder(home + "/Pictures", 38 * sampleGiB, 0,
                                   {folder(home + "/Pictures/Photos Library.photoslibrary", 38 * sampleGiB)}),
                            folder(home + "/Movies", 12 * sampleGiB, 600 * sampleMiB),
                            folder(home + "/Downloads", 9 * sampleGiB, 2400 * sampleMiB),
                            folder(home + "/Music", 2 * sampleGiB), locked(home + "/Documents", Lock::privacy),
                            locked(home + "/Desktop", Lock::privacy)});
    auto applications = folder("/Applications", 31 * sampleGiB, 0,
                               {folder("/Applications/Xcode.app", 12 * sampleGiB),
                                folder("/Applications/Final Cut Pro.app", 6 * sampleGiB),
                                folder("/Applications/Logic Pro.app", 3 * sampleGiB),
                                folder("/Applications/Keynote.app", 900 * sampleMiB)});
    // Built without `folder`, since its name is not the last component of its path and it counts
    // no files. Its 135 GiB close the sum: 132 for home, 31 for the applications and 135 make the
    // root's 298.
    Node remainder{std::string(remainderName), "/System", 135 * sampleGiB, 0, {}, std::nullopt, false, 0};

    Report report;
    // 494 less 196 GiB is 298, the size given to the root below; change these figures together.
    report.volume = {"/", "Macintosh HD", 494 * sampleGiB, 196 * sampleGiB, 12 * sampleGiB, true, true, "APFS"};
    report.root = folder("/", 298 * sampleGiB, 11 * sampleGiB,
                         {std::move(homeNode), std::move(applications), std::move(remainder)});
    // `folder` names a node by its last path component, which is empty for "/", so the volume's
    // name is set by hand.
    report.root.name = "Macintosh HD";
    report.bigFiles = {{home + "/Movies/Trip 2026.mov", 6 * sampleGiB, now - 7776000},
                       {home + "/Downloads/Installer.dmg", 2 * sampleGiB, now - 3456000}};
    // These nodes are made anew because those in the tree were moved away. The tree locks five
    // folders; MobileSync and Mobile Documents appear only there.
    report.skipped = {locked(home + "/Documents", Lock::privacy), locked(home + "/Desktop", Lock::privacy),
                      locked(library + "/Containers", Lock::privacy)};
    report.fullDiskAccess = false;
    report.date = now;
    report.seconds = 34.0;
    report.complete = true;

    const KindPlaces places{{"/Applications", home + "/Applications"}, {}, std::nullopt};
    // `advise` is given the report itself, so it runs once the tree, the big files and the skipped
    // folders are in place.
    report.advice = advise(report, home, 30, places);
    // With no earlier sizes, growth is each node's recent bytes. Home, Library, Developer,
    // CoreSimulator and Xcode are split into their children, which leaves DerivedData 4 GiB,
    // Devices 3 GiB, Downloads 2400 MiB, Caches 1 GiB and Movies 600 MiB, in that order.
    report.recent = changes(report.root, std::nullopt, 500 * sampleMiB, 12, home, places);
    return report;
}

}  // namespace vorna::DiskUsage
