// AsnTableSource: reading pyasn's files and CSV range files, flattening nested prefixes and overlapping ranges,
// naming owners, against a naive oracle.
#include "VornaCore/nettrail/AsnTableSource.h"

#include "VornaCore/base/Files.h"
#include "tests/nettrail/LongestPrefixOracle.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

namespace {

namespace Source = vorna::AsnTableSource;
using vorna::AsnTable;
using vorna::NetAddress;

// Checks the way from source text to a lookup table: prefix, name and range files are read, and
// build turns them into sorted, non-overlapping ranges that point to AS records, which in turn
// point to owners. Some tests compare the layout with fixed lists; others send it on through
// AsnTable::raw and fromBuffers and look addresses up. Two of them compare the result with a
// slower, independent search, so that a mistake in the flattening does not hide in the expected
// values. The fixture files are only read; changed copies go to a temporary folder.
const std::filesystem::path sourceFixtures = std::filesystem::path(VORNA_FIXTURES_DIR) / "nettrail";
const std::filesystem::path sourcePrefixFile = sourceFixtures / "ipasn_20240315.dat";
const std::filesystem::path sourceNamesFile = sourceFixtures / "asnames.json";

// Gives the readers the same bytes in compressed form, so one set of expectations can serve both.
// The whole text goes out in one write, and closing the file writes the gzip trailer, so the copy
// must not be read before this returns.
std::filesystem::path gzipCopy(const std::filesystem::path& plain, const std::filesystem::path& into) {
    const auto text = vorna::Files::read(plain);
    if (!text) throw std::runtime_error("cannot read " + plain.string());
    gzFile output = gzopen(into.c_str(), "wb9");
    gzwrite(output, text->data(), static_cast<unsigned>(text->size()));
    gzclose(output);
    return into;
}

Source::Layout fixtureLayout() {
    const auto prefixes = Source::readPrefixes(sourcePrefixFile);
    const auto names = Source::readNames(sourceNamesFile);
    // Throws because the fatal gtest assertions return without a value and so cannot stand in a
    // function that returns a layout.
    if (!prefixes || !names) throw std::runtime_error("the fixtures do not read");
    return Source::build(*prefixes, *names, "2024-03-15");
}

std::vector<std::string> rangeTexts(const std::vector<AsnTable::RangeText>& ranges, const Source::Layout& layout) {
    std::vector<std::string> texts;
    for (const auto& range : ranges) {
        // The asn of a range is an index into layout.asns, not an AS number. Using at makes an
        // index outside the records throw instead of reading stray memory.
        texts.push_back(range.first + "-" + range.last + " AS" + std::to_string(layout.asns.at(range.asn).number));
    }
    return texts;
}

TEST(AsnTableSource, ReadsPlainAndGzipPrefixFiles) {
    const vorna::test::TempFolder folder;
    for (const auto& file : {sourcePrefixFile, gzipCopy(sourcePrefixFile, folder / "ipasn.dat.gz")}) {
        SCOPED_TRACE(file.string());
        const auto prefixes = Source::readPrefixes(file);
        ASSERT_TRUE(prefixes) << prefixes.error().message;
        EXPECT_EQ(prefixes->v4.size(), 10u) << "the duplicate prefix counts once";
        EXPECT_EQ(prefixes->v6.size(), 4u);
        // Unusable lines do not fail the read: they are counted, and the first one's line number
        // is kept for a message. A plain file and its gzip copy must agree on all these numbers.
        EXPECT_EQ(prefixes->skipped, 7u);
        EXPECT_EQ(prefixes->firstSkippedLine, 23u);
    }
}

TEST(AsnTableSource, FlattensNestedPrefixesAndMergesNeighbours) {
    const Source::Layout layout = fixtureLayout();
    // No two ranges of a layout may overlap, as a lookup examines just one of them. A more
    // specific prefix therefore cuts a hole in the wider one: in the IPv6 list AS15169 stops at
    // 3fff:…, AS36040 holds 4000:: to 4fff:…, and AS15169 goes on at 5000::.
    EXPECT_EQ(rangeTexts(layout.v4, layout), (std::vector<std::string>{
                                                 "1.0.0.0-1.0.0.3 AS15169",
                                                 "1.0.0.4-1.0.0.255 AS56203",
                                                 "3.0.0.0-3.127.255.255 AS14618",
                                                 "3.128.0.0-3.255.255.255 AS16509",
                                                 "5.0.0.0-5.0.1.255 AS64500",
                                                 "6.0.0.0-6.0.255.255 AS200",
                                                 "7.0.0.0-7.0.0.255 AS36692",
                                                 "8.8.8.0-8.8.8.255 AS15169",
                                                 "9.0.0.0-9.255.255.255 AS4294967295",
                                             }));
    EXPECT_EQ(rangeTexts(layout.v6, layout),
              (std::vector<std::string>{
                  "2001:4860::-2001:4860:3fff:ffff:ffff:ffff:ffff:ffff AS15169",
                  "2001:4860:4000::-2001:4860:4fff:ffff:ffff:ffff:ffff:ffff AS36040",
                  "2001:4860:5000::-2001:4860:ffff:ffff:ffff:ffff:ffff:ffff AS15169",
                  "2606:4700::-2606:4700:ffff:ffff:ffff:ffff:ffff:ffff AS13335",
                  "2a00::-2a0f:ffff:ffff:ffff:ffff:ffff:ffff:ffff AS200",
              }));
}

TEST(AsnTableSource, NamesOwnersAndSortsRecords) {
    const Source::Layout layout = fixtureLayout();
    std::vector<std::string> records;
    for (const auto& record : layout.asns) {
        records.push_back(std::to_string(record.number) + " " + layout.owners.at(record.owner) + " [" + record.country + "]");
    }
    // Records are in numeric order, not text order: 200 comes before 13335. An AS without a name
    // gets "AS" and its number as its owner, as 36692 does here, and has no country.
    EXPECT_EQ(records, (std::vector<std::string>{
                           "200 NO-COUNTRY holder text []",
                           "13335 CLOUDFLARENET - CloudFlare, Inc. [US]",
                           "14618 AMAZON-AES - Amazon.com, Inc. []",
                           "15169 GOOGLE - Google Inc. [US]",
                           "16509 AMAZON-02 - Amazon.com, Inc. [US]",
                           "36040 GOOGLE - Google Inc. [IE]",
                           "36692 AS36692 []",
                           "56203 GTELECOM-AUSTRALIA Gtelecom-AUSTRALIA [AU]",
                           "64500 AS64500 []",
                           "4294967295 AS4294967295 []",
                       }));
    // Ten records need nine owners, since 15169 and 36040 have the same name once the country is
    // taken off. The country stays with the record, so US and IE can share that owner.
    EXPECT_EQ(layout.owners.size(), 9u) << "one owner for both of Google's AS records";
    EXPECT_EQ(layout.date, "2024-03-15");
}

TEST(AsnTableSource, HolderTexts) {
    // A country is what follows the last comma and space if it is exactly two ASCII letters; it is
    // put in upper case and leaves the name. ZZ is cut off too but gives no country. The \xc3\xa9s
    // case looks like two letters but is three bytes, so the text stays whole.
    const struct {
        const char* text;
        const char* name;
        const char* country;
    } cases[] = {
        {"GOOGLE - Google Inc., US", "GOOGLE - Google Inc.", "US"},
        {"CLOUDFLARENET - CloudFlare, Inc., US", "CLOUDFLARENET - CloudFlare, Inc.", "US"},
        {"X, de", "X", "DE"},
        {"X, ZZ", "X", ""},
        {"X, zz", "X", ""},
        {"X, USA", "X, USA", ""},
        {"X, U", "X, U", ""},
        {"X,US", "X,US", ""},
        {"X, 12", "X, 12", ""},
        {"X, \xc3\xa9s", "X, \xc3\xa9s", ""},
        {"NO COUNTRY", "NO COUNTRY", ""},
        {", US", "", "US"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const Source::Holder holder = Source::holder(c.text);
        EXPECT_EQ(holder.name, c.name) << c.text;
        EXPECT_EQ(holder.country, c.country) << c.text;
    }
}

TEST(AsnTableSource, AgreesWithTheLongestPrefixAtEveryEdge) {
    const Source::Layout layout = fixtureLayout();
    const vorna::test::LongestPrefixOracle oracle(sourcePrefixFile);
    // The answer can change only where a range begins or ends, so each end is probed together with
    // the address on either side of it. The 9 IPv4 and 5 IPv6 ranges give 14 * 2 * 3 = 84 probes,
    // some of them equal where ranges touch.
    std::vector<NetAddress> probes;
    for (const auto* ranges : {&layout.v4, &layout.v6}) {
        for (const auto& range : *ranges) {
            for (const std::string* text : {&range.first, &range.last}) {
                const NetAddress edge = *NetAddress::parse(*text);
                probes.insert(probes.end(), {edge, vorna::test::neighbour(edge, 1), vorna::test::neighbour(edge, -1)});
            }
        }
    }
    // From the ranges, the AS of each address as the layout says.
    const auto layoutAsn = [&layout](const NetAddress& address) -> std::optional<std::uint32_t> {
        // Taking the first match is enough because the ranges of a layout do not overlap.
        for (const auto& range : address.v6 ? layout.v6 : layout.v4) {
            if (*NetAddress::parse(range.first) <= address && address <= *NetAddress::parse(range.last)) {
                return layout.asns.at(range.asn).number;
            }
        }
        return std::nullopt;
    };
    for (const NetAddress& probe : probes) EXPECT_EQ(layoutAsn(probe), oracle.asn(probe)) << probe.description();
}

// IPv6 prefixes as wide as ::/0 cover the IPv4-mapped block, whose ends read back as IPv4 addresses: the
// writer once refused the layout, and the whole build failed.
TEST(AsnTableSource, TheIpv4MappedBlockIsCutOutOfIpv6Ranges) {
    const auto prefixes =
        Source::readPrefixes(std::filesystem::path(VORNA_FIXTURES_DIR) / "fuzz/asn-table/ipv4-mapped-block.dat");
    ASSERT_TRUE(prefixes) << prefixes.error().message;
    const Source::Layout layout = Source::build(*prefixes, {}, "");
    // The gap between ::fffe:ffff:ffff and ::1:0:0:0 is the mapped block, ::ffff:0:0 to
    // ::ffff:ffff:ffff. AS2 is wider than AS1 and resumes only after the gap, so no range end
    // falls inside the block.
    EXPECT_EQ(rangeTexts(layout.v6, layout),
              (std::vector<std::string>{"::-::fffd:ffff:ffff AS2", "::fffe:0:0-::fffe:ffff:ffff AS1",
                                        "::1:0:0:0-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff AS2"}));
    // The writer parses the text of both ends again, and refuses an IPv6 range whose end reads as
    // IPv4. This step therefore checks the ends, not just the list above.
    const auto raw = AsnTable::raw(layout.date, layout.owners, layout.asns, layout.v4, layout.v6);
    ASSERT_TRUE(raw) << raw.error().message;
    EXPECT_TRUE(AsnTable::fromBuffers(std::nullopt, *raw));
}

TEST(AsnTableSource, BadInputFiles) {
    const vorna::test::TempFolder folder;
    const auto write = [&folder](const char* name, const std::string& text) {
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // when its path is returned. Writing to a name again replaces the earlier content.
        std::ofstream(folder / name, std::ios::binary) << text;
        return folder / name;
    };
    const auto missing = Source::readPrefixes(folder / "missing.dat");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("missing.dat"), std::string::npos);
    // The last line has a prefix but no AS number, so it counts as unusable; a file without one
    // usable prefix is an error, not an empty result.
    const auto onlyComments = Source::readPrefixes(write("empty.dat", "; IP-ASN32-DAT file\n\n10.0.0.0/8\n"));
    ASSERT_FALSE(onlyComments);
    EXPECT_EQ(onlyComments.error().message, (folder / "empty.dat").string() + " holds no prefix");
    const std::string gzip = vorna::Files::read(gzipCopy(sourcePrefixFile, folder / "whole.gz")).value();
    // A gzip trailer is 8 bytes long, so cutting 10 also takes the last 2 bytes of the compressed
    // data.
    EXPECT_FALSE(Source::readPrefixes(write("cut.gz", gzip.substr(0, gzip.size() - 10)))) << "a truncated gzip file";

    EXPECT_FALSE(Source::readNames(folder / "missing.json"));
    for (const char* text : {"[1, 2]", "\"names\"", "{\"1\": \"A, US\"", ""}) {
        const auto names = Source::readNames(write("names.json", text));
        ASSERT_FALSE(names) << text;
        EXPECT_EQ(names.error().message, (folder / "names.json").string() + " is not a JSON object");
    }
    // The byte 0xff cannot occur in UTF-8 and becomes U+FFFD, three bytes long, rather than
    // failing the file. The text keeps its ", US" here: the country is split off later, not by the
    // reader.
    const auto replaced = Source::readNames(write("names.json", "{\"7\": \"BAD \xff NAME, US\"}"));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->at(7), "BAD \xef\xbf\xbd NAME, US");
}

