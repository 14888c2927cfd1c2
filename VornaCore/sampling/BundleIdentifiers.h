// BundleIdentifiers: the process-wide cache of ".app" bundles' identifiers read from their property lists.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vorna {

/// An app keeps the identifier first seen until the program restarts, and a bundle without one is not read
/// again: the cache is never refreshed or emptied (the installed apps bound its size). Guarded, so samplers on
/// several threads may share it.
class BundleIdentifiers {
public:
    BundleIdentifiers() = default;
    BundleIdentifiers(const BundleIdentifiers&) = delete;
    BundleIdentifiers& operator=(const BundleIdentifiers&) = delete;

    /// The program's cache, made on first use.
    static BundleIdentifiers& shared();

    /// The string "CFBundleIdentifier" of the top-level dictionary of the bundle's "Contents/Info.plist",
    /// else of its "Info.plist" when the first is no readable dictionary; absent when neither is or the value
    /// is missing or not a string.
    std::optional<std::string> of(std::string_view bundlePath);

private:
    std::mutex lock_;
    std::map<std::string, std::optional<std::string>, std::less<>> identifiers_;
};

}  // namespace vorna
