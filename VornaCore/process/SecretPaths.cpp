// SecretPaths: the fixed name, folder and extension patterns of files the engine never hands on.
#include "VornaCore/process/SecretPaths.h"

#include "VornaCore/base/Text.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

namespace vorna::SecretPaths {

namespace {

// Entries are compared whole with components that `isSecret` has already lowercased, so a new
// entry must be written in lower case or it can never match.
constexpr std::array<std::string_view, 7> secretFolders = {
    ".aws", ".ssh", ".gnupg", ".docker", ".kube", ".codex", "keychains",
};

constexpr std::array<std::pair<std::string_view, std::string_view>, 1> secretFolderPairs = {{
    {".config", "gh"},
}};

constexpr std::array<std::string_view, 13> secretFileNames = {
    ".envrc",  ".netrc",         ".dev.vars",   ".npmrc",          ".pypirc",
    "id_rsa",  "id_ed25519",     "id_ecdsa",    "id_dsa",          "credentials.json",
    ".git-credentials", "authorized_keys", "known_hosts",
};

// These match as prefixes where `secretFileNames` needs the whole name, so "id_rsa.pub" and
// "id_rsa_old" are caught too.
constexpr std::array<std::string_view, 4> keyNamePrefixes = {"id_rsa", "id_ed25519", "id_ecdsa", "id_dsa"};

constexpr std::array<std::string_view, 10> secretExtensions = {
    "p8", "p12", "pfx", "pem", "key", "keychain", "keychain-db", "mobileprovision", "jks", "keystore",
};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view text) {
    return std::find(set.begin(), set.end(), text) != set.end();
}

// Splits at slashes and drops empty pieces: "/a//b/" gives "a" and "b". The views point into the
// text behind `path`, which must outlive the result.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start) result.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return result;
}

bool isSecretName(std::string_view name) {
    if (name == ".env" || name.starts_with(".env.")) return true;
    if (contains(secretFileNames, name)) return true;
    return std::any_of(keyNamePrefixes.begin(), keyNamePrefixes.end(),
                       [&](std::string_view prefix) { return name.starts_with(prefix); });
}

}  // namespace

bool isSecret(std::string_view path) {
    // The root locale, so the reader's language (Turkish dotless i) cannot change what matches.
    const std::string lowered = Text::lowercased(path, "root");
    // `parts` views `lowered`, so that string has to stay alive and unchanged until the last test
    // below.
    const auto parts = components(lowered);

    if (std::any_of(parts.begin(), parts.end(), [](std::string_view part) { return contains(secretFolders, part); }))
        return true;
    for (const auto& [first, second] : secretFolderPairs) {
        // Writing the bound as `index + 1 < size` keeps an empty list from wrapping below zero;
        // both names must be neighbours, in this order.
        for (std::size_t index = 0; index + 1 < parts.size(); ++index) {
            if (parts[index] == first && parts[index + 1] == second) return true;
        }
    }
    // An empty path or one of slashes alone has no components, and `back()` below needs at least
    // one.
    if (parts.empty()) return false;
    if (std::any_of(parts.begin(), parts.end(), isSecretName)) return true;

    // Extensions count on the last component only, and only after its last dot: "a.pem.txt" is
    // tested as "txt", while "name." yields an empty extension that matches nothing.
    const std::string_view last = parts.back();
    const std::size_t dot = last.rfind('.');
    return dot != std::string_view::npos && contains(secretExtensions, last.substr(dot + 1));
}

}  // namespace vorna::SecretPaths
