// IcsLibrary: the events and reminders of the calendar folders, with every parsed item kept until it changes.
#include "Velmo_Day/DayStore/IcsLibrary.h"

#include "Velmo_Day/DayStore/IcsItem.h"
#include "Velmo_Day/DayStore/IcsRecurrence.h"
#include "Velmo_Day/DayStore/IcsTime.h"
#include "VornaCore/base/Calendar.h"
#include "VornaCore/base/Text.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_map>

namespace {

/// Calls after which an item nobody asked for is dropped: a deleted file, a collection hidden or gone.
constexpr std::uint64_t keepCalls = 64;

/// What names an item's components in ids: the UID, or for one without UID the file name without ".ics".
std::string itemName(std::string_view uid, const std::string& file) {
    return vorna::Text::validUtf8(uid.empty() ? std::string_view(file).substr(0, file.size() - 4) : uid);
}

/// The names of one collection's components in ids, handed out in item order. A UID seen again in another
/// file of the collection (a copied file, which khal and todoman leave as it is) must not name two reminders
/// or two events: a tick on one would change the other, and a row kept by id would show the other's hover.
/// Items come in file-name order, so the first keeps the UID and the later ones take their file's name,
/// the same on every reading whatever range is read.
class ItemNames {
public:
    std::string name(std::string_view uid, const std::string& file) {
        std::string name = itemName(uid, file);
        if (taken_.insert(name).second) return name;
        const std::string byFile = itemName({}, file);
        name = byFile;
        for (int copy = 2; !taken_.insert(name).second; ++copy) name = byFile + "#" + std::to_string(copy);
        return name;
    }

private:
    std::set<std::string> taken_;
};

/// The UID that names a series: its master's, or its overrides' without one (a series is made for the first of
/// them); empty when it has none.
const std::string& seriesUid(const IcsSeries& series) {
    return (series.master ? *series.master : series.overrides.front()).uid;
}

/// Whether any two of `keys` are equal, in time linear in their number; `table` is scratch kept between calls,
/// so that a warm read allocates nothing for it.
bool anyRepeated(const std::vector<std::string_view>& keys, std::vector<std::uint32_t>& table) {
    std::size_t size = 16;
    while (size < 2 * keys.size()) size *= 2;
    table.assign(size, 0);  // an index into `keys`, plus one; 0 is empty
    const std::hash<std::string_view> hash;
    for (std::size_t index = 0; index < keys.size(); ++index) {
        for (std::size_t slot = hash(keys[index]) & (size - 1);; slot = (slot + 1) & (size - 1)) {
            if (table[slot] == 0) {
                table[slot] = static_cast<std::uint32_t>(index + 1);
                break;
            }
            if (keys[table[slot] - 1] == keys[index]) return true;
        }
    }
    return false;
}

/// The series of the item whose master or override `event` is.
std::size_t seriesOf(const IcsItem& item, const IcsEvent* event) {
    for (std::size_t index = 0; index < item.series.size(); ++index) {
        const IcsSeries& series = item.series[index];
        if (series.master && &*series.master == event) return index;
        if (!series.overrides.empty() && event >= series.overrides.data() &&
            event < series.overrides.data() + series.overrides.size()) {
            return index;
        }
    }
    return 0;
}

void paint(const DaySource& source, double& red, double& green, double& blue) {
    red = source.red;
    green = source.green;
    blue = source.blue;
}

vorna::AgendaEvent agendaEvent(const DaySource& source, std::string_view name,
                               const IcsRecurrence::Occurrence& occurrence, const std::vector<std::string>& own) {
    const IcsEvent& event = *occurrence.event;
    vorna::AgendaEvent out;
    out.id.append(source.id).append("/").append(name).append(":");
    out.id.append(std::to_string(static_cast<long long>(occurrence.original.secondsSince1970)));
    out.title = event.title;
    out.start = occurrence.start;
    out.end = occurrence.end;
    out.allDay = occurrence.allDay;
    paint(source, out.red, out.green, out.blue);
    out.texts = event.texts;
    const auto mine = std::find_if(event.attendees.begin(), event.attendees.end(), [&](const IcsAttendee& attendee) {
        return std::find(own.begin(), own.end(), attendee.address) != own.end();
    });
    if (mine != event.attendees.end()) {
        out.declined = mine->status == ICAL_PARTSTAT_DECLINED;
        out.tentative = mine->status == ICAL_PARTSTAT_NEEDSACTION || mine->status == ICAL_PARTSTAT_TENTATIVE;
    }
    return out;
}

}  // namespace

struct IcsLibrary::Cache {
    /// Which range (and calendar zone, for DATE and floating times) a list of occurrences answers.
    struct Range {
        vorna::Date from;
        vorna::Date to;
        std::string zone;
        bool operator==(const Range&) const = default;
    };

    /// Occurrences worked out for a range.
    struct Expansion {
        Range range;
        std::vector<IcsRecurrence::Occurrence> occurrences;
    };

