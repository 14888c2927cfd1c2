// ModuleSettings: the built-in values from the environment, overridden by a Defaults domain.
#include "VornaCore/module/ModuleSettings.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Xdg.h"

#include <cstdlib>

namespace vorna {

// Tries two layouts: a program inside a bundle gives the folder holding that bundle; otherwise a
// program in a "bin" folder, such as /usr/bin/app, gives /usr joined with `prefixAppRoot`,
// provided that folder exists.
std::optional<std::filesystem::path> ModuleSettings::installedRoot(const std::filesystem::path& executable) {
    if (auto bundle = SelfUpdate::enclosingBundle(executable)) return bundle->parent_path();
    std::error_code error;
    // Resolves links first: for "/proc/self/exe" the parent folder's name would otherwise never be
    // "bin".
    const std::filesystem::path program = std::filesystem::canonical(executable, error);
    if (error || program.parent_path().filename() != "bin") return std::nullopt;
    std::filesystem::path root = program.parent_path().parent_path() / prefixAppRoot;
    if (!std::filesystem::is_directory(root, error)) return std::nullopt;
    return root;
}

// The built-in key comes first and empty ones are left out, so the list is empty when neither is
// set.
std::vector<std::string> ModuleSettings::makerKeys() const {
    std::vector<std::string> keys;
    for (const std::string* key : {&builtInMakerKey, &makerPublicKey}) {
        if (!key->empty()) keys.push_back(*key);
    }
    return keys;
}

ModuleSettings ModuleSettings::forUser(const std::filesystem::path& home, std::string_view cacheHome,
                                       const std::optional<std::filesystem::path>& installedRoot) {
    ModuleSettings settings;
    // The installed root goes ahead of the user's own folder, and is skipped when it is that
    // folder, which would otherwise be listed twice.
    if (installedRoot && *installedRoot != home / "Applications") settings.appRoots.push_back(*installedRoot);
    settings.appRoots.push_back(home / "Applications");
    // A relative or empty cache path counts as unset and falls back to ".cache" under the home
    // folder.
    const std::filesystem::path cache = cacheHome.starts_with('/') ? std::filesystem::path(cacheHome) : home / ".cache";
    settings.cacheFolder = cache / "VelmoVorna";
    return settings;
}

ModuleSettings ModuleSettings::builtIn() {
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    // A null from getenv becomes "", since a string_view must not be built from a null pointer.
    return forUser(Xdg::home(), cacheHome != nullptr ? cacheHome : "", installedRoot("/proc/self/exe"));
}

ModuleSettings ModuleSettings::read(const Defaults& defaults) {
    ModuleSettings settings = builtIn();
    if (auto host = defaults.string(makerHostKey); host && !host->empty()) settings.makerHost = std::move(*host);
    if (auto file = defaults.string(caFileKey); file && !file->empty()) settings.caFile = std::move(*file);
    // Unlike the host and the CA file, an empty value is taken over here; makerKeys then skips it.
    if (auto key = defaults.string(makerPublicKeyKey)) settings.makerPublicKey = std::move(*key);
    if (auto roots = defaults.stringList(appRootsKey); roots && !roots->empty()) {
        // A non-empty list replaces the built-in roots altogether, the installed one included.
        settings.appRoots.assign(roots->begin(), roots->end());
    }
    return settings;
}

}  // namespace vorna
