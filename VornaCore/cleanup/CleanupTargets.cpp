// Cleanup targets: the tables, each built on first use (a function-local static: one complete value for
// concurrent first readers).
#include "VornaCore/cleanup/CleanupTargets.h"

#include "VornaCore/base/Xdg.h"
#include "VornaCore/cleanup/CleanupContext.h"

#include <algorithm>

namespace vorna::Cleanup {

// Holds the fixed data that describes each clean-up on offer, and answers questions about its ids
// and folders. The targets with a folder sit in one table, while those whose contents must be
// searched for have an empty folder list and a function of their own. Sets of process names are
// copied into the targets' `busy` fields, so a name added to a shared set reaches each target
// built from it. The id lists are derived from the tables where possible, and `isItemID` checks an
// id against both groups. The tables can call one another in whatever order they are first used,
// because each builds itself on its first call.
const std::set<std::string>& buildToolNames() {
    static const std::set<std::string> names = {"xcodebuild", "XCBBuildService", "SWBBuildService", "swift-build",
                                                "swift-frontend"};
    return names;
}

// Shared by the "simulator-caches" and "unavailable-simulators" targets, so both are held back by
// the same processes.
const std::set<std::string>& simulatorNames() {
    static const std::set<std::string> names = {"Simulator", "launchd_sim", "simctl"};
    return names;
}

// Each row fills `Target` by position: id, the two titles, folders, removal, the two after texts,
// `recommended`, `busy`. The titles and the after texts are neighbouring strings, so a swapped
// pair compiles and shows the wrong language. "huggingface-models" is the one row with
// `recommended` false.
const std::vector<Target>& targets() {
    static const std::vector<Target> table = [] {
        // These texts are shared by the npm, Yarn and pip rows, so a new wording here changes
        // three targets.
        const std::string downloadedOnInstall = "packages are downloaded again on install";
        const std::string downloadedOnInstallRu = "пакеты скачаются при установке";
        return std::vector<Target>{
            {"xcode-derived-data", "Xcode DerivedData", "Xcode DerivedData", {"~/Library/Developer/Xcode/DerivedData"},
             Removal::contents, "rebuilt by the next build (first build is slower)",
             "пересоберётся при следующей сборке (первая будет дольше)", true, buildToolNames()},
            {"simulator-caches", "Simulator caches", "Кэши симуляторов", {"~/Library/Developer/CoreSimulator/Caches"},
             Removal::contents, "regenerated", "создаются заново", true, simulatorNames()},
            {"swiftpm-cache", "Swift package cache", "Кэш пакетов Swift", {"~/Library/Caches/org.swift.swiftpm"},
             Removal::contents, "packages are downloaded again on the next resolve", "пакеты скачаются заново", true,
             buildToolNames()},
            {"cocoapods-cache", "CocoaPods cache", "Кэш CocoaPods", {"~/Library/Caches/CocoaPods"}, Removal::contents,
             "pods are downloaded again", "поды скачаются заново", true, {"pod"}},
            {"homebrew-cache", "Homebrew downloads", "Загрузки Homebrew", {"~/Library/Caches/Homebrew"},
             Removal::contents, "downloaded again only if a package is reinstalled",
             "скачаются, только если переустановить пакет", true, {"brew"}},
            {"npm-cache", "npm cache", "Кэш npm", {"~/.npm/_cacache"}, Removal::contents, downloadedOnInstall,
             downloadedOnInstallRu, true, {"npm"}},
            {"yarn-cache", "Yarn cache", "Кэш Yarn", {"~/Library/Caches/Yarn"}, Removal::contents,
             downloadedOnInstall, downloadedOnInstallRu, true, {"yarn"}},
            {"pip-cache", "pip cache", "Кэш pip", {"~/Library/Caches/pip"}, Removal::contents, downloadedOnInstall,
             downloadedOnInstallRu, true, {"pip", "pip3"}},
            {"go-build-cache", "Go build cache", "Кэш сборки Go", {"~/Library/Caches/go-build"}, Removal::contents,
             "rebuilt by the next build", "пересоберётся", true, {"go"}},
            {"gradle-cache", "Gradle caches", "Кэши Gradle", {"~/.gradle/caches"}, Removal::contents,
             "dependencies are downloaded again", "зависимости скачаются заново", true, {"java", "gradle"}},
            {"huggingface-models", "Downloaded AI models (Hugging Face)", "Скачанные модели ИИ (Hugging Face)",
             {"~/.cache/huggingface"}, Removal::contents, "downloaded again on next use (can be many GB)",
             "скачаются заново при использовании (могут быть десятки ГБ)", false, {"python", "python3", "Python"}},
        };
    }();
    return table;
}

// Collected afresh from the table on each call, so a row added to `targets()` appears here without
// a second list to update.
std::vector<std::string> fixedIDs() {
    std::vector<std::string> ids;
    for (const Target& target : targets()) ids.push_back(target.id);
    return ids;
}

// Kept by hand, unlike `fixedIDs()`: an id missing here is also missing from `dynamicIDs()`, and
// `isItemID` then refuses it.
const std::vector<std::string>& finderIDs() {
    static const std::vector<std::string> ids = {"temp-files",        "old-logs",
                                                 "partial-downloads", "homebrew-old",
                                                 "device-support",    "old-simulator-runtimes",
                                                 "old-app-versions",  "old-tool-versions",
                                                 "simulator-images-installed", "simulator-images-spare"};
    return ids;
}

// The three ids written here belong to the targets defined below, and their text must stay equal
// to the ids in those functions. With the ten finder ids appended, the list has thirteen entries.
const std::vector<std::string>& dynamicIDs() {
    static const std::vector<std::string> ids = [] {
        std::vector<std::string> all = {"unavailable-simulators", "installers", "project-build-folders"};
        all.insert(all.end(), finderIDs().begin(), finderIDs().end());
        return all;
    }();
    return ids;
}

// The match is exact and case-sensitive: "installers" is found in the dynamic list and "pip-cache"
// in the table, while "Installers" and an empty id are refused. It compares against the table
// directly, which avoids building the vector that `fixedIDs()` returns.
bool isItemID(std::string_view id) {
    const auto& dynamic = dynamicIDs();
    const auto& fixed = targets();
    return std::find(dynamic.begin(), dynamic.end(), id) != dynamic.end() ||
           std::any_of(fixed.begin(), fixed.end(), [id](const Target& target) { return target.id == id; });
}

const Target& unavailableSimulatorsTarget() {
    static const Target target{"unavailable-simulators", "Simulators of removed iOS versions",
                               "Симуляторы удалённых версий iOS", {}, Removal::command,
                               "nothing: these runtimes are no longer installed", "ничего: этих версий iOS уже нет",
                               true, simulatorNames()};
    return target;
}

// `busy` is empty, so no running process holds this target back. The after texts promise the
// Trash, so they must change together with `Removal::trash`.
const Target& installersTarget() {
    static const Target target{"installers", "Old installers (DMG, PKG, XIP) in Downloads and Desktop",
                               "Старые установщики (DMG, PKG, XIP) в Загрузках и на Рабочем столе", {},
                               Removal::trash, "moved to the Trash; download again if needed",
                               "уйдут в Корзину; при необходимости скачать заново", true, {}};
    return target;
}

const Target& projectBuildFoldersTarget() {
    static const Target target = [] {
        // A copy, because the shared set is const and also serves the Xcode and Swift rows. The
        // package managers are added for this target alone, which gives nine names: five build
        // tools and four package managers.
        std::set<std::string> busy = buildToolNames();
        busy.insert({"npm", "pnpm", "yarn", "bun"});
        return Target{"project-build-folders", "Build folders of projects idle for 7+ days (node_modules, .build)",
                      "Папки сборки проектов без изменений 7+ дней (node_modules, .build)", {}, Removal::remove,
                      "restored by npm install / swift build", "восстановятся через npm install / swift build", true,
                      std::move(busy)};
    }();
    return target;
}

std::vector<std::string> protectedFolders(const Context& context) {
    return {context.userDirs.desktop, context.userDirs.documents, context.userDirs.download};
}

// A folder for which `linuxPlace` gives nothing comes back unchanged, so a caller gets a path
// either way.
std::string folderHere(const std::string& folder, const Context& context) {
    return Xdg::linuxPlace(folder, context.home).value_or(folder);
}

}  // namespace vorna::Cleanup
