// Compact: the disk report answer (what grew, the volume, the size tree, big files, advice, totals, legend).
#include "VornaCore/compact/Compact.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/Trash.h"
#include "VornaCore/base/Xdg.h"
#include "VornaCore/disk/DiskHistory.h"
#include "VornaCore/disk/DiskUsage.h"
#include "VornaCore/store/VornaStore.h"

#include <array>
#include <optional>
#include <string>

namespace vorna::Compact {
namespace {

// Builds the disk report answer from a finished scan. Paths are classified through one
// `Classifier` bound to the given places, so the growth list, the size tree and the largest files
// judge a path alike, while advice entries bring their own classification. `tree` recurses from
// the root and prunes by depth and by a size threshold derived from the root's total. The advice
// part must know the path of the unmeasured remainder, which is looked up among the root's
// children first. The context supplies the clock and store folder for the change in free space.
constexpr std::int64_t smallestShown = 104857600;        // 100 MiB
constexpr std::int64_t proportionalFrom = 20971520000;   // where 0.5 % of the total passes 100 MiB
constexpr std::size_t largestFilesShown = 25;

// Privacy is the only lock with its own wording; any other value reads as a failed read.
std::string_view lockText(DiskUsage::Lock lock) {
    return lock == DiskUsage::Lock::privacy ? "the owner has not allowed it" : "could not be read";
}

/// The path of the volume's used space outside the measured folders: no folder by that name exists, so it is
/// shown as null.
bool unmeasured(const DiskUsage::Node& node) { return !node.isFolder; }

// Binds the places of one report, so callers pass only a path.
class Classifier {
public:
    explicit Classifier(const DiskPlaces& places) : places_(places) {}
    DiskUsage::Kind operator()(const std::string& path) const {
        return DiskUsage::kind(path, places_.home, places_.appRoots, places_.trash);
    }

private:
    // A reference, not a copy: the places must outlive the classifier. In the short `diskReport`
    // overload they are a temporary, which lives until the full call has returned.
    const DiskPlaces& places_;
};

// Writes a node, then its children while `level` is below `depth`: depth 0 gives the root alone,
// depth 1 the root and its direct children. A child that is filtered out takes its whole subtree
// with it, so the sizes shown need not add up to the parent's.
nlohmann::json tree(const DiskUsage::Node& node, int level, int depth, std::int64_t smallest,
                    const Classifier& classify) {
    // The classification uses the real path even for the remainder, whose path is then written as
    // null.
    const auto kind = classify(node.path);
    nlohmann::json json = {{"path", unmeasured(node) ? nlohmann::json(nullptr) : nlohmann::json(node.path)},
                           {"size_gb", gbValue(node.bytes)},
                           {"safety", DiskUsage::name(kind.safety)},
                           {"what", kind.what}};
    // The size already written is replaced by null, so that a folder that could not be counted
    // does not look like one with a known size.
    if (node.lock) {
        json["not_counted"] = lockText(*node.lock);
        json["size_gb"] = nullptr;
    }
    if (level < depth) {
        auto children = nlohmann::json::array();
        for (const auto& child : node.children) {
            // Locked folders directly below the root are listed however small they are, since
            // their size is unknown and the gap should be visible. Deeper down, a locked folder
            // has to reach the threshold like the others.
            if (child.bytes >= smallest || (level == 0 && child.lock)) {
                children.push_back(tree(child, level + 1, depth, smallest, classify));
            }
        }
        // No "children" key appears either at the depth limit or when every child was filtered
        // out, so its absence does not prove a folder empty.
        if (!children.empty()) json["children"] = std::move(children);
    }
    return json;
}

}  // namespace

DiskPlaces DiskPlaces::current() {
    return {Xdg::home().string(), DiskUsage::appRoots(), Trash::defaultDataHome() / "Trash"};
}

nlohmann::json diskReport(const DiskUsage::Report& report, int depth, const DiskPlaces& places,
                          const Context& context) {
    const Classifier classify(places);
    nlohmann::json json = nlohmann::json::object();

    auto grew = nlohmann::json::array();
    // The list is passed on whole and in the report's order; the size threshold of the tree does
    // not apply here.
    for (const auto& change : report.recent) {
        const auto kind = classify(change.path);
        grew.push_back({{"path", change.path},
                        {"size_gb", gbValue(change.bytes)},
                        {"safety", DiskUsage::name(kind.safety)},
                        {"what", kind.what},
                        {"how", kind.how}});
    }
    json["grew_recently"] = std::move(grew);
    // `get<std::string>` throws if the JSON value is not a string, so this line depends on
    // `isoDate` giving text.
    json["grew_recently_basis"] =
        report.recentSince
            ? "grown since the scan of " + isoDate(*report.recentSince).get<std::string>()
            : std::string("files created or changed in the last 7 days (no earlier scan to compare with yet)");

    const auto& volume = report.volume;
    json["volume"] = {{"name", volume.name},
                      {"path", volume.path},
                      {"startup", volume.isStartup},
                      {"external", !volume.isInternal},
                      {"total_gb", gbValue(volume.totalBytes)},
                      {"used_gb", gbValue(volume.usedBytes())},
                      {"free_gb", gbValue(volume.freeBytes)},
                      {"purgeable_gb", gbValue(volume.purgeableBytes)},
                      {"format", volume.format}};

    // The two branches meet without a jump: 20971520000 / 200 is exactly 104857600. A root of 200
    // GiB (214748364800 bytes) gives a threshold of 1 GiB (1073741824), which keeps the tree short
    // on large disks.
    const std::int64_t smallest = report.root.bytes < proportionalFrom ? smallestShown : report.root.bytes / 200;
    json["scanned"] = tree(report.root, 0, depth, smallest, classify);

    auto files = nlohmann::json::array();
    // Takes the first 25 files as the report orders them; nothing is sorted here.
    for (std::size_t index = 0; index < report.bigFiles.size() && index < largestFilesShown; ++index) {
        const auto& file = report.bigFiles[index];
        const auto kind = classify(file.path);
        files.push_back({{"path", file.path},
                         {"size_gb", gbValue(file.bytes)},
                         {"safety", DiskUsage::name(kind.safety)},
                         {"what", kind.what},
                         {"modified", file.modified ? isoDate(*file.modified) : nullptr}});
    }
    json["largest_files"] = std::move(files);

    // Stays empty when all children of the root are folders. Comparing a path with an empty
    // optional is false, so then no advice entry loses its path.
    std::optional<std::string> remainder;
    for (const auto& child : report.root.children)
        if (unmeasured(child)) remainder = child.path;
    auto advice = nlohmann::json::array();
    std::array<std::int64_t, 3> totals{};
    for (const auto& entry : report.advice) {
        advice.push_back({{"path", entry.path == remainder ? nlohmann::json(nullptr) : nlohmann::json(entry.path)},
                          {"size_gb", gbValue(entry.bytes)},
                          {"safety", DiskUsage::name(entry.kind.safety)},
                          {"what", entry.kind.what},
                          {"how", entry.kind.how}});
        // The enumerator's number is the index, so safe, review and keep must stay 0, 1 and 2 to
        // match the keys below, and another value would need a larger array. The sum is plain: an
        // entry for a folder and one for its subfolder count the shared bytes twice.
        totals[static_cast<std::size_t>(entry.kind.safety)] += entry.bytes;
    }
    json["advice"] = std::move(advice);
    json["advice_totals_may_overlap"] = {{"safe_gb", gbValue(totals[0])},
                                         {"review_gb", gbValue(totals[1])},
                                         {"keep_gb", gbValue(totals[2])}};

    auto notCounted = nlohmann::json::array();
    for (const auto& node : report.skipped) notCounted.push_back(node.path);
    json["not_counted"] = std::move(notCounted);
    json["full_disk_access"] = report.fullDiskAccess;
    json["complete"] = report.complete;
    json["seconds"] = truncated(report.seconds);
    json["scanned_at"] = isoDate(report.date);
    json["safety_legend"] = {
        {"safe", "regenerates or is junk: can simply be removed (Clean up, Trash, build folders)"},
        {"review", "the owner's files, apps and backups: only the owner decides"},
        {"keep", "system, app data, libraries, cloud and backups: never delete by hand; use the way given in how"}};
    // Without a usable earlier figure both keys are left out, rather than reporting a change of 0.
    if (const auto change = DiskHistory::freeChange(volume.path, 7, volume.freeBytes, context.now, context.store)) {
        json["free_change_gb"] = gbValue(change->bytes);
        json["free_change_since"] = isoDate(change->since);
    }
    return json;
}

nlohmann::json diskReport(const DiskUsage::Report& report, int depth) {
    // The disk report names no calling agent, so it need not look for one.
    return diskReport(report, depth, DiskPlaces::current(), Context{VornaStore::directory(), Date::now(), {}});
}

}  // namespace vorna::Compact
