// ModuleAuth: signed command lines between the family's apps, under a per-user key kept in the store folder.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/store/VornaStore.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::ModuleAuth {

/// The shared secret: 32 random bytes. Never log it or put it into a message.
using Key = std::array<std::uint8_t, 32>;

/// The key file's name inside the store folder.
inline constexpr std::string_view keyFileName = "module-key";

/// Verbs whose command lines must come signed.
inline constexpr std::array<std::string_view, 5> signedVerbs = {"korvu", "newkorvu", "resume", "macs",
                                                                 "termpath"};

/// Seconds a signed line's time stamp may lie before or after the receiver's clock.
inline constexpr double maxAge = 30;

/// The version tag that opens every signed line.
inline constexpr std::string_view versionTag = "v2";

/// "<store>/module-key".
std::filesystem::path keyURL(const std::filesystem::path& store = VornaStore::directory());

/// The key in `keyFile`, created when the file does not hold exactly 32 bytes. Creation runs under the
/// flock of "<keyFile>.lock" and re-reads the file there, so apps asking at once all end with one key;
/// the bytes go to "<keyFile>.<pid>.tmp" (0600, created exclusively) and are renamed into place, so no
/// reader sees a partial key. Absent when the key can be neither read nor created.
std::optional<Key> key(const std::filesystem::path& keyFile = keyURL());

/// The replay memory of one receiver: nonces accepted in the last 60 seconds. Share one instance among
/// every verify/accepted call of a receiver; it may be used from several threads.
class Seen {
public:
    /// Forgets nonces first seen more than 60 seconds before `now`, then records `nonce` at `now`;
    /// false when it was already recorded.
    bool claim(const std::string& nonce, Date now);

private:
    std::mutex lock_;
    std::map<std::string, Date> used_;
};

/// HMAC-SHA256 of "<seconds> <nonce> <line>" as 64 lower-case hexadecimal digits.
std::string mac(std::int64_t seconds, std::string_view nonce, std::string_view line, const Key& key);

/// "v2 <seconds> <nonce> <mac> <line>" with the whole seconds of `now` and a fresh random nonce;
/// absent without a key.
std::optional<std::string> sign(std::string_view line, Date now, const std::optional<Key>& key);

/// The command line inside a signed line when its tag, time stamp (within `maxAge` of `now`), MAC
/// (compared in constant time) and nonce (not seen before) all pass; absent otherwise, without a reason.
std::optional<std::string> verify(std::string_view line, Seen& seen, Date now, const std::optional<Key>& key);

/// The command line to run for any incoming line: a line opening with "v2 " must verify; any other line
/// passes unless its first blank-separated word is one of `signedVerbs`.
std::optional<std::string> accepted(std::string_view line, Seen& seen, Date now, const std::optional<Key>& key);

/// Whether the UTF-8 text holds a control character: below U+0020, U+007F to U+009F, U+2028 or U+2029.
/// Text that is not valid UTF-8 counts as holding one.
bool hasControlCharacter(std::string_view text);

/// Whether the text is an absolute path that may be handed to a terminal: it begins with "/" and holds
/// no control character.
bool safeForTerminal(std::string_view text);

}  // namespace vorna::ModuleAuth
