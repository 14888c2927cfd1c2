// NetTrailDayText: the day file's fields in the coder's order (keys sorted), written into one text and read back
// from it directly, with the store decoder behind every text in another form.
#include "VornaCore/nettrail/NetTrailDayText.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/JsonStoreText.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <utility>

namespace vorna::NetTrailDayText {
namespace {

using Json::StoreText::appendDate;
using Json::StoreText::appendInteger;
using Json::StoreText::appendString;
using Json::StoreText::appendUnsigned;
using Json::StoreText::Cursor;

/// Appends `,"key":`, or `{"key":` for the first member of an object.
void appendKey(std::string& out, std::string_view key, bool first = false) {
    // The brace stands in for the comma on the first member, so objects with fixed members open
    // here and the caller only writes the closing brace. The key goes out unescaped, which holds
    // for the plain literal names passed in; keys that are data go through appendString instead.
    out += first ? '{' : ',';
    out += '"';
    out += key;
    out += "\":";
}

// An empty list comes out as `[]`, the case stringsInto accepts before it looks for a first
// string.
void appendStrings(std::string& out, const std::vector<std::string>& list) {
    out += '[';
    for (std::size_t index = 0; index < list.size(); ++index) {
        if (index > 0) out += ',';
        appendString(out, list[index]);
    }
    out += ']';
}

// Members must go out in ascending byte order, because objectOf refuses any other order on the way
// back. A new member needs its sorted place here and a branch in DayReader::alert. On false, `out`
// holds half an object, so callers pass the failure up until `write` drops the text.
bool appendAlert(std::string& out, const NetTrailAlert& alert) {
    appendKey(out, "agent", true);
    appendString(out, alert.agent);
    // An absent optional leaves out its key altogether instead of writing null, and the reader
    // accordingly does not count these keys among the required ones.
    if (alert.asn) {
        appendKey(out, "asn");
        appendUnsigned(out, *alert.asn);
    }
    appendKey(out, "date");
    if (!appendDate(out, alert.date)) return false;
    if (alert.name) {
        appendKey(out, "name");
        appendString(out, *alert.name);
    }
    appendKey(out, "owner");
    appendString(out, alert.owner);
    appendKey(out, "session");
    appendString(out, alert.session);
    out += '}';
    return true;
}

bool appendAlerts(std::string& out, const std::vector<NetTrailAlert>& alerts) {
    out += '[';
    for (std::size_t index = 0; index < alerts.size(); ++index) {
        if (index > 0) out += ',';
        if (!appendAlert(out, alerts[index])) return false;
    }
    out += ']';
    return true;
}

// Byte order decides the sequence here too: "addressCount" precedes "addresses" because 'C' (0x43)
// is lower than 'e' (0x65). Sorting without regard to case would swap them, and the direct reader
// would then refuse the text.
bool appendEntry(std::string& out, const NetTrailEntry& entry) {
    appendKey(out, "addressCount", true);
    appendInteger(out, entry.addressCount);
    appendKey(out, "addresses");
    appendStrings(out, entry.addresses);
    if (entry.asn) {
        appendKey(out, "asn");
        appendUnsigned(out, *entry.asn);
    }
    appendKey(out, "connections");
    appendInteger(out, entry.connections);
    appendKey(out, "first");
    if (!appendDate(out, entry.first)) return false;
    appendKey(out, "last");
    if (!appendDate(out, entry.last)) return false;
    if (entry.name) {
        appendKey(out, "name");
        appendString(out, *entry.name);
    }
    // Three states are kept apart: no key when the value is absent, and a written `true` or
    // `false` otherwise, so a stored false does not read back as absent.
    if (entry.newOwner) {
        appendKey(out, "newOwner");
        out += *entry.newOwner ? "true" : "false";
    }
    if (entry.owner) {
        appendKey(out, "owner");
        appendString(out, *entry.owner);
    }
    appendKey(out, "rx");
    appendUnsigned(out, entry.rx);
    appendKey(out, "tx");
    appendUnsigned(out, entry.tx);
    out += '}';
    return true;
}

// Returns nothing because no member can fail: `started` is written as an unsigned integer, not
// through appendDate.
void appendSession(std::string& out, const NetTrailSession& session) {
    appendKey(out, "agent", true);
    appendString(out, session.agent);
    if (session.folder) {
        appendKey(out, "folder");
        appendString(out, *session.folder);
    }
    appendKey(out, "pid");
    appendInteger(out, session.pid);
    appendKey(out, "started");
    appendUnsigned(out, session.started);
    if (session.title) {
        appendKey(out, "title");
        appendString(out, *session.title);
    }
    if (session.transcript) {
        appendKey(out, "transcript");
        appendString(out, *session.transcript);
    }
    out += '}';
}

// The entries come from a std::map, whose iteration is already in ascending key order, so they
// need no sorting to meet the rule objectOf checks.
bool appendSessionDay(std::string& out, const NetTrailSessionDay& day) {
    appendKey(out, "entries", true);
    out += '{';
    // The braces and commas are written by hand here: an empty map must still give `{}`, and the
    // keys are data that needs the escaping of appendString.
    bool first = true;
    for (const auto& [key, entry] : day.entries) {
        if (!first) out += ',';
        first = false;
        appendString(out, key);
        out += ':';
        if (!appendEntry(out, entry)) return false;
    }
    out += '}';
    appendKey(out, "session");
    appendSession(out, day.session);
    appendKey(out, "udpNoAddress");
    appendInteger(out, day.udpNoAddress);
    out += '}';
    return true;
}

// ---- Reading ----

/// The members of one object in the coder's order: keys strictly ascending, each value read by
/// `member(key)`, which refuses a key it does not know. `key` is the caller's reused text; the member may
/// read into it again once it has used the key.
template <class Member>
bool objectOf(Cursor& cursor, std::string& key, Member&& member) {
    // An empty object succeeds without a call to `member`. For a map that means no items; for a
    // record with required members the caller's Seen check then turns it down.
    if (!cursor.take('{')) return false;
    if (cursor.take('}')) return true;
    // Each nesting level needs its own copy of the last key, since `key` is shared and is
    // overwritten by the objects read inside `member`.
    std::string previous;
    bool first = true;
    do {
        if (!cursor.string(key) || !cursor.take(':')) return false;
        // Strict order also rules out duplicates: after "rx" a second "rx" is not greater and
        // fails. The `first` flag is needed because an empty first key would not compare greater
        // than the empty `previous`.
        if (!first && !(previous < key)) return false;
        first = false;
        previous = key;
        if (!member(key)) return false;
    } while (cursor.take(','));
    return cursor.take('}');
}

// The range is checked before the cast, so a number too large for the field fails instead of
// wrapping: 3000000000 does not go into a 32-bit signed field. On failure `into` keeps its value.
template <class Number>
bool signedInto(Cursor& cursor, Number& into) {
    const auto value = cursor.integer();
    if (!value || !std::in_range<Number>(*value)) return false;
    into = static_cast<Number>(*value);
    return true;
}

// The unsigned counterpart of signedInto, with the same check before narrowing: 70000 would be
// refused for a 16-bit field.
template <class Number>
bool unsignedInto(Cursor& cursor, Number& into) {
    const auto value = cursor.unsignedInteger();
    if (!value || !std::in_range<Number>(*value)) return false;
    into = static_cast<Number>(*value);
    return true;
}

// Chosen over the plain form for optional fields. The number is read into a local first, so the
// optional stays as it was when the read fails.
template <class Number>
bool unsignedInto(Cursor& cursor, std::optional<Number>& into) {
    Number value{};
    if (!unsignedInto(cursor, value)) return false;
    into = value;
    return true;
}

bool stringInto(Cursor& cursor, std::string& into) { return cursor.string(into); }

// The optional is engaged before the read so that the cursor can fill its string in place. A
// failed read leaves it engaged, which does not show because the whole day is then given up.
bool stringInto(Cursor& cursor, std::optional<std::string>& into) {
    into.emplace();
    return cursor.string(*into);
}

bool dateInto(Cursor& cursor, std::string& scratch, Date& into) {
    const auto date = cursor.date(scratch);
    if (!date) return false;
    into = *date;
    return true;
}

// Strings are appended, so `into` is expected to be empty at the start. Each element is created
// first and then filled where it stands; after a failure the list may end in an unfinished one.
bool stringsInto(Cursor& cursor, std::vector<std::string>& into) {
    if (!cursor.take('[')) return false;
    if (cursor.take(']')) return true;
    do {
        if (!cursor.string(into.emplace_back())) return false;
    } while (cursor.take(','));
    return cursor.take(']');
}

/// Which required members an object held, one bit each.
class Seen {
public:
    // The read has already run when this is called, as it is an argument, so the bit is set even
    // for a failed read. That does no harm to the result, because the returned false ends objectOf
    // and `all` is not consulted.
    bool operator()(unsigned bit, bool read) {
        bits_ |= 1u << bit;
        return read;
    }
    // Compares for equality, so the required members must use the bits from 0 to count - 1 without
    // a gap. For seven members the mask is (1 << 7) - 1 = 127; if bit 3 was not set, bits_ is 119
    // and the object is refused.
    bool all(unsigned count) const { return bits_ == (1u << count) - 1; }

private:
    unsigned bits_ = 0;
};

/// Reads the form `write` gives.
class DayReader {
public:
    explicit DayReader(std::string_view text) : cursor_(text) {}