TEST(AsnTableSource, RangeFilesInCsv) {
    const vorna::test::TempFolder folder;
    const auto csv = sourceFixtures / "asn-ranges.csv";
    for (const auto& file : {csv, gzipCopy(csv, folder / "asn-ranges.csv.gz")}) {
        SCOPED_TRACE(file.string());
        const auto ranges = Source::readRanges({file});
        ASSERT_TRUE(ranges) << ranges.error().message;
        EXPECT_EQ(ranges->v4.size(), 10u);
        EXPECT_EQ(ranges->v6.size(), 2u);
        EXPECT_EQ(ranges->skipped, 5u);
        // Several files can be read in one call, so the first unusable row is reported with its
        // file as well as its line.
        EXPECT_EQ(ranges->firstSkipped, file.string() + ":10");
        EXPECT_EQ(ranges->names.at(64500), "LLC \"SPUTNIK\"");
        EXPECT_EQ(ranges->names.at(13335), "Cloudflare, Inc.");
        EXPECT_FALSE(ranges->names.contains(64501)) << "an empty name names nothing";
    }
    const auto ranges = Source::readRanges({csv});
    ASSERT_TRUE(ranges);
    const Source::Layout layout = Source::build(*ranges, "2026-06-17");
    // The narrowest range wins where ranges overlap, nested or not; the later of two equal ones wins; touching
    // ranges of one AS are joined.
    EXPECT_EQ(rangeTexts(layout.v4, layout),
              (std::vector<std::string>{"1.0.0.0-1.0.0.255 AS13335", "1.0.4.0-1.0.4.127 AS38803",
                                        "1.0.4.128-1.0.4.255 AS64500", "1.0.5.0-1.0.7.255 AS38803",
                                        "1.0.8.0-1.0.9.255 AS13335", "2.0.0.0-2.0.0.255 AS64501",
                                        "3.0.0.0-3.0.0.255 AS2", "215.95.0.0-215.96.127.255 AS749",
                                        "215.96.128.0-215.97.3.255 AS721"}));
    EXPECT_EQ(rangeTexts(layout.v6, layout),
              (std::vector<std::string>{"2001:db8::-2001:db8::ffff AS64502",
                                        "2606:4700::-2606:4700:1:ffff:ffff:ffff:ffff:ffff AS13335"}));
    const auto raw = AsnTable::raw(layout.date, layout.owners, layout.asns, layout.v4, layout.v6);
    ASSERT_TRUE(raw) << raw.error().message;
    const auto table = AsnTable::fromBuffers(std::nullopt, *raw);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->date(), "2026-06-17");
    const struct {
        const char* address;
        std::optional<vorna::NetOwner> owner;
    } lookups[] = {
        {"1.0.0.1", vorna::NetOwner{"Cloudflare, Inc.", 13335, ""}},
        {"1.0.4.200", vorna::NetOwner{"LLC \"SPUTNIK\"", 64500, ""}},
        {"2.0.0.1", vorna::NetOwner{"AS64501", 64501, ""}},
        {"3.0.0.1", vorna::NetOwner{"Second", 2, ""}},
        {"215.96.200.1", vorna::NetOwner{"DoD Network Information Center", 721, ""}},
        {"2606:4700::1", vorna::NetOwner{"Cloudflare, Inc.", 13335, ""}},
        {"1.0.1.1", std::nullopt},
    };
    for (const auto& c : lookups) EXPECT_EQ(table->owner(*NetAddress::parse(c.address)), c.owner) << c.address;
}

