// Relocation targets: the built-in table of relocatable folders and where each lives on this machine.
#include "VornaCore/relocation/Relocation.h"

#include "VornaCore/base/Xdg.h"

namespace vorna::Relocation {

// Holds the fixed table of folders that can be offered for a move, with paths relative to home,
// and adapts it to the machine. target looks a row up by id in the table as written, while
// placedTargets returns a copy with each path replaced where Xdg names another place. The table is
// built on the first call and lives until the program ends, so references and pointers into it
// stay valid.
const std::vector<Target>& targets() {
    static const std::vector<Target> table = {
        {"xcode-derived-data", "Xcode DerivedData", "Library/Developer/Xcode/DerivedData", true, false},
        {"xcode-archives", "Xcode archives", "Library/Developer/Xcode/Archives", false, false},
        {"ios-device-support", "iOS device symbols", "Library/Developer/Xcode/iOS DeviceSupport", true, false},
        {"watchos-device-support", "watchOS device symbols", "Library/Developer/Xcode/watchOS DeviceSupport", true,
         false},
        {"huggingface-models", "AI models (Hugging Face)", ".cache/huggingface", false, false},
        {"ollama-models", "AI models (Ollama)", ".ollama/models", false, false},
        {"lmstudio-models", "AI models (LM Studio)", ".lmstudio/models", false, false},
        {"iphone-backups", "iPhone and iPad backups", "Library/Application Support/MobileSync/Backup", false, true},
        {"npm-cache", "npm cache", ".npm", true, false},
        {"pip-cache", "pip cache", "Library/Caches/pip", true, false},
        {"homebrew-cache", "Homebrew downloads", "Library/Caches/Homebrew", true, false},
        {"yarn-cache", "Yarn cache", "Library/Caches/Yarn", true, false},
        {"gradle-cache", "Gradle caches", ".gradle/caches", true, false},
        {"go-build-cache", "Go build cache", "Library/Caches/go-build", true, false},
        {"cocoapods-cache", "CocoaPods cache", "Library/Caches/CocoaPods", true, false},
        {"swiftpm-cache", "Swift package cache", "Library/Caches/org.swift.swiftpm", true, false},
    };
    return table;
}

// The pointer leads into the shared table, so it must not be freed, and its path is the one in the
// table, not the placed one. An unknown id gives null.
const Target* target(std::string_view id) {
    for (const auto& row : targets()) {
        if (row.id == id) return &row;
    }
    return nullptr;
}

std::vector<Target> placedTargets(const std::string& home) {
    std::vector<Target> placed;
    // Copied on purpose: the path may be changed below and the row is then moved out, neither of
    // which may touch the shared table.
    for (Target target : targets()) {
        // The table paths have no "~/", so it is added for the lookup. A row without another place
        // keeps its path.
        if (const auto place = Xdg::linuxPlace("~/" + target.path, home)) {
            // Every target lies under home: a place outside it (a cache home elsewhere) is never offered.
            if (!place->starts_with("~/")) continue;
            // Drops the two characters "~/", so "~/.cache/pip" would become ".cache/pip", relative
            // to home like the other rows.
            target.path = place->substr(2);
        }
        placed.push_back(std::move(target));
    }
    return placed;
}

}  // namespace vorna::Relocation
