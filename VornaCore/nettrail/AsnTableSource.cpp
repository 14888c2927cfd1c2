// AsnTableSource: reading pyasn's files and CSV range files, flattening nested prefixes and overlapping ranges
// into disjoint ones, and naming the owners.
#include "VornaCore/nettrail/AsnTableSource.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/Text.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <set>
#include <tuple>

namespace vorna::AsnTableSource {
namespace {

// Turns prefix files or CSV range files into a Layout of sorted, disjoint ranges with indexes to
// AS records and owners. The readers parse lines and count those they skip; each `build` then
// resolves overlaps by its own rule, `flatten` for nested prefixes and `disjoint` for arbitrary
// ranges, cuts the mapped block out of the IPv6 result and passes both families to `layoutOf`.
// Address arithmetic is done on 128-bit integers that do not record their family, so the family
// travels beside them as a flag or as a separate list. `flatten` relies on the order
// `readPrefixes` leaves its lists in.
__extension__ typedef unsigned __int128 Wide;

Wide wide(const NetAddress& address) { return address.v6 ? Wide{address.high} << 64 | address.low : address.low; }

// The inverse of `wide`. The integer alone cannot tell the families apart, so the caller has to
// pass the one it came from.
NetAddress address(Wide value, bool v6) {
    return v6 ? NetAddress::ipv6(static_cast<std::uint64_t>(value >> 64), static_cast<std::uint64_t>(value))
              : NetAddress::ipv4(static_cast<std::uint32_t>(value));
}

// Every address of the prefix's length counted from the right: the host part's mask.
Wide hostMask(bool v6, int length) {
    const int width = v6 ? 128 : 32;
    const int hostBits = width - length;
    // Shifting a 128-bit value by 128 is undefined, hence the separate case for a whole IPv6
    // space. An IPv4 /24 leaves 8 host bits and gives 0xff; length 0 gives the family's last
    // address, which is how the sweeps below use it.
    return hostBits == 0 ? Wide{0} : (hostBits == 128 ? ~Wide{0} : (Wide{1} << hostBits) - 1);
}

template <class Number>
std::optional<Number> decimal(std::string_view text) {
    Number value{};
    // `from_chars` alone would take a minus sign for a signed type and stop quietly at the first
    // other character. Requiring digits throughout refuses "-1", "+5" and "7 ".
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for the type is reported here as an error instead of wrapping: 4294967296
    // is absent as a 32-bit value.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<Prefix> prefixOfLine(std::string_view line) {
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    const std::string_view prefix = line.substr(0, tab);
    const auto slash = prefix.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto network = NetAddress::parse(prefix.substr(0, slash));
    const auto length = decimal<int>(prefix.substr(slash + 1));
    const auto asn = decimal<std::uint32_t>(line.substr(tab + 1));
    // The length limit follows the family of the parsed address, so `hostMask` below is not asked
    // for a negative number of host bits.
    if (!network || !length || !asn || *length > (network->v6 ? 128 : 32)) return std::nullopt;
    // Host bits set in the text are cleared. Two spellings of one network then have the same key
    // in `keepLastOfEach`, and `flatten` can form the last address by OR-ing the mask.
    return Prefix{address(wide(*network) & ~hostMask(network->v6, *length), network->v6), *length, *asn};
}

Result<std::string> readMaybeGzip(const std::filesystem::path& file) {
    // zlib's gz functions pass a file without a gzip header through unchanged, so plain and
    // compressed input share this path.
    gzFile input = gzopen(file.c_str(), "rb");
    if (!input) return Error{"cannot read " + file.string() + ": " + std::strerror(errno)};
    std::string text;
    char buffer[1 << 16];
    int count = 0;
    while ((count = gzread(input, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(count));
    int status = Z_OK;
    const char* reason = gzerror(input, &status);
    // The message is copied before `gzclose`, which frees the state that `reason` points into.
    std::string message = status == Z_ERRNO ? std::strerror(errno) : (reason ? reason : "");
    gzclose(input);
    // A gzip file cut short can end with a count of 0 and its error only in `status`, so both are
    // checked; otherwise partial text would pass as the whole file.
    if (count < 0 || (status != Z_OK && status != Z_STREAM_END)) {
        return Error{"cannot read " + file.string() + ": " + message};
    }
    return text;
}

// Keeps the last line of each prefix, ordered by network and then wider before narrower.
void keepLastOfEach(std::vector<Prefix>& prefixes) {
    const auto key = [](const Prefix& p) { return std::pair{wide(p.network), p.length}; };
    // The sort has to be stable: lines with equal keys stay in file order, so overwriting
    // `kept.back()` below leaves the last one.
    std::stable_sort(prefixes.begin(), prefixes.end(), [&](const Prefix& a, const Prefix& b) { return key(a) < key(b); });
    std::vector<Prefix> kept;
    kept.reserve(prefixes.size());
    for (const Prefix& prefix : prefixes) {
        if (!kept.empty() && key(kept.back()) == key(prefix)) {
            kept.back() = prefix;
        } else {
            kept.push_back(prefix);
        }
    }
    prefixes = std::move(kept);
}

// Both ends are inclusive, so a range can reach the family's last address without needing a value
// past it.
struct Range {
    Wide first;
    Wide last;
    std::uint32_t asn;
};

// Prefixes are nested or disjoint. Walking them by start, wider first, with a stack of the open ones, each
// address is given to the innermost prefix holding it; runs of one AS that touch are joined.
std::vector<Range> flatten(const std::vector<Prefix>& prefixes, bool v6) {
    std::vector<Range> ranges;
    const auto emit = [&ranges](Wide first, Wide last, std::uint32_t asn) {
        // Pieces arrive in ascending order, so comparing with the last one is enough to join
        // neighbours of the same AS.
        if (!ranges.empty() && ranges.back().asn == asn && ranges.back().last + 1 == first) {
            ranges.back().last = last;
        } else {
            ranges.push_back({first, last, asn});
        }
    };
    std::vector<Range> open;
    Wide next = 0;  // the first address not yet given out
    // With 0-15 of AS 1 and 4-7 of AS 2, the second prefix emits 0-3 for AS 1 and is pushed. The
    // closing loop then emits 4-7 for AS 2, moves `next` to 8, and emits 8-15 for AS 1.
    for (const Prefix& prefix : prefixes) {
        const Wide first = wide(prefix.network);
        while (!open.empty() && open.back().last < first) {
            const Range closed = open.back();
            open.pop_back();
            // Nothing is left to emit when an inner prefix ended where this one does: after 8-15
            // inside 0-15, `next` is already 16.
            if (next <= closed.last) emit(next, closed.last, closed.asn);
            next = closed.last + 1;
        }
        // The stretch before a nested prefix belongs to the one around it, now on top of the
        // stack; with an empty stack the stretch is a gap and stays out.
        if (!open.empty() && next < first) emit(next, first - 1, open.back().asn);
        open.push_back({first, first | hostMask(v6, prefix.length), prefix.asn});
        next = first;
    }
    bool allGiven = false;  // `next` cannot count past the family's last address
    while (!open.empty()) {
        const Range closed = open.back();
        open.pop_back();
        if (!allGiven && next <= closed.last) emit(next, closed.last, closed.asn);
        // After the last IPv6 address `next` wraps to 0. Without this flag an enclosing ::/0 would
        // then be emitted once more over the whole space. IPv4 does not wrap in 128 bits, and
        // there the comparison with `closed.last` already stops it.
        allGiven = allGiven || closed.last == hostMask(v6, 0);
        next = closed.last + 1;
    }
    return ranges;
}

// An IPv6 address in ::ffff:0:0/96 reads, as text or bytes, as the IPv4 address it maps, so no lookup asks for
// one and the writer would refuse such a range's ends as addresses of the other family: the block is cut out of
// the IPv6 ranges (a prefix as wide as ::/0 covers it).
std::vector<Range> withoutMappedBlock(const std::vector<Range>& ranges) {
    constexpr Wide mappedFirst = Wide{0xffff} << 32;
    constexpr Wide mappedLast = mappedFirst | 0xffff'ffff;
    std::vector<Range> kept;
    // The input is disjoint, so at most one range can stick out on both sides of the block and
    // become two; hence one extra place.
    kept.reserve(ranges.size() + 1);
    for (const Range& range : ranges) {
        if (range.last < mappedFirst || range.first > mappedLast) {
            kept.push_back(range);
            continue;
        }
        // Both tests can hold for one range, which is then split around the block; for a range
        // wholly inside it neither holds and the range disappears.
        if (range.first < mappedFirst) kept.push_back({range.first, mappedFirst - 1, range.asn});
        if (range.last > mappedLast) kept.push_back({mappedLast + 1, range.last, range.asn});
    }
    return kept;
}

// Overlapping ranges, made disjoint: at every address the narrowest range holding it wins, and among equally
// wide ones the later. A sweep over the ranges' edges keeps the ranges open at each point ordered by that rule,
// so every piece between two edges belongs to the first of them.
std::vector<Range> disjoint(const std::vector<RangeRow>& rows, bool v6) {
    const Wide lastAddress = hostMask(v6, 0);
    struct Edge {
        Wide at;
        bool opens;
        std::size_t row;
    };
    std::vector<Edge> edges;
    edges.reserve(rows.size() * 2);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        edges.push_back({wide(rows[i].first), true, i});
        // A row closes one past its last address. The family's last address gets no closing edge,
        // so such a row stays open to the end of the sweep.
        if (wide(rows[i].last) != lastAddress) edges.push_back({wide(rows[i].last) + 1, false, i});
    }
    // The order among edges at one point does not matter: the loop below applies them all before
    // it looks at `open`, and a row's closing edge lies beyond its opening one because
    // `readRanges` refuses reversed rows.
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.at < b.at; });
    // Ordered by width, then later rows first.
    std::set<std::pair<Wide, std::size_t>> open;
    const auto keyOf = [&rows](std::size_t row) {
        // Complementing the row index makes later rows sort first among equal widths: ~3 is less
        // than ~0. The lookup of `asn` below complements it again. The width is last minus first,
        // so even the whole IPv6 space fits in 128 bits.
        return std::pair{wide(rows[row].last) - wide(rows[row].first), ~row};
    };
    std::vector<Range> ranges;
    // With row 0-15 of AS 1 and row 4-7 of AS 2 the edges lie at 0, 4, 8 and 16. The pieces are
    // 0-3 for AS 1, 4-7 for AS 2 and 8-15 for AS 1; at 16 the set is empty.
    for (std::size_t at = 0; at < edges.size();) {
        const Wide point = edges[at].at;
        for (; at < edges.size() && edges[at].at == point; ++at) {
            if (edges[at].opens) open.insert(keyOf(edges[at].row));
            else open.erase(keyOf(edges[at].row));
        }
        if (open.empty()) continue;
        // A piece runs up to the next edge. If rows are still open after the final edge, they are
        // those that reach the last address.
        const Wide last = at < edges.size() ? edges[at].at - 1 : lastAddress;
        const std::uint32_t asn = rows[~open.begin()->second].asn;
        if (!ranges.empty() && ranges.back().asn == asn && ranges.back().last + 1 == point) {
            ranges.back().last = last;
        } else {
            ranges.push_back({point, last, asn});
        }
    }
    return ranges;
}

// The fields of one CSV line; absent when a quoted field does not close or runs on into more text.
std::optional<std::vector<std::string>> csvFields(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (true) {
        std::string field;
        if (at < line.size() && line[at] == '"') {
            ++at;
            while (true) {
                const auto quote = line.find('"', at);
                if (quote == std::string_view::npos) return std::nullopt;
                field.append(line.substr(at, quote - at));
                at = quote + 1;
                // A doubled quote inside a quoted field stands for one quote, so "a ""b""" reads
                // as a "b"; a single one closes the field.
                if (at < line.size() && line[at] == '"') {
                    field.push_back('"');
                    ++at;
                    continue;
                }
                break;
            }
            if (at < line.size() && line[at] != ',') return std::nullopt;
        } else {
            // `find` gives npos when no comma is left, and `min` turns that into the end of the
            // line.
            const auto comma = std::min(line.find(',', at), line.size());
            field.assign(line.substr(at, comma - at));
            at = comma;
        }
        fields.push_back(std::move(field));
        // A line that ends in a comma gets past this test, and the next round adds an empty last
        // field: `1,2,` has three fields.
        if (at >= line.size()) return fields;
        ++at;  // the comma
    }
}

std::string dashedDate(std::string_view digits) {
    // The caller has to pass 8 digits; they are split 4-2-2 with no check that they form a real
    // day.
    return std::string(digits.substr(0, 4)) + "-" + std::string(digits.substr(4, 2)) + "-" +
           std::string(digits.substr(6, 2));
}

}  // namespace