TEST(AsnTableSource, EverySpotOfOverlappingRangesGoesToTheNarrowest) {
    // Ranges within 0-63 of every start and length, against a plain search of the narrowest, latest range.
    std::vector<Source::RangeRow> rows;
    // Thirteen starts and four lengths make 52 rows. Cutting ranges at 63 also makes equal ones:
    // from 60, lengths 8 and 20 both give 60-63, where the later row must win.
    for (std::uint32_t first = 0; first < 64; first += 5) {
        for (std::uint32_t length : {1u, 3u, 8u, 20u}) {
            const std::uint32_t last = std::min(first + length - 1, 63u);
            rows.push_back({NetAddress::ipv4(0x01000000 + first), NetAddress::ipv4(0x01000000 + last),
                            100 + first * 4 + length % 7});
        }
    }
    Source::Ranges ranges;
    ranges.v4 = rows;
    const Source::Layout layout = Source::build(ranges, "");
    const auto raw = AsnTable::raw(layout.date, layout.owners, layout.asns, layout.v4, layout.v6);
    ASSERT_TRUE(raw);
    const auto table = AsnTable::fromBuffers(std::nullopt, *raw);
    ASSERT_TRUE(table);
    // Spots 64 to 69 lie beyond all the rows and must have no owner.
    for (std::uint32_t spot = 0; spot < 70; ++spot) {
        std::optional<std::uint32_t> expected;
        std::uint32_t narrowest = UINT32_MAX;
        for (const auto& row : rows) {
            const auto first = static_cast<std::uint32_t>(row.first.low) - 0x01000000;
            const auto last = static_cast<std::uint32_t>(row.last.low) - 0x01000000;
            // Only a strictly wider range is passed over, so an equally narrow one further down
            // replaces the earlier. Spot 63 is in 60-63 twice: first AS341 is taken, then AS346,
            // which stays.
            if (spot < first || spot > last || last - first > narrowest) continue;
            narrowest = last - first;
            expected = row.asn;
        }
        const auto owner = table->owner(NetAddress::ipv4(0x01000000 + spot));
        EXPECT_EQ(owner ? std::optional(owner->asn) : std::nullopt, expected) << spot;
    }
}

