// HttpsTestServer: cpp-httplib's SSLServer on loopback with a certificate made by OpenSSL at start.
#include "tests/support/HttpsTestServer.h"

#include "tests/support/TempFolder.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vorna::test {

namespace {

struct OpenSslDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* cert) const { X509_free(cert); }
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
template <class T>
using OpenSslPtr = std::unique_ptr<T, OpenSslDeleter>;

// The constructor makes its last call to this before starting the thread, so a throw never
// destroys a joinable std::thread, which would end the process.
void require(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(std::string("HttpsTestServer: ") + what);
}

void addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject are the same certificate, as it signs itself; the "hash" value takes the
    // subject's key from here.
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    OpenSslPtr<X509_EXTENSION> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    // X509_add_ext adds a copy at the end (-1), so the pointer here still frees its own.
    require(extension && X509_add_ext(cert, extension.get(), -1) == 1, "cannot add a certificate extension");
}

// Self-signed, so the certificate is its own trust anchor when the client loads it as the CA file.
OpenSslPtr<X509> makeCertificate(EVP_PKEY* key) {
    OpenSslPtr<X509> cert(X509_new());
    require(cert != nullptr, "cannot create a certificate");
    // Versions count from 0, so 2 means X.509 version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from an hour ago until a day from now, so a small clock difference doesn't matter.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    // Must come before the subject key identifier is added, because that is a hash of this key.
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                               -1, 0);
    X509_set_issuer_name(cert.get(), name);
    addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), NID_subject_key_identifier, "hash");
    // url() uses the address, and a client checks an address against the IP entries, not the
    // common name.
    addExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // Signing comes last because the signature covers all the fields set above; it returns the
    // signature's size, or 0 on failure.
    require(X509_sign(cert.get(), key, EVP_sha256()) > 0, "cannot sign the certificate");
    return cert;
}

struct Route {
    enum class Kind { respond, redirect, stall } kind = Kind::respond;
    int status = 200;
    std::string text;  // the body, the redirect's location, or the bytes sent before stalling
};

}  // namespace

struct HttpsTestServer::State {
    TempFolder folder;
    // Built from `folder`, so it must stay declared after it.
    std::filesystem::path certFile = folder / "server.pem";
    std::unique_ptr<httplib::SSLServer> server;
    int port = 0;
    std::thread thread;
    // Ends the constructor's wait when listening fails and the server never counts as running.
    std::atomic<bool> listenEnded = false;

    std::mutex mutex;
    std::condition_variable stopWake;
    bool stopping = false;
    std::map<std::string, Route> routes;
    std::vector<Request> requests;

    void handle(const httplib::Request& request, httplib::Response& response) {
        std::unique_lock lock(mutex);
        requests.push_back({request.path, {request.headers.begin(), request.headers.end()}});
        const auto found = routes.find(request.path);
        if (found == routes.end()) {
            response.status = 404;
            return;
        }
        // A copy, so the lock can be released before answering while the test adds or replaces
        // routes.
        const Route route = found->second;
        lock.unlock();
        switch (route.kind) {
        case Route::Kind::respond:
            response.status = route.status;
            response.set_content(route.text, "text/plain");
            break;
        case Route::Kind::redirect:
            response.set_redirect(route.text);
            break;
        case Route::Kind::stall:
            // httplib calls this provider after handle() has returned, so the bytes are captured
            // by value.
            response.set_chunked_content_provider("text/plain", [this, bytes = route.text](std::size_t,
                                                                                           httplib::DataSink& sink) {
                sink.write(bytes.data(), bytes.size());
                std::unique_lock stallLock(mutex);
                // Holds the response open without sending more until the destructor sets
                // `stopping`; the false returned then ends it as unfinished.
                stopWake.wait(stallLock, [this] { return stopping; });
                return false;
            });
            break;
        }
    }
};

HttpsTestServer::HttpsTestServer() : state_(std::make_unique<State>()) {
    OpenSslPtr<EVP_PKEY> key(EVP_EC_gen("P-256"));
    require(key != nullptr, "cannot create a key");
    const OpenSslPtr<X509> cert = makeCertificate(key.get());
    {
        // The inner block closes the BIO, so the PEM file is fully written before a client can
        // load it.
        OpenSslPtr<BIO> file(BIO_new_file(state_->certFile.c_str(), "w"));
        require(file && PEM_write_bio_X509(file.get(), cert.get()) == 1, "cannot write the certificate");
    }

    state_->server = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
    require(state_->server->is_valid(), "cannot set up TLS");
    state_->server->Get(".*", [state = state_.get()](const httplib::Request& request, httplib::Response& response) {
        state->handle(request, response);
    });
    // Binding here and not on the thread makes the port known before url() can be called.
    state_->port = state_->server->bind_to_any_port("127.0.0.1");
    require(state_->port > 0, "cannot bind to 127.0.0.1");
    state_->thread = std::thread([state = state_.get()] {
        state->server->listen_after_bind();
        state->listenEnded = true;
    });
    // stop() is a no-op before the server runs, so the destructor may only call it once it does.
    while (!state_->server->is_running() && !state_->listenEnded) std::this_thread::yield();
}

HttpsTestServer::~HttpsTestServer() {
    {
        std::lock_guard lock(state_->mutex);
        // Set under the lock and before the join: a stalled response would otherwise keep its
        // handler waiting, and the join with it.
        state_->stopping = true;
    }
    state_->stopWake.notify_all();
    state_->server->stop();
    state_->thread.join();
}

std::string HttpsTestServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(state_->port) + path;
}

const std::filesystem::path& HttpsTestServer::caFile() const { return state_->certFile; }

void HttpsTestServer::respond(const std::string& path, int status, std::string body) {
    std::lock_guard lock(state_->mutex);
    // A second route for the same path replaces the first, whatever its kind.
    state_->routes[path] = Route{Route::Kind::respond, status, std::move(body)};
}

void HttpsTestServer::redirect(const std::string& path, std::string location) {
    std::lock_guard lock(state_->mutex);
    state_->routes[path] = Route{Route::Kind::redirect, 302, std::move(location)};
}

void HttpsTestServer::stall(const std::string& path, std::string firstBytes) {
    std::lock_guard lock(state_->mutex);
    state_->routes[path] = Route{Route::Kind::stall, 200, std::move(firstBytes)};
}

std::vector<HttpsTestServer::Request> HttpsTestServer::requests() const {
    std::lock_guard lock(state_->mutex);
    // Returns a copy made under the lock, so the test can read it while further requests arrive.
    return state_->requests;
}

}  // namespace vorna::test