Result<Prefixes> readPrefixes(const std::filesystem::path& file) {
    auto text = readMaybeGzip(file);
    if (!text) return text.error();
    Prefixes prefixes;
    // The views point into `text`, which therefore has to stay alive and unchanged through the
    // loop.
    std::string_view rest = *text;
    std::size_t lineNumber = 0;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // The last line may lack a newline. Adding 1 to npos would give 0 and start the same text
        // over without end, so that case empties `rest` explicitly.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        ++lineNumber;
        if (line.empty() || line.starts_with(';')) continue;
        const auto prefix = prefixOfLine(line);
        if (!prefix) {
            // Blank and comment lines are counted in `lineNumber` but not in `skipped`, so the
            // reported number matches the file as an editor shows it.
            if (prefixes.skipped++ == 0) prefixes.firstSkippedLine = lineNumber;
            continue;
        }
        (prefix->network.v6 ? prefixes.v6 : prefixes.v4).push_back(*prefix);
    }
    if (prefixes.v4.empty() && prefixes.v6.empty()) return Error{file.string() + " holds no prefix"};
    // This removes duplicates and also sets the order `flatten` needs: by network, the wider
    // prefix before those nested in it.
    keepLastOfEach(prefixes.v4);
    keepLastOfEach(prefixes.v6);
    return prefixes;
}

