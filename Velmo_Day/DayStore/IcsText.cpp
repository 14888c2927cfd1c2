// IcsText: content lines found in the raw bytes, escaping and folding, and edits of one component's lines.
#include "Velmo_Day/DayStore/IcsText.h"

#include "VornaCore/base/Text.h"

#include <algorithm>
#include <limits>

namespace IcsText {
namespace {

// Changes just the letters a to z and leaves other bytes as they are, whatever the locale, so
// names that differ in ASCII case compare equal with ==.
std::string upperAscii(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

/// Offset of the colon that ends the name and parameters, or npos.
std::size_t valueColon(std::string_view content) {
    // A colon inside quotes belongs to a parameter: in ATTENDEE;CN="A:B":mailto:x the colon before
    // mailto is the one found. A quote left open hides the colons after it, so the result is npos.
    bool quoted = false;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '"') quoted = !quoted;
        else if (content[i] == ':' && !quoted) return i;
    }
    return std::string_view::npos;
}

std::string nameOf(std::string_view content) {
    // A byte order mark would otherwise stick to the first BEGIN and hide it. It is skipped for
    // the name alone; the line's content and offsets still include it, so an edit copies it
    // through.
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (content.substr(0, byteOrderMark.size()) == byteOrderMark) content.remove_prefix(byteOrderMark.size());
    return upperAscii(content.substr(0, content.find_first_of(";:")));
}

/// What lies between a component's BEGIN and END lines: single property lines and whole sub-components.
struct Item {
    std::size_t first = 0;  ///< line index
    std::size_t last = 0;   ///< line index, inclusive
    bool block = false;
    bool dropped = false;
    // Counts the items ahead of this one that are not dropped. The number stays the same however
    // many lines of the changed names come and go, which lets `restore` find the place again.
    std::size_t keptBefore = 0;
};

// Splits the component into items and marks the properties in `names` as dropped. With A, B, C, D
// and names B and D, keptBefore is 0, 1, 1, 2.
std::vector<Item> itemsOf(const std::vector<Line>& lines, const Component& component,
                          const std::vector<std::string>& names) {
    std::vector<Item> items;
    std::size_t kept = 0;
    for (std::size_t i = component.begin + 1; i < component.end; ++i) {
        Item item{i, i, lines[i].name == "BEGIN", false, kept};
        if (item.block) {
            // Depth rises to 1 on the block's own BEGIN and returns to 0 on its END, so nested
            // blocks stay inside one item. A block is not matched against `names`: a DESCRIPTION
            // in an alarm survives a change of the task's own.
            int depth = 0;
            for (std::size_t j = i; j < component.end; ++j) {
                item.last = j;
                if (lines[j].name == "BEGIN") ++depth;
                else if (lines[j].name == "END" && --depth == 0) break;
            }
        } else {
            item.dropped = std::find(names.begin(), names.end(), lines[i].name) != names.end();
        }
        if (!item.dropped) ++kept;
        items.push_back(item);
        i = item.last;
    }
    return items;
}

// Text to put in after `gap` kept items; `order` decides between insertions that share a gap.
struct Insertion {
    std::size_t gap = 0;
    std::size_t order = 0;
    std::string raw;
};

/// The text with the dropped items left out and the insertions put at their gaps.
Edited rebuild(std::string_view text, const std::vector<Line>& lines, const Component& component,
               const std::vector<Item>& items, std::vector<Insertion> insertions) {
    // insertUpTo moves through the insertions once and does not go back, so they must be in
    // ascending gap order.
    std::stable_sort(insertions.begin(), insertions.end(), [](const Insertion& a, const Insertion& b) {
        return a.gap != b.gap ? a.gap < b.gap : a.order < b.order;
    });
    Edited edited;
    edited.text.reserve(text.size() + 256);
    // Offsets in `lines` index this very `text`. After an edit they no longer fit the new text,
    // which has to be split again before the next change.
    edited.text.append(text.substr(0, lines[component.begin].end));
    auto next = insertions.begin();
    const auto insertUpTo = [&](std::size_t gap) {
        for (; next != insertions.end() && next->gap <= gap; ++next) edited.text += next->raw;
    };
    for (const Item& item : items) {
        const std::string_view raw = text.substr(lines[item.first].begin, lines[item.last].end - lines[item.first].begin);
        if (item.dropped) {
            edited.originals.push_back({item.keptBefore, std::string(raw)});
            continue;
        }
        // The kept item with keptBefore g is preceded by the insertions of gap g, so a replacement
        // lands where the dropped line stood among its kept neighbours.
        insertUpTo(item.keptBefore);
        edited.text.append(raw);
    }
    // Flushes what belongs after the last kept item, including gaps larger than the number of
    // items now present, so no insertion is lost before END.
    insertUpTo(std::numeric_limits<std::size_t>::max());
    edited.text.append(text.substr(lines[component.end].begin));
    return edited;
}

}  // namespace

