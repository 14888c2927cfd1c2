// SelfUpdateInstall: downloading a release, checking it is the maker's, and swapping it in for the installed app.
#pragma once

#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/Http.h"
#include "VornaCore/base/Result.h"
#include "VornaCore/module/ModuleScript.h"
#include "VornaCore/module/SelfUpdate.h"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorna {
struct ModuleSettings;
}

namespace vorna::SelfUpdate {

/// The progress `prepare` reports, in this order.
enum class Step { downloading, verifying, ready };

/// The product's staging folder in `cacheFolder` (the settings' "…/VelmoVorna"): "update" for the host app,
/// "update-" + bundle identifier for any other. While an update is prepared and swapped it holds:
inline constexpr std::string_view archiveEntry = "update.archive";  ///< the download, removed once verified
inline constexpr std::string_view mountEntry = "mount";             ///< the extracted archive, removed again
inline constexpr std::string_view newEntry = "new";                 ///< holds "<name>.app", the staged bundle
std::filesystem::path stagingFolder(const Product& product, const std::filesystem::path& cacheFolder);

/// The SHA-256 of a file as 64 lower-case hexadecimal digits, read in chunks of 1,048,576 bytes.
Result<std::string> fileDigest(const std::filesystem::path& file);

/// The fetch of the self-updater's manifests: a GET of at most 15 seconds over HTTPS only (redirects too) that
/// counts only status 200 and a body of at most 8 MiB; `caFile` (a PEM bundle) replaces the system's trust.
Http::Fetch manifestFetch(std::optional<std::filesystem::path> caFile);

/// Downloads the release's archive into a rebuilt staging folder over HTTPS only (redirects too, at most the
/// settings' `largestDownload` bytes), compares its digest with the manifest's, extracts it within the
/// settings' `largestRelease` (see `ReleaseArchive::extract`), takes the product's bundle out of it (under the
/// current name, else the former one) as "new/<name>.app", and `verify`s that with the settings' `makerKeys`;
/// returns the staged bundle's path. The download gives up on a connection that does not open or a transfer
/// that stalls, never on a slow one. Failures: "no key is set" (before anything is fetched), the file system's
/// or the download's error as it is, or "bad url", "download: HTTP error", "SHA-256 does not match
/// version.json" (nothing is extracted then), "the archive did not open", "no <name>.app in the archive", or
/// `verify`'s; a failure leaves the staging folder empty. The installed app is not touched. Blocks; `step` is
/// called on the calling thread.
Result<std::filesystem::path> prepare(const Release& release, const Product& product,
                                      const std::function<void(Step)>& step, const ModuleSettings& settings);

/// Succeeds when the bundle is the product's release signed by the maker, checked in this order: "no key is
/// set" when `makerKeys` is empty; its signature (`BundleSignature::verify`) is by one of `makerKeys` for the
/// product's bundle identifier ("the signature is not <name>'s"); only then is its Info.plist read (small, and
/// through no link): it names the product's bundle identifier ("not <name>"), and the release's version
/// ("version is not <version>") and build ("build is not <build>").
Status verify(const std::filesystem::path& bundle, const Release& release, const Product& product,
              const std::vector<std::string>& makerKeys);

/// The script that starts the app again once it has ended: "$1" the process to wait for (at most 30 s), "$2"
/// the executable to start.
std::string relaunchScript();

/// Puts the staged bundle in the place of the installed one now, in one step (`BundleSwap::replace`), and
/// then, when `relaunch` is true, leaves the relaunch script detached waiting for `pid` to end to start
/// `executable`; the caller then quits. Fails, with the installed app as it was, with the reason the swap
/// cannot be made ("<folder> is not writable", "<folder> can be written by other users", …), so the caller
/// quits only once the new bundle is in place.
Status swap(const std::filesystem::path& installed, const std::filesystem::path& staged, pid_t pid, bool relaunch,
            const std::filesystem::path& executable,
            const ModuleScript::WritableCheck& isWritable = ModuleScript::isWritable);

}  // namespace vorna::SelfUpdate
