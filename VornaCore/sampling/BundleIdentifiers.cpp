// BundleIdentifiers: reading "CFBundleIdentifier" once per bundle, under a lock.
#include "VornaCore/sampling/BundleIdentifiers.h"

#include "VornaCore/base/InfoPlist.h"

#include <filesystem>

namespace vorna {

BundleIdentifiers& BundleIdentifiers::shared() {
    static BundleIdentifiers identifiers;
    return identifiers;
}

std::optional<std::string> BundleIdentifiers::of(std::string_view bundlePath) {
    {
        const std::lock_guard lock(lock_);
        if (const auto found = identifiers_.find(bundlePath); found != identifiers_.end()) return found->second;
    }
    // Read outside the lock: a slow disk must not hold up other samplers. Two first readers of one bundle
    // both read it and store the same answer.
    const std::filesystem::path bundle(bundlePath);
    auto plist = InfoPlist::readBundle(bundle);
    if (!plist) plist = InfoPlist::read(bundle / "Info.plist");
    std::optional<std::string> identifier;
    if (plist) identifier = InfoPlist::string(*plist, "CFBundleIdentifier");
    const std::lock_guard lock(lock_);
    return identifiers_.try_emplace(std::string(bundlePath), std::move(identifier)).first->second;
}

}  // namespace vorna