Result<Ranges> readRanges(const std::vector<std::filesystem::path>& files) {
    Ranges ranges;
    // Rows are appended in the order of `files`, which matters later: among equally wide ranges
    // `disjoint` prefers the later row, so a later file overrides an earlier one.
    for (const auto& file : files) {
        auto text = readMaybeGzip(file);
        if (!text) return text.error();
        std::string_view rest = *text;
        std::size_t lineNumber = 0;
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            ++lineNumber;
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (line.empty()) continue;
            const auto fields = csvFields(line);
            std::optional<NetAddress> first, last;
            std::optional<std::uint32_t> asn;
            std::string name;
            // A malformed line leaves the optionals empty and so falls into the same skip as bad
            // values.
            if (fields && fields->size() == 4) {
                first = NetAddress::parse((*fields)[0]);
                last = NetAddress::parse((*fields)[1]);
                asn = decimal<std::uint32_t>((*fields)[2]);
                name = Text::validUtf8((*fields)[3]);
            }
            // The families are compared before the numbers, since integers of different families
            // have no common order. The name's length is tested after invalid UTF-8 was replaced,
            // because that can lengthen it, and the limit is the one `AsnTable::raw` sets.
            if (!first || !last || !asn || first->v6 != last->v6 || wide(*last) < wide(*first) ||
                name.size() > 65'535) {
                if (ranges.skipped++ == 0) ranges.firstSkipped = file.string() + ":" + std::to_string(lineNumber);
                continue;
            }
            (first->v6 ? ranges.v6 : ranges.v4).push_back({*first, *last, *asn});
            // The last non-empty name given for an AS wins across all the files; a row without a
            // name leaves an earlier one in place.
            if (!name.empty()) ranges.names[*asn] = std::move(name);
        }
    }
    if (ranges.v4.empty() && ranges.v6.empty()) return Error{"the range files hold no usable row"};
    return ranges;
}