    struct Entry {
        vorna::Files::Identity identity;
        bool settled = false;
        /// The caller's mark when it was read, if it gave one.
        std::optional<std::uint64_t> readUnder;
        std::uint64_t used = 0;
        std::unique_ptr<const IcsItem> item;
        /// The app reads the same few ranges again and again (after every change anywhere, paging back and
        /// forth), and working occurrences out (libical's iterator, the zones) is far slower than handing
        /// them out again. An item without a repeat rule has the same occurrences whatever the range: it
        /// keeps all of them for each zone and hands out those in the range. One with a rule keeps the
        /// last few ranges, the latest first.
        bool repeats = false;
        std::vector<Expansion> expansions;
    };

    static constexpr std::size_t keptRanges = 4;

    std::unordered_map<std::string, Entry> entries;
    std::uint64_t calls = 0;

    std::string key;  ///< the item's path, reused for every lookup so a warm read allocates no keys

    /// An events read's scratch, reused likewise: the entries of a collection's items in listing order, the
    /// names their series bring (UID, or file name without one) in the same order, and the repeat check's table.
    std::vector<Entry*> itemEntries;
    std::vector<std::string_view> seriesNames;
    std::vector<std::uint32_t> repeatTable;

    Entry* entry(const std::filesystem::path& folder, const VdirItem& listed, std::optional<std::uint64_t> quiet) {
        key.assign(folder.native()).append("/").append(listed.name);
        return entry(listed.identity, quiet);
    }

    /// The entry of the parsed item at `key`, read again only when its identity changed or was too fresh
    /// to trust (and not read under the caller's mark); none when it cannot be read or is too large.
    Entry* entry(const vorna::Files::Identity& identity, std::optional<std::uint64_t> quiet) {
        if (identity.size < 0 || static_cast<std::uint64_t>(identity.size) > Vdir::maxItemBytes) return nullptr;
        auto found = entries.find(key);
        if (found == entries.end()) found = entries.emplace(key, Entry()).first;
        Entry& entry = found->second;
        entry.used = calls;
        const bool trusted = entry.settled || (quiet && entry.readUnder == quiet);
        if (entry.item && trusted && entry.identity == identity) return &entry;
        auto bytes = Vdir::read(key);
        if (!bytes) {
            entries.erase(found);
            return nullptr;
        }
        entry.identity = bytes->identity;
        entry.settled = vorna::Files::settled(entry.identity);
        entry.readUnder = quiet;
        entry.item = std::make_unique<const IcsItem>(IcsItem::parse(bytes->bytes));
        // The .ics readers stay free of Qt (the fuzz build has none): the journal takes standard error.
        for (const std::string& omission : entry.item->omissions) {
            std::fprintf(stderr, "velmo-day: %s: %s\n", key.c_str(), omission.c_str());
        }
        entry.repeats = std::any_of(entry.item->series.begin(), entry.item->series.end(),
                                    [](const IcsSeries& series) { return series.rule != nullptr; });
        entry.expansions.clear();
        return &entry;
    }

    /// The item's occurrences for `range`: exactly those when the item repeats, else all of them, to be
    /// passed through IcsRecurrence::overlaps.
    const std::vector<IcsRecurrence::Occurrence>& occurrences(Entry& entry, const Range& range,
                                                              const vorna::Calendar& calendar) {
        Range wanted = range;
        if (!entry.repeats) {
            // Every wall reading of the item lies in [earliest, latest]; the instants lie within a zone's
            // offset of them.
            std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
            std::int64_t latest = std::numeric_limits<std::int64_t>::min();
            for (const IcsSeries& series : entry.item->series) {
                earliest = std::min(earliest, series.earliest);
                latest = std::max(latest, series.latest);
            }
            if (earliest > latest) earliest = latest = 0;
            wanted.from = vorna::Date::fromSince1970(static_cast<double>(earliest - 4 * IcsTime::wallSlack));
            wanted.to = vorna::Date::fromSince1970(static_cast<double>(latest + 4 * IcsTime::wallSlack));
        }
        auto& kept = entry.expansions;
        const auto found = std::find_if(kept.begin(), kept.end(), [&](const Expansion& e) { return e.range == wanted; });
        if (found != kept.end()) {
            std::rotate(kept.begin(), found, found + 1);
            return kept.front().occurrences;
        }
        if (kept.size() == keptRanges) kept.pop_back();
        Expansion& made = *kept.insert(kept.begin(), Expansion{wanted, {}});
        for (const IcsSeries& series : entry.item->series) {
            IcsRecurrence::append(series, wanted.from, wanted.to, calendar, made.occurrences);
        }
        return made.occurrences;
    }

    void age() {
        std::erase_if(entries, [&](const auto& entry) { return entry.second.used + keepCalls < calls; });
    }
};

IcsLibrary::IcsLibrary() : cache_(std::make_unique<Cache>()) {}
IcsLibrary::~IcsLibrary() = default;

