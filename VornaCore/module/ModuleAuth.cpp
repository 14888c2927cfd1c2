// ModuleAuth: the key file's creation protocol, signing, verification with replay memory, and path checks.
#include "VornaCore/module/ModuleAuth.h"

#include "VornaCore/base/FileLock.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Hex.h"
#include "VornaCore/base/UniqueFd.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

namespace vorna::ModuleAuth {
namespace {

namespace fs = std::filesystem;

/// The key held by `file`: only a file of exactly 32 bytes is one. Reads at most one byte more than that,
/// so a stray large file costs nothing.
std::optional<Key> readKey(const fs::path& file) {
    UniqueFd fd;
    do {
        fd = UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    } while (!fd && errno == EINTR);
    if (!fd) return std::nullopt;
    std::array<std::uint8_t, std::tuple_size_v<Key> + 1> buffer{};
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t got = ::read(fd.get(), buffer.data() + filled, buffer.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled != std::tuple_size_v<Key>) return std::nullopt;
    Key key{};
    std::copy_n(buffer.begin(), key.size(), key.begin());
    OPENSSL_cleanse(buffer.data(), buffer.size());
    return key;
}

/// Writes a fresh random key to a per-process temporary file and renames it over `keyFile`.
/// False when any step fails; the temporary file is then gone.
bool createKey(const fs::path& keyFile) {
    Key fresh{};
    if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) return false;
    fs::path temporary = keyFile;
    temporary += "." + std::to_string(::getpid()) + ".tmp";
    ::unlink(temporary.c_str());
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
        OPENSSL_cleanse(fresh.data(), fresh.size());
        return false;
    }
    bool written = Files::writeAll(fd.get(), {reinterpret_cast<const char*>(fresh.data()), fresh.size()}) == 0;
    OPENSSL_cleanse(fresh.data(), fresh.size());
    written = fd.reset() == 0 && written;
    if (!written || ::rename(temporary.c_str(), keyFile.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

/// The line split at single blanks into at most five parts, empty parts kept.
std::vector<std::string_view> signedParts(std::string_view line) {
    std::vector<std::string_view> parts;
    while (parts.size() < 4) {
        const auto blank = line.find(' ');
        if (blank == std::string_view::npos) break;
        parts.push_back(line.substr(0, blank));
        line.remove_prefix(blank + 1);
    }
    parts.push_back(line);
    return parts;
}

/// An optional "+" or "-", then one or more ASCII digits, nothing else, within the signed 64-bit range.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (magnitude > largest + (negative ? 1 : 0)) return std::nullopt;
    if (!negative) return static_cast<std::int64_t>(magnitude);
    return magnitude == largest + 1 ? std::numeric_limits<std::int64_t>::min()
                                    : -static_cast<std::int64_t>(magnitude);
}

/// The whole seconds of `now`, cut toward zero; absent for a time no 64-bit count can hold.
std::optional<std::int64_t> wholeSeconds(Date now) {
    const double seconds = std::trunc(now.secondsSince1970);
    // 2^63 itself is not representable in int64, hence the strict upper bound.
    if (!std::isfinite(seconds) || seconds < -9223372036854775808.0 || seconds >= 9223372036854775808.0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(seconds);
}

bool isSignedVerb(std::string_view verb) {
    return std::find(signedVerbs.begin(), signedVerbs.end(), verb) != signedVerbs.end();
}

}  // namespace

fs::path keyURL(const fs::path& store) { return store / keyFileName; }

std::optional<Key> key(const fs::path& keyFile) {
    if (auto existing = readKey(keyFile)) return existing;
    (void)Files::createDirectories(keyFile.parent_path(), 0700);
    // Without the lock two apps could both create a key and one would go on using a key nobody keeps;
    // a lock file that cannot be opened still leaves the atomic rename, so going on beats giving up.
    const auto held = FileLock::acquire(keyFile, FileLock::Create::yes, 0600);
    if (auto created = readKey(keyFile)) return created;
    if (!createKey(keyFile)) return std::nullopt;
    return readKey(keyFile);
}

bool Seen::claim(const std::string& nonce, Date now) {
    const std::lock_guard guard(lock_);
    std::erase_if(used_, [now](const auto& entry) { return now - entry.second > 60; });
    return used_.emplace(nonce, now).second;
}

std::string mac(std::int64_t seconds, std::string_view nonce, std::string_view line, const Key& key) {
    std::string message = std::to_string(seconds);
    message += ' ';
    message += nonce;
    message += ' ';
    message += line;
    unsigned char code[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), code, &length);
    return Hex::lower(std::span<const unsigned char>(code, length));
}

std::optional<std::string> sign(std::string_view line, Date now, const std::optional<Key>& key) {
    if (!key) return std::nullopt;
    const auto seconds = wholeSeconds(now);
    if (!seconds) return std::nullopt;
    std::string nonce;
    try {
        nonce = VornaStore::newId();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    std::string signedLine(versionTag);
    signedLine += ' ' + std::to_string(*seconds) + ' ' + nonce + ' ' + mac(*seconds, nonce, line, *key) + ' ';
    signedLine += line;
    return signedLine;
}

std::optional<std::string> verify(std::string_view line, Seen& seen, Date now, const std::optional<Key>& key) {
    const auto parts = signedParts(line);
    if (parts.size() != 5 || parts[0] != versionTag) return std::nullopt;
    const auto stamp = decimalInteger(parts[1]);
    if (!stamp || !key) return std::nullopt;
    if (!(std::abs(now.secondsSince1970 - static_cast<double>(*stamp)) <= maxAge)) return std::nullopt;
    const std::string expected = mac(*stamp, parts[2], parts[4], *key);
    if (expected.size() != parts[3].size() || CRYPTO_memcmp(expected.data(), parts[3].data(), expected.size()) != 0) {
        return std::nullopt;
    }
    if (!seen.claim(std::string(parts[2]), now)) return std::nullopt;
    return std::string(parts[4]);
}

std::optional<std::string> accepted(std::string_view line, Seen& seen, Date now, const std::optional<Key>& key) {
    if (line.starts_with(std::string(versionTag) + ' ')) return verify(line, seen, now, key);
    // The verb is the first word between blanks (U+0020 only): a tab is part of the word.
    const auto start = line.find_first_not_of(' ');
    const std::string_view verb =
        start == std::string_view::npos ? std::string_view() : line.substr(start, line.find(' ', start) - start);
    if (isSignedVerb(verb)) return std::nullopt;
    return std::string(line);
}

bool hasControlCharacter(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    if (static_cast<std::size_t>(length) != text.size()) return true;
    std::int32_t index = 0;
    while (index < length) {
        UChar32 scalar = 0;
        U8_NEXT(bytes, index, length, scalar);
        if (scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F) || scalar == 0x2028 || scalar == 0x2029) {
            return true;
        }
    }
    return false;
}

bool safeForTerminal(std::string_view text) { return text.starts_with('/') && !hasControlCharacter(text); }

}  // namespace vorna::ModuleAuth