std::string escaped(std::string_view text) {
    const std::string valid = vorna::Text::validUtf8(text);
    std::string result;
    result.reserve(valid.size() + 8);
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const char c = valid[i];
        switch (c) {
        case '\\': result += "\\\\"; break;
        case ';': result += "\\;"; break;
        case ',': result += "\\,"; break;
        case '\r':
            // Skips the LF of a CR LF pair, so the pair gives one "\n" and not two.
            if (i + 1 < valid.size() && valid[i + 1] == '\n') ++i;
            result += "\\n";
            break;
        case '\n': result += "\\n"; break;
        default:
            // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative
            // there and be dropped as control characters.
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) break;
            result += c;
        }
    }
    return result;
}

std::string unescaped(std::string_view value) {
    std::string result;
    result.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // One pass from left to right takes each backslash with its next character, so two
        // backslashes and an n give a backslash and an n, not a line feed. A lone backslash at the
        // very end is kept.
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            result += (next == 'n' || next == 'N') ? '\n' : next;
        } else {
            result += value[i];
        }
    }
    return result;
}

std::string folded(std::string_view line, std::string_view lineEnd) {
    constexpr std::size_t octets = 75;
    std::string result;
    result.reserve(line.size() + line.size() / 60 * 3 + lineEnd.size());
    bool first = true;
    // The body runs at least once, so an empty line still gives its line end.
    do {
        // Continuations hold 74 bytes because their leading space counts too: 160 ASCII characters
        // fold into 75, 74 and 11.
        const std::size_t limit = std::min(first ? octets : octets - 1, line.size());
        std::size_t take = limit;
        while (take < line.size() && take > 0 && (static_cast<unsigned char>(line[take]) & 0xC0) == 0x80) --take;
        // No character starts within the limit: bytes of no valid UTF-8, which any fold keeps as they are.
        if (take == 0) take = limit;
        if (!first) result += ' ';
        result.append(line.substr(0, take));
        result.append(lineEnd);
        line.remove_prefix(take);
        first = false;
    } while (!line.empty());
    return result;
}

std::string_view Line::value() const {
    const std::size_t colon = valueColon(content);
    // The view points into `content`, so it is valid just as long as this Line lives unchanged.
    return colon == std::string_view::npos ? std::string_view() : std::string_view(content).substr(colon + 1);
}

std::string_view Line::head() const {
    // Without a colon, valueColon gives npos and the head is the whole line.
    return std::string_view(content).substr(0, valueColon(content));
}

std::vector<Line> lines(std::string_view text) {
    std::vector<Line> result;
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t newline = text.find('\n', position);
        // `end` includes the line feed, so the ranges of successive lines adjoin and cover the
        // whole text; `rebuild` relies on this to copy bytes through.
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        std::size_t contentEnd = newline == std::string_view::npos ? text.size() : newline;
        if (contentEnd > position && text[contentEnd - 1] == '\r') --contentEnd;
        const std::string_view physical = text.substr(position, contentEnd - position);
        const std::string_view lineEnd = text.substr(contentEnd, end - contentEnd);
        // Removes one leading space or tab, further ones being content. A first line that starts
        // with a space has nothing to continue and stands as a line of its own.
        if (!result.empty() && !physical.empty() && (physical[0] == ' ' || physical[0] == '\t')) {
            Line& line = result.back();
            line.content.append(physical.substr(1));
            line.end = end;
            line.lineEnd = lineEnd;
        } else {
            result.push_back(Line{position, end, std::string(physical), {}, std::string(lineEnd)});
        }
        position = end;
    }
    // Names wait until the folds are joined, since a fold may split the name itself, as in DTST
    // followed by " ART:".
    for (Line& line : result) line.name = nameOf(line.content);
    return result;
}

std::string uid(std::string_view value) {
    // libical trims with isspace() in the C locale before it unescapes.
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!value.empty() && space(value.front())) value.remove_prefix(1);
    while (!value.empty() && space(value.back())) value.remove_suffix(1);
    // Trimming comes first, so a line feed written as an escape at either end stays part of the
    // UID.
    return unescaped(value);
}

