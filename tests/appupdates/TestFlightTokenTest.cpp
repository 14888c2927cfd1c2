// App Store Connect key and token: tokens from keys made here verify with OpenSSL, other keys give none, and a
// stored key identifier never names a file outside the key folder.
#include "VornaCore/appupdates/TestFlight.h"

#include "VornaCore/base/Base64.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <unistd.h>

namespace {

namespace TestFlight = vorna::TestFlight;

struct TokenTestFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    void operator()(ECDSA_SIG* signature) const { ECDSA_SIG_free(signature); }
};
using TokenTestKey = std::unique_ptr<EVP_PKEY, TokenTestFree>;

std::string tokenTestPem(EVP_PKEY* key, const char* passphrase = nullptr) {
    const std::unique_ptr<BIO, TokenTestFree> bio(BIO_new(BIO_s_mem()));
    const EVP_CIPHER* cipher = passphrase ? EVP_aes_256_cbc() : nullptr;
    const auto* phrase = reinterpret_cast<const unsigned char*>(passphrase);
    PEM_write_bio_PKCS8PrivateKey(bio.get(), key, cipher, reinterpret_cast<const char*>(phrase),
                                  passphrase ? static_cast<int>(std::strlen(passphrase)) : 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

std::vector<std::string> tokenSegments(const std::string& token) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    for (std::size_t dot; (dot = token.find('.', start)) != std::string::npos; start = dot + 1) {
        segments.push_back(token.substr(start, dot - start));
    }
    segments.push_back(token.substr(start));
    return segments;
}

bool tokenVerifies(EVP_PKEY* key, const std::string& token) {
    const auto segments = tokenSegments(token);
    const auto raw = vorna::Base64::decodeUrl(segments[2]);
    if (!raw || raw->size() != 64) return false;
    const std::unique_ptr<ECDSA_SIG, TokenTestFree> signature(ECDSA_SIG_new());
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw->data());
    ECDSA_SIG_set0(signature.get(), BN_bin2bn(bytes, 32, nullptr), BN_bin2bn(bytes + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(signature.get(), &der);
    const std::string signedPart = segments[0] + "." + segments[1];
    const std::unique_ptr<EVP_MD_CTX, TokenTestFree> context(EVP_MD_CTX_new());
    const bool verified = EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
                          EVP_DigestVerify(context.get(), der, static_cast<std::size_t>(derLength),
                                           reinterpret_cast<const unsigned char*>(signedPart.data()),
                                           signedPart.size()) == 1;
    OPENSSL_free(der);
    return verified;
}

TEST(TestFlightToken, SignsWithP256Keys) {
    const TokenTestKey key(EVP_EC_gen("P-256"));
    const auto token = TestFlight::makeToken("KEY123", "issuer-1", tokenTestPem(key.get()),
                                             vorna::Date::fromSince1970(1'700'000'000.9));
    ASSERT_TRUE(token) << token.error().message;
    EXPECT_EQ(token->find_first_of("+/="), std::string::npos);
    const auto segments = tokenSegments(*token);
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(vorna::Base64::decodeUrl(segments[0]), R"({"alg":"ES256","kid":"KEY123","typ":"JWT"})");
    EXPECT_EQ(vorna::Base64::decodeUrl(segments[1]),
              R"({"aud":"appstoreconnect-v1","exp":1700000600,"iat":1700000000,"iss":"issuer-1"})");
    EXPECT_TRUE(tokenVerifies(key.get(), *token));
}

TEST(TestFlightToken, RefusesEveryOtherKey) {
    const TokenTestKey p384(EVP_EC_gen("P-384"));
    const TokenTestKey rsa(EVP_RSA_gen(2048));
    const TokenTestKey ed25519(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    const TokenTestKey p256(EVP_EC_gen("P-256"));
    const std::string pems[] = {
        tokenTestPem(p384.get()), tokenTestPem(rsa.get()), tokenTestPem(ed25519.get()),
        tokenTestPem(p256.get(), "secret phrase"), "-----BEGIN PRIVATE KEY-----\ngarbage\n-----END PRIVATE KEY-----\n",
        "", "not a key at all",
    };
    for (const std::string& pem : pems) {
        const auto token = TestFlight::makeToken("K", "I", pem, vorna::Date::fromSince1970(0));
        ASSERT_FALSE(token) << pem.substr(0, 40);
        EXPECT_EQ(token.error().message.find("PRIVATE"), std::string::npos);
    }
}

TEST(TestFlightToken, KeyIdentifiersNameOnlyTheKeyFolder) {
    const vorna::test::TempFolder store;
    const std::filesystem::path home = "/home/someone";
    EXPECT_EQ(TestFlight::Key({"ABC123", "iss"}).path(home),
              home / ".appstoreconnect/private_keys/AuthKey_ABC123.p8");
    const std::string badIDs[] = {"", "../x", "a/b", "..", std::string("a\0b", 3)};
    for (const std::string& bad : badIDs) {
        const TestFlight::Key key{bad, "iss"};
        EXPECT_FALSE(key.path(home));
        EXPECT_FALSE(TestFlight::saveKey(key, store.path()));
        EXPECT_FALSE(std::filesystem::exists(store / "testflight.json"));
    }
    EXPECT_TRUE(TestFlight::saveKey(std::nullopt, store.path()));
    ASSERT_TRUE(TestFlight::saveKey(TestFlight::Key{"K1", "ISS"}, store.path()));
    EXPECT_EQ(TestFlight::loadKey(store.path()), (TestFlight::Key{"K1", "ISS"}));
    std::ofstream(store / "testflight.json") << R"({"keyID":"../../x","issuerID":"ISS"})";
    EXPECT_FALSE(TestFlight::loadKey(store.path()));
    std::ofstream(store / "testflight.json") << R"({"keyID":"K1","issuerID":5})";
    EXPECT_FALSE(TestFlight::loadKey(store.path()));
    ASSERT_TRUE(TestFlight::saveKey(std::nullopt, store.path()));
    EXPECT_FALSE(std::filesystem::exists(store / "testflight.json"));
}

TEST(TestFlightToken, Links) {
    EXPECT_EQ(TestFlight::link(std::nullopt), "itms-beta://");
    EXPECT_EQ(TestFlight::link(std::string("1234")), "itms-beta://testflight.apple.com/v1/app/1234");
    EXPECT_EQ(TestFlight::link(std::string("9"), "beta.example.test"), "itms-beta://beta.example.test/v1/app/9");
}

}  // namespace
