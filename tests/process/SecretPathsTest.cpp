// SecretPaths: folders, folder pairs, file names, env files, key prefixes and extensions, case and slashes.
#include "VornaCore/process/SecretPaths.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <string_view>

namespace {

using vorna::SecretPaths::isSecret;

// Each path views a string literal, so a row owns nothing and copies cheaply.
struct Row {
    std::string_view path;
    bool secret;
};

// Near misses sit beside the matches. The pair .config/gh counts only when gh directly follows
// .config, so gh/.config and .config/other/gh stay ordinary. A folder named .env makes what lies
// below it secret, while an extension counts only on the last component: certs.pem/readme.txt is
// ordinary, .pem alone is secret.
TEST(SecretPaths, TellsSecretPathsFromOrdinaryOnes) {
    const Row rows[] = {
        {"/Users/owner/.ssh/config", true},
        {"/Users/owner/.SSH/config", true},
        {".aws/credentials", true},
        {"/home/owner/.kube", true},
        {"/home/owner/.local/share/keyrings/../Keychains/x", true},
        {"/Users/owner/.config/gh/hosts.yml", true},
        {"/Users/owner/.config/git/config", false},
        {"/Users/owner/gh/.config/x", false},
        {"/Users/owner/.config/other/gh/x", false},
        {"/project/.env", true},
        {"/project/.env.production", true},
        {"/project/.envrc", true},
        {"/project/.environment", false},
        {"/project/.env/notes.txt", true},
        {"/project/credentials.json/inner.txt", true},
        {"/Users/owner/keys/id_rsa.pub", true},
        {"/Users/owner/keys/id_ed25519_backup", true},
        {"/home/owner/.git-credentials", true},
        {"/tmp/server.PEM", true},
        {"/Users/owner/Library/Keychains/login.keychain-db", true},
        {"/tmp/profile.mobileprovision", true},
        {"/tmp/release.keystore", true},
        {"/tmp/.pem", true},
        {"/tmp/certs.pem/readme.txt", false},
        {"/tmp/pem", false},
        {"/project/src/main.c", false},
        {"/project/keyboard.txt", false},
        {"", false},
        {"/", false},
        {"//", false},
        {"//Users//owner//.netrc//", true},
    };
    for (const auto& row : rows) {
        // The path is printed on failure, as the line number is the same for each row.
        EXPECT_EQ(isSecret(row.path), row.secret) << row.path;
    }
}

TEST(SecretPaths, IgnoresLetterCaseWhateverTheDefaultLocale) {
    // In Turkish rules "I" lowers to a dotless i, which would miss "keychains" and "id_rsa".
    const icu::Locale previous = icu::Locale::getDefault();
    // ICU calls do nothing when handed a failed status, so it must start out as success.
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    EXPECT_TRUE(isSecret("/Users/owner/Library/KEYCHAINS/x"));
    EXPECT_TRUE(isSecret("/Users/owner/ID_RSA"));
    // The default locale is process-wide, so leaving Turkish in place would leak into later tests.
    icu::Locale::setDefault(previous, status);
}

}  // namespace