    // `key` in these lambdas refers to key_, which nested objects overwrite. Each branch therefore
    // returns right after its read, and no later comparison sees the changed text.
    std::optional<NetTrailDay> day() {
        NetTrailDay day;
        Seen seen;
        const bool read = objectOf(cursor_, key_, [&](const std::string& key) {
            if (key == "alerts") return seen(0, alerts(day.alerts));
            if (key == "alertsOverCap") return seen(1, alerts(day.alertsOverCap));
            if (key == "date") return seen(2, stringInto(cursor_, day.date));
            if (key == "learned") return seen(3, stringsInto(cursor_, day.learned));
            if (key == "other") return seen(4, totals(day.other));
            if (key == "sessions") return seen(5, sessions(day.sessions));
            if (key == "updated") return seen(6, dateInto(cursor_, scratch_, day.updated));
            return false;
        });
        // An unknown key, a missing member or text left over after the closing brace all end the
        // same way: no day from this reader, and `read` turns to the store decoder.
        if (!read || !seen.all(7) || !cursor_.atEnd()) return std::nullopt;
        return day;
    }

private:
    bool alerts(std::vector<NetTrailAlert>& into) {
        if (!cursor_.take('[')) return false;
        if (cursor_.take(']')) return true;
        do {
            if (!alert(into.emplace_back())) return false;
        } while (cursor_.take(','));
        return cursor_.take(']');
    }

