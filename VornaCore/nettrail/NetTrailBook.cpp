// NetTrailBook: rolling the day, recording opened and closed connections, alerts, and the ledger's changes.
#include "VornaCore/nettrail/NetTrailBook.h"

#include "VornaCore/nettrail/NetTrailFiles.h"
#include "VornaCore/base/Saturating.h"

#include <algorithm>
#include <utility>

namespace vorna {
namespace {

// Books connection events into the current day, by session and destination. Opening a connection
// counts it, may raise an alert, and files its session and entry keys under the source number;
// closing looks that record up to decide where the bytes go. Neither step rolls the day, so
// rollIfNeeded has to run before an event for it to land in the right one. The ledger of known
// owners is consulted and extended on opening, and outlives the day.
constexpr std::size_t listedAddresses = 5;

}  // namespace

NetTrailBook::NetTrailBook(NetTrailDay day, KnownOwners known)
    : calendar(Calendar::current()), day_(std::move(day)), known_(std::move(known)) {}

std::optional<NetTrailDay> NetTrailBook::rollIfNeeded(Date at) {
    std::string name = NetTrailFiles::dayString(at, calendar);
    // The dates are compared for difference, not order, so a clock set back to an earlier date
    // also finishes the day.
    if (name == day_.date) return std::nullopt;
    NetTrailDay finished = std::exchange(day_, NetTrailDay(std::move(name), at));
    return finished;
}

std::string NetTrailBook::entryKey(const std::optional<std::string>& name, const std::optional<NetOwner>& owner,
                                   const NetAddress& address) {
    // The prefix keeps a host name and an owner with the same text apart, and lets closed() tell
    // from the key alone which of the two it holds.
    if (name) return "n:" + *name;
    if (owner) return "o:" + owner->name;
    return address.isPublic() ? "a:unknown" : "a:private";
}

std::optional<NetTrailAlert> NetTrailBook::connection(std::int64_t source, const std::optional<NetTrailSession>& session,
                                                      const NetAddress& address, const std::optional<NetOwner>& owner,
                                                      const std::optional<std::string>& name, Date at) {
    day_.updated = at;
    if (!session) {
        Saturating::bump(day_.other.connections);
        // The empty session makes closed() add the bytes to the day's other traffic.
        open_[source] = Open{std::nullopt, std::string()};
        return std::nullopt;
    }
    const std::string entryName = entryKey(name, owner, address);
    const std::string sessionKey = session->key();

    auto [sessionAt, newSession] = day_.sessions.try_emplace(sessionKey, *session);
    NetTrailSessionDay& sessionDay = sessionAt->second;
    // try_emplace leaves a session already stored as it was, so a title or transcript that becomes
    // known later is filled in here. One already present is not replaced.
    if (!sessionDay.session.title && session->title) sessionDay.session.title = session->title;
    if (!sessionDay.session.transcript && session->transcript) sessionDay.session.transcript = session->transcript;

    auto entryAt = sessionDay.entries.find(entryName);
    if (entryAt == sessionDay.entries.end()) {
        entryAt = sessionDay.entries
                      .emplace(entryName, NetTrailEntry(name, owner ? std::optional(owner->name) : std::nullopt,
                                                        owner ? std::optional(owner->asn) : std::nullopt, at))
                      .first;
    }
    NetTrailEntry& entry = entryAt->second;
    // An entry keyed by host name can start without an owner; the first later connection that has
    // one supplies it.
    if (!entry.owner && owner) {
        entry.owner = owner->name;
        entry.asn = owner->asn;
    }
    Saturating::bump(entry.connections);
    entry.last = at;

    const std::string text = address.description();
    if (std::find(entry.addresses.begin(), entry.addresses.end(), text) == entry.addresses.end()) {
        if (entry.addresses.size() < listedAddresses) entry.addresses.push_back(text);
        Saturating::bump(entry.addressCount);
    }

    std::optional<NetTrailAlert> raised;
    // Private addresses do not count as reaching an owner. A new owner enters the ledger at once,
    // with this time and agent, whether it is then learned, alerted on or over the cap.
    if (owner && address.isPublic() && !known_.knows(owner->name)) {
        known_.owners.insert_or_assign(owner->name, KnownOwners::Owner{at, session->agent});
        entry.newOwner = true;
        if (known_.learning(at)) {
            // replaceKnown can bring in a ledger that lacks an owner already learned today, so the
            // name is checked before it is listed.
            if (std::find(day_.learned.begin(), day_.learned.end(), owner->name) == day_.learned.end()) {
                day_.learned.push_back(owner->name);
            }
        } else {
            NetTrailAlert alert{at, sessionKey, session->agent, owner->name, owner->asn, name};
            // With ten alerts stored, the eleventh is kept in the separate list and the caller
            // gets nothing to show. The count is the day's own, so a new day starts again from
            // zero.
            if (day_.alerts.size() >= dailyCap) {
                day_.alertsOverCap.push_back(std::move(alert));
            } else {
                day_.alerts.push_back(alert);
                raised = std::move(alert);
            }
        }
    }
    // Keys are stored, not pointers into the day, so the record stays usable after the day has
    // been replaced.
    open_[source] = Open{sessionKey, entryName};
    return raised;
}

void NetTrailBook::addToOther(std::uint64_t rx, std::uint64_t tx) {
    day_.other.rx = Saturating::sum(day_.other.rx, rx);
    day_.other.tx = Saturating::sum(day_.other.tx, tx);
}

void NetTrailBook::closed(std::int64_t source, const std::optional<NetTrailSession>& session, std::uint64_t rx,
                          std::uint64_t tx, bool udpWithoutAddress, Date at) {
    const auto openAt = open_.find(source);
    // Nothing was recorded at opening, so the bytes are not booked. A UDP flow without an address
    // still counts in its session, which is created if needed.
    if (openAt == open_.end()) {
        if (udpWithoutAddress && session) {
            auto [sessionAt, added] = day_.sessions.try_emplace(session->key(), *session);
            Saturating::bump(sessionAt->second.udpNoAddress);
        }
        return;
    }
    // Moved out first, because the erase destroys the stored record.
    const Open record = std::move(openAt->second);
    open_.erase(openAt);
    day_.updated = at;
    if (!record.session) {
        addToOther(rx, tx);
        return;
    }
    // The session recorded at opening decides. After a day change the new day may not hold it yet,
    // so the caller's session is used instead, provided its key is the same; otherwise the bytes
    // go to other traffic.
    const auto storedAt = day_.sessions.find(*record.session);
    std::optional<NetTrailSession> owning;
    if (storedAt != day_.sessions.end()) {
        owning = storedAt->second.session;
    } else {
        owning = session;
    }
    if (!owning || owning->key() != *record.session) {
        addToOther(rx, tx);
        return;
    }
    auto [sessionAt, added] = day_.sessions.try_emplace(*record.session, *owning);
    NetTrailSessionDay& sessionDay = sessionAt->second;
    auto entryAt = sessionDay.entries.find(record.entry);
    if (entryAt == sessionDay.entries.end()) {
        // The connection opened in an earlier day: its entry is made again from what its key tells.
        const std::string_view rest = record.entry.size() >= 2 ? std::string_view(record.entry).substr(2) : std::string_view();
        std::optional<std::string> name;
        std::optional<std::string> ownerName;
        // "n:example.com" gives back the name and "o:" the owner, while "a:unknown" and
        // "a:private" give neither. The owner's number is not in the key and stays empty.
        if (record.entry.starts_with("n:")) name = std::string(rest);
        if (record.entry.starts_with("o:")) ownerName = std::string(rest);
        entryAt = sessionDay.entries.emplace(record.entry, NetTrailEntry(name, ownerName, std::nullopt, at)).first;
    }
    NetTrailEntry& entry = entryAt->second;
    entry.rx = Saturating::sum(entry.rx, rx);
    entry.tx = Saturating::sum(entry.tx, tx);
    // Events may arrive out of order; an earlier close must not move the last time back.
    if (at >= entry.last) entry.last = at;
}

bool NetTrailBook::expect(const std::string& owner, bool expected) {
    auto& list = known_.expected;
    if (!expected) {
        std::erase(list, owner);
        return true;
    }
    // Tested before the limit, so asking again for a listed owner succeeds even when the list is
    // full.
    if (std::find(list.begin(), list.end(), owner) != list.end()) return true;
    if (list.size() >= KnownOwners::mostExpected) return false;
    list.push_back(owner);
    return true;
}

// Just the start of the period moves; owners already in the ledger stay there.
void NetTrailBook::restartLearning(Date at) { known_.learningSince = at; }

// The expected list is replaced along with the owners, but alerts and learned names already in the
// day remain.
void NetTrailBook::replaceKnown(KnownOwners known) { known_ = std::move(known); }

}  // namespace vorna