TEST(AsnTableSource, BadRangeFiles) {
    const vorna::test::TempFolder folder;
    // One unreadable file fails the whole call, even though the one before it reads well.
    const auto missing = Source::readRanges({sourceFixtures / "asn-ranges.csv", folder / "missing.csv"});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("missing.csv"), std::string::npos);
    std::ofstream(folder / "bad.csv") << "ip_range_start,ip_range_end,asn,name\n1.0.0.0,1.0.0.255,x,Name\n";
    const auto unusable = Source::readRanges({folder / "bad.csv"});
    ASSERT_FALSE(unusable);
    EXPECT_EQ(unusable.error().message, "the range files hold no usable row");
    // A name of 65,536 bytes is one more than a layout can hold. Its row is skipped as a whole,
    // not cut short, and the next row of the same AS supplies the name.
    std::ofstream(folder / "long.csv") << "1.0.0.0,1.0.0.255,1," << std::string(65'536, 'n') << "\n"
                                       << "1.0.1.0,1.0.1.255,1,\"Bad \xff name\"\n";
    const auto longName = Source::readRanges({folder / "long.csv"});
    ASSERT_TRUE(longName);
    EXPECT_EQ(longName->skipped, 1u);
    EXPECT_EQ(longName->names.at(1), "Bad \xef\xbf\xbd name");
}

TEST(AsnTableSource, DateFromFileName) {
    // The date is taken from eight digits after an underscore: the ten digits in the rib name give
    // none, and the lone 1 in v6_1_20151101.dat is passed over.
    const struct {
        const char* name;
        const char* date;
    } cases[] = {{"ipasn6_20151101.dat.gz", "2015-11-01"}, {"ipasn_20240315.dat", "2024-03-15"},
                 {"rib.2015110106.dat", ""},            {"v6_1_20151101.dat", "2015-11-01"},
                 {"ipasn.dat", ""}};
    for (const auto& c : cases) EXPECT_EQ(Source::dateFromFileName(c.name), c.date) << c.name;
}

}  // namespace
