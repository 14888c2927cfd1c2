// SelfUpdateInstall: downloading a release, checking it is the maker's, and swapping it in for the installed app.
#pragma once

#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/Result.h"
#include "VornaCore/module/ModuleScript.h"
#include "VornaCore/module/SelfUpdate.h"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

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

/// Downloads the release's archive into a rebuilt staging folder, compares its digest with the manifest's,
/// extracts it (see `ReleaseArchive::extract`), takes the product's bundle out of it (under the current
/// name, else the former one) as "new/<name>.app", and `verify`s that; returns the staged bundle's path.
/// The download gives up on a connection that does not open or a transfer that stalls, never on a slow one.
/// Failures: the file system's or the download's error as it is, or "bad url", "download: HTTP error",
/// "SHA-256 does not match version.json" (nothing is extracted then), "the archive did not open",
/// "no <name>.app in the archive", or `verify`'s. The installed app is not touched. Blocks; `step` is called
/// on the calling thread.
Result<std::filesystem::path> prepare(const Release& release, const Product& product,
                                      const std::function<void(Step)>& step, const ModuleSettings& settings);

/// Succeeds when the bundle is the product's release signed by the maker: its Info.plist names the product's
/// bundle identifier ("not <name>"), its short version is the release's ("version is not <version>"), and its
/// signature (`BundleSignature::verify`) is by the key of the setting `makerPublicKey` ("the signature is not
/// <name>'s", also when no key is set).
Status verify(const std::filesystem::path& bundle, const Release& release, const Product& product,
              std::string_view makerPublicKey);

/// The places beside the installed bundle, in its own folder, that a swap moves the replaced bundle to
/// (".<name>.app.old") and brings the staged one in at (".<name>.app.new"). The staging folder is often on
/// another file system (a separate home partition, a cache in memory), where a move is a copy that can stop
/// half-way; only the move of the staged bundle into this folder crosses it, while the installed bundle stays
/// untouched, and every move after that is a rename within one folder.
std::filesystem::path backupPath(const std::filesystem::path& installed);
std::filesystem::path incomingPath(const std::filesystem::path& installed);

/// The swap script. As "$1" the installed bundle, "$2" the staged one, "$3" the process to wait for (at most
/// 30 s), "$4" the backup path, "$5" the executable to relaunch and "$6" the incoming path. The staged bundle
/// is brought to the incoming path, the installed one moved to the backup and the incoming one into its place;
/// when a step fails the installed bundle is put back and what was brought in removed. Then the app is started
/// again from "$5" unless `relaunch` is false.
std::string swapScript(bool relaunch);

/// The command that runs the swap script for those bundles, with the backup and incoming paths beside the
/// installed one.
ChildProcess::Command swapCommand(const std::filesystem::path& installed, const std::filesystem::path& staged,
                                  pid_t pid, bool relaunch, const std::filesystem::path& executable);

/// Starts the swap script detached and returns at once; the caller then quits. Fails with "<folder> is not
/// writable" when the installed bundle's folder is not, or with the reason the shell did not start.
Status swap(const std::filesystem::path& installed, const std::filesystem::path& staged, pid_t pid, bool relaunch,
            const std::filesystem::path& executable,
            const ModuleScript::WritableCheck& isWritable = ModuleScript::isWritable);

}  // namespace vorna::SelfUpdate
