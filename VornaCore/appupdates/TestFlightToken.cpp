// TestFlightToken: the ES256 JSON Web Token that signs every App Store Connect request.
#include "VornaCore/appupdates/TestFlight.h"

#include "VornaCore/base/Base64.h"
#include "VornaCore/base/Json.h"

#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorna::TestFlight {

namespace {

// Makes a short-lived ES256 token from a key identifier, an issuer and a PEM private key. The key
// is parsed and its curve checked, header and claims are written as JSON and joined as base64url
// text, that text is signed, and the DER signature is converted to the raw form the token carries.
// OpenSSL objects sit in unique_ptrs whose deleter overload is chosen by pointer type, so an early
// return frees what was made so far. No state is kept between calls.
struct TokenFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    void operator()(ECDSA_SIG* signature) const { ECDSA_SIG_free(signature); }
};

// Refuses every pass phrase, so an encrypted key fails at once instead of prompting on the terminal.
int tokenRefusePassphrase(char*, int, int, void*) { return -1; }

std::optional<std::unique_ptr<EVP_PKEY, TokenFree>> tokenKey(std::string_view pem) {
    // Bounds the length before it is cast to int for OpenSSL below.
    if (pem.size() > 1024 * 1024) return std::nullopt;
    // The BIO reads the caller's bytes in place without copying them, so it must not outlive pem.
    const std::unique_ptr<BIO, TokenFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return std::nullopt;
    std::unique_ptr<EVP_PKEY, TokenFree> key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, tokenRefusePassphrase, nullptr));
    if (!key || EVP_PKEY_is_a(key.get(), "EC") != 1) return std::nullopt;
    char group[64] = {};
    std::size_t length = 0;
    // "prime256v1" is OpenSSL's name for P-256. ES256 is defined on that curve alone, so an EC key
    // on secp384r1, say, is refused here and not after signing.
    if (EVP_PKEY_get_group_name(key.get(), group, sizeof group, &length) != 1 ||
        std::string_view(group, length) != "prime256v1") {
        return std::nullopt;
    }
    return key;
}

// ECDSA gives a DER sequence of r and s; a JSON Web Signature wants them raw, 32 bytes each.
std::optional<std::string> tokenRawSignature(const std::vector<unsigned char>& der) {
    // d2i_ECDSA_SIG moves the pointer it is given past what it read, hence a separate cursor.
    const unsigned char* cursor = der.data();
    const std::unique_ptr<ECDSA_SIG, TokenFree> signature(
        d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
    if (!signature) return std::nullopt;
    std::string raw(64, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(raw.data());
    // The padded form adds leading zeros, so an r of 31 bytes still fills its 32 and s starts at
    // offset 32. A number too big for its half returns -1 and fails.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), bytes, 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), bytes + 32, 32) != 32) {
        return std::nullopt;
    }
    return raw;
}

}  // namespace

Result<std::string> makeToken(std::string_view keyID, std::string_view issuerID, std::string_view pem, Date now) {
    const auto key = tokenKey(pem);
    if (!key) return Error{"the App Store Connect key is not an unencrypted P-256 private key"};
    // Must come before the cast: converting NaN or infinity to an integer is undefined.
    if (!std::isfinite(now.secondsSince1970)) return Error{"the token's date is not a date"};
    // Whole seconds: 1700000000.9 gives "iat" 1700000000 and "exp" 1700000600, a life of ten
    // minutes.
    const auto issued = static_cast<std::int64_t>(std::trunc(now.secondsSince1970));
    const auto header = Json::write({{"alg", "ES256"}, {"kid", std::string(keyID)}, {"typ", "JWT"}});
    const auto claims = Json::write({{"iss", std::string(issuerID)},
                                     {"iat", issued},
                                     {"exp", issued + 600},
                                     {"aud", "appstoreconnect-v1"}});
    if (!header || !claims) return Error{"the token's fields cannot be written"};
    const std::string signedPart = Base64::encodeUrl(*header) + "." + Base64::encodeUrl(*claims);
    const std::unique_ptr<EVP_MD_CTX, TokenFree> context(EVP_MD_CTX_new());
    std::size_t length = 0;
    // With no output buffer, this call only reports the greatest length the signature can have.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key->get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length,
                       reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size()) != 1) {
        return Error{"the token cannot be signed"};
    }
    std::vector<unsigned char> der(length);
    if (EVP_DigestSign(context.get(), der.data(), &length, reinterpret_cast<const unsigned char*>(signedPart.data()),
                       signedPart.size()) != 1) {
        return Error{"the token cannot be signed"};
    }
    // A DER signature varies in length, so the second call may use less than was reserved; the
    // unused tail is cut off.
    der.resize(length);
    const auto raw = tokenRawSignature(der);
    if (!raw) return Error{"the token cannot be signed"};
    return signedPart + "." + Base64::encodeUrl(*raw);
}

}  // namespace vorna::TestFlight
