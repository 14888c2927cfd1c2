// KnownOwners: the ledger of network owners that are no longer news, signed with the caller's key.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/nettrail/NetTrailRecords.h"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

/// Every owner some AI session has reached, with its first reach, plus the owners declared expected. New
/// owners are learned silently for a learning period after `learningSince`. A plain value: its holder
/// serialises changes. The signing key is the caller's bytes; this code never keeps, logs or prints it.
struct KnownOwners {
    struct Owner {
        Date first;
        std::string agent;

        bool operator==(const Owner&) const = default;
        nlohmann::json toJson() const;
        static std::optional<Owner> fromJson(const nlohmann::json& json);
    };

    /// One day, the learning period when the ledger names none.
    static constexpr double learningPeriod = 86'400;
    /// The most owners the ledger lists as expected: each is compared with every owner reached, and the whole
    /// ledger is signed at each change, so an endless list would cost the collector without end.
    static constexpr std::size_t mostExpected = 1000;

    std::map<std::string, Owner> owners;
    std::vector<std::string> expected;
    Date learningSince;
    /// Base64 of the HMAC-SHA256 code over the rest of the ledger.
    std::optional<std::string> signature;
    std::optional<double> learningSeconds;

    KnownOwners() = default;
    explicit KnownOwners(Date since, std::optional<double> seconds = std::nullopt)
        : learningSince(since), learningSeconds(seconds) {}

    Date learningEnds() const;
    /// True before `learningEnds()`; the end itself is no longer learning.
    bool learning(Date at) const;
    /// Reached already or expected; names compare whole and case-sensitively.
    bool knows(std::string_view owner) const;

    /// Signs the ledger as it stands. When its signed bytes cannot be formed (a number or date that is not
    /// finite) it is left without a signature, since such a ledger would share one with every other.
    void sign(std::string_view key);
    /// True when `signature` is the code of the ledger under `key`; false also when the signed bytes cannot be
    /// formed.
    bool valid(std::string_view key) const;

    /// A new unsigned ledger of the owners the days name: each owner's first reach is taken from the earliest
    /// day (by name) naming it, and within that day from the entry reached first.
    static KnownOwners rebuilt(const std::vector<NetTrailDay>& days, std::vector<std::string> expected,
                               Date learningSince);

    bool operator==(const KnownOwners&) const = default;
    nlohmann::json toJson() const;
    static std::optional<KnownOwners> fromJson(const nlohmann::json& json);
};

}  // namespace vorna
