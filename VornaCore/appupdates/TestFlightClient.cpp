// TestFlightClient: the requests and the walks over their answers.
#include "VornaCore/appupdates/TestFlightClient.h"

#include "VornaCore/appupdates/StoreCheck.h"
#include "VornaCore/base/Json.h"

#include <nlohmann/json.hpp>

#include <map>

namespace vorna::TestFlight {

// Asks the App Store Connect API about an app's builds and picks values out of the JSON answers.
// Both build queries first turn the bundle identifier into an app id through appID, then send a
// second request through get, which adds the token and checks that the answer is an object. A
// failed request or parse comes back as ClientError, while an unknown app or an unfit build is a
// success holding nothing. The helpers return references and pointers into the parsed answer, so
// that answer has to outlive them.
bool isBetaState(std::string_view state) {
    return state == "IN_BETA_TESTING" || state == "READY_FOR_BETA_TESTING" || state == "BETA_APPROVED";
}

ClientResult<nlohmann::json> Client::get(const std::string& pathAndQuery) const {
    std::string address = base_;
    // Only the brackets are encoded here; every other character goes out as given, so
    // "filter[app]=1" becomes "filter%5Bapp%5D=1". Callers must encode free text themselves before
    // passing it in, as `appID` does.
    for (const char character : pathAndQuery) {
        if (character == '[') {
            address += "%5B";
        } else if (character == ']') {
            address += "%5D";
        } else {
            address += character;
        }
    }
    auto body = request_(Request{address, {{"Authorization", "Bearer " + token_}}});
    if (auto* error = std::get_if<ClientError>(&body)) return std::move(*error);
    auto json = Json::parse(std::get<std::string>(body));
    if (!json) return ClientError{ClientError::Kind::json, "the App Store Connect answer is not JSON"};
    // Without this check an answer such as [] would look to the callers like an object without
    // "data", and so like an unknown app instead of a failure.
    if (!json->is_object()) {
        return ClientError{ClientError::Kind::cannotParseResponse, "the App Store Connect answer is no object"};
    }
    return std::move(*json);
}

namespace {

// The static empty array gives callers something to loop over when the key is missing or holds
// another type, and it lets the function return a reference in both cases.
const nlohmann::json& clientList(const nlohmann::json& object, const char* key) {
    static const nlohmann::json empty = nlohmann::json::array();
    const auto found = object.find(key);
    return found != object.end() && found->is_array() ? *found : empty;
}

// Null for a missing key, a value of another type or a parent that is no object, so a walk can
// stop at the first step that fails.
const nlohmann::json* clientObject(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found != object.end() && found->is_object() ? &*found : nullptr;
}

using ClientIndex = std::map<std::string, const nlohmann::json*>;

// Follows "relationships", the relationship's name, "data" and "id", then looks up the type and id
// together: id "7" of type "preReleaseVersions" is found under "preReleaseVersions/7". The type is
// part of the key because the index mixes entries of several types. Null when a step is absent or
// the entry was not indexed.
const nlohmann::json* clientRelated(const nlohmann::json& build, const char* relationship, const std::string& type,
                                    const ClientIndex& index) {
    const auto* relationships = clientObject(build, "relationships");
    const auto* member = relationships ? clientObject(*relationships, relationship) : nullptr;
    const auto* data = member ? clientObject(*member, "data") : nullptr;
    const auto id = data ? Json::get<std::string>(*data, "id") : std::nullopt;
    if (!id) return nullptr;
    const auto found = index.find(type + "/" + *id);
    return found == index.end() ? nullptr : found->second;
}

}  // namespace

ClientResult<std::optional<std::string>> Client::appID(const std::string& bundleID) const {
    auto answer = get("/v1/apps?filter[bundleId]=" + AppUpdates::queryEncoded(bundleID) + "&fields[apps]=bundleId");
    if (auto* error = std::get_if<ClientError>(&answer)) return std::move(*error);
    for (const auto& app : clientList(std::get<nlohmann::json>(answer), "data")) {
        const auto* attributes = clientObject(app, "attributes");
        // The identifier is compared again in full, so an answer that also lists
        // "com.example.app.beta" cannot stand in for "com.example.app".
        if (attributes && Json::get<std::string>(*attributes, "bundleId") == bundleID) {
            return Json::get<std::string>(app, "id");
        }
    }
    return std::optional<std::string>();
}

ClientResult<std::optional<Build>> Client::latest(const std::string& bundleID) const {
    auto app = appID(bundleID);
    if (auto* error = std::get_if<ClientError>(&app)) return std::move(*error);
    const auto& id = std::get<std::optional<std::string>>(app);
    if (!id) return std::optional<Build>();
    // The walk below takes the first build that fits, so it relies on this descending sort to find
    // the newest. With limit=10, a build in a beta state behind ten newer uploads is not found.
    auto answer = get("/v1/builds?filter[app]=" + *id + "&filter[processingState]=VALID&filter[expired]=false" +
                      "&filter[preReleaseVersion.platform]=MAC_OS&sort=-uploadedDate&limit=10" +
                      "&include=preReleaseVersion,buildBetaDetail&fields[builds]=version,preReleaseVersion,"
                      "buildBetaDetail" +
                      "&fields[preReleaseVersions]=version&fields[buildBetaDetails]=internalBuildState,"
                      "externalBuildState");
    if (auto* error = std::get_if<ClientError>(&answer)) return std::move(*error);
    const auto& json = std::get<nlohmann::json>(answer);
    ClientIndex index;
    for (const auto& included : clientList(json, "included")) {
        const auto type = Json::get<std::string>(included, "type");
        const auto includedID = Json::get<std::string>(included, "id");
        if (!type || !includedID) continue;
        const std::string key = *type + "/" + *includedID;
        if (const auto* attributes = clientObject(included, "attributes")) {
            index[key] = attributes;
        } else {
            // The last entry for a type and id decides, even when it has no attributes: it then
            // removes what an earlier duplicate had stored.
            index.erase(key);
        }
    }
    for (const auto& build : clientList(json, "data")) {
        const auto* attributes = clientObject(build, "attributes");
        const auto number = attributes ? Json::get<std::string>(*attributes, "version") : std::nullopt;
        if (!number) continue;
        const auto* preRelease = clientRelated(build, "preReleaseVersion", "preReleaseVersions", index);
        const auto version = preRelease ? Json::get<std::string>(*preRelease, "version") : std::nullopt;
        if (!version) continue;
        const auto* detail = clientRelated(build, "buildBetaDetail", "buildBetaDetails", index);
        // A build without its number, version or beta detail is passed over, and the search goes
        // on to the next older one.
        if (detail == nullptr) continue;
        const auto internal = Json::get<std::string>(*detail, "internalBuildState");
        const auto external = Json::get<std::string>(*detail, "externalBuildState");
        // One state is enough: a build with an internal state of "IN_BETA_TESTING" counts whatever
        // its external state is, even when that is absent.
        if ((internal && isBetaState(*internal)) || (external && isBetaState(*external))) {
            return std::optional<Build>(Build{*id, *version, *number});
        }
    }
    return std::optional<Build>();
}

ClientResult<std::optional<TestFlightWatches::Upload>> Client::newestUpload(const std::string& bundleID) const {
    using TestFlightWatches::Upload;
    auto app = appID(bundleID);
    if (auto* error = std::get_if<ClientError>(&app)) return std::move(*error);
    const auto& id = std::get<std::optional<std::string>>(app);
    if (!id) return std::optional<Upload>();
    // Unlike `latest`, this sets no filter on processing state, expiry or platform, so an upload
    // still being processed is reported too.
    auto answer = get("/v1/builds?filter[app]=" + *id + "&sort=-uploadedDate&limit=1&include=preReleaseVersion" +
                      "&fields[builds]=version,processingState,uploadedDate,preReleaseVersion"
                      "&fields[preReleaseVersions]=version");
    if (auto* error = std::get_if<ClientError>(&answer)) return std::move(*error);
    const auto& json = std::get<nlohmann::json>(answer);
    const auto& builds = clientList(json, "data");
    // The emptiness test must come first, since front() on an empty array is undefined.
    if (builds.empty() || !builds.front().is_object()) return std::optional<Upload>();
    const auto& build = builds.front();
    const auto* attributes = clientObject(build, "attributes");
    auto number = attributes ? Json::get<std::string>(*attributes, "version") : std::nullopt;
    auto processing = attributes ? Json::get<std::string>(*attributes, "processingState") : std::nullopt;
    if (!number || !processing) return std::optional<Upload>();
    Upload upload{std::nullopt, std::move(*number), std::move(*processing), std::nullopt};
    const auto* relationships = clientObject(build, "relationships");
    const auto* preRelease = relationships ? clientObject(*relationships, "preReleaseVersion") : nullptr;
    const auto* data = preRelease ? clientObject(*preRelease, "data") : nullptr;
    const auto wanted = data ? Json::get<std::string>(*data, "id") : std::nullopt;
    // Without an id to look for, an included entry that also lacks one would compare equal, as two
    // empty optionals do. The upload is still returned when no version is found.
    if (wanted) {
        for (const auto& included : clientList(json, "included")) {
            if (Json::get<std::string>(included, "id") != wanted ||
                Json::get<std::string>(included, "type") != "preReleaseVersions") {
                continue;
            }
            const auto* versionAttributes = clientObject(included, "attributes");
            if (versionAttributes) upload.version = Json::get<std::string>(*versionAttributes, "version");
            break;
        }
    }
    // `attributes` cannot be null here, because the number was read through it above.
    upload.uploaded = Json::getDate(*attributes, "uploadedDate", Json::DateForm::iso8601);
    return std::optional<Upload>(std::move(upload));
}

}  // namespace vorna::TestFlight
