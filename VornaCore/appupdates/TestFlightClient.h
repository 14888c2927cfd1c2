// TestFlightClient: a small client of the App Store Connect API: the app of a bundle identifier and its newest
// beta build that testers can get.
#pragma once

#include "VornaCore/appupdates/TestFlight.h"
#include "VornaCore/base/Xdg.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vorna::TestFlightWatches {

/// The newest upload of an app as the service describes it.
struct Upload {
    /// The marketing version of its pre-release version, when the answer names it.
    std::optional<std::string> version;
    /// The build number.
    std::string build;
    /// The build's "processingState" as the service gives it.
    std::string processing;
    std::optional<Date> uploaded;
    bool operator==(const Upload&) const = default;
};

}  // namespace vorna::TestFlightWatches

namespace vorna::TestFlight {

/// Why a request failed. Messages name the address or the transfer's failure, never the token.
struct ClientError {
    enum class Kind { userAuthenticationRequired, cannotParseResponse, transport, json };
    Kind kind = Kind::transport;
    std::string message;
    bool operator==(const ClientError&) const = default;
};

template <class T>
using ClientResult = std::variant<T, ClientError>;

/// One GET: the whole address and its headers.
struct Request {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
};

/// Performs one exchange and gives the body of an answer with status 200; callable from any thread.
using RequestFunction = std::function<ClientResult<std::string>(const Request&)>;

/// A beta build found by `latest`.
struct Build {
    std::string appID;
    /// The marketing version of its pre-release version.
    std::string version;
    /// The build number.
    std::string build;
    bool operator==(const Build&) const = default;
};

/// The beta states that make a build available to testers.
bool isBetaState(std::string_view state);

/// The service's base address.
inline constexpr std::string_view apiBase = "https://api.appstoreconnect.apple.com";

/// The largest answer `Client::live` accepts; real ones are a few kilobytes.
inline constexpr std::size_t answerLimit = 8 * 1024 * 1024;

/// The largest private key file read: a PEM key is a few hundred bytes.
inline constexpr std::size_t keyFileLimit = 64 * 1024;

/// Where `Client::configured` finds the key and what it signs with; the defaults are the user's.
struct ClientSetup {
    std::filesystem::path store = VornaStore::directory();
    std::filesystem::path home = Xdg::home();
    Clock now = Date::now;
    /// The service's base address (scheme and host, no path).
    std::string base = std::string(apiBase);
    /// Reads the private key file. Empty: `Files::read` of regular files up to `keyFileLimit`.
    std::function<std::optional<std::string>(const std::filesystem::path&)> readKey;
};

/// An immutable client: a token made once (valid 600 seconds, never renewed) and the request function.
class Client {
public:
    Client(std::string token, RequestFunction request, std::string base = std::string(apiBase))
        : token_(std::move(token)), request_(std::move(request)), base_(std::move(base)) {}

    /// A client signed with the stored key: absent when "testflight.json" is missing or holds an unusable key
    /// identifier (then no file is read at all), when the private key file cannot be read, or when it holds no
    /// unencrypted P-256 key. The key's text is wiped from memory once the token is made.
    static std::optional<Client> configured(RequestFunction request, const ClientSetup& setup = {});

    /// The request function over the network: a GET with a 20 s limit on the whole exchange. An answer with
    /// status 200 gives its body; any other status fails as userAuthenticationRequired, and a transfer that
    /// fails passes libcurl's reason on as transport. `caFile` (a PEM bundle) replaces the system's trust.
    static RequestFunction live(std::optional<std::filesystem::path> caFile = std::nullopt);

    /// The JSON object at `pathAndQuery` (brackets sent as %5B and %5D); a top level that is not an object
    /// fails as cannotParseResponse.
    ClientResult<nlohmann::json> get(const std::string& pathAndQuery) const;
    /// The App Store Connect id of the first app whose "bundleId" is exactly `bundleID`; absent when none.
    ClientResult<std::optional<std::string>> appID(const std::string& bundleID) const;
    /// The newest processed, unexpired macOS build in a beta state, newest upload first; absent when none.
    ClientResult<std::optional<Build>> latest(const std::string& bundleID) const;
    /// The one most recently uploaded build of the app, whatever its state; absent when the app is unknown or
    /// has no build, or the build lacks its number or processing state.
    ClientResult<std::optional<TestFlightWatches::Upload>> newestUpload(const std::string& bundleID) const;

private:
    std::string token_;
    RequestFunction request_;
    std::string base_;
};

}  // namespace vorna::TestFlight