Result<std::map<std::uint32_t, std::string>> readNames(const std::filesystem::path& file) {
    const auto text = Files::read(file);
    if (!text) return Error{"cannot read " + file.string()};
    const auto json = Json::parse(Text::validUtf8(*text));
    if (!json || !json->is_object()) return Error{file.string() + " is not a JSON object"};
    std::map<std::uint32_t, std::string> names;
    for (const auto& [key, value] : json->items()) {
        const auto number = decimal<std::uint32_t>(key);
        // Keys that are not plain 32-bit numbers and values that are not strings are passed over
        // without being counted. An object with no usable entry gives an empty map, not an error.
        if (number && value.is_string()) names[*number] = value.get<std::string>();
    }
    return names;
}

Holder holder(std::string_view text) {
    const auto comma = text.rfind(", ");
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // The text counts as having a country when exactly two letters follow its last ", ". "Example,
    // Inc, de" splits into "Example, Inc" and "DE", while "Example, Inc." stays whole with no
    // country.
    if (comma == std::string_view::npos || text.size() != comma + 4 || !isLetter(text[comma + 2]) ||
        !isLetter(text[comma + 3])) {
        return {std::string(text), ""};
    }
    std::string country(text.substr(comma + 2));
    // Clearing bit 0x20 turns an ASCII lower-case letter into its capital and leaves capitals as
    // they are; it is right here because both characters were checked to be letters.
    for (char& c : country) c = static_cast<char>(c & ~0x20);
    return {std::string(text.substr(0, comma)), country == "ZZ" ? "" : country};
}

