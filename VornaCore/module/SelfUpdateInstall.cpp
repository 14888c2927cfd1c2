// SelfUpdateInstall: prepare (download, digest, extract, verify), verify, the swap and the detached relaunch.
#include "VornaCore/module/SelfUpdateInstall.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Http.h"
#include "VornaCore/base/InfoPlist.h"
#include "VornaCore/base/RemoveBeneath.h"
#include "VornaCore/base/Sha256.h"
#include "VornaCore/base/UrlParts.h"
#include "VornaCore/module/BundleSignature.h"
#include "VornaCore/module/BundleSwap.h"
#include "VornaCore/module/ModuleSettings.h"
#include "VornaCore/module/ReleaseArchive.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace vorna::SelfUpdate {

namespace {

/// Empties the staging folder on every way out of `prepare` but success, so a failed step leaves no bytes.
class StagingCleanup {
public:
    explicit StagingCleanup(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~StagingCleanup() {
        if (!kept_) static_cast<void>(Files::removeBeneath(folder_));
    }
    StagingCleanup(const StagingCleanup&) = delete;
    StagingCleanup& operator=(const StagingCleanup&) = delete;
    void keep() { kept_ = true; }

private:
    std::filesystem::path folder_;
    bool kept_ = false;
};

// Http reports a refused status in this form; the self-updater shows it in its own words.
bool isStatusFailure(const Error& error) {
    return error.message.find(" answered with HTTP status ") != std::string::npos;
}

/// The largest manifest `manifestFetch` accepts: a manifest is a few hundred bytes.
constexpr std::size_t largestManifest = 8 * 1024 * 1024;

}  // namespace

std::filesystem::path stagingFolder(const Product& product, const std::filesystem::path& cacheFolder) {
    return cacheFolder / (product.bundleID == bundleID ? std::string("update") : "update-" + product.bundleID);
}

Result<std::string> fileDigest(const std::filesystem::path& file) { return Sha256::ofFile(file); }

Http::Fetch manifestFetch(std::optional<std::filesystem::path> caFile) {
    using namespace std::chrono_literals;
    Http::Options options;
    options.connectTimeout = 15s;
    options.totalTimeout = 15s;
    options.caFile = std::move(caFile);
    options.maxBodyBytes = largestManifest;
    options.httpsOnly = true;
    return Http::fetcher(std::move(options));
}

Result<std::filesystem::path> prepare(const Release& release, const Product& product,
                                      const std::function<void(Step)>& step, const ModuleSettings& settings) {
    const std::vector<std::string> keys = settings.makerKeys();
    if (keys.empty()) return Error{"no key is set"};
    const std::filesystem::path staging = stagingFolder(product, settings.cacheFolder);
    static_cast<void>(Files::removeBeneath(staging));
    if (Status created = Files::createDirectories(staging); !created) return created.error();
    StagingCleanup cleanup(staging);

    step(Step::downloading);
    if (!UrlParts::read(release.url)) return Error{"bad url"};
    const std::filesystem::path archive = staging / archiveEntry;
    Http::Options download;
    download.caFile = settings.caFile;
    download.httpsOnly = true;
    download.maxBodyBytes = settings.largestDownload;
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
    const bool extracted = ReleaseArchive::extract(archive, mount, settings.largestRelease).ok();
    // The archive's bytes are not needed once unpacked, whether or not that went well.
    std::error_code ignored;
    std::filesystem::remove(archive, ignored);
    if (!extracted) return Error{"the archive did not open"};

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
    static_cast<void>(Files::removeBeneath(mount));
    if (!taken) return Error{"no " + product.name + ".app in the archive"};

    if (Status verified = verify(staged, release, product, keys); !verified) return verified.error();
    cleanup.keep();
    step(Step::ready);
    return staged;
}

Status verify(const std::filesystem::path& bundle, const Release& release, const Product& product,
              const std::vector<std::string>& makerKeys) {
    if (makerKeys.empty()) return Error{"no key is set"};
    // Nothing of the bundle is read before its signature holds: until then every byte is the sender's.
    const bool signedByMaker = std::any_of(makerKeys.begin(), makerKeys.end(), [&](const std::string& key) {
        return BundleSignature::verify(bundle, product.bundleID, key).ok();
    });
    if (!signedByMaker) return Error{"the signature is not " + product.name + "'s"};
    const auto plist = InfoPlist::readBundle(bundle);
    if (!plist || InfoPlist::string(*plist, "CFBundleIdentifier") != product.bundleID) {
        return Error{"not " + product.name};
    }
    if (InfoPlist::string(*plist, "CFBundleShortVersionString") != release.version) {
        return Error{"version is not " + release.version};
    }
    if (InfoPlist::string(*plist, "CFBundleVersion").value_or("0") != release.build) {
        return Error{"build is not " + release.build};
    }
    return {};
}

std::string relaunchScript() {
    return "i=0; while kill -0 \"$1\" 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n" +
           ModuleScript::launchLine("\"$2\"");
}

Status swap(const std::filesystem::path& installed, const std::filesystem::path& staged, pid_t pid, bool relaunch,
            const std::filesystem::path& executable, const ModuleScript::WritableCheck& isWritable) {
    if (Status replaced = BundleSwap::replace(installed, staged, isWritable); !replaced) return replaced;
    if (relaunch) {
        // The new bundle is in place whether or not the relaunch starts: a copy that cannot be started again
        // is started by hand, and the running one still quits into the new version.
        static_cast<void>(ChildProcess::startDetached(
            ModuleScript::command(relaunchScript(), "relaunch", {std::to_string(pid), executable.string()})));
    }
    return {};
}

}  // namespace vorna::SelfUpdate
