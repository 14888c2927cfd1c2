// TestFlight: the user's App Store Connect key identifiers, the signed token of its client, the TestFlight
// link of an app, and telling a TestFlight build apart from an App Store one by its receipt.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/base/Result.h"
#include "VornaCore/store/VornaStore.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::TestFlight {

/// The receipt inside an app bundle, after the bundle's path.
inline constexpr std::string_view receiptSuffix = "/Contents/_MASReceipt/receipt";

/// The largest receipt read: real ones are a few kilobytes, and a larger file is no TestFlight receipt.
inline constexpr std::size_t receiptLimit = 1024 * 1024;

/// Whether the App Store receipt of the app at `appPath` is a sandbox (TestFlight) one: it holds the bytes
/// "ProductionSandbox". False when the receipt is missing, not a regular file, unreadable or over the limit.
bool isTestFlight(std::string_view appPath);

/// The identifiers of the user's App Store Connect API key; the private key itself stays in the user's file.
struct Key {
    std::string keyID;
    std::string issuerID;
    bool operator==(const Key&) const = default;

    /// Whether `keyID` can name a key file: not empty, without "/" or NUL, and neither "." nor "..".
    bool usable() const;
    /// "~/.appstoreconnect/private_keys/AuthKey_<keyID>.p8"; absent for a key that is not `usable`, so a
    /// stored identifier such as "../../x" never makes another file the signing key.
    std::optional<std::filesystem::path> path(const std::filesystem::path& home) const;
};

/// The key file's name in the store.
inline constexpr std::string_view keyFile = "testflight.json";

/// The stored key; absent when the file is missing, lacks either text or holds an unusable key.
std::optional<Key> loadKey(const std::filesystem::path& store = VornaStore::directory());
/// Stores the key (sorted keys, whole-file write), or removes the file for none. An unusable key is refused.
Status saveKey(const std::optional<Key>& key, const std::filesystem::path& store = VornaStore::directory());

/// The host of TestFlight's links when no setting names another.
inline constexpr std::string_view defaultHost = "testflight.apple.com";

/// The TestFlight app's page of an app: "itms-beta://" alone without an identifier, else "itms-beta://", the
/// host, "/v1/app/" and the identifier as it is.
std::string link(const std::optional<std::string>& appID, std::string_view host = defaultHost);

/// A JSON Web Token for the App Store Connect API, signed ES256 with the P-256 private key in `pem`, issued
/// at `now` (whole seconds) and valid 600 seconds. Fails for anything but an unencrypted P-256 key; an
/// encrypted key fails at once and never asks for a pass phrase. Messages never hold the key or the token.
Result<std::string> makeToken(std::string_view keyID, std::string_view issuerID, std::string_view pem, Date now);

}  // namespace vorna::TestFlight
