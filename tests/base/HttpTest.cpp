// Http: GET and download against a loopback HTTPS server with a self-signed certificate.
#include "VornaCore/base/Http.h"

#include "tests/support/HttpsTestServer.h"
#include "tests/support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace Http = vorna::Http;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

namespace {

// Runs the HTTP functions against a local HTTPS server and checks both the results and the exact
// wording of failures. A test registers answers by path, builds options that trust the server's
// certificate, adjusts them, and makes the request. The test framework builds a new fixture for
// each test, so answers and recorded requests never carry over. Results hold either a body or an
// error message, and the recorded requests show what really reached the server.
class HttpTest : public testing::Test {
protected:
    // Returns a fresh copy each time, so a test may tighten a limit or drop the CA file without
    // affecting its other requests.
    Http::Options trusted() const {
        Http::Options options;
        options.caFile = server.caFile();
        options.connectTimeout = 5s;
        // A backstop so a broken client fails the test instead of hanging it.
        options.totalTimeout = 30s;
        return options;
    }

    vorna::test::HttpsTestServer server;
};

TEST_F(HttpTest, FetchReturnsTheBodyOfStatus200AndSendsTheHeaders) {
    server.respond("/manifest.json", 200, R"({"version":"2.1"})");
    Http::Options options = trusted();
    options.headers = {{"Accept", "application/json"}};
    // fetcher binds the options once and gives a callable that needs just the URL.
    const Http::Fetch fetch = Http::fetcher(options);

    const auto body = fetch(server.url("/manifest.json"));

    ASSERT_TRUE(body.ok()) << body.error().message;
    EXPECT_EQ(*body, R"({"version":"2.1"})");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& headers = requests[0].headers;
    ASSERT_EQ(headers.count("User-Agent"), 1u);
    // The options set no User-Agent, so this value comes from the client itself.
    EXPECT_EQ(headers.find("User-Agent")->second, "VelmoVorna");
    ASSERT_EQ(headers.count("Accept"), 1u);
    EXPECT_EQ(headers.find("Accept")->second, "application/json");
}

TEST_F(HttpTest, RefusesEveryStatusButOKNamingStatusAndURL) {
    server.respond("/missing", 404, "not here");
    server.respond("/broken", 500, "oops");
    server.respond("/created", 201, "made");
    server.respond("/empty", 204, "");
    // 201 and 204 count as success in HTTP, yet get refuses them too: it promises a body, and 200
    // is the one status it accepts.
    for (const auto& [path, status] : {std::pair{"/missing", "404"}, std::pair{"/broken", "500"},
                                       std::pair{"/created", "201"}, std::pair{"/empty", "204"}}) {
        const auto body = Http::get(server.url(path), trusted());
        ASSERT_FALSE(body.ok()) << path;
        EXPECT_EQ(body.error().message, "GET " + server.url(path) + " answered with HTTP status " + status);
    }
}

TEST_F(HttpTest, FollowsRedirectsOnlyOverHttpAndOnlyFiveTimes) {
    server.respond("/target", 200, "arrived");
    server.redirect("/moved", server.url("/target"));
    // Nothing is registered under "/missing" here; the server answers an unknown path with 404.
    server.redirect("/gone", server.url("/missing"));
    server.redirect("/to-file", "file:///etc/hostname");
    server.redirect("/loop", server.url("/loop"));

    const auto moved = Http::get(server.url("/moved"), trusted());
    ASSERT_TRUE(moved.ok()) << moved.error().message;
    EXPECT_EQ(*moved, "arrived");

    const auto gone = Http::get(server.url("/gone"), trusted());
    ASSERT_FALSE(gone.ok());
    // After a redirect the message names both the URL asked for and the one that really answered.
    EXPECT_EQ(gone.error().message, "GET " + server.url("/gone") + " answered with HTTP status 404 (redirected to " +
                                        server.url("/missing") + ")");

    // The first redirect leaves HTTP for a local file and fails on its protocol. The second points
    // to itself and fails on the number of redirects.
    for (const auto& [path, reason] : {std::pair{"/to-file", "not supported"}, std::pair{"/loop", "redirects"}}) {
        const auto refused = Http::get(server.url(path), trusted());
        ASSERT_FALSE(refused.ok()) << path;
        EXPECT_THAT(refused.error().message, HasSubstr(reason)) << path;
    }
}

TEST_F(HttpTest, SpeaksNoOtherProtocol) {
    for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/", "gopher://127.0.0.1/"}) {
        const auto body = Http::get(url, trusted());
        ASSERT_FALSE(body.ok()) << url;
        EXPECT_THAT(body.error().message, HasSubstr(url));
    }
}

TEST_F(HttpTest, GivesUpOnAStalledServerAtTheLowSpeedLimit) {
    server.stall("/slow", "{\"ver");
    Http::Options options = trusted();
    // A transfer below 1000 bytes per second for one second is given up. That is far sooner than
    // the 30-second total timeout, so the error speaks of speed and not of time.
    options.lowSpeedBytes = 1000;
    options.lowSpeedSeconds = 1s;

    const auto body = Http::get(server.url("/slow"), options);

    ASSERT_FALSE(body.ok());
    EXPECT_THAT(body.error().message, HasSubstr("too slow"));
}