void IcsLibrary::prepare(const std::vector<VdirCollection>& collections, vorna::Date from, vorna::Date to,
                         const vorna::Calendar& calendar, std::optional<std::uint64_t> quiet) {
    ++cache_->calls;
    const Cache::Range range{from, to, calendar.zoneId()};
    for (const VdirCollection& collection : collections) {
        if (!collection.events) continue;
        const auto items = Vdir::items(collection);
        for (const VdirItem& listed : *items) {
            if (Cache::Entry* entry = cache_->entry(collection.folder, listed, quiet)) {
                cache_->occurrences(*entry, range, calendar);
            }
        }
    }
    cache_->age();
}

std::vector<vorna::AgendaEvent> IcsLibrary::events(const std::vector<VdirCollection>& collections, vorna::Date from,
                                                   vorna::Date to, const vorna::Calendar& calendar,
                                                   const std::vector<std::string>& ownAddresses,
                                                   std::optional<std::uint64_t> quiet) {
    ++cache_->calls;
    std::vector<std::string> own;
    for (const std::string& address : ownAddresses) {
        if (std::string normal = icsMailAddress(address); !normal.empty()) own.push_back(std::move(normal));
    }
    const Cache::Range range{from, to, calendar.zoneId()};
    std::vector<vorna::AgendaEvent> result;
    for (const VdirCollection& collection : collections) {
        if (!collection.events) continue;
        const auto items = Vdir::items(collection);
        // Every item's series are named before any occurrence is handed out, whether or not they occur in the
        // range, so that a copy's name does not depend on the range read.
        std::vector<Cache::Entry*>& listed = cache_->itemEntries;
        std::vector<std::string_view>& names = cache_->seriesNames;
        listed.clear();
        names.clear();
        for (const VdirItem& item : *items) {
            Cache::Entry* entry = cache_->entry(collection.folder, item, quiet);
            listed.push_back(entry);
            if (!entry) continue;
            for (const IcsSeries& series : entry->item->series) {
                const std::string& uid = seriesUid(series);
                names.push_back(uid.empty() ? std::string_view(item.name).substr(0, item.name.size() - 4) : uid);
            }
        }
        // Only a name given twice (a copied file) makes them be given out anew.
        std::vector<std::string> renamed;
        if (anyRepeated(names, cache_->repeatTable)) {
            ItemNames given;
            for (std::size_t index = 0; index < items->size(); ++index) {
                if (!listed[index]) continue;
                for (const IcsSeries& series : listed[index]->item->series) {
                    renamed.push_back(given.name(seriesUid(series), (*items)[index].name));
                }
            }
        }
        std::size_t first = 0;  // where the item's series start among the names
        for (std::size_t index = 0; index < items->size(); ++index) {
            Cache::Entry* entry = listed[index];
            if (!entry) continue;
            const IcsItem& item = *entry->item;
            const std::string& file = (*items)[index].name;
            for (const IcsRecurrence::Occurrence& occurrence : cache_->occurrences(*entry, range, calendar)) {
                if (!IcsRecurrence::overlaps(occurrence, from, to)) continue;
                const std::size_t series = item.series.size() == 1 ? 0 : seriesOf(item, occurrence.event);
                const std::string& uid = seriesUid(item.series[series]);
                if (!renamed.empty()) {
                    result.push_back(agendaEvent(collection.source, renamed[first + series], occurrence, own));
                } else if (uid.empty()) {
                    result.push_back(agendaEvent(collection.source, itemName({}, file), occurrence, own));
                } else {
                    result.push_back(agendaEvent(collection.source, uid, occurrence, own));
                }
            }
            first += item.series.size();
        }
    }
    cache_->age();
    return result;
}

std::vector<ReminderItem> IcsLibrary::reminders(const std::vector<VdirCollection>& collections,
                                                const vorna::Calendar& calendar, std::optional<std::uint64_t> quiet) {
    ++cache_->calls;
    std::vector<ReminderItem> result;
    for (const VdirCollection& collection : collections) {
        if (!collection.reminders) continue;
        ItemNames names;
        const auto items = Vdir::items(collection);
        for (const VdirItem& listed : *items) {
            const Cache::Entry* entry = cache_->entry(collection.folder, listed, quiet);
            if (!entry) continue;
            for (const IcsTodo& todo : entry->item->todos) {
                ReminderItem& out = result.emplace_back();
                out.file = collection.folder / listed.name;
                out.uid = todo.uid;
                vorna::DayReminder& reminder = out.reminder;
                reminder.id = collection.source.id + "/" + names.name(todo.uid, listed.name);
                reminder.title = todo.title;
                if (todo.due) {
                    reminder.due = IcsTime::instant(*todo.due, calendar);
                    reminder.timed = reminder.due && !todo.due->is_date;
                }
                reminder.list = collection.source.title;
                paint(collection.source, reminder.red, reminder.green, reminder.blue);
                reminder.repeats = todo.repeats;
            }
        }
    }
    cache_->age();
    return result;
}

VdirKinds IcsLibrary::kinds(const std::filesystem::path& item, const vorna::Files::Identity& identity,
                            std::optional<std::uint64_t> quiet) {
    cache_->key = item.native();
    const Cache::Entry* entry = cache_->entry(identity, quiet);
    return entry ? entry->item->kinds : VdirKinds{};
}
