// SelfUpdateInstall: prepare (download, digest, extract, verify), verify, and the detached swap script.
#include "VornaCore/module/SelfUpdateInstall.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Http.h"
#include "VornaCore/base/InfoPlist.h"
#include "VornaCore/base/RemoveBeneath.h"
#include "VornaCore/base/Sha256.h"
#include "VornaCore/base/UrlParts.h"
#include "VornaCore/module/BundleSignature.h"
#include "VornaCore/module/ModuleSettings.h"
#include "VornaCore/module/ReleaseArchive.h"

#include <fcntl.h>

#include <system_error>

namespace vorna::SelfUpdate {

namespace {

/// Removes the extracted archive on every way out of `prepare` once extraction has begun.
class MountedArchive {
public:
    explicit MountedArchive(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~MountedArchive() { static_cast<void>(Files::removeBeneath(folder_)); }
    MountedArchive(const MountedArchive&) = delete;
    MountedArchive& operator=(const MountedArchive&) = delete;

private:
    std::filesystem::path folder_;
};

// The one line of the script that starts the app again from "$5".
std::string relaunchLine() { return ModuleScript::launchLine("\"$5\""); }

// Http reports a refused status in this form; the self-updater shows it in its own words.
bool isStatusFailure(const Error& error) {
    return error.message.find(" answered with HTTP status ") != std::string::npos;
}

}  // namespace

std::filesystem::path stagingFolder(const Product& product, const std::filesystem::path& cacheFolder) {
    return cacheFolder / (product.bundleID == bundleID ? std::string("update") : "update-" + product.bundleID);
}

Result<std::string> fileDigest(const std::filesystem::path& file) { return Sha256::ofFile(file); }

Result<std::filesystem::path> prepare(const Release& release, const Product& product,
                                      const std::function<void(Step)>& step, const ModuleSettings& settings) {
    const std::filesystem::path staging = stagingFolder(product, settings.cacheFolder);
    static_cast<void>(Files::removeBeneath(staging));
    if (Status created = Files::createDirectories(staging); !created) return created.error();

    step(Step::downloading);
    if (!UrlParts::read(release.url)) return Error{"bad url"};
    const std::filesystem::path archive = staging / archiveEntry;
    Http::Options download;
    download.caFile = settings.caFile;
    if (Status fetched = Http::download(release.url, archive, download); !fetched) {
        if (isStatusFailure(fetched.error())) return Error{"download: HTTP error"};
        return fetched.error();
    }

    step(Step::verifying);
    Result<std::string> digest = fileDigest(archive);
    if (!digest) return digest.error();
    if (*digest != release.sha256) return Error{"SHA-256 does not match version.json"};

    const std::filesystem::path mount = staging / mountEntry;
    if (Status created = Files::createDirectories(mount); !created) return created.error();
    const MountedArchive mounted(mount);
    if (!ReleaseArchive::extract(archive, mount)) return Error{"the archive did not open"};

    const std::filesystem::path staged = staging / newEntry / (product.name + ".app");
    if (Status created = Files::createDirectories(staged.parent_path()); !created) return created.error();
    bool taken = false;
    for (const std::string& file : appFiles(product)) {
        std::error_code error;
        if (!std::filesystem::is_directory(std::filesystem::symlink_status(mount / file, error))) continue;
        // A move keeps every mode and link exactly as extracted, which a copy would have to recreate.
        taken = Files::renameNoReplace(AT_FDCWD, (mount / file).c_str(), AT_FDCWD, staged.c_str()) == 0;
        break;
    }
    if (!taken) return Error{"no " + product.name + ".app in the archive"};

    if (Status verified = verify(staged, release, product, settings.makerPublicKey); !verified) {
        return verified.error();
    }
    std::error_code ignored;
    std::filesystem::remove(archive, ignored);
    step(Step::ready);
    return staged;
}

Status verify(const std::filesystem::path& bundle, const Release& release, const Product& product,
              std::string_view makerPublicKey) {
    const auto plist = InfoPlist::readBundle(bundle);
    if (!plist || InfoPlist::string(*plist, "CFBundleIdentifier") != product.bundleID) {
        return Error{"not " + product.name};
    }
    if (InfoPlist::string(*plist, "CFBundleShortVersionString") != release.version) {
        return Error{"version is not " + release.version};
    }
    if (!BundleSignature::verify(bundle, product.bundleID, makerPublicKey)) {
        return Error{"the signature is not " + product.name + "'s"};
    }
    return {};
}

namespace {

/// The installed bundle's path without a trailing separator.
std::filesystem::path bundlePath(const std::filesystem::path& installed) {
    return installed.has_filename() ? installed : installed.parent_path();
}

/// A hidden sibling of the installed bundle: its name with a leading dot and `suffix`.
std::filesystem::path besideBundle(const std::filesystem::path& installed, std::string_view suffix) {
    const std::filesystem::path bundle = bundlePath(installed);
    return bundle.parent_path() / ("." + bundle.filename().string() + std::string(suffix));
}

}  // namespace

std::filesystem::path backupPath(const std::filesystem::path& installed) { return besideBundle(installed, ".old"); }

std::filesystem::path incomingPath(const std::filesystem::path& installed) {
    return besideBundle(installed, ".new");
}

std::string swapScript(bool relaunch) {
    // `mv -T` never moves a bundle into a folder that is in the way (a backup that could not be removed, a
    // folder reappearing at the installed path): that move fails instead, and the roll-back takes over. A move
    // across file systems that stops half-way leaves its source whole; what it left at "$6" is removed.
    const std::string script =
        "i=0; while kill -0 \"$3\" 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
        "rm -rf \"$4\" \"$6\"\n"
        "if mv -T \"$2\" \"$6\"; then\n"
        "  if mv -T \"$1\" \"$4\"; then\n"
        "    if mv -T \"$6\" \"$1\"; then " + relaunchLine() + "; rm -rf \"$4\"; exit 0; fi\n"
        "    mv -T \"$4\" \"$1\"\n"
        "  fi\n"
        "fi\n"
        "rm -rf \"$6\"\n" +
        relaunchLine();
    return relaunch ? script : ModuleScript::withoutLine(script, relaunchLine());
}

ChildProcess::Command swapCommand(const std::filesystem::path& installed, const std::filesystem::path& staged,
                                  pid_t pid, bool relaunch, const std::filesystem::path& executable) {
    const std::filesystem::path bundle = bundlePath(installed);
    return ModuleScript::command(swapScript(relaunch), "swap",
                                 {bundle.string(), staged.string(), std::to_string(pid), backupPath(bundle).string(),
                                  executable.string(), incomingPath(bundle).string()});
}

Status swap(const std::filesystem::path& installed, const std::filesystem::path& staged, pid_t pid, bool relaunch,
            const std::filesystem::path& executable, const ModuleScript::WritableCheck& isWritable) {
    const std::filesystem::path folder = bundlePath(installed).parent_path();
    if (!isWritable(folder)) return Error{folder.string() + " is not writable"};
    return ChildProcess::startDetached(swapCommand(installed, staged, pid, relaunch, executable));
}

}  // namespace vorna::SelfUpdate