    // Only four of the six members take a bit; "asn" and "name" may be missing. The order around
    // && matters, as the bits are complete only once objectOf has run.
    bool alert(NetTrailAlert& alert) {
        Seen seen;
        return objectOf(cursor_, key_, [&](const std::string& key) {
                   if (key == "agent") return seen(0, stringInto(cursor_, alert.agent));
                   if (key == "asn") return unsignedInto(cursor_, alert.asn);
                   if (key == "date") return seen(1, dateInto(cursor_, scratch_, alert.date));
                   if (key == "name") return stringInto(cursor_, alert.name);
                   if (key == "owner") return seen(2, stringInto(cursor_, alert.owner));
                   if (key == "session") return seen(3, stringInto(cursor_, alert.session));
                   return false;
               }) &&
               seen.all(4);
    }

    // All three totals are required, so `{}` passes objectOf but fails here.
    bool totals(NetTrailTotals& totals) {
        Seen seen;
        return objectOf(cursor_, key_, [&](const std::string& key) {
                   if (key == "connections") return seen(0, signedInto(cursor_, totals.connections));
                   if (key == "rx") return seen(1, unsignedInto(cursor_, totals.rx));
                   if (key == "tx") return seen(2, unsignedInto(cursor_, totals.tx));
                   return false;
               }) &&
               seen.all(3);
    }

    // The hint at the end is right for each key, because objectOf lets only ascending keys
    // through, in the same order the map uses. `name` is the shared key text; it is copied into
    // the map before sessionDay reads its own keys over it.
    bool sessions(std::map<std::string, NetTrailSessionDay>& into) {
        return objectOf(cursor_, key_, [&](const std::string& name) {
            return sessionDay(into.emplace_hint(into.end(), name, NetTrailSessionDay())->second);
        });
    }

    bool sessionDay(NetTrailSessionDay& day) {
        Seen seen;
        return objectOf(cursor_, key_, [&](const std::string& key) {
                   if (key == "entries") return seen(0, entries(day.entries));
                   if (key == "session") return seen(1, session(day.session));
                   if (key == "udpNoAddress") return seen(2, signedInto(cursor_, day.udpNoAddress));
                   return false;
               }) &&
               seen.all(3);
    }

