// SnapshotText: the store form of the snapshot list, with the store's JSON coder behind every case it does not
// take itself.
#include "VornaCore/disk/SnapshotText.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/JsonStoreText.h"

#include <nlohmann/json.hpp>

#include <cstring>

namespace vorna::DiskHistory::SnapshotText {
namespace {

using Json::StoreText::Cursor;

void appendSnapshot(std::string& out, const Snapshot& snapshot) {
    out += "{\"accessKey\":";
    Json::StoreText::appendString(out, snapshot.accessKey);
    out += ",\"date\":";
    Json::StoreText::appendString(out, Json::encodeDate(snapshot.date, Json::DateForm::iso8601).get<std::string>());
    out += ",\"sizes\":{";
    bool first = true;
    for (const auto& [path, bytes] : snapshot.sizes) {
        if (!first) out += ',';
        first = false;
        Json::StoreText::appendString(out, path);
        out += ':';
        Json::StoreText::appendInteger(out, bytes);
    }
    out += "}}";
}

/// One snapshot object in the form `write` gives, up to its sizes, which go one by one to `size` (path,
/// bytes), which may refuse them. `canonicalDate` also asks for the date's text to be the one `write` gives.
template <class Size>
std::optional<Stored> snapshotAt(Cursor& cursor, std::string_view text, std::string& scratch, bool canonicalDate,
                                 Size&& size) {
    Stored stored;
    const std::size_t start = cursor.offset();
    if (!cursor.take("{\"accessKey\":") || !cursor.string(stored.accessKey) || !cursor.take(",\"date\":")) {
        return std::nullopt;
    }
    const auto date = cursor.date(scratch);
    if (!date || (canonicalDate && Json::encodeDate(*date, Json::DateForm::iso8601) != scratch) ||
        !cursor.take(",\"sizes\":{")) {
        return std::nullopt;
    }
    stored.date = *date;
    if (!cursor.take('}')) {
        do {
            if (!cursor.string(scratch) || !cursor.take(':')) return std::nullopt;
            const auto bytes = cursor.integer();
            if (!bytes || !size(scratch, *bytes)) return std::nullopt;
        } while (cursor.take(','));
        if (!cursor.take('}')) return std::nullopt;
    }
    if (!cursor.take('}')) return std::nullopt;
    stored.text = text.substr(start, cursor.offset() - start);
    return stored;
}

/// The list's brackets and commas around the whole text, with `each` reading every snapshot in turn.
template <class Each>
bool listOf(Cursor& cursor, Each&& each) {
    if (!cursor.take('[')) return false;
    if (!cursor.take(']')) {
        do {
            if (!each()) return false;
        } while (cursor.take(','));
        if (!cursor.take(']')) return false;
    }
    return cursor.atEnd();
}

}  // namespace

std::string write(const std::vector<Snapshot>& snapshots) {
    std::string out = "[";
    for (const auto& snapshot : snapshots) {
        if (out.size() > 1) out += ',';
        appendSnapshot(out, snapshot);
    }
    out += ']';
    return out;
}

std::optional<std::vector<Snapshot>> read(std::string_view text) {
    Cursor cursor(text);
    std::vector<Snapshot> list;
    std::string scratch;
    const bool direct = listOf(cursor, [&] {
        Snapshot snapshot;
        auto stored = snapshotAt(cursor, text, scratch, false, [&snapshot](const std::string& path, std::int64_t bytes) {
            // Only the sorted, duplicate-free form the writer gives is taken here; each path is copied at its
            // size, as the scratch text is reused.
            return snapshot.sizes.append(std::string(path), bytes);
        });
        if (!stored) return false;
        snapshot.date = stored->date;
        snapshot.accessKey = std::move(stored->accessKey);
        list.push_back(std::move(snapshot));
        return true;
    });
    if (direct) return list;
    const auto json = Json::parse(text);
    if (!json) return std::nullopt;
    return Json::as<std::vector<Snapshot>>(*json);
}

std::optional<std::vector<Stored>> stored(std::string_view text) {
    Cursor cursor(text);
    std::vector<Stored> list;
    std::string scratch;
    std::string previous;
    const bool whole = listOf(cursor, [&] {
        bool first = true;
        auto stored = snapshotAt(cursor, text, scratch, true, [&](const std::string& path, std::int64_t) {
            if (!first && !(previous < path)) return false;
            first = false;
            previous = path;
            return true;
        });
        if (!stored) return false;
        list.push_back(std::move(*stored));
        return true;
    });
    if (!whole) return std::nullopt;
    return list;
}

void joinInto(std::string& text, const std::vector<Stored>& list) {
    const char* const begin = text.data();
    const auto within = [&](std::string_view piece) {
        return !text.empty() && piece.data() >= begin && piece.data() + piece.size() <= begin + text.size();
    };
    // In place only when the pieces of `text` come first and in its order: each then moves towards the front.
    const char* end = begin;
    bool inPlace = !text.empty();
    bool outsideSeen = false;
    for (const auto& stored : list) {
        if (!within(stored.text)) {
            outsideSeen = true;
        } else if (outsideSeen || stored.text.data() < end) {
            inPlace = false;
        } else {
            end = stored.text.data() + stored.text.size();
        }
    }
    if (!inPlace) {
        std::size_t size = 2;
        for (const auto& stored : list) size += stored.text.size() + 1;
        std::string joined;
        joined.reserve(size);
        joined += '[';
        for (const auto& stored : list) {
            if (joined.size() > 1) joined += ',';
            joined += stored.text;
        }
        joined += ']';
        text = std::move(joined);
        return;
    }
    text[0] = '[';
    std::size_t at = 1;
    std::size_t next = 0;
    for (; next < list.size() && within(list[next].text); ++next) {
        if (at > 1) text[at++] = ',';
        std::memmove(text.data() + at, list[next].text.data(), list[next].text.size());
        at += list[next].text.size();
    }
    text.resize(at);
    for (; next < list.size(); ++next) {
        if (at > 1) text += ',';
        text += list[next].text;
        at = text.size();
    }
    text += ']';
}

}  // namespace vorna::DiskHistory::SnapshotText
