// HttpsTestServer: a loopback HTTPS server with a fresh self-signed certificate, for tests of HTTP clients.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vorna::test {

/// Listens on 127.0.0.1 at a port the system picks, on its own thread, from construction to destruction.
/// Routes are added before the client asks; each answers GET only.
class HttpsTestServer {
public:
    /// A request as the server received it; header names are kept as sent.
    struct Request {
        std::string path;
        std::multimap<std::string, std::string> headers;
    };

    HttpsTestServer();
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    /// "https://127.0.0.1:PORT" followed by the path.
    std::string url(const std::string& path) const;
    /// The PEM file of the server's certificate, for the client to trust.
    const std::filesystem::path& caFile() const;

    void respond(const std::string& path, int status, std::string body);
    /// Answers 302 with a Location header of `location`.
    void redirect(const std::string& path, std::string location);
    /// Answers 200, sends `firstBytes` of a chunked body, then sends nothing more until the server stops.
    void stall(const std::string& path, std::string firstBytes);

    /// Every request received so far, in order.
    std::vector<Request> requests() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vorna::test
