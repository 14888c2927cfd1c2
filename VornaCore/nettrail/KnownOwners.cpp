// KnownOwners: learning period, knowing, HMAC-SHA256 signing and checking, rebuilding from days, JSON form.
#include "VornaCore/nettrail/KnownOwners.h"

#include "VornaCore/base/Base64.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/nettrail/NetTrailFiles.h"

#include <nlohmann/json.hpp>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <utility>

namespace vorna {
namespace {

// Keeps a ledger of network owners and ties its content to a key. Both sign and valid go through
// ledgerCode, which encodes the ledger without its signature and runs HMAC-SHA256 over those
// bytes, so the two agree on what is covered. After a change to the owners, the expected names or
// the learning dates, the ledger must be signed again before valid accepts it. fromJson restores
// the fields without checking the code, so a caller loads first and then asks valid. rebuilt
// derives an unsigned ledger from recorded days.
constexpr auto ledgerDates = Json::DateForm::iso8601;

/// The ledger without its signature, in the trail's coder; absent when it cannot be encoded.
std::optional<std::string> signedBytes(const KnownOwners& ledger) {
    // The signature is cleared on a copy because a code cannot cover itself: valid would otherwise
    // hash bytes holding the finished signature, which sign did not have.
    KnownOwners unsigned_ = ledger;
    unsigned_.signature.reset();
    return NetTrailFiles::encode(unsigned_.toJson());
}

std::optional<std::string> ledgerCode(const KnownOwners& ledger, std::string_view key) {
    const auto bytes = signedBytes(ledger);
    if (!bytes) return std::nullopt;
    // HMAC wants a key pointer even for an empty key.
    static const unsigned char emptyKey = 0;
    // The buffer fits the library's largest digest; SHA-256 fills 32 bytes of it and length
    // receives that count.
    unsigned char code[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const auto* keyBytes = key.empty() ? &emptyKey : reinterpret_cast<const unsigned char*>(key.data());
    if (!HMAC(EVP_sha256(), keyBytes, static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(), code, &length)) {
        return std::nullopt;
    }
    // The code is raw bytes and may contain zeros, so the length is passed instead of relying on a
    // terminator.
    return std::string(reinterpret_cast<const char*>(code), length);
}

}  // namespace

nlohmann::json KnownOwners::Owner::toJson() const {
    return {{"first", Json::encodeDate(first, ledgerDates)}, {"agent", agent}};
}

std::optional<KnownOwners::Owner> KnownOwners::Owner::fromJson(const nlohmann::json& json) {
    const auto first = Json::getDate(json, "first", ledgerDates);
    auto agent = Json::get<std::string>(json, "agent");
    if (!first || !agent) return std::nullopt;
    return Owner{*first, std::move(*agent)};
}

// With learningSeconds at 3,600 learning ends one hour after learningSince; without it, 86,400
// seconds after.
Date KnownOwners::learningEnds() const { return learningSince + learningSeconds.value_or(learningPeriod); }

bool KnownOwners::learning(Date at) const { return at < learningEnds(); }

bool KnownOwners::knows(std::string_view owner) const {
    if (owners.find(std::string(owner)) != owners.end()) return true;
    return std::find(expected.begin(), expected.end(), owner) != expected.end();
}

void KnownOwners::sign(std::string_view key) {
    const auto code = ledgerCode(*this, key);
    if (code) {
        signature = Base64::encode(*code);
    } else {
        // A signature from an earlier state is dropped too, so valid then returns false at its
        // first test.
        signature.reset();
    }
}

bool KnownOwners::valid(std::string_view key) const {
    if (!signature) return false;
    const auto given = Base64::decode(*signature);
    if (!given) return false;
    const auto code = ledgerCode(*this, key);
    // The sizes must match first, because CRYPTO_memcmp reads the same number of bytes from both
    // buffers. Its running time does not depend on where they differ, so timing tells nothing
    // about the right code.
    if (!code || code->size() != given->size()) return false;
    return CRYPTO_memcmp(code->data(), given->data(), code->size()) == 0;
}

KnownOwners KnownOwners::rebuilt(const std::vector<NetTrailDay>& days, std::vector<std::string> expected,
                                 Date learningSince) {
    KnownOwners ledger(learningSince);
    ledger.expected = std::move(expected);
    std::vector<const NetTrailDay*> ordered;
    ordered.reserve(days.size());
    for (const auto& day : days) ordered.push_back(&day);
    // Sorting pointers leaves the caller's days untouched and uncopied. The order matters because
    // the first insertion of an owner below is the one that stays.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const NetTrailDay* a, const NetTrailDay* b) { return a->date < b->date; });
    for (const NetTrailDay* day : ordered) {
        std::vector<std::pair<const NetTrailEntry*, const std::string*>> reached;
        for (const auto& [sessionKey, sessionDay] : day->sessions) {
            for (const auto& [entryKey, entry] : sessionDay.entries) reached.emplace_back(&entry, &sessionDay.session.agent);
        }
        std::stable_sort(reached.begin(), reached.end(),
                         [](const auto& a, const auto& b) { return a.first->first < b.first->first; });
        for (const auto& [entry, agent] : reached) {
            if (!entry->owner) continue;
            // try_emplace leaves an existing owner alone: reached by one agent on the first day
            // and by another on the second, it keeps the first day's time and agent.
            ledger.owners.try_emplace(*entry->owner, Owner{entry->first, *agent});
        }
    }
    return ledger;
}

nlohmann::json KnownOwners::toJson() const {
    // Starting from an explicit object writes a ledger with no owners as {} and not as null.
    nlohmann::json ownerList = nlohmann::json::object();
    for (const auto& [name, owner] : owners) ownerList[name] = owner.toJson();
    nlohmann::json json = {{"owners", std::move(ownerList)},
                           {"expected", expected},
                           {"learningSince", Json::encodeDate(learningSince, ledgerDates)}};
    Json::put(json, "signature", signature);
    Json::put(json, "learningSeconds", learningSeconds);
    return json;
}

std::optional<KnownOwners> KnownOwners::fromJson(const nlohmann::json& json) {
    auto owners = Json::get<std::map<std::string, Owner>>(json, "owners");
    auto expected = Json::get<std::vector<std::string>>(json, "expected");
    const auto learningSince = Json::getDate(json, "learningSince", ledgerDates);
    if (!owners || !expected || !learningSince) return std::nullopt;
    KnownOwners ledger(*learningSince);
    ledger.owners = std::move(*owners);
    ledger.expected = std::move(*expected);
    // An optional field that cannot be read rejects the whole ledger instead of being treated as
    // absent.
    if (!Json::readOptional(json, "signature", ledger.signature) ||
        !Json::readOptional(json, "learningSeconds", ledger.learningSeconds)) {
        return std::nullopt;
    }
    return ledger;
}

}  // namespace vorna
