// AsnTable::raw: the inflated layout of an owner table, written for the tool that packs it.
#include "VornaCore/nettrail/AsnTable.h"

#include <limits>

namespace vorna {
namespace {

// Builds the packed table's uncompressed bytes from lists held in memory. `raw` first checks that
// the four counts fit 32 bits, then appends header, owners, AS records, IPv4 ranges and IPv6
// ranges in that order, checking each item just before its bytes are added. Range texts go through
// `rangeEnds`, which parses both ends and checks the AS index. A failed check returns an Error and
// drops the bytes gathered so far. `putLittle` keeps just the low `count` bytes of a value, so a
// value has to be checked against its field's width beforehand.
void putLittle(std::string& out, std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xff));
}

Error countError(std::string_view list, std::size_t count) {
    return Error{"too many " + std::string(list) + ": " + std::to_string(count) + " (the layout holds fewer than 2^32)"};
}

// Both ends of a range of one family, or the error naming the range and the text.
Result<std::pair<NetAddress, NetAddress>> rangeEnds(const AsnTable::RangeText& range, std::size_t position,
                                                    bool v6, std::size_t asnCount) {
    const std::string family = v6 ? "IPv6" : "IPv4";
    const std::string item = family + " range " + std::to_string(position);
    std::pair<NetAddress, NetAddress> ends;
    // Each pair ties a text to the address it fills: `end` points into `ends`, so the assignment
    // at the bottom of the loop sets first, then last.
    for (const auto& [text, end] : {std::pair{&range.first, &ends.first}, std::pair{&range.last, &ends.second}}) {
        const auto address = NetAddress::parse(*text);
        if (!address) return Error{item + ": \"" + *text + "\" is not an address"};
        if (address->v6 != v6) return Error{item + ": \"" + *text + "\" is not an " + family + " address"};
        *end = *address;
    }
    if (range.asn >= asnCount) {
        return Error{item + ": AS record index " + std::to_string(range.asn) + " is outside the " +
                     std::to_string(asnCount) + " AS records"};
    }
    return ends;
}

}  // namespace

Result<std::string> AsnTable::raw(std::string_view date, const std::vector<std::string>& owners,
                                  const std::vector<AsRecord>& asns, const std::vector<RangeText>& v4,
                                  const std::vector<RangeText>& v6) {
    // The largest count that fits its 4-byte field. Without this check a list of 2^32 items would
    // be written with a count of 0.
    constexpr std::size_t countLimit = std::numeric_limits<std::uint32_t>::max();
    for (const auto& [list, count] : {std::pair{"owners", owners.size()}, std::pair{"AS records", asns.size()},
                                      std::pair{"IPv4 ranges", v4.size()}, std::pair{"IPv6 ranges", v6.size()}}) {
        if (count > countLimit) return countError(list, count);
    }
    std::string out = "KTAS0001";
    std::string dateField(date.substr(0, 16));
    // The field has a fixed width: a longer date was cut to 16 bytes above, and a 10-character one
    // is followed by 6 zero bytes.
    dateField.resize(16, '\0');
    out += dateField;
    for (const std::size_t count : {owners.size(), asns.size(), v4.size(), v6.size()}) putLittle(out, count, 4);

    for (std::size_t i = 0; i < owners.size(); ++i) {
        // The length prefix has 16 bits; a name of 65,536 bytes would be announced as 0 bytes long
        // and shift everything after it.
        if (owners[i].size() > std::numeric_limits<std::uint16_t>::max()) {
            return Error{"owner " + std::to_string(i) + ": the name is " + std::to_string(owners[i].size()) +
                         " bytes long (at most 65,535)"};
        }
        putLittle(out, owners[i].size(), 2);
        out += owners[i];
    }
    for (std::size_t i = 0; i < asns.size(); ++i) {
        const AsRecord& record = asns[i];
        if (record.owner >= owners.size()) {
            return Error{"AS record " + std::to_string(i) + " (AS" + std::to_string(record.number) +
                         "): owner index " + std::to_string(record.owner) + " is outside the " +
                         std::to_string(owners.size()) + " owners"};
        }
        putLittle(out, record.number, 4);
        putLittle(out, record.owner, 4);
        // Appending two spaces before cutting gives exactly 2 bytes for each length: "" becomes
        // two spaces, "D" becomes "D ", and a longer code loses its tail.
        out += (record.country + "  ").substr(0, 2);
    }
    for (std::size_t i = 0; i < v4.size(); ++i) {
        const auto ends = rangeEnds(v4[i], i, false, asns.size());
        if (!ends) return ends.error();
        // An IPv4 address is a number in `low`, so both ends are written little-endian; with the
        // AS index a range takes 12 bytes.
        putLittle(out, ends->first.low, 4);
        putLittle(out, ends->second.low, 4);
        putLittle(out, v4[i].asn, 4);
    }
    for (std::size_t i = 0; i < v6.size(); ++i) {
        const auto ends = rangeEnds(v6[i], i, true, asns.size());
        if (!ends) return ends.error();
        // IPv6 ends are copied byte by byte in the order `bytes` gives, not through `putLittle`;
        // with the index a range takes 36 bytes.
        for (const NetAddress& end : {ends->first, ends->second}) {
            for (const unsigned char byte : end.bytes()) out.push_back(static_cast<char>(byte));
        }
        putLittle(out, v6[i].asn, 4);
    }
    return out;
}

}  // namespace vorna
