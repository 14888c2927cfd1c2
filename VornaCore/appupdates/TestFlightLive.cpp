// TestFlightLive: a client made from the user's stored key, and its requests over the network.
#include "VornaCore/appupdates/TestFlightClient.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Http.h"

#include <openssl/crypto.h>

#include <chrono>

namespace vorna::TestFlight {

// Turns the stored key into a ready client and supplies the function that performs its requests.
// In configured, the identifiers lead to the key's path, its text, the token and at last the
// client, and a step that yields nothing ends the chain with an absent client. The two halves meet
// only in RequestFunction: what live returns can be passed to configured, and the client calls it
// once per get.
std::optional<Client> Client::configured(RequestFunction request, const ClientSetup& setup) {
    // `loadKey` refuses an identifier that could name a file outside the key folder, so nothing is read then.
    const auto key = loadKey(setup.store);
    if (!key) return std::nullopt;
    const auto path = key->path(setup.home);
    if (!path) return std::nullopt;
    auto pem = setup.readKey ? setup.readKey(*path) : Files::read(*path, keyFileLimit);
    if (!pem) return std::nullopt;
    auto token = makeToken(key->keyID, key->issuerID, *pem, setup.now());
    // Wiped before the token is checked, so the key's text is also cleared when signing failed.
    OPENSSL_cleanse(pem->data(), pem->size());
    if (!token) return std::nullopt;
    return Client(std::move(*token), std::move(request), setup.base);
}

RequestFunction Client::live(std::optional<std::filesystem::path> caFile) {
    using namespace std::chrono_literals;
    Http::Options options;
    options.connectTimeout = 20s;
    options.totalTimeout = 20s;
    options.caFile = std::move(caFile);
    options.maxBodyBytes = answerLimit;
    return [options = std::move(options)](const Request& request) -> ClientResult<std::string> {
        // Each call fills in its own copy, so calls on different threads never share headers.
        Http::Options sent = options;
        sent.headers = request.headers;
        auto answer = Http::exchange(request.url, sent);
        if (!answer) return ClientError{ClientError::Kind::transport, answer.error().message};
        if (answer->status != 200) {
            return ClientError{ClientError::Kind::userAuthenticationRequired,
                               "App Store Connect answered " + request.url + " with HTTP status " +
                                   std::to_string(answer->status)};
        }
        return std::move(answer->body);
    };
}

}  // namespace vorna::TestFlight