TEST_F(HttpTest, TrustsTheSelfSignedServerOnlyThroughTheCAFile) {
    server.respond("/ok", 200, "fine");
    Http::Options systemStore = trusted();
    // Without a CA file the system's store decides, and it does not know the self-signed
    // certificate.
    systemStore.caFile.reset();

    const auto refused = Http::get(server.url("/ok"), systemStore);
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error().message, HasSubstr("certificate"));
    // The same URL works with the CA file, which proves that the refusal above was about trust and
    // not about the server.
    EXPECT_TRUE(Http::get(server.url("/ok"), trusted()).ok());
}

TEST_F(HttpTest, ReportsTransportFailuresWithCurlsMessage) {
    std::string closedUrl;
    {
        // The server lives just for this block. Afterwards its URL is well formed but nobody
        // listens on the port, so connecting fails.
        vorna::test::HttpsTestServer gone;
        closedUrl = gone.url("/");
    }
    const auto body = Http::get(closedUrl, trusted());
    ASSERT_FALSE(body.ok());
    EXPECT_THAT(body.error().message, HasSubstr("GET " + closedUrl + " failed: "));
    // The first letter is left out so that both "Connect" and "connect" match.
    EXPECT_THAT(body.error().message, HasSubstr("onnect"));
}

TEST_F(HttpTest, ExchangeGivesEveryStatusAsAnAnswerAndOnlyTransportFailuresAsErrors) {
    server.respond("/ok", 200, "fine");
    server.respond("/refused", 401, "no entry");
    server.respond("/empty", 204, "");
    // The status comes through for each answer, but the text sent with the 401 does not: its body
    // is expected to be empty.
    for (const auto& [path, status, body] : {std::tuple{"/ok", 200L, "fine"}, std::tuple{"/refused", 401L, ""},
                                             std::tuple{"/empty", 204L, ""}}) {
        const auto answer = Http::exchange(server.url(path), trusted());
        ASSERT_TRUE(answer.ok()) << path << ": " << answer.error().message;
        EXPECT_EQ(answer->status, status) << path;
        EXPECT_EQ(answer->body, body) << path;
    }
    Http::Options untrusted = trusted();
    untrusted.caFile.reset();
    // A certificate failure means there was no answer at all, so exchange reports an error here
    // and not a status.
    EXPECT_FALSE(Http::exchange(server.url("/ok"), untrusted).ok());
}

TEST_F(HttpTest, RefusesABodyAboveTheLimit) {
    server.respond("/big", 200, std::string(100, 'x'));
    Http::Options options = trusted();
    // The limit is inclusive: 100 bytes pass at 100 and are refused at 99.
    options.maxBodyBytes = 100;
    EXPECT_TRUE(Http::get(server.url("/big"), options).ok());

    options.maxBodyBytes = 99;
    const auto body = Http::get(server.url("/big"), options);
    ASSERT_FALSE(body.ok());
    EXPECT_THAT(body.error().message, HasSubstr("larger than 99 bytes"));
}

TEST_F(HttpTest, RefusesHeadersWithLineBreaksWithoutSendingOrShowingThem) {
    Http::Options options = trusted();
    // The line break would end this header and begin a second one on the wire.
    options.headers = {{"Authorization", "Bearer s3cret\r\nX-Injected: 1"}};

    const auto body = Http::get(server.url("/ok"), options);

    ASSERT_FALSE(body.ok());
    EXPECT_THAT(body.error().message, HasSubstr("Authorization"));
    // The error names the header but not its value, since such a value may be a credential and
    // errors tend to end up in logs.
    EXPECT_THAT(body.error().message, Not(HasSubstr("s3cret")));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpTest, DownloadWritesANewFileAndLeavesNothingOnFailure) {
    vorna::test::TempFolder folder;
    server.respond("/image.zip", 200, std::string(100'000, 'z'));
    server.respond("/missing.zip", 404, "not here");

    const auto file = folder / "image.zip";
    const vorna::Status done = Http::download(server.url("/image.zip"), file, trusted());
    ASSERT_TRUE(done.ok()) << done.error().message;
    std::ifstream stream(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}), std::string(100'000, 'z'));

    // The body of the 404 must not end up under the file name: a failed download leaves no file.
    const vorna::Status missing = Http::download(server.url("/missing.zip"), folder / "missing.zip", trusted());
    EXPECT_THAT(missing.error().message, HasSubstr("HTTP status 404"));
    EXPECT_FALSE(std::filesystem::exists(folder / "missing.zip"));

    // The target now exists, so the second download is refused instead of overwriting it. The size
    // check confirms that the first file is still whole.
    const vorna::Status existing = Http::download(server.url("/image.zip"), file, trusted());
    EXPECT_FALSE(existing.ok());
    EXPECT_EQ(std::filesystem::file_size(file), 100'000u);
}

}  // namespace
