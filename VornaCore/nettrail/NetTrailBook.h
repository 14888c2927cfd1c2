// NetTrailBook: the day being filled from connection events, with first-time-owner alerts and the ledger.
#pragma once

#include "VornaCore/base/Calendar.h"
#include "VornaCore/base/Date.h"
#include "VornaCore/nettrail/AsnTable.h"
#include "VornaCore/nettrail/KnownOwners.h"
#include "VornaCore/nettrail/NetAddress.h"
#include "VornaCore/nettrail/NetTrailRecords.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace vorna {

/// Turns each connection the collector reports (when seen open, then when closed) into per-session,
/// per-destination counts, and alerts the first time any session reaches an owner the ledger does not know, at
/// most `dailyCap` times a day. It reads and writes no file and holds no lock: its owner calls it, and reads
/// `day()` and `known()`, from one thread or serial queue. Storing the day and signing the ledger are the
/// owner's work.
class NetTrailBook {
public:
    static constexpr std::size_t dailyCap = 10;

    /// Continues `day` (loaded or new) with `known`; `calendar` starts as the user's current one.
    NetTrailBook(NetTrailDay day, KnownOwners known);

    const NetTrailDay& day() const { return day_; }
    const KnownOwners& known() const { return known_; }
    Calendar calendar;

    /// The finished day when `at` falls on another day (in `calendar`) than the current one, which is then
    /// replaced by an empty day updated at `at`; nothing otherwise. Open connections and the ledger stay.
    std::optional<NetTrailDay> rollIfNeeded(Date at);

    /// "n:" and the name, else "o:" and the owner's name, else "a:unknown" for a public address and
    /// "a:private" for any other.
    static std::string entryKey(const std::optional<std::string>& name, const std::optional<NetOwner>& owner,
                                const NetAddress& address);

    /// Records a connection seen open; the alert when it is the first reach of an unknown owner outside the
    /// learning period and within the daily cap.
    std::optional<NetTrailAlert> connection(std::int64_t source, const std::optional<NetTrailSession>& session,
                                            const NetAddress& address, const std::optional<NetOwner>& owner,
                                            const std::optional<std::string>& name, Date at);

    /// Records the bytes of a connection that closed, into the day current now.
    void closed(std::int64_t source, const std::optional<NetTrailSession>& session, std::uint64_t rx,
                std::uint64_t tx, bool udpWithoutAddress, Date at);

    /// Puts an owner on the expected list (once) while it holds fewer than `KnownOwners::mostExpected`, or
    /// takes every copy of it off. Whether the list then is as asked.
    bool expect(const std::string& owner, bool expected);
    void restartLearning(Date at);
    void replaceKnown(KnownOwners known);

private:
    struct Open {
        std::optional<std::string> session;
        std::string entry;
    };

    void addToOther(std::uint64_t rx, std::uint64_t tx);

    NetTrailDay day_;
    KnownOwners known_;
    std::unordered_map<std::int64_t, Open> open_;
};

}  // namespace vorna
