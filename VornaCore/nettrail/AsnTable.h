// AsnTable: the owners of public address ranges, loaded from the packed "asn-table.bin"; NetOwner, its answer.
#pragma once

#include "VornaCore/base/Result.h"
#include "VornaCore/nettrail/NetAddress.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

/// Who announces an address: the autonomous system's holder, its number and a country code of at most
/// 2 bytes (empty when the table has none).
struct NetOwner {
    std::string name;
    std::uint32_t asn = 0;
    std::string country;

    bool operator==(const NetOwner&) const = default;

    /// {"name", "asn", "country"}; all three are required when reading.
    nlohmann::json toJson() const;
    static std::optional<NetOwner> fromJson(const nlohmann::json& json);
};

/// An owner as a loaded table holds it: its texts are views into the table and valid while the table lives.
struct NetOwnerView {
    std::string_view name;
    std::uint32_t asn = 0;
    std::string_view country;

    NetOwner owned() const { return NetOwner{std::string(name), asn, std::string(country)}; }
};

/// A table of IPv4 and IPv6 ranges, each naming an autonomous-system record, which names its owner.
/// Loading checks every index once, so lookups need no checks; a loaded table never changes, so one table may
/// be shared by any number of threads without locks.
///
/// The packed file is raw DEFLATE (no zlib or gzip header) over a little-endian layout: "KTAS0001", a 16-byte
/// zero-padded date, four 32-bit counts (owners, AS records, IPv4 ranges, IPv6 ranges), the owner names
/// (16-bit length, UTF-8), the AS records (number, owner index, 2 country bytes padded with spaces), the IPv4
/// ranges (first, last, AS index as 32-bit numbers) and the IPv6 ranges (first and last as 16 bytes in network
/// order, AS index).
class AsnTable {
public:
    /// One autonomous system: its number, the index of its owner's name, its country code.
    struct AsRecord {
        std::uint32_t number = 0;
        std::uint32_t owner = 0;
        std::string country;
        bool operator==(const AsRecord&) const = default;
    };
    /// A range as the writer takes it: first and last address as text (inclusive), the AS record's index.
    struct RangeText {
        std::string first;
        std::string last;
        std::uint32_t asn = 0;
    };

    /// The file name of the shipped table among the trail's resources.
    static constexpr std::string_view fileName = "asn-table.bin";

    /// Where the shipped table is for the program at `executable` (pass the target of /proc/self/exe):
    /// `findResource(fileName, executable)`.
    static std::optional<std::filesystem::path> bundled(const std::filesystem::path& executable);
    /// The first existing "NetTrail/`name`" among the places a program finds its trail resources. With D the
    /// folder of `executable` after resolving symbolic links: D/../Resources/NetTrail (an app folder's
    /// resources beside its folder of programs), D/../share/okrat/NetTrail (an installed program's data folder
    /// under its prefix), then Resources/NetTrail in D and in each of its 4 nearest ancestors (the build tree).
    static std::optional<std::filesystem::path> findResource(std::string_view name,
                                                             const std::filesystem::path& executable);

    /// The table in a packed file; absent when the file cannot be read, holds more than 32 MiB, or is refused.
    static std::optional<AsnTable> load(const std::filesystem::path& file);
    /// The table in `raw` (an inflated layout) when given, else in `packed` (raw DEFLATE), else none.
    /// Absent for anything but a whole, consistent layout: packed bytes past 32 MiB, a failed inflate or one past
    /// 64 MiB (real tables are about a sixth of that), a wrong magic,
    /// a count above its limit (9,999,999 owners or AS records, 49,999,999 ranges of a family) or beyond the
    /// bytes present, a truncated layout, an index outside its list. Bytes after the last range are ignored.
    static std::optional<AsnTable> fromBuffers(std::optional<std::string_view> packed,
                                               std::optional<std::string_view> raw);

