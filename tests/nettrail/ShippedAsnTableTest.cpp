// The owner table shipped with the programs: found beside the test program, golden lookups of the fresh data and
// of the 2015 fallback, and agreement with a plain search and with the longest announced prefix of the fallback.
#include "VornaCore/nettrail/AsnTable.h"

#include "tests/nettrail/LongestPrefixOracle.h"

#include <gtest/gtest.h>

#include <random>
#include <string_view>

namespace {

using vorna::AsnTable;
using vorna::NetAddress;
using vorna::NetOwner;

// The fallback is python3-pyasn's table of 2015-11-01; a build pointed at other files has other answers.
constexpr const char* shippedDataDate = "2015-11-01";
// The date of the fresh data the table was made from; empty when the build had none and fell back.
constexpr std::string_view freshDataDate = VORNA_ASN_FRESH_DATE;

// Loaded once, on first use, and shared by the tests here. A failed load is remembered as well, so
// each later call throws again instead of reading an empty optional.
const AsnTable& shippedTable() {
    static const std::optional<AsnTable> table = [] {
        // The link leads to the running program, so the search starts beside it whatever the
        // working directory is.
        const auto file = AsnTable::bundled(std::filesystem::read_symlink("/proc/self/exe"));
        return file ? AsnTable::load(*file) : std::nullopt;
    }();
    if (!table) throw std::runtime_error("the shipped owner table is not beside the test program, or does not load");
    return *table;
}

// The plain binary search over the whole list, without the index: the answer the index must agree with.
template <class T>
std::optional<std::uint32_t> plainSearch(const std::vector<T>& firsts, const std::vector<T>& lasts,
                                         const std::vector<std::uint32_t>& asns, const T& value) {
    // Finds the first range starting above the value; the one before it is the only candidate,
    // provided the ranges are sorted and do not overlap. With firsts 10, 20 and lasts 12, 25 the
    // value 15 gives above = 1, and since 12 is below 15 it lies in the gap and has no owner. The
    // value 20 gives above = 2 and so the second range. Zero means the value lies below the first
    // range.
    const auto above = static_cast<std::size_t>(std::upper_bound(firsts.begin(), firsts.end(), value) - firsts.begin());
    if (above == 0 || lasts[above - 1] < value) return std::nullopt;
    return asns[above - 1];
}

std::optional<NetOwner> plainOwner(const AsnTable& table, const NetAddress& address) {
    // An address that is not public has no owner, even if some range happens to cover it, so the
    // check comes before the search.
    if (!address.isPublic()) return std::nullopt;
    // An IPv4 address is searched by its low 32 bits, in lists kept apart from the IPv6 ones.
    const auto record = address.v6
                            ? plainSearch(table.v6First(), table.v6Last(), table.v6Asn(), address)
                            : plainSearch(table.v4First(), table.v4Last(), table.v4Asn(), static_cast<std::uint32_t>(address.low));
    if (!record) return std::nullopt;
    // What the search returns is a position in the list of systems, not the AS number; the number,
    // the country and the position of the owner's name are read from that record.
    const AsnTable::AsRecord& as = table.asns()[*record];
    return NetOwner{std::string(table.ownerName(as.owner)), as.number, as.country};
}

// Draws again until the address is public, so the caller gets exactly as many useful probes as it
// asks for.
NetAddress randomPublicV4(std::mt19937_64& random) {
    while (true) {
        const NetAddress address = NetAddress::ipv4(static_cast<std::uint32_t>(random()));
        if (address.isPublic()) return address;
    }
}

TEST(ShippedAsnTable, LoadsWithTheExpectedSize) {
    const AsnTable& table = shippedTable();
    // The counts and answers of this data say nothing about a table built from another set, hence
    // a skip instead of a failure.
    if (table.date() != shippedDataDate) GTEST_SKIP() << "built from other data, of " << table.date();
    // The tolerances leave room for small differences in how ranges are merged, while a table cut
    // short or read wrongly falls outside them.
    EXPECT_NEAR(static_cast<double>(table.v4First().size()), 231'000, 5'000);
    EXPECT_NEAR(static_cast<double>(table.v6First().size()), 18'100, 1'000);
    EXPECT_NEAR(static_cast<double>(table.ownerCount()), 50'000, 5'000);
}

TEST(ShippedAsnTable, GoldenLookups) {
    const AsnTable& table = shippedTable();
    if (table.date() != shippedDataDate) GTEST_SKIP() << "built from other data, of " << table.date();
    const struct {
        const char* address;
        std::optional<NetOwner> owner;
    } cases[] = {
        {"1.0.0.1", NetOwner{"GOOGLE - Google Inc.", 15169, "US"}},
        {"8.8.8.8", NetOwner{"GOOGLE - Google Inc.", 15169, "US"}},
        {"2606:4700:4700::1111", NetOwner{"CLOUDFLARENET - CloudFlare, Inc.", 13335, "US"}},
        {"208.67.222.222", NetOwner{"OPENDNS - OpenDNS, LLC", 36692, "US"}},
        {"9.9.9.9", std::nullopt},
        {"10.0.0.1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(table.owner(*NetAddress::parse(c.address)), c.owner) << c.address;
}

TEST(ShippedAsnTable, TheFreshTableKnowsWellKnownOwners) {
    if (freshDataDate.empty()) {
        GTEST_SKIP() << "the owner table was made from the 2015 fallback: scripts/install-deps could not fetch the "
                        "fresh data";
    }
    const AsnTable& table = shippedTable();
    // Ties the loaded file to the build's own record of its data, so a table left from another
    // build does not pass for the fresh one.
    EXPECT_EQ(table.date(), freshDataDate);
    // Only lower limits, so newer data with more ranges still passes, while a fallback table, with
    // about 231,000 and 18,100 ranges, would not.
    EXPECT_GT(table.v4First().size(), 300'000u);
    EXPECT_GT(table.v6First().size(), 80'000u);
    const struct {
        const char* address;
        NetOwner owner;
    } cases[] = {
        {"1.1.1.1", NetOwner{"Cloudflare, Inc.", 13335, ""}},
        {"8.8.8.8", NetOwner{"Google LLC", 15169, ""}},
        {"9.9.9.9", NetOwner{"Quad9", 19281, ""}},
        {"2606:4700:4700::1111", NetOwner{"Cloudflare, Inc.", 13335, ""}},
        {"2001:4860:4860::8888", NetOwner{"Google LLC", 15169, ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(table.owner(*NetAddress::parse(c.address)), c.owner) << c.address;
}

TEST(ShippedAsnTable, IndexedLookupAgreesWithThePlainSearch) {
    const AsnTable& table = shippedTable();
    std::vector<NetAddress> probes;
    for (std::size_t i = 0; i < table.v4First().size(); ++i) {
        // Mistakes by one show at the ends of a range, so each end is probed with the address
        // before and after it.
        for (const std::uint32_t edge : {table.v4First()[i], table.v4Last()[i]}) {
            for (const int step : {-1, 0, 1}) probes.push_back(NetAddress::ipv4(edge + static_cast<std::uint32_t>(step)));
        }
    }
    for (std::size_t i = 0; i < table.v6First().size(); ++i) {
        for (const NetAddress& edge : {table.v6First()[i], table.v6Last()[i]}) {
            probes.insert(probes.end(), {vorna::test::neighbour(edge, -1), edge, vorna::test::neighbour(edge, 1)});
        }
    }
    // A fixed seed gives the same probes in each run, so a disagreement can be reproduced.
    std::mt19937_64 random(36);
    for (int i = 0; i < 1'000'000; ++i) {
        probes.push_back(NetAddress::ipv4(static_cast<std::uint32_t>(random())));
        // The mask clears the top three bits and the other constant sets them to 001, which places
        // the address in 2000::/3, the global unicast space. Without this most draws would be
        // addresses that have no owner anyway.
        probes.push_back(NetAddress::ipv6((random() & 0x1fffffffffffffff) | 0x2000000000000000, random()));
    }
    std::size_t disagreements = 0;
    for (const NetAddress& probe : probes) {
        // The counter moves only when the answers differ, and only the first ten are printed, so a
        // broken index does not flood the output with millions of lines; the total is still
        // checked below.
        if (table.owner(probe) != plainOwner(table, probe) && ++disagreements <= 10) {
            ADD_FAILURE() << probe.description();
        }
    }
    EXPECT_EQ(disagreements, 0u);
}

TEST(ShippedAsnTable, AgreesWithTheLongestAnnouncedPrefix) {
    const AsnTable& table = shippedTable();
    // The oracle reads the prefixes behind the 2015 data, so a table made from anything else would
    // differ rightly.
    if (table.date() != shippedDataDate) GTEST_SKIP() << "made from other data than " << VORNA_ASN_PREFIXES;
    const vorna::test::LongestPrefixOracle oracle(VORNA_ASN_PREFIXES);
    std::mt19937_64 random(17);
    std::vector<NetAddress> probes;
    for (int i = 0; i < 1'000'000; ++i) probes.push_back(randomPublicV4(random));
    // Random IPv6 addresses almost never lie in a range: the edges of every range instead.
    for (std::size_t i = 0; i < table.v6First().size(); ++i) {
        for (const NetAddress& edge : {table.v6First()[i], table.v6Last()[i]}) {
            probes.insert(probes.end(), {vorna::test::neighbour(edge, -1), edge, vorna::test::neighbour(edge, 1)});
        }
    }
    std::size_t disagreements = 0;
    for (const NetAddress& address : probes) {
        // The neighbour of an edge can fall outside the public space, where the table names no
        // owner whatever prefix covers it.
        if (!address.isPublic()) continue;
        const auto owner = table.owner(address);
        // Only AS numbers are compared, as the oracle knows no owner names. An address neither
        // side knows counts as agreement, because two empty optionals are equal.
        if ((owner ? std::optional(owner->asn) : std::nullopt) != oracle.asn(address) && ++disagreements <= 10) {
            ADD_FAILURE() << address.description();
        }
    }
    EXPECT_EQ(disagreements, 0u);
}

}  // namespace
