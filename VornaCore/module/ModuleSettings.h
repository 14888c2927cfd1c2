// ModuleSettings: the settings the family's self-update and bundle moves share: maker host, trust, app roots.
#pragma once

#include "VornaCore/module/MakerKey.h"
#include "VornaCore/module/ReleaseArchive.h"
#include "VornaCore/module/SelfUpdate.h"

#include <cstddef>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

class Defaults;

struct ModuleSettings {
    /// The maker's web host: manifests, product pages and release archives are "https://<host>/…", and a
    /// manifest naming an archive on any other host is refused.
    std::string makerHost = std::string(SelfUpdate::defaultMakerHost);
    /// A PEM file of the certificates trusted for the maker's host; absent: the system's store.
    std::optional<std::filesystem::path> caFile;
    /// The maker's public key (P-256, PEM) built into the program (`MakerKey::builtIn`); empty in a build that
    /// was given none.
    std::string builtInMakerKey = std::string(MakerKey::builtIn());
    /// A further key the user or an administrator trusts release bundles to be signed with, besides the built-in
    /// one: PEM text, or the path of a PEM file. Empty: none.
    std::string makerPublicKey;
    /// Bounds far above a real release (a few megabytes): the download, and the files it unpacks to.
    std::size_t largestDownload = std::size_t{256} << 20;
    ReleaseArchive::Limits largestRelease;
    /// The folders apps are installed in, searched in this order: the one the installed copy lives in
    /// (`installedRoot`), then "~/Applications".
    std::vector<std::filesystem::path> appRoots;
    /// Where updates are staged: "VelmoVorna" in $XDG_CACHE_HOME (default "~/.cache").
    std::filesystem::path cacheFolder;

    /// The keys a release bundle may be signed with: the built-in one and `makerPublicKey`, those that are set.
    /// Empty: no key is set, and every update is refused.
    std::vector<std::string> makerKeys() const;

    /// Defaults-file keys of the settings a user or administrator may change.
    static constexpr std::string_view makerHostKey = "makerHost";
    static constexpr std::string_view caFileKey = "makerCAFile";
    static constexpr std::string_view makerPublicKeyKey = "makerPublicKey";
    static constexpr std::string_view appRootsKey = "appRoots";

    /// The folder beneath an install prefix that `cmake --install` and the package put the app bundles in.
    static constexpr std::string_view prefixAppRoot = "lib/okrat";

    /// The app root of the installed copy that `executable` belongs to: the folder holding the ".app" bundle it
    /// runs from, else "<prefix>/lib/okrat" when it is "<prefix>/bin/<program>" and that folder exists (the
    /// command line beside an installed app); none for a program run from a build folder.
    static std::optional<std::filesystem::path> installedRoot(const std::filesystem::path& executable);

    /// The built-in settings for a user with the home folder `home`: the app roots are `installedRoot` (when
    /// given) and "<home>/Applications"; the cache folder is in `cacheHome` when that is an absolute path (the
    /// value of $XDG_CACHE_HOME), else in "<home>/.cache".
    static ModuleSettings forUser(const std::filesystem::path& home, std::string_view cacheHome,
                                  const std::optional<std::filesystem::path>& installedRoot = std::nullopt);

    /// `forUser` with $HOME (else the account's home folder), $XDG_CACHE_HOME and the running program's
    /// `installedRoot`.
    static ModuleSettings builtIn();

    /// The built-in settings with every key that `defaults` holds in the right kind put in place (an empty
    /// host, CA file or root list is no setting).
    static ModuleSettings read(const Defaults& defaults);
};

}  // namespace vorna