    /// The inflated layout of these lists, for the tool that builds the packed file. The writer neither sorts
    /// nor checks the ranges for overlaps: `owner` answers rightly only for ranges of each family sorted by
    /// first address and disjoint. Fails, naming the item, for an address text that does not parse or is of
    /// the other family, a name longer than 65,535 bytes, an index outside its list, or a count of 2^32.
    static Result<std::string> raw(std::string_view date, const std::vector<std::string>& owners,
                                   const std::vector<AsRecord>& asns, const std::vector<RangeText>& v4,
                                   const std::vector<RangeText>& v6);

    /// The owner of a public address; none for a non-public one and for one outside every range. Only the
    /// last range whose first address is not above the address is examined: an earlier, wider range that
    /// also covers it is not consulted.
    std::optional<NetOwner> owner(const NetAddress& address) const;
    /// `owner` without copying the texts out of the table, for callers that keep only some answers.
    std::optional<NetOwnerView> lookup(const NetAddress& address) const;

    const std::string& date() const { return date_; }
    std::size_t ownerCount() const { return ownerEnds_.size(); }
    std::size_t rangeCount() const { return v4First_.size() + v6First_.size(); }

    /// The loaded lists, as the file holds them.
    std::string_view ownerName(std::size_t index) const;
    const std::vector<AsRecord>& asns() const { return asns_; }
    const std::vector<std::uint32_t>& v4First() const { return v4First_; }
    const std::vector<std::uint32_t>& v4Last() const { return v4Last_; }
    const std::vector<std::uint32_t>& v4Asn() const { return v4Asn_; }
    const std::vector<NetAddress>& v6First() const { return v6First_; }
    const std::vector<NetAddress>& v6Last() const { return v6Last_; }
    const std::vector<std::uint32_t>& v6Asn() const { return v6Asn_; }

private:
    class Reader;

    // What a lookup reads of an AS record, packed small: a random lookup waits on each memory read in turn, and
    // the records of a real table (about 80,000) then stay in the processor's second-level cache, where one
    // record per owner name would not. The name is a view into `ownerText_`, never read by the lookup itself.
    struct Answer {
        std::uint32_t number = 0;
        // The names' text stays below 4 GiB: the layout is at most 64 MiB, and replacing its invalid bytes
        // makes each of them at most 3.
        std::uint32_t nameBegin = 0;
        std::uint32_t nameLength = 0;
        std::uint8_t countryLength = 0;
        char country[6] = {};  // 2 file bytes, each at worst a 3-byte replacement character
    };

    AsnTable() = default;
    void prepareLookups();
    NetOwnerView answer(std::uint32_t record) const;

    std::string date_;
    // The names back to back, and where each ends: one block instead of a string per owner.
    std::string ownerText_;
    std::vector<std::uint64_t> ownerEnds_;
    std::vector<AsRecord> asns_;
    std::vector<std::uint32_t> v4First_, v4Last_, v4Asn_;
    std::vector<NetAddress> v6First_, v6Last_;
    std::vector<std::uint32_t> v6Asn_;
    // Built at load time for the search, and empty when a family's ranges are not sorted (its lookups then
    // search the whole list as it stands). IPv4: where the ranges of each top 16 bits begin (65,537 entries).
    // IPv6: the halves of every 16th first address, small enough to stay in the processor's nearest cache, which
    // leave 16 ranges to search (allocations cluster in a few /12s, so no fixed key bits would spread them).
    std::vector<std::uint32_t> v4Index_;
    std::vector<std::uint64_t> v6SampleHigh_, v6SampleLow_;
    // Where the samples of each top 16 bits within 2000::/3 begin (8,193 entries): a search then halves only
    // the samples of the address's own block.
    std::vector<std::uint32_t> v6SampleIndex_;
    // The halves of every first address in lists of their own: a search step reads 8 bytes of a dense list
    // instead of a 24-byte address, so the steps of one search share cache lines.
    std::vector<std::uint64_t> v6FirstHigh_, v6FirstLow_;
    std::vector<Answer> answers_;
};

}  // namespace vorna