std::optional<Component> findTodo(const std::vector<Line>& lines, std::string_view uid) {
    struct Frame {
        std::string name;
        std::size_t begin = 0;
        std::optional<std::string> uid;
        bool occurrence = false;  ///< has a RECURRENCE-ID: one overridden occurrence, not the series
    };
    // A stack of the components still open. UID and RECURRENCE-ID go to the innermost one, so a
    // UID inside an alarm is not taken for the task's.
    std::vector<Frame> open;
    std::optional<Component> series;
    std::optional<Component> occurrence;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.name == "BEGIN") {
            open.push_back({upperAscii(line.value()), i, std::nullopt, false});
        } else if (line.name == "END") {
            if (open.empty()) continue;
            const Frame frame = std::move(open.back());
            open.pop_back();
            // A missing UID counts as an empty one, so an empty `uid` also finds a VTODO whose UID
            // value is empty.
            if (frame.name != "VTODO" || frame.uid.value_or(std::string()) != uid) continue;
            // A later series overwrites an earlier one, while of the overridden occurrences the
            // first is kept.
            if (!frame.occurrence) series = Component{frame.begin, i};
            else if (!occurrence) occurrence = Component{frame.begin, i};
        } else if (!open.empty()) {
            // The first UID line of a component counts. The qualified name is needed because the
            // parameter `uid` hides the function.
            if (line.name == "UID" && !open.back().uid) open.back().uid = IcsText::uid(line.value());
            else if (line.name == "RECURRENCE-ID") open.back().occurrence = true;
        }
    }
    return series ? series : occurrence;
}

const Line* property(const std::vector<Line>& lines, const Component& component, std::string_view name) {
    // No names are passed, so nothing is marked dropped. The pointer returned points into `lines`
    // and is valid while that vector is unchanged.
    for (const Item& item : itemsOf(lines, component, {})) {
        if (!item.block && lines[item.first].name == name) return &lines[item.first];
    }
    return nullptr;
}

Edited assign(std::string_view text, const std::vector<Line>& lines, const Component& component,
              const std::vector<Assignment>& assignments) {
    std::vector<std::string> names;
    for (const Assignment& assignment : assignments) names.push_back(assignment.name);
    const std::vector<Item> items = itemsOf(lines, component, names);

    // The gap for new properties: the kept ones ahead of the first sub-component. With UID, DUE,
    // SUMMARY and DUE being set, it is 2, so a new PRIORITY follows SUMMARY while DUE returns at
    // gap 1.
    std::size_t propertiesEnd = 0;
    for (const Item& item : items) {
        if (item.block) break;
        if (!item.dropped) ++propertiesEnd;
    }
    const std::string lineEnd = lines[component.begin].lineEnd.empty() ? "\r\n" : lines[component.begin].lineEnd;
    std::vector<Insertion> insertions;
    for (std::size_t a = 0; a < assignments.size(); ++a) {
        // Removal needs no insertion: `itemsOf` has already marked the lines as dropped, and
        // `rebuild` records them in the originals.
        if (!assignments[a].line) continue;
        const auto existing = std::find_if(items.begin(), items.end(), [&](const Item& item) {
            return item.dropped && lines[item.first].name == assignments[a].name;
        });
        const std::string& end = existing != items.end() && !lines[existing->first].lineEnd.empty()
                                     ? lines[existing->first].lineEnd
                                     : lineEnd;
        if (existing != items.end()) {
            insertions.push_back({existing->keptBefore, existing->first, folded(*assignments[a].line, end)});
        } else {
            // Line indexes are below lines.size(), so at a shared gap new properties follow the
            // replaced ones, in the order of the assignments.
            insertions.push_back({propertiesEnd, lines.size() + a, folded(*assignments[a].line, end)});
        }
    }
    return rebuild(text, lines, component, items, std::move(insertions));
}

Edited restore(std::string_view text, const std::vector<Line>& lines, const Component& component,
               const std::vector<std::string>& names, const std::vector<Original>& originals) {
    std::vector<Insertion> insertions;
    // The index as order keeps originals of the same gap in their former sequence, and the raw
    // bytes go in without folding. `names` must cover the names that were changed: an added
    // property left out of it would count as a kept item and shift the gaps after it.
    for (std::size_t i = 0; i < originals.size(); ++i) insertions.push_back({originals[i].kept, i, originals[i].raw});
    return rebuild(text, lines, component, itemsOf(lines, component, names), std::move(insertions));
}

}  // namespace IcsText