namespace {

// The layout of disjoint, sorted ranges whose ASes `ownerOf` names.
template <class OwnerOf>
Layout layoutOf(const std::vector<Range>& v4Ranges, const std::vector<Range>& v6Ranges, OwnerOf ownerOf,
                std::string date) {
    // Just the ASes that still hold a range get a record. The set yields them in ascending order,
    // so the same input gives the same indexes each time.
    std::set<std::uint32_t> used;
    for (const auto* ranges : {&v4Ranges, &v6Ranges}) {
        for (const Range& range : *ranges) used.insert(range.asn);
    }
    Layout layout;
    layout.date = std::move(date);
    std::map<std::string, std::uint32_t, std::less<>> ownerIndex;
    std::map<std::uint32_t, std::uint32_t> recordIndex;
    for (const std::uint32_t number : used) {
        Holder owner = ownerOf(number);
        if (owner.name.empty()) owner.name = "AS" + std::to_string(number);
        // ASes with the same owner name share one entry in `owners`, while each keeps its own
        // record and country. The index offered is the current size, which is where the name is
        // pushed if it is new.
        const auto [found, added] = ownerIndex.try_emplace(owner.name, static_cast<std::uint32_t>(layout.owners.size()));
        if (added) layout.owners.push_back(owner.name);
        recordIndex[number] = static_cast<std::uint32_t>(layout.asns.size());
        layout.asns.push_back({number, found->second, owner.country});
    }
    for (const auto& [ranges, out, v6] : {std::tuple{&v4Ranges, &layout.v4, false}, std::tuple{&v6Ranges, &layout.v6, true}}) {
        out->reserve(ranges->size());
        for (const Range& range : *ranges) {
            // The ends go out as text, the form `AsnTable::RangeText` takes. `at` finds each AS,
            // since `used` was gathered from these same ranges.
            out->push_back({address(range.first, v6).description(), address(range.last, v6).description(),
                            recordIndex.at(range.asn)});
        }
    }
    return layout;
}

}  // namespace

Layout build(const Prefixes& prefixes, const std::map<std::uint32_t, std::string>& names, std::string date) {
    const auto ownerOf = [&names](std::uint32_t number) {
        const auto named = names.find(number);
        // Unknown numbers and these two placeholder names yield an empty Holder, which `layoutOf`
        // turns into "AS" and the number. Their ranges stay in the table.
        if (named == names.end() || named->second == "-Reserved AS-" || named->second == "-Private Use AS-") {
            return Holder{};
        }
        return holder(named->second);
    };
    return layoutOf(flatten(prefixes.v4, false), withoutMappedBlock(flatten(prefixes.v6, true)), ownerOf,
                    std::move(date));
}

Layout build(const Ranges& ranges, std::string date) {
    const auto ownerOf = [&ranges](std::uint32_t number) {
        const auto named = ranges.names.find(number);
        // The name is taken whole, without going through `holder`: "Example, US" remains the name
        // and the country stays empty.
        return named == ranges.names.end() ? Holder{} : Holder{named->second, ""};
    };
    return layoutOf(disjoint(ranges.v4, false), withoutMappedBlock(disjoint(ranges.v6, true)), ownerOf,
                    std::move(date));
}

std::string dateFromFileName(std::string_view fileName) {
    std::size_t at = 0;
    while (at < fileName.size()) {
        const auto start = fileName.find_first_of("0123456789", at);
        if (start == std::string_view::npos) break;
        auto end = fileName.find_first_not_of("0123456789", start);
        if (end == std::string_view::npos) end = fileName.size();
        // Only a run of exactly 8 digits counts. A run of 12 is passed over whole rather than cut,
        // and the first fitting run wins; a name without one gives an empty string.
        if (end - start == 8) return dashedDate(fileName.substr(start, 8));
        at = end;
    }
    return {};
}

}  // namespace vorna::AsnTableSource
