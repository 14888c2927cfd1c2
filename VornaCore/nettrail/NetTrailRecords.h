// NetTrailRecords: what one day of the network trail holds: sessions, their destinations, alerts and totals.
#pragma once

#include "VornaCore/base/Date.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

/// One AI-agent session: the agent process that attribution found at the top of a process chain.
struct NetTrailSession {
    std::string agent;
    std::int32_t pid = 0;
    std::uint64_t started = 0;  ///< the agent process's start time, whole seconds since 1970
    std::optional<std::string> folder;
    std::optional<std::string> title;
    std::optional<std::string> transcript;

    /// "agent-pid-started": the session's key in a day and in alerts.
    std::string key() const;
    /// The last component of `folder` (a trailing "/" ignored); absent without a folder or for an empty one.
    std::optional<std::string> project() const;
    std::string agentName() const { return agentName(agent); }
    /// The display name of an agent: the known agents by table, any other with its first character upper-cased.
    static std::string agentName(std::string_view agent);

    bool operator==(const NetTrailSession&) const = default;
    nlohmann::json toJson() const;
    static std::optional<NetTrailSession> fromJson(const nlohmann::json& json);
};

/// What one session did with one destination on one day.
struct NetTrailEntry {
    std::optional<std::string> name;
    std::optional<std::string> owner;
    std::optional<std::uint32_t> asn;
    std::int64_t connections = 0;
    std::uint64_t rx = 0;
    std::uint64_t tx = 0;
    Date first;
    Date last;
    /// One more for each connection whose address text was not listed in `addresses`.
    std::int64_t addressCount = 0;
    /// At most 5 address texts, in the order first seen.
    std::vector<std::string> addresses;
    std::optional<bool> newOwner;

    NetTrailEntry() = default;
    NetTrailEntry(std::optional<std::string> named, std::optional<std::string> ownedBy,
                  std::optional<std::uint32_t> ownerAsn, Date at);

    /// `name`, else `owner`, else "?".
    std::string label() const;

    bool operator==(const NetTrailEntry&) const = default;
    nlohmann::json toJson() const;
    static std::optional<NetTrailEntry> fromJson(const nlohmann::json& json);
};

/// One session on one day, its destinations keyed by entry key.
struct NetTrailSessionDay {
    NetTrailSession session;
    std::map<std::string, NetTrailEntry> entries;
    std::int64_t udpNoAddress = 0;

    NetTrailSessionDay() = default;
    explicit NetTrailSessionDay(NetTrailSession of) : session(std::move(of)) {}

    std::int64_t connections() const;
    std::uint64_t bytes() const;
    /// By bytes (rx + tx) descending, then connections descending, then label in descending text order; a stable
    /// sort, so entries equal in all three keep their map order.
    std::vector<NetTrailEntry> sorted() const;

    bool operator==(const NetTrailSessionDay&) const = default;
    nlohmann::json toJson() const;
    static std::optional<NetTrailSessionDay> fromJson(const nlohmann::json& json);
};

/// The first time any session reached an owner the ledger did not know.
struct NetTrailAlert {
    Date date;
    std::string session;  ///< the session's key
    std::string agent;
    std::string owner;
    std::optional<std::uint32_t> asn;
    std::optional<std::string> name;

    bool operator==(const NetTrailAlert&) const = default;
    nlohmann::json toJson() const;
    static std::optional<NetTrailAlert> fromJson(const nlohmann::json& json);
};

/// Traffic that belongs to no session.
struct NetTrailTotals {
    std::int64_t connections = 0;
    std::uint64_t rx = 0;
    std::uint64_t tx = 0;

    bool operator==(const NetTrailTotals&) const = default;
    nlohmann::json toJson() const;
    static std::optional<NetTrailTotals> fromJson(const nlohmann::json& json);
};

/// The content of one day file.
struct NetTrailDay {
    std::string date;  ///< the day name, "yyyy-MM-dd"
    std::map<std::string, NetTrailSessionDay> sessions;
    NetTrailTotals other;
    std::vector<NetTrailAlert> alerts;
    std::vector<NetTrailAlert> alertsOverCap;
    std::vector<std::string> learned;
    Date updated;

    NetTrailDay() = default;
    NetTrailDay(std::string name, Date at) : date(std::move(name)), updated(at) {}

    /// By bytes descending, then connections descending; a stable sort over the map's order.
    std::vector<NetTrailSessionDay> sortedSessions() const;

    bool operator==(const NetTrailDay&) const = default;
    nlohmann::json toJson() const;
    static std::optional<NetTrailDay> fromJson(const nlohmann::json& json);
};

}  // namespace vorna
