// AsnTable: loading the packed layout, the lookup indexes, the search, and NetOwner's JSON form.
#include "VornaCore/nettrail/AsnTable.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/nettrail/RawDeflate.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace vorna {
namespace {

// A real table is about 5 MB packed and 12 MB inflated; these bound what a damaged or hostile file (a
// deflate bomb among them) costs in time and memory.
constexpr std::size_t packedLimit = std::size_t{32} << 20;
constexpr std::size_t inflatedLimit = std::size_t{64} << 20;
constexpr std::uint32_t maxRecords = 9'999'999;
constexpr std::uint32_t maxRanges = 49'999'999;
constexpr std::string_view magic = "KTAS0001";
constexpr std::int64_t v4Keys = 1 << 16;
constexpr std::size_t v6SampleStride = 16;
// Public IPv6 addresses all lie in 2000::/3: their top 16 bits, less this base, are the sample index's keys.
constexpr std::uint64_t v6KeyBase = 0x2000;
constexpr std::int64_t v6Keys = 0x2000;

std::string validText(std::string_view bytes) {
    // Names are nearly all ASCII; only the rest pays for ICU's check.
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? std::string(bytes) : Text::validUtf8(bytes);
}

std::string_view trimmedSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::uint64_t readBigEndian64(const unsigned char* bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | bytes[i];
    return value;
}

// Where the entries of each key begin in a list sorted by key: index[k] is the first position whose key is k or
// more (keys below 0 come before every k), index[keys] the first whose key is `keys` or more.
template <class KeyOf>
std::vector<std::uint32_t> keyIndex(std::size_t count, std::int64_t keys, KeyOf keyOf) {
    std::vector<std::uint32_t> index(static_cast<std::size_t>(keys) + 1);
    std::size_t position = 0;
    for (std::int64_t key = 0; key <= keys; ++key) {
        while (position < count && keyOf(position) < key) ++position;
        index[static_cast<std::size_t>(key)] = static_cast<std::uint32_t>(position);
    }
    return index;
}

// The first position in [from, to) that is above the address, given `atOrBelow(position)` of a sorted list;
// `to` when there is none. It halves without branching on the answer, so a random lookup pays no mispredicted
// jumps.
template <class AtOrBelow>
std::size_t firstAbove(std::size_t from, std::size_t to, AtOrBelow atOrBelow) {
    if (from == to) return from;
    std::size_t base = from;
    for (std::size_t count = to - from; count > 1; count -= count / 2) {
        base = atOrBelow(base + count / 2) ? base + count / 2 : base;
    }
    return base + (atOrBelow(base) ? 1 : 0);
}

}  // namespace

// A cursor over the layout. A read past the end marks the layout short, moves to the end and gives zeros, so
// reading runs on to the end of the layout and the mark is judged at the checkpoints.
class AsnTable::Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    bool isShort() const { return short_; }
    std::size_t left() const { return bytes_.size() - at_; }

    std::string_view take(std::size_t count) {
        if (count > left()) {
            short_ = true;
            at_ = bytes_.size();
            return {};
        }
        const std::string_view piece = bytes_.substr(at_, count);
        at_ += count;
        return piece;
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>(little(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(little(4)); }
    NetAddress v6() {
        const std::string_view piece = take(16);
        if (piece.empty()) return NetAddress::ipv6(0, 0);
        const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
        return NetAddress::ipv6(readBigEndian64(bytes), readBigEndian64(bytes + 8));
    }

private:
    std::uint64_t little(std::size_t count) {
        const std::string_view piece = take(count);
        std::uint64_t value = 0;
        for (std::size_t i = piece.size(); i > 0; --i) value = value << 8 | static_cast<unsigned char>(piece[i - 1]);
        return value;
    }

    std::string_view bytes_;
    std::size_t at_ = 0;
    bool short_ = false;
};

std::optional<AsnTable> AsnTable::load(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size > packedLimit) return std::nullopt;
    const auto packed = Files::read(file, packedLimit);
    if (!packed) return std::nullopt;
    return fromBuffers(*packed, std::nullopt);
}

