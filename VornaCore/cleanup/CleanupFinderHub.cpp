// The finders' hub: the targets of the found items and the dispatch of their removals.
#include "VornaCore/cleanup/CleanupFinderHub.h"

#include "VornaCore/cleanup/CleanupAgeFinders.h"
#include "VornaCore/cleanup/CleanupAppCopies.h"
#include "VornaCore/cleanup/CleanupBrew.h"
#include "VornaCore/cleanup/CleanupContext.h"
#include "VornaCore/cleanup/CleanupImages.h"
#include "VornaCore/cleanup/CleanupRuntimes.h"
#include "VornaCore/cleanup/CleanupSafety.h"
#include "VornaCore/cleanup/CleanupTargets.h"
#include "VornaCore/cleanup/CleanupVersions.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace vorna::Cleanup {

namespace {

// The reference points into the static list of finderTargets and stays valid while the program
// runs. An unknown id is a programming error, not a state of the machine, so it throws.
const Target& hubTarget(std::string_view id) {
    const auto& targets = finderTargets();
    const auto found = std::find_if(targets.begin(), targets.end(), [&](const Target& t) { return t.id == id; });
    if (found == targets.end()) throw std::logic_error("no finder target " + std::string(id));
    return *found;
}

// An empty result ends here before the target is looked up, so a finder without finds leaves no
// item behind.
void hubAdd(std::vector<Item>& items, std::string_view id, std::vector<std::string> paths,
            const std::set<std::string>& running) {
    if (!paths.empty()) items.push_back(makeItem(hubTarget(id), std::move(paths), running));
}

}  // namespace

// The ids tie three places together: this table, the calls in finderItems and the comparisons in
// runFound. An id renamed only here makes hubTarget throw once its finder has a find, and one not
// renamed in runFound loses its own way of removal. The list is built on the first call and shared
// afterwards.
const std::vector<Target>& finderTargets() {
    static const std::vector<Target> targets = {
        {"temp-files", "Temporary files older than 3 days", "Временные файлы старше 3 дней", {}, Removal::remove,
         "nothing: apps make new ones when needed", "ничего: программы создадут новые, когда понадобится", true, {}},
        {"old-logs", "Logs and crash reports older than 30 days", "Журналы и отчёты о сбоях старше 30 дней", {},
         Removal::remove, "nothing: only old records go", "ничего: уходят только старые записи", true, {}},
        {"partial-downloads", "Unfinished downloads (older than a day)", "Недокачанные загрузки (старше суток)", {},
         Removal::trash, "moved to the Trash; start the download again if needed",
         "уйдут в Корзину; при необходимости скачайте заново", true, {}},
        {"homebrew-old", "Old Homebrew versions and downloads (brew cleanup)",
         "Старые версии и загрузки Homebrew (brew cleanup)", {}, Removal::command, "the current versions stay",
         "текущие версии остаются", true, {"brew"}},
        {"device-support", "Device symbols of old iOS / watchOS versions",
         "Символы устройств старых версий iOS / watchOS", {}, Removal::remove,
         "the two newest versions per platform stay; older ones are copied again if such a device connects",
         "две новейшие версии на платформу остаются; старые скопируются снова, если подключить такое устройство",
         true, {"Xcode"}},
        {"old-simulator-runtimes", "Old simulator runtimes (iOS, watchOS…)", "Старые среды симуляторов (iOS, watchOS…)",
         {}, Removal::command, "download again in Xcode → Settings → Components if needed",
         "при необходимости скачайте снова в Xcode → Settings → Components", false, simulatorNames()},
        {"old-app-versions", "Older copies of installed apps", "Старые копии установленных программ", {},
         Removal::trash, "moved to the Trash; the newest copy stays", "уйдут в Корзину; новейшая копия остаётся", false,
         {}},
        {"old-tool-versions", "Old versions kept by tools and apps (e.g. Claude Code)",
         "Старые версии, которые хранят программы (например, Claude Code)", {}, Removal::remove,
         "the newest version and any version in use stay", "новейшая версия и те, что сейчас работают, остаются", false,
         {}},
    };
    return targets;
}

// The caller passes the time in, so the finders that judge age all measure from one moment,
// however long the earlier ones take. The order of the calls is the order of the items.
std::vector<Item> finderItems(const std::set<std::string>& running, const std::vector<std::string>& userPaths,
                              bool userFolders, Date now, const Context& context) {
    std::vector<Item> items;
    hubAdd(items, "temp-files", oldTempFiles(now, userPaths, context), running);
    hubAdd(items, "old-logs", oldLogs(now, context), running);
    if (userFolders) hubAdd(items, "partial-downloads", partialDownloads(now, context), running);
    // Homebrew and the simulator runtimes go around hubAdd because they bring their own size
    // figure, which has to be set on the item just added.
    const BrewLeftovers brew = brewLeftovers(context);
    if (brew.paths && !brew.paths->empty()) {
        items.push_back(makeItem(hubTarget("homebrew-old"), *brew.paths, running));
        items.back().bytes = brew.bytes;
    }
    hubAdd(items, "device-support", oldDeviceSupport(context), running);
    const auto runtimes = oldRuntimes(now, context);
    if (!runtimes.empty()) {
        // These labels take the place of file paths in the item, and runFound later hands
        // item.paths to deleteRuntimes. Their form must therefore stay one that deleteRuntimes
        // understands.
        std::vector<std::string> labels;
        std::int64_t bytes = 0;
        for (const auto& runtime : runtimes) {
            labels.push_back(runtime.label);
            // On overflow the built-in stores the wrapped sum and returns true, so the total is
            // put back to the largest value. A further positive size overflows again and is held
            // there again.
            if (__builtin_add_overflow(bytes, runtime.bytes, &bytes)) bytes = INT64_MAX;
        }
        items.push_back(makeItem(hubTarget("old-simulator-runtimes"), std::move(labels), running));
        items.back().bytes = bytes;
    }
    hubAdd(items, "old-app-versions", oldAppCopies(userFolders, userPaths, context), running);
    hubAdd(items, "old-tool-versions", oldToolVersions(userPaths, context), running);
    // These items arrive complete, with their own ids, so no row of finderTargets is looked up for
    // them.
    for (auto& item : imageItems(running, now, context)) items.push_back(std::move(item));
    return items;
}

// An absent result and an empty list mean different things: absent says the id has no removal of
// its own here, as with "old-logs" or "device-support", while an empty list says the removal ran
// and has no errors to report. A caller must not treat the two alike.
std::optional<std::vector<std::string>> runFound(const Item& item, const Context& context) {
    // The item's paths are not passed on. Homebrew decides afresh what to remove, so the outcome
    // can differ from the paths listed earlier.
    if (item.id == "homebrew-old") return runBrewCleanup(context);
    if (item.id == "old-simulator-runtimes") return deleteRuntimes(item.paths, context);
    // Both ids come from imageItems and have no row in finderTargets.
    if (item.id == "simulator-images-installed" || item.id == "simulator-images-spare") {
        return removeImages(item.paths, context);
    }
    if (item.id == "temp-files") return removeTempFiles(item.paths, context);
    if (item.id == "old-app-versions") return removeOldAppCopies(item.paths, context);
    return std::nullopt;
}

}  // namespace vorna::Cleanup
