// TestFlight: the receipt test.
#include "VornaCore/appupdates/TestFlight.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"

#include <nlohmann/json.hpp>

#include <string>
#include <system_error>

namespace vorna::TestFlight {

// Looks for a marker in an app's receipt, keeps one pair of key identifiers in a JSON file, and
// builds links into the TestFlight app. Key::usable is the shared gate: path, loadKey and saveKey
// all consult it, so an identifier that cannot name a key file is neither written, loaded nor
// turned into a path.
bool isTestFlight(std::string_view appPath) {
    // Only regular files are read, so a FIFO planted in place of the receipt cannot block the check.
    const auto receipt = Files::read(std::string(appPath) + std::string(receiptSuffix), receiptLimit);
    return receipt && receipt->find("ProductionSandbox") != std::string::npos;
}

// The identifier becomes part of a file name in `path`: a slash would split it into directories,
// and a NUL would end the name early in system calls that take C strings.
bool Key::usable() const {
    return !keyID.empty() && keyID != "." && keyID != ".." && keyID.find('/') == std::string::npos &&
           keyID.find('\0') == std::string::npos;
}

std::optional<std::filesystem::path> Key::path(const std::filesystem::path& home) const {
    if (!usable()) return std::nullopt;
    return home / ".appstoreconnect/private_keys" / ("AuthKey_" + keyID + ".p8");
}

std::optional<Key> loadKey(const std::filesystem::path& store) {
    const auto json = VornaStore::readJSON(store / keyFile);
    if (!json) return std::nullopt;
    auto keyID = Json::get<std::string>(*json, "keyID");
    auto issuerID = Json::get<std::string>(*json, "issuerID");
    if (!keyID || !issuerID) return std::nullopt;
    Key key{std::move(*keyID), std::move(*issuerID)};
    if (!key.usable()) return std::nullopt;
    return key;
}

Status saveKey(const std::optional<Key>& key, const std::filesystem::path& store) {
    const auto file = store / keyFile;
    if (!key) {
        std::error_code ignored;
        // Removing a file that is already absent is no error, so clearing the key twice succeeds.
        std::filesystem::remove(file, ignored);
        return {};
    }
    if (!key->usable()) return Error{"a key identifier must not be empty or hold \"/\""};
    return VornaStore::writeJSON({{"keyID", key->keyID}, {"issuerID", key->issuerID}}, file);
}

std::string link(const std::optional<std::string>& appID, std::string_view host) {
    if (!appID) return "itms-beta://";
    return "itms-beta://" + std::string(host) + "/v1/app/" + *appID;
}

}  // namespace vorna::TestFlight
