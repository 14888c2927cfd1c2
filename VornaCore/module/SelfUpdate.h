// SelfUpdate: the family's updatable products, the release manifest "version.json", the check for a newer
// release, and readers of installed app bundles.
#pragma once

#include "VornaCore/base/Http.h"
#include "VornaCore/base/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::SelfUpdate {

/// The maker's web host when no setting names another: manifests, product pages and release archives are
/// served from it over HTTPS.
inline constexpr std::string_view defaultMakerHost = "velmo.app";

/// "https://" + host + path.
std::string makerAddress(std::string_view host, std::string_view path);

/// An app of the family that the self-updater can update.
struct Product {
    /// The app's name; its installed bundle is this name followed by ".app".
    std::string name;
    std::string bundleID;
    /// The address of the product's "version.json".
    std::string feed;
    /// An earlier name under which the app may still be installed.
    std::optional<std::string> formerName;

    bool operator==(const Product&) const = default;

    /// The host app, Velmo Brisko (formerly Velmo Vorna), whose manifest lies on `host`.
    static Product vorna(std::string_view host = defaultMakerHost);
};

/// The host app's bundle identifier: its preference domain and how an installed or running host is known.
inline constexpr std::string_view bundleID = "com.okrat.VelmoVorna";

/// The host app's manifest address on `host`.
std::string feed(std::string_view host = defaultMakerHost);

/// A release as a product's manifest describes it.
struct Release {
    std::string version;
    /// "0" when the manifest gives none.
    std::string build;
    /// The download address of the release archive, as the manifest wrote it.
    std::string url;
    /// The archive's SHA-256: 64 lower-case hexadecimal digits.
    std::string sha256;

    bool operator==(const Release&) const = default;

    /// The form a release takes inside another record: the four strings under their field names.
    nlohmann::json toJson() const;
    /// None unless all four members are strings.
    static std::optional<Release> fromJson(const nlohmann::json& json);
};

/// The Info.plist key in which the host app declares the level of module requests it answers, and the lowest
/// level that counts as answering them.
inline constexpr std::string_view moduleRequestsKey = "VelmoModuleRequests";
inline constexpr long long moduleRequestsLevel = 2;

/// The release in a manifest, or none when the manifest is not a JSON object with the strings "version",
/// "url" (https on `makerHost`, compared without case) and "sha256" (64 hexadecimal digits, kept in lower case).
/// "build" is a string kept as it is, a whole number written in decimal, or else "0". Other members are ignored.
std::optional<Release> parse(std::string_view manifest, std::string_view makerHost = defaultMakerHost);

/// True when the release's build is newer than `build`, or else its version newer than `version`
/// (`AppUpdates::isNewer`).
bool isNewer(const Release& release, std::string_view version, std::string_view build);

/// Fetches the product's manifest and gives its release when that is newer than the running copy's version
/// and build (`isNewer`) and its version is not older than the running one, none when it is not. The fetch's failure is passed on as it is; a manifest that yields no release
/// fails with "cannot parse response". Blocks while `fetch` runs; safe on any thread.
Result<std::optional<Release>> check(const Product& product, std::string_view version, std::string_view build,
                                     const Http::Fetch& fetch, std::string_view makerHost = defaultMakerHost);

/// The bundle file names of the product: its name + ".app", then its former name + ".app" when it has one.
std::vector<std::string> appFiles(const Product& product);

/// An installed copy of a product.
struct Installed {
    std::string path;
    /// "CFBundleShortVersionString" and "CFBundleVersion", each "0" when absent or not a string.
    std::string version;
    std::string build;

    bool operator==(const Installed&) const = default;
};

/// The first installed copy of the product: every root is searched for the current bundle name before any is
/// searched for the former name, and a candidate counts only when its "Contents/Info.plist" reads and names the
/// product's bundle identifier. Candidate paths are the root's text, "/" and the file name.
std::optional<Installed> installed(const Product& product, const std::vector<std::filesystem::path>& roots);

/// What the installed host app says of itself.
struct Brisko {
    /// "CFBundleShortVersionString"; empty when absent or not a string.
    std::string version;
    /// Its `moduleRequestsKey` level (a number, or a decimal text) is at least `moduleRequestsLevel`.
    bool answersModules = false;

    bool operator==(const Brisko&) const = default;
};

/// The host app's self-description when `bundle` is the host app; none otherwise or when unreadable.
std::optional<Brisko> brisko(const std::filesystem::path& bundle);

/// Whether the host app installed in `roots` (under its current or former name) answers module requests.
bool answersModules(const std::vector<std::filesystem::path>& roots);

/// The running program's bundle, version and build.
struct RunningCopy {
    /// The ".app" folder enclosing the executable; none when it does not run from a bundle.
    std::optional<std::filesystem::path> bundle;
    std::string version;
    std::string build;
};

/// The nearest folder enclosing `executable` (links resolved) whose name ends in ".app"; none when the program
/// does not run from a bundle or cannot be resolved.
std::optional<std::filesystem::path> enclosingBundle(const std::filesystem::path& executable = "/proc/self/exe");

/// The running copy's bundle (`enclosingBundle`); version and build come from its Info.plist ("0" when absent or not a string). Without such a bundle the
/// running copy is described by the `builtInVersion` and `builtInBuild` the program was compiled with.
RunningCopy runningCopy(std::string_view builtInVersion, std::string_view builtInBuild,
                        const std::filesystem::path& executable = "/proc/self/exe");

}  // namespace vorna::SelfUpdate

template <>
struct std::hash<vorna::SelfUpdate::Product> {
    std::size_t operator()(const vorna::SelfUpdate::Product& product) const noexcept;
};

template <>
struct std::hash<vorna::SelfUpdate::Release> {
    std::size_t operator()(const vorna::SelfUpdate::Release& release) const noexcept;
};