std::optional<AsnTable> AsnTable::fromBuffers(std::optional<std::string_view> packed,
                                              std::optional<std::string_view> raw) {
    std::optional<std::string> inflated;
    if (!raw) {
        if (!packed || packed->size() > packedLimit) return std::nullopt;
        inflated = RawDeflate::inflate(*packed, inflatedLimit);
        if (!inflated) return std::nullopt;
        raw = *inflated;
    }
    Reader reader(*raw);
    if (reader.take(magic.size()) != magic) return std::nullopt;

    AsnTable table;
    const std::string_view dateBytes = reader.take(16);
    table.date_ = validText(dateBytes.substr(0, dateBytes.find('\0')));

    const std::uint32_t ownerCount = reader.u32();
    const std::uint32_t asnCount = reader.u32();
    const std::uint32_t v4Count = reader.u32();
    const std::uint32_t v6Count = reader.u32();
    if (reader.isShort()) return std::nullopt;
    if (ownerCount > maxRecords || asnCount > maxRecords || v4Count > maxRanges || v6Count > maxRanges) {
        return std::nullopt;
    }
    // Counts that the bytes left cannot hold would have us fill lists of zeros up to gigabytes before the
    // final check refused them: refuse them before any list is made.
    const std::uint64_t needed = std::uint64_t{ownerCount} * 2 + std::uint64_t{asnCount} * 10 +
                                 std::uint64_t{v4Count} * 12 + std::uint64_t{v6Count} * 36;
    if (needed > reader.left()) return std::nullopt;

    table.ownerEnds_.reserve(ownerCount);
    for (std::uint32_t i = 0; i < ownerCount; ++i) {
        const std::uint16_t length = reader.u16();
        table.ownerText_ += validText(reader.take(length));
        table.ownerEnds_.push_back(table.ownerText_.size());
    }
    table.ownerText_.shrink_to_fit();

    table.asns_.reserve(asnCount);
    for (std::uint32_t i = 0; i < asnCount; ++i) {
        AsRecord record;
        record.number = reader.u32();
        record.owner = reader.u32();
        const std::string_view country = reader.take(2);
        record.country = std::string(trimmedSpacesAndTabs(validText(country)));
        table.asns_.push_back(std::move(record));
    }

    for (auto* list : {&table.v4First_, &table.v4Last_, &table.v4Asn_}) list->reserve(v4Count);
    for (std::uint32_t i = 0; i < v4Count; ++i) {
        table.v4First_.push_back(reader.u32());
        table.v4Last_.push_back(reader.u32());
        table.v4Asn_.push_back(reader.u32());
    }

    table.v6First_.reserve(v6Count);
    table.v6Last_.reserve(v6Count);
    table.v6Asn_.reserve(v6Count);
    for (std::uint32_t i = 0; i < v6Count; ++i) {
        table.v6First_.push_back(reader.v6());
        table.v6Last_.push_back(reader.v6());
        table.v6Asn_.push_back(reader.u32());
    }

    if (reader.isShort()) return std::nullopt;
    const auto ownerOutside = [ownerCount](const AsRecord& record) { return record.owner >= ownerCount; };
    const auto asnOutside = [asnCount](std::uint32_t index) { return index >= asnCount; };
    if (std::any_of(table.asns_.begin(), table.asns_.end(), ownerOutside) ||
        std::any_of(table.v4Asn_.begin(), table.v4Asn_.end(), asnOutside) ||
        std::any_of(table.v6Asn_.begin(), table.v6Asn_.end(), asnOutside)) {
        return std::nullopt;
    }
    table.prepareLookups();
    return table;
}

void AsnTable::prepareLookups() {
    answers_.reserve(asns_.size());
    for (const AsRecord& record : asns_) {
        Answer& answer = answers_.emplace_back();
        const std::string_view name = ownerName(record.owner);
        answer.nameBegin = static_cast<std::uint32_t>(name.data() - ownerText_.data());
        answer.nameLength = static_cast<std::uint32_t>(name.size());
        answer.number = record.number;
        answer.countryLength = static_cast<std::uint8_t>(record.country.copy(answer.country, sizeof answer.country));
    }
    if (std::is_sorted(v4First_.begin(), v4First_.end())) {
        v4Index_ = keyIndex(v4First_.size(), v4Keys, [this](std::size_t i) { return std::int64_t{v4First_[i] >> 16}; });
    }
    if (std::is_sorted(v6First_.begin(), v6First_.end())) {
        v6FirstHigh_.reserve(v6First_.size());
        v6FirstLow_.reserve(v6First_.size());
        for (const NetAddress& first : v6First_) {
            v6FirstHigh_.push_back(first.high);
            v6FirstLow_.push_back(first.low);
        }
        for (std::size_t i = 0; i < v6First_.size(); i += v6SampleStride) {
            v6SampleHigh_.push_back(v6First_[i].high);
            v6SampleLow_.push_back(v6First_[i].low);
        }
        v6SampleIndex_ = keyIndex(v6SampleHigh_.size(), v6Keys, [this](std::size_t i) {
            return static_cast<std::int64_t>(v6SampleHigh_[i] >> 48) - static_cast<std::int64_t>(v6KeyBase);
        });
    }
}

