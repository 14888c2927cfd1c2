// App Store Connect client made from the stored key, and its requests over a loopback HTTPS server.
#include "VornaCore/appupdates/TestFlightClient.h"

#include "tests/support/HttpsTestServer.h"
#include "tests/support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>

namespace {

namespace TestFlight = vorna::TestFlight;
using TestFlight::ClientError;
using testing::HasSubstr;
using testing::Not;

// A fresh unencrypted P-256 key in PEM form.
std::string liveTestKeyPem() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}

// Records which files the client reads and answers with `pem`.
struct KeyReads {
    std::optional<std::string> pem;
    std::vector<std::filesystem::path> opened;

    TestFlight::ClientSetup setup(const std::filesystem::path& store) {
        TestFlight::ClientSetup made;
        made.store = store;
        made.home = "/home/someone";
        made.now = [] { return vorna::Date::fromSince1970(1'700'000'000); };
        made.readKey = [this](const std::filesystem::path& path) {
            opened.push_back(path);
            return pem;
        };
        return made;
    }
};

TestFlight::RequestFunction liveTestNoRequest() {
    return [](const TestFlight::Request&) -> TestFlight::ClientResult<std::string> {
        return ClientError{ClientError::Kind::transport, "not sent"};
    };
}

TEST(TestFlightLive, ConfiguresOnlyFromAUsableStoredKey) {
    const vorna::test::TempFolder store;
    KeyReads reads;
    reads.pem = liveTestKeyPem();
    EXPECT_FALSE(TestFlight::Client::configured(liveTestNoRequest(), reads.setup(store.path())));

    // An identifier that would leave the key folder is refused before any file is opened.
    std::ofstream(store / "testflight.json") << R"({"keyID":"../x","issuerID":"ISS"})";
    EXPECT_FALSE(TestFlight::Client::configured(liveTestNoRequest(), reads.setup(store.path())));
    EXPECT_TRUE(reads.opened.empty());

    ASSERT_TRUE(TestFlight::saveKey(TestFlight::Key{"K1", "ISS"}, store.path()));
    std::vector<TestFlight::Request> sent;
    const auto client = TestFlight::Client::configured(
        [&sent](const TestFlight::Request& request) -> TestFlight::ClientResult<std::string> {
            sent.push_back(request);
            return std::string(R"({"data":[]})");
        },
        reads.setup(store.path()));
    ASSERT_TRUE(client);
    EXPECT_EQ(reads.opened, (std::vector<std::filesystem::path>{"/home/someone/.appstoreconnect/private_keys/"
                                                                 "AuthKey_K1.p8"}));
    static_cast<void>(client->appID("com.example.app"));
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].headers.size(), 1u);
    EXPECT_EQ(sent[0].headers[0].first, "Authorization");
    EXPECT_THAT(sent[0].headers[0].second, testing::MatchesRegex("Bearer [-_A-Za-z0-9]+\\.[-_A-Za-z0-9]+\\."
                                                                 "[-_A-Za-z0-9]+"));

    for (const std::optional<std::string>& bad :
         {std::optional<std::string>(), std::optional<std::string>("not a key")}) {
        reads.pem = bad;
        EXPECT_FALSE(TestFlight::Client::configured(liveTestNoRequest(), reads.setup(store.path())));
    }
}

TEST(TestFlightLive, ReadsTheKeyFileInTheHomeAndAsksTheGivenService) {
    const vorna::test::TempFolder store;
    const vorna::test::TempFolder home;
    ASSERT_TRUE(TestFlight::saveKey(TestFlight::Key{"K2", "ISS"}, store.path()));
    std::filesystem::create_directories(home / ".appstoreconnect/private_keys");
    std::ofstream(home / ".appstoreconnect/private_keys/AuthKey_K2.p8") << liveTestKeyPem();
    TestFlight::ClientSetup setup;
    setup.store = store.path();
    setup.home = home.path();
    setup.base = "https://asc.example.test";
    std::vector<std::string> urls;
    const auto client = TestFlight::Client::configured(
        [&urls](const TestFlight::Request& request) -> TestFlight::ClientResult<std::string> {
            urls.push_back(request.url);
            return std::string("[]");
        },
        setup);
    ASSERT_TRUE(client);
    const auto answer = client->get("/v1/apps");
    ASSERT_TRUE(std::holds_alternative<ClientError>(answer));
    EXPECT_EQ(std::get<ClientError>(answer).kind, ClientError::Kind::cannotParseResponse);
    EXPECT_EQ(urls, (std::vector<std::string>{"https://asc.example.test/v1/apps"}));
}

TEST(TestFlightLive, SendsTheTokenAndTellsRefusalsFromTransportFailures) {
    const std::string token = "header.claims.signature";
    const TestFlight::Request request{"", {{"Authorization", "Bearer " + token}}};
    std::string closedUrl;
    {
        vorna::test::HttpsTestServer server;
        server.respond("/v1/apps", 200, R"({"data":[]})");
        server.respond("/refused", 401, "no");
        server.respond("/broken", 500, "oops");
        const auto live = TestFlight::Client::live(server.caFile());

        auto ok = request;
        ok.url = server.url("/v1/apps");
        const auto body = live(ok);
        ASSERT_TRUE(std::holds_alternative<std::string>(body)) << std::get<ClientError>(body).message;
        EXPECT_EQ(std::get<std::string>(body), R"({"data":[]})");
        const auto seen = server.requests();
        ASSERT_EQ(seen.size(), 1u);
        const auto authorization = seen[0].headers.find("Authorization");
        ASSERT_NE(authorization, seen[0].headers.end());
        EXPECT_EQ(authorization->second, "Bearer " + token);

        for (const char* path : {"/refused", "/broken"}) {
            auto refused = request;
            refused.url = server.url(path);
            const auto answer = live(refused);
            ASSERT_TRUE(std::holds_alternative<ClientError>(answer)) << path;
            EXPECT_EQ(std::get<ClientError>(answer).kind, ClientError::Kind::userAuthenticationRequired) << path;
            EXPECT_THAT(std::get<ClientError>(answer).message, Not(HasSubstr(token)));
        }
        closedUrl = server.url("/v1/apps");
    }
    auto unreachable = request;
    unreachable.url = closedUrl;
    const auto failed = TestFlight::Client::live()(unreachable);
    ASSERT_TRUE(std::holds_alternative<ClientError>(failed));
    EXPECT_EQ(std::get<ClientError>(failed).kind, ClientError::Kind::transport);
    EXPECT_THAT(std::get<ClientError>(failed).message, Not(HasSubstr(token)));
}

}  // namespace
