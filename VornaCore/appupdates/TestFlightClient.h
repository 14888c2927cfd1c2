// TestFlightClient: a small client of the App Store Connect API: the app of a bundle identifier and its newest
// beta build that testers can get.
#pragma once

#include "VornaCore/appupdates/TestFlight.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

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

/// An immutable client: a token made once (valid 600 seconds, never renewed) and the request function.
class Client {
public:
    Client(std::string token, RequestFunction request) : token_(std::move(token)), request_(std::move(request)) {}

    /// The JSON object at `pathAndQuery` (brackets sent as %5B and %5D); a top level that is not an object
    /// fails as cannotParseResponse.
    ClientResult<nlohmann::json> get(const std::string& pathAndQuery) const;
    /// The App Store Connect id of the first app whose "bundleId" is exactly `bundleID`; absent when none.
    ClientResult<std::optional<std::string>> appID(const std::string& bundleID) const;
    /// The newest processed, unexpired macOS build in a beta state, newest upload first; absent when none.
    ClientResult<std::optional<Build>> latest(const std::string& bundleID) const;

private:
    std::string token_;
    RequestFunction request_;
};

}  // namespace vorna::TestFlight