std::string_view AsnTable::ownerName(std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : ownerEnds_[index - 1];
    return std::string_view(ownerText_).substr(begin, ownerEnds_[index] - begin);
}

NetOwnerView AsnTable::answer(std::uint32_t record) const {
    const Answer& found = answers_[record];
    return NetOwnerView{std::string_view(ownerText_.data() + found.nameBegin, found.nameLength), found.number,
                        std::string_view(found.country, found.countryLength)};
}

std::optional<NetOwner> AsnTable::owner(const NetAddress& address) const {
    const auto found = lookup(address);
    if (!found) return std::nullopt;
    return found->owned();
}

std::optional<NetOwnerView> AsnTable::lookup(const NetAddress& address) const {
    if (!address.isPublic()) return std::nullopt;
    std::size_t above = 0;
    if (!address.v6) {
        const auto number = static_cast<std::uint32_t>(address.low);
        if (v4Index_.empty()) {
            above = firstAbove(0, v4First_.size(), [&](std::size_t i) { return v4First_[i] <= number; });
        } else {
            // Before the key's ranges every first address is below the address, after them every one above it.
            above = firstAbove(v4Index_[number >> 16], v4Index_[(number >> 16) + 1],
                               [&](std::size_t i) { return v4First_[i] <= number; });
        }
        if (above == 0 || v4Last_[above - 1] < number) return std::nullopt;
        return answer(v4Asn_[above - 1]);
    }
    if (v6SampleHigh_.empty()) {
        above = firstAbove(0, v6First_.size(), [&](std::size_t i) { return v6First_[i] <= address; });
    } else {
        // Every loaded first address is IPv6, like the address: the halves alone order them. One 128-bit
        // comparison instead of two 64-bit ones keeps the search free of jumps.
        __extension__ typedef unsigned __int128 Wide;
        const Wide wanted = Wide{address.high} << 64 | address.low;
        const auto atOrBelow = [wanted](std::uint64_t high, std::uint64_t low) {
            return (Wide{high} << 64 | low) <= wanted;
        };
        // Before the key's samples every sample is below the address, after them every one above it.
        const std::uint64_t key = (address.high >> 48) - v6KeyBase;
        const bool keyed = key < static_cast<std::uint64_t>(v6Keys);
        const std::size_t samples = firstAbove(keyed ? v6SampleIndex_[key] : 0,
                                               keyed ? v6SampleIndex_[key + 1] : v6SampleHigh_.size(),
                                               [&](std::size_t i) { return atOrBelow(v6SampleHigh_[i], v6SampleLow_[i]); });
        // The sample before is at or below the address, the one after above it: the answer lies between.
        if (samples > 0) {
            const std::size_t from = (samples - 1) * v6SampleStride;
            above = firstAbove(from, std::min(from + v6SampleStride, v6First_.size()), [&](std::size_t i) {
                return atOrBelow(v6FirstHigh_[i], v6FirstLow_[i]);
            });
        }
    }
    if (above == 0 || v6Last_[above - 1] < address) return std::nullopt;
    return answer(v6Asn_[above - 1]);
}

nlohmann::json NetOwner::toJson() const { return {{"name", name}, {"asn", asn}, {"country", country}}; }

std::optional<NetOwner> NetOwner::fromJson(const nlohmann::json& json) {
    auto name = Json::get<std::string>(json, "name");
    const auto asn = Json::get<std::uint32_t>(json, "asn");
    auto country = Json::get<std::string>(json, "country");
    if (!name || !asn || !country) return std::nullopt;
    return NetOwner{std::move(*name), *asn, std::move(*country)};
}

}  // namespace vorna
