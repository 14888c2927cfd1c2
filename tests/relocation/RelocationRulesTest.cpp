// The folder rules over a fixture home: each rule's case and the order in which they are tried.
#include "VornaCore/relocation/Relocation.h"
#include "tests/relocation/RelocationFixtures.h"

#include <gtest/gtest.h>

namespace vorna::test {
namespace {

namespace fs = std::filesystem;

// Each path is given with the one answer expected for it. Where several rules could fit, the text
// shows which is tried first: Library/Mobile Documents/x gets the app data answer and not the
// cloud one, which appears for a Library/CloudStorage folder deeper in the home.
TEST(RelocationRules, EachRuleInItsOrder) {
    RelocationBed bed;
    // The folders have to exist, or these paths could get the answer for something that is not a
    // folder instead of that of their own rule.
    for (const char* folder : {"Downloads/big", "Library/Caches/pip/wheels", "Library/Mobile Documents/x",
                               "Desktop/project", "Documents/notes", "X.PhotosLibrary/y", "Tool.app",
                               "code/a/Library/CloudStorage/z", "moved/inner", "around/moved", "plain"}) {
        bed.folder(folder);
    }
    // This folder makes Desktop count as synced. There is no such folder for Documents, so
    // Desktop/project is refused while Documents/notes may be moved.
    bed.folder("Library/Mobile Documents/com~apple~CloudDocs/Desktop");
    fs::create_directory_symlink(bed.root.path(), bed.home + "/linked");
    // The two records cover both directions of the last rule: moved/inner lies inside a moved
    // folder, and "around" contains one.
    Relocation::saveRecords({bed.record("moved"), bed.record("around/moved/deep")}, bed.context);
    const std::string home = bed.home;

    // Several rows spell a path in an unusual way. "//Downloads/./big/.." comes down to Downloads
    // and "~/Downloads/" names the same folder, so both get its answer. "/../home2/x" begins with
    // the home's text but leads out of it, and the bare "plain" is no path inside the home
    // although a folder of that name is there.
    const struct {
        std::string path;
        // No value means that the folder may be moved. Library/Caches/pip is such a case, while
        // Library/Caches above it and pip/wheels below it are refused.
        std::optional<std::string> refusal;
    } cases[] = {
        {home, "only folders inside your home folder"},
        {home + "/", "only folders inside your home folder"},
        {bed.root.path().string(), "only folders inside your home folder"},
        {home + "/../home2/x", "only folders inside your home folder"},
        {"plain", "only folders inside your home folder"},
        {home + "/missing", "not a folder (or already a link)"},
        {home + "/linked", "not a folder (or already a link)"},
        {home + "/Downloads", "a main folder of your home: move what is inside it instead"},
        {"~/Downloads/", "a main folder of your home: move what is inside it instead"},
        {home + "//Downloads/./big/..", "a main folder of your home: move what is inside it instead"},
        {home + "/Downloads/big", std::nullopt},
        {home + "/Library/Caches/pip", std::nullopt},
        {home + "/Library/Caches/pip/wheels", "app data in Library: programs expect it on the machine"},
        {home + "/Library/Caches", "app data in Library: programs expect it on the machine"},
        {home + "/Library/Mobile Documents/x", "app data in Library: programs expect it on the machine"},
        {home + "/code/a/Library/CloudStorage/z", "an iCloud or cloud drive folder"},
        {home + "/Desktop/project", "synced with iCloud (Desktop and Documents in iCloud Drive)"},
        {home + "/Documents/notes", std::nullopt},
        {home + "/X.PhotosLibrary/y", "a Photos, Music or app bundle: use that program's own way to move it"},
        {home + "/Tool.app", "a Photos, Music or app bundle: use that program's own way to move it"},
        {home + "/moved/inner", "inside or around a folder already moved"},
        {home + "/around", "inside or around a folder already moved"},
        {home + "/plain", std::nullopt},
    };
    // The path is printed with a failure, as many rows share the same refusal text.
    for (const auto& [path, refusal] : cases) {
        EXPECT_EQ(Relocation::refusal(path, home, bed.context), refusal) << path;
    }
}

TEST(RelocationRules, KeysSecretsAndTheAppDataOfTheXdgFoldersStay) {
    RelocationBed bed;
    const std::string home = bed.home;
    // Two folders mark the limits of the rules: code/.config/tool has a .config that is not
    // directly in the home, and .local/bin lies beside the refused .local/share and .local/state.
    // Both may be moved.
    for (const char* folder : {".ssh/keys", ".gnupg", ".aws", ".config/Code/User", ".local/share/VelmoVorna",
                               ".local/state/wireplumber", ".local/bin", "code/.config/tool", ".cache/pip"}) {
        bed.folder(folder);
    }
    const std::string secrets = "keys and secrets: they stay on this machine";
    const struct {
        std::string path;
        std::optional<std::string> refusal;
    } cases[] = {
        {home + "/.ssh", secrets},
        {home + "/.ssh/keys", secrets},
        {home + "/.gnupg", secrets},
        {home + "/.aws", secrets},
        {home + "/.config", "a main folder of your home: move what is inside it instead"},
        {home + "/.config/Code", "app data in .config: programs expect it on the machine"},
        {home + "/.config/Code/User", "app data in .config: programs expect it on the machine"},
        {home + "/.local/share", "app data in .local/share: programs expect it on the machine"},
        {home + "/.local/share/VelmoVorna", "app data in .local/share: programs expect it on the machine"},
        {home + "/.local/state/wireplumber", "app data in .local/state: programs expect it on the machine"},
        {home + "/.local/bin", std::nullopt},
        {home + "/code/.config/tool", std::nullopt},
        {home + "/.cache/pip", std::nullopt},
    };
    for (const auto& [path, refusal] : cases) {
        EXPECT_EQ(Relocation::refusal(path, home, bed.context), refusal) << path;
    }
}

// A link in the home leads nothing past the rules: a folder is judged where it really lies.
TEST(RelocationRules, AFolderReachedThroughALinkIsJudgedWhereItLies) {
    RelocationBed bed;
    const std::string home = bed.home;
    // Each link target holds a subfolder, because the rows need a real folder whose path merely
    // passes through a link.
    for (const char* folder : {".gnupg/private-keys-v1.d", ".ssh/keys", ".config/app/data", ".cache/tool/data"}) {
        bed.folder(folder);
    }
    const auto outside = bed.root / "elsewhere";
    fs::create_directories(outside / "data");
    // The relative targets are resolved from the folder the link is in, here the home, so "gpg"
    // leads to its .gnupg. "out" has an absolute target and leads outside the home.
    for (const auto& [link, target] : std::map<std::string, fs::path>{{"gpg", ".gnupg"},
                                                                      {"s", ".ssh"},
                                                                      {"cfg", ".config/app"},
                                                                      {"tool", ".cache/tool"},
                                                                      {"out", outside}}) {
        fs::create_directory_symlink(target, home + "/" + link);
    }
    // The home itself reached through a link of its own.
    fs::create_directory_symlink(home, bed.root / "home-link");
    const std::string linkedHome = (bed.root / "home-link").string();
    const std::string secrets = "keys and secrets: they stay on this machine";
    // Each row brings its own home, since either the path, the home or both may be spelled through
    // home-link. Comparing the texts alone would find home/tool/data outside linkedHome, though it
    // is the same home.
    const struct {
        std::string path;
        std::string home;
        std::optional<std::string> refusal;
    } cases[] = {
        {home + "/gpg/private-keys-v1.d", home, secrets},
        {home + "/s/keys", home, secrets},
        {home + "/cfg/data", home, "app data in .config: programs expect it on the machine"},
        {home + "/out/data", home, "only folders inside your home folder"},
        {home + "/tool/data", home, std::nullopt},
        {linkedHome + "/gpg/private-keys-v1.d", home, secrets},
        {home + "/tool/data", linkedHome, std::nullopt},
        {linkedHome + "/.cache/tool/data", linkedHome, std::nullopt},
        {home + "/tool", home, "not a folder (or already a link)"},
    };
    for (const auto& [path, given, refusal] : cases) {
        EXPECT_EQ(Relocation::refusal(path, given, bed.context), refusal) << path << " in " << given;
    }
    // Links are resolved in the parent and the last part is kept as it stands: tool/data becomes
    // .cache/tool/data, but "tool" stays a link that the rules can refuse. A path whose parent is
    // missing comes back unchanged.
    EXPECT_EQ(Relocation::realParentPath(home + "/tool/data"), home + "/.cache/tool/data");
    EXPECT_EQ(Relocation::realParentPath(home + "/tool"), home + "/tool");
    EXPECT_EQ(Relocation::realParentPath(home + "/missing/x"), home + "/missing/x");
}

}  // namespace
}  // namespace vorna::test