    bool session(NetTrailSession& session) {
        Seen seen;
        return objectOf(cursor_, key_, [&](const std::string& key) {
                   if (key == "agent") return seen(0, stringInto(cursor_, session.agent));
                   if (key == "folder") return stringInto(cursor_, session.folder);
                   if (key == "pid") return seen(1, signedInto(cursor_, session.pid));
                   if (key == "started") return seen(2, unsignedInto(cursor_, session.started));
                   if (key == "title") return stringInto(cursor_, session.title);
                   if (key == "transcript") return stringInto(cursor_, session.transcript);
                   return false;
               }) &&
               seen.all(3);
    }

    // Inserts as `sessions` does, relying on ascending keys and on the key being copied before
    // `entry` reuses the shared text.
    bool entries(std::map<std::string, NetTrailEntry>& into) {
        return objectOf(cursor_, key_, [&](const std::string& name) {
            return entry(into.emplace_hint(into.end(), name, NetTrailEntry())->second);
        });
    }

    // Seven of the eleven members are required. "asn", "name", "newOwner" and "owner" take no bit,
    // matching what appendEntry may leave out.
    bool entry(NetTrailEntry& entry) {
        Seen seen;
        return objectOf(cursor_, key_, [&](const std::string& key) {
                   if (key == "addressCount") return seen(0, signedInto(cursor_, entry.addressCount));
                   if (key == "addresses") return seen(1, stringsInto(cursor_, entry.addresses));
                   if (key == "asn") return unsignedInto(cursor_, entry.asn);
                   if (key == "connections") return seen(2, signedInto(cursor_, entry.connections));
                   if (key == "first") return seen(3, dateInto(cursor_, scratch_, entry.first));
                   if (key == "last") return seen(4, dateInto(cursor_, scratch_, entry.last));
                   if (key == "name") return stringInto(cursor_, entry.name);
                   if (key == "newOwner") {
                       const auto value = cursor_.boolean();
                       // When the cursor gives no boolean, the field becomes empty and the
                       // returned false ends the read.
                       entry.newOwner = value;
                       return value.has_value();
                   }
                   if (key == "owner") return stringInto(cursor_, entry.owner);
                   if (key == "rx") return seen(5, unsignedInto(cursor_, entry.rx));
                   if (key == "tx") return seen(6, unsignedInto(cursor_, entry.tx));
                   return false;
               }) &&
               seen.all(7);
    }

    Cursor cursor_;
    // One buffer serves all nesting levels, which saves a string per object but means a key is
    // valid only until the next object is read.
    std::string key_;
    std::string scratch_;
};

}  // namespace

// The text is built in a local, so a failure at any depth gives no text at all and never a partial
// one. The seven top-level keys must stay in ascending order, with "alerts" before "alertsOverCap"
// because a prefix sorts first.
std::optional<std::string> write(const NetTrailDay& day) {
    std::string out;
    appendKey(out, "alerts", true);
    if (!appendAlerts(out, day.alerts)) return std::nullopt;
    appendKey(out, "alertsOverCap");
    if (!appendAlerts(out, day.alertsOverCap)) return std::nullopt;
    appendKey(out, "date");
    appendString(out, day.date);
    appendKey(out, "learned");
    appendStrings(out, day.learned);
    appendKey(out, "other");
    // Passing true opens the nested object straight after the "other" key; the brace that closes
    // it is written by hand below.
    appendKey(out, "connections", true);
    appendInteger(out, day.other.connections);
    appendKey(out, "rx");
    appendUnsigned(out, day.other.rx);
    appendKey(out, "tx");
    appendUnsigned(out, day.other.tx);
    out += '}';
    appendKey(out, "sessions");
    out += '{';
    bool first = true;
    for (const auto& [key, sessionDay] : day.sessions) {
        if (!first) out += ',';
        first = false;
        appendString(out, key);
        out += ':';
        if (!appendSessionDay(out, sessionDay)) return std::nullopt;
    }
    out += '}';
    appendKey(out, "updated");
    if (!appendDate(out, day.updated)) return std::nullopt;
    out += '}';
    return out;
}

// A refusal by DayReader means only that the text is not in the written form, not that it is
// damaged; the decoder below settles that. The direct reader can thus be as strict as it likes,
// but it must never accept a text and give a different day than fromJson would.
std::optional<NetTrailDay> read(std::string_view text) {
    if (auto day = DayReader(text).day()) return day;
    const auto json = Json::parse(text);
    if (!json) return std::nullopt;
    return NetTrailDay::fromJson(*json);
}

}  // namespace vorna::NetTrailDayText
