// AsnTable: loading layouts made by raw, refusals of damaged ones, the writer's errors, and lookups.
#include "VornaCore/nettrail/AsnTable.h"
#include "VornaCore/nettrail/RawDeflate.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using vorna::AsnTable;
using vorna::NetAddress;
using vorna::NetOwner;
using Ranges = std::vector<AsnTable::RangeText>;

// Exercises the binary table from both ends: raw writes a layout from texts and indices,
// fromBuffers loads it or refuses it, and owner and lookup answer from it. This small valid input
// is the usual starting point; a test replaces some of its fields, or patches the bytes of the
// finished layout. Ranges point to AS records by index and records point to owners by index, so
// replacing one list may require replacing the lists that refer to it. Tests that could use up
// memory do the loading in a child process with a limited address space.
struct TableInput {
    std::string date = "2015-11-01";
    std::vector<std::string> owners{"GOOGLE - Google Inc.", "CLOUDFLARENET - CloudFlare, Inc."};
    // Each record is the AS number, the index of its owner and the country. The last number of
    // each range below is an index into this list.
    std::vector<AsnTable::AsRecord> asns{{15169, 0, "US"}, {13335, 1, "US"}};
    Ranges v4{{"8.8.8.0", "8.8.8.255", 0}, {"104.16.0.0", "104.31.255.255", 1}};
    Ranges v6{{"2606:4700::", "2606:4700:ffff:ffff:ffff:ffff:ffff:ffff", 1},
              {"2607:f8b0::", "2607:f8b0:ffff:ffff:ffff:ffff:ffff:ffff", 0}};

    std::string layout() const {
        auto bytes = AsnTable::raw(date, owners, asns, v4, v6);
        // Throws with the writer's own message, so an invalid input shows up here and is not taken
        // for a refusal by the loader.
        if (!bytes) throw std::runtime_error(bytes.error().message);
        return std::move(bytes).value();
    }
};

std::optional<AsnTable> tableOfLayout(std::string_view layout) { return AsnTable::fromBuffers(std::nullopt, layout); }

std::optional<NetOwner> ownerOf(const AsnTable& table, const char* text) {
    const auto address = NetAddress::parse(text);
    // A mistyped address must not pass for an address without an owner, which is what many tests
    // expect.
    if (!address) throw std::runtime_error(std::string("test address does not parse: ") + text);
    return table.owner(*address);
}

void putLittle32(std::string& bytes, std::size_t at, std::uint32_t value) {
    // The lowest byte goes first, whatever the byte order of the machine: 0x01020304 is stored as
    // 04 03 02 01. The four bytes must already exist, as the string is not extended.
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// A layout's first 40 bytes with the given counts.
std::string layoutHeader(std::uint32_t owners, std::uint32_t asns, std::uint32_t v4, std::uint32_t v6) {
    // The magic takes 8 bytes, the date 16 and the four counts 16, which puts the counts at
    // offsets 24 to 36. The zeros are made by length because a zero byte in a plain literal would
    // end the string.
    std::string header = "KTAS0001" + std::string(16, '\0') + std::string(16, '\0');
    putLittle32(header, 24, owners);
    putLittle32(header, 28, asns);
    putLittle32(header, 32, v4);
    putLittle32(header, 36, v6);
    return header;
}

TEST(AsnTable, EmptyLayoutLoads) {
    const auto table = tableOfLayout(TableInput{.owners = {}, .asns = {}, .v4 = {}, .v6 = {}}.layout());
    ASSERT_TRUE(table);
    EXPECT_EQ(table->date(), "2015-11-01");
    EXPECT_EQ(table->ownerCount(), 0u);
    EXPECT_EQ(table->rangeCount(), 0u);
    EXPECT_FALSE(ownerOf(*table, "8.8.8.8"));
    EXPECT_FALSE(ownerOf(*table, "2606:4700::1"));
}

TEST(AsnTable, RawRoundTrips) {
    const TableInput input;
    const auto table = tableOfLayout(input.layout());
    ASSERT_TRUE(table);
    ASSERT_EQ(table->ownerCount(), 2u);
    EXPECT_EQ(table->ownerName(0), input.owners[0]);
    EXPECT_EQ(table->ownerName(1), input.owners[1]);
    EXPECT_EQ(table->asns(), input.asns);
    EXPECT_EQ(table->rangeCount(), 4u);
    EXPECT_EQ(table->v4First(), (std::vector<std::uint32_t>{0x08080800, 0x68100000}));
    EXPECT_EQ(table->v4Last(), (std::vector<std::uint32_t>{0x080808ff, 0x681fffff}));
    // These are indices into the AS records, not AS numbers. The IPv6 list below has them the
    // other way round because its first range is CloudFlare's.
    EXPECT_EQ(table->v4Asn(), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(table->v6First(), (std::vector<NetAddress>{NetAddress::ipv6(0x2606470000000000, 0),
                                                         NetAddress::ipv6(0x2607f8b000000000, 0)}));
    EXPECT_EQ(table->v6Last()[1], NetAddress::ipv6(0x2607f8b0ffffffff, ~std::uint64_t{0}));
    EXPECT_EQ(table->v6Asn(), (std::vector<std::uint32_t>{1, 0}));
    EXPECT_EQ(ownerOf(*table, "8.8.8.8"), (NetOwner{"GOOGLE - Google Inc.", 15169, "US"}));
    EXPECT_EQ(ownerOf(*table, "2606:4700::1111"), (NetOwner{"CLOUDFLARENET - CloudFlare, Inc.", 13335, "US"}));
}

TEST(AsnTable, EveryCutGivesNoTableAndTrailingBytesAreAccepted) {
    const std::string layout = TableInput{}.layout();
    // The counts in the header say how much must follow, so a layout short by even one byte is
    // refused. Bytes past that amount are ignored.
    for (std::size_t cut = 0; cut < layout.size(); ++cut) {
        EXPECT_FALSE(tableOfLayout(layout.substr(0, cut))) << "cut at " << cut << " of " << layout.size();
    }
    EXPECT_TRUE(tableOfLayout(layout + "trailing bytes"));
}

TEST(AsnTable, CountsAboveTheirLimitsAreRefused) {
    // 9,999,999 one-byte names load; one more is refused though every name is there.
    std::string names;
    // A name is stored as a 16-bit length, low byte first, and then its bytes. The explicit 2
    // keeps the zero byte of the length, which would otherwise end the literal.
    for (int i = 0; i < 10'000'000; ++i) names += std::string("\x01\x00", 2) + static_cast<char>('a' + i % 26);
    const auto atLimit = tableOfLayout(layoutHeader(9'999'999, 0, 0, 0) + names);
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(atLimit->ownerCount(), 9'999'999u);
    // The letters repeat every 26 names, and 9,999,998 % 26 is 8, which is "i". A reader that lost
    // its place among the names would give another letter.
    EXPECT_EQ(atLimit->ownerName(9'999'998), "i");
    EXPECT_FALSE(tableOfLayout(layoutHeader(10'000'000, 0, 0, 0) + names));
    EXPECT_FALSE(tableOfLayout(layoutHeader(0, 10'000'000, 0, 0) + names));
    EXPECT_FALSE(tableOfLayout(layoutHeader(0, 0, 50'000'000, 0) + names));
    EXPECT_FALSE(tableOfLayout(layoutHeader(0, 0, 0, 50'000'000) + names));
    // These are the largest values the fields can hold; a size computed from them in 32 bits would
    // wrap round to a small one.
    EXPECT_FALSE(tableOfLayout(layoutHeader(0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff)));
}

TEST(AsnTable, AnIndexEqualToItsCountIsRefused) {
    const TableInput input;
    std::string layout = input.layout();
    // The offsets follow the order of the layout: header, names, AS records of 10 bytes, IPv4
    // ranges of 12, IPv6 ranges. With names of 20 and 32 bytes the records start at 96, the IPv4
    // ranges at 116 and the IPv6 ranges at 140.
    const std::size_t firstRecord = 40 + 2 + input.owners[0].size() + 2 + input.owners[1].size();
    const std::size_t firstV4 = firstRecord + 2 * 10;
    const std::size_t firstV6 = firstV4 + 2 * 12;
    const struct {
        const char* what;
        std::size_t at;
        std::uint32_t value;
    } patches[] = {{"owner index", firstRecord + 4, 2},
                   {"IPv4 AS index", firstV4 + 8, 2},
                   {"IPv6 AS index", firstV6 + 32, 2}};
    for (const auto& patch : patches) {
        std::string patched = layout;
        // Loading with the highest valid index first shows that patching by itself does not spoil
        // the layout, so the refusal that follows is due to the index. There are 2 owners and 2
        // records, so 1 is valid and 2 is not.
        putLittle32(patched, patch.at, patch.value - 1);
        EXPECT_TRUE(tableOfLayout(patched)) << patch.what << " below its count";
        putLittle32(patched, patch.at, patch.value);
        EXPECT_FALSE(tableOfLayout(patched)) << patch.what << " equal to its count";
    }
}

TEST(AsnTable, WrongMagicIsRefused) {
    std::string layout = TableInput{}.layout();
    // This is the last of the eight magic bytes, which shows that the comparison covers the whole
    // magic.
    layout[7] = '2';
    EXPECT_FALSE(tableOfLayout(layout));
}

TEST(AsnTable, DatesAndCountriesReadBack) {
    // The date field is 16 bytes wide: a text that fills it needs no ending zero, and a longer one
    // is cut without an error.
    const struct {
        std::string written;
        std::string read;
    } dates[] = {{"2015-11-01", "2015-11-01"},
                 {"0123456789abcdef", "0123456789abcdef"},
                 {"0123456789abcdefXYZ", "0123456789abcdef"},
                 {"", ""}};
    for (const auto& date : dates) {
        const auto table = tableOfLayout(TableInput{.date = date.written}.layout());
        ASSERT_TRUE(table) << date.written;
        EXPECT_EQ(table->date(), date.read);
    }
    const auto table = tableOfLayout(
        TableInput{.owners = {"x"}, .asns = {{1, 0, ""}, {2, 0, "U"}, {3, 0, "USA"}, {4, 0, "\xff\xfe"}}, .v4 = {}, .v6 = {}}
            .layout());
    ASSERT_TRUE(table);
    EXPECT_EQ(table->asns()[0].country, "");
    EXPECT_EQ(table->asns()[1].country, "U");
    EXPECT_EQ(table->asns()[2].country, "US");
    EXPECT_EQ(table->asns()[3].country, "\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(AsnTable, LookupsAtRangeEdges) {
    const auto table = tableOfLayout(TableInput{
        .v4 = {{"11.0.0.10", "11.0.0.20", 0}, {"11.0.0.30", "11.0.0.40", 1}, {"12.0.0.10", "12.0.0.100", 0},
               {"12.0.0.20", "12.0.0.30", 1}},
        .v6 = {{"2a00::10", "2a00::20", 0}, {"2a00::30", "2a00::40", 1}}}.layout());
    ASSERT_TRUE(table);
    const struct {
        const char* address;
        std::optional<std::uint32_t> asn;
    } cases[] = {
        {"11.0.0.9", std::nullopt}, {"11.0.0.10", 15169}, {"11.0.0.20", 15169}, {"11.0.0.21", std::nullopt},
        {"11.0.0.25", std::nullopt}, {"11.0.0.29", std::nullopt}, {"11.0.0.30", 13335}, {"11.0.0.40", 13335},
        {"11.0.0.41", std::nullopt}, {"2a00::f", std::nullopt}, {"2a00::10", 15169}, {"2a00::20", 15169},
        {"2a00::21", std::nullopt}, {"2a00::30", 13335}, {"2a00::40", 13335}, {"2a00::41", std::nullopt},
        // Overlapping ranges: only the last range starting at or below the address is examined.
        {"12.0.0.50", std::nullopt}, {"12.0.0.25", 13335}, {"12.0.0.15", 15169},
        {"::ffff:11.0.0.10", 15169},
    };
    for (const auto& c : cases) {
        const auto owner = ownerOf(*table, c.address);
        EXPECT_EQ(owner ? std::optional(owner->asn) : std::nullopt, c.asn) << c.address;
    }
}

TEST(AsnTable, LookupsGiveTheWholeNameOfEveryLength) {
    // The longest name a layout holds, and one whose invalid bytes each become a 3-byte replacement character,
    // so that the name read is three times longer than any the file can hold.
    const std::string longest(65'535, 'n');
    const std::string invalid(65'535, '\xff');
    std::string replaced;
    // Each byte becomes three, which makes 196,605 bytes. The replacement has to happen on
    // reading: a name that long would not fit the 16-bit length of the layout.
    for (std::size_t i = 0; i < invalid.size(); ++i) replaced += "\xef\xbf\xbd";
    const auto table = tableOfLayout(
        TableInput{.owners = {"x", longest, invalid}, .asns = {{1, 0, "US"}, {2, 1, "DE"}, {3, 2, ""}},
                   .v4 = {{"11.0.0.0", "11.0.0.255", 0}, {"12.0.0.0", "12.0.0.255", 1}, {"13.0.0.0", "13.0.0.255", 2}},
                   .v6 = {}}
            .layout());
    ASSERT_TRUE(table);
    const struct {
        const char* address;
        std::string_view name;
        std::uint32_t asn;
        const char* country;
    } cases[] = {{"11.0.0.1", "x", 1, "US"}, {"12.0.0.1", longest, 2, "DE"}, {"13.0.0.1", replaced, 3, ""}};
    for (const auto& c : cases) {
        const auto view = table->lookup(*NetAddress::parse(c.address));
        ASSERT_TRUE(view) << c.address;
        EXPECT_EQ(view->name, c.name) << c.address;
        EXPECT_EQ(view->asn, c.asn) << c.address;
        EXPECT_EQ(view->country, c.country) << c.address;
        // The view and the owned copy must agree field by field, so both ways of asking give the
        // same answer.
        EXPECT_EQ(ownerOf(*table, c.address), view->owned()) << c.address;
    }
}

TEST(AsnTable, ManyIPv6RangesSharingTheirHighHalf) {
    // Ranges that differ only in the low half, and across several high halves, at every edge and beside it.
    Ranges v6;
    std::vector<std::pair<NetAddress, NetAddress>> ends;
    for (std::uint64_t high : {0x2a00000000000001ULL, 0x2a00000000000002ULL, 0x2c0f000000000000ULL}) {
        for (std::uint64_t i = 0; i < 37; ++i) {
            // Adding high & 3 shifts the starts by 1, 2 and 0 for the three high halves, so equal
            // low halves do not hide a mix-up between them. Ranges begin 100 apart and end at 50,
            // which leaves a gap after each.
            const NetAddress first = NetAddress::ipv6(high, i * 100 + (high & 3));
            const NetAddress last = NetAddress::ipv6(high, i * 100 + 50);
            v6.push_back({first.description(), last.description(), static_cast<std::uint32_t>(i % 2)});
            ends.emplace_back(first, last);
        }
    }
    const auto table = tableOfLayout(TableInput{.v4 = {}, .v6 = v6}.layout());
    ASSERT_TRUE(table);
    for (const auto& [first, last] : ends) {
        // For the range that starts at low half 0, subtracting 1 wraps to the top of the same high
        // half. That probe is still valid, as the plain search below decides what to expect.
        for (const NetAddress& probe : {first, last, NetAddress::ipv6(first.high, first.low - 1),
                                        NetAddress::ipv6(last.high, last.low + 1)}) {
            const auto covering = std::find_if(ends.begin(), ends.end(), [&probe](const auto& range) {
                return range.first <= probe && probe <= range.second;
            });
            const auto owner = table->owner(probe);
            ASSERT_EQ(owner.has_value(), covering != ends.end()) << probe.description();
            if (owner) {
                // The position in ends, modulo 37, gives back i, and its parity the record index
                // used above. Position 38, for example, is i = 1 and so AS13335.
                EXPECT_EQ(owner->asn, (covering - ends.begin()) % 37 % 2 ? 13335u : 15169u) << probe.description();
            }
        }
    }
}

TEST(AsnTable, NonPublicAddressesHaveNoOwner) {
    // The ranges cover both address spaces completely, so a missing owner can come only from the
    // kind of address and not from a gap in the table.
    const auto table = tableOfLayout(TableInput{
        .v4 = {{"0.0.0.0", "255.255.255.255", 0}},
        .v6 = {{"::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 1}}}.layout());
    ASSERT_TRUE(table);
    for (const char* address : {"10.0.0.1", "127.0.0.1", "192.168.1.1", "::1", "fd00::1", "fe80::1", "2001:db8::1"}) {
        EXPECT_FALSE(ownerOf(*table, address)) << address;
    }
    EXPECT_TRUE(ownerOf(*table, "8.8.8.8"));
    EXPECT_TRUE(ownerOf(*table, "2a00::1"));
}

TEST(AsnTable, WriterErrorsNameTheItem) {
    const struct {
        TableInput input;
        const char* message;
    } cases[] = {
        {TableInput{.v4 = {{"8.8.8.0", "8.8.8.x", 0}}}, "IPv4 range 0: \"8.8.8.x\" is not an address"},
        {TableInput{.v4 = {{"2001::", "2001::1", 0}}}, "IPv4 range 0: \"2001::\" is not an IPv4 address"},
        {TableInput{.v6 = {{"2a00::", "2a00::1", 0}, {"::ffff:1.2.3.4", "2a00::", 0}}},
         "IPv6 range 1: \"::ffff:1.2.3.4\" is not an IPv6 address"},
        {TableInput{.owners = {"a", std::string(65'536, 'n')}}, "owner 1: the name is 65536 bytes long (at most 65,535)"},
        {TableInput{.asns = {{15169, 0, "US"}, {13335, 2, "US"}}},
         "AS record 1 (AS13335): owner index 2 is outside the 2 owners"},
        {TableInput{.v4 = {{"8.8.8.0", "8.8.8.255", 2}}}, "IPv4 range 0: AS record index 2 is outside the 2 AS records"},
        {TableInput{.v6 = {{"2a00::", "2a00::1", 7}}}, "IPv6 range 0: AS record index 7 is outside the 2 AS records"},
    };
    for (const auto& c : cases) {
        const auto layout = AsnTable::raw(c.input.date, c.input.owners, c.input.asns, c.input.v4, c.input.v6);
        ASSERT_FALSE(layout) << c.message;
        EXPECT_EQ(layout.error().message, c.message);
    }
    // One byte less than the refused length above is still accepted and read back whole.
    const auto longest = TableInput{.owners = {std::string(65'535, 'n')}, .asns = {}, .v4 = {}, .v6 = {}}.layout();
    EXPECT_EQ(tableOfLayout(longest)->ownerName(0).size(), 65'535u);
}

// The window bits choose the framing: 15 writes a zlib header, and 31, which is 15 + 16, a gzip
// header. The table expects bare deflate data, so both must be refused even though the data inside
// is right.
std::string zlibFramed(std::string_view bytes, int windowBits) {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    // A single deflate call has to finish the stream, so the buffer is made large enough for the
    // worst case first and cut to the bytes written afterwards.
    std::string out(deflateBound(&stream, bytes.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

TEST(AsnTable, PackedBuffers) {
    const std::string layout = TableInput{}.layout();
    const std::string packed = vorna::RawDeflate::compress(layout, 9);
    EXPECT_TRUE(AsnTable::fromBuffers(packed, std::nullopt));
    EXPECT_TRUE(AsnTable::fromBuffers(std::string_view("not deflate"), layout)) << "raw bytes win";
    EXPECT_FALSE(AsnTable::fromBuffers(std::nullopt, std::nullopt));
    EXPECT_FALSE(AsnTable::fromBuffers(std::string_view(), std::nullopt));
    EXPECT_FALSE(AsnTable::fromBuffers(zlibFramed(layout, 15), std::nullopt)) << "zlib header";
    EXPECT_FALSE(AsnTable::fromBuffers(zlibFramed(layout, 31), std::nullopt)) << "gzip header";
    EXPECT_FALSE(AsnTable::fromBuffers(packed.substr(0, packed.size() - 1), std::nullopt)) << "truncated";
    // The data inflates without error here, but the 100 bytes it gives are a cut layout. Unpacked
    // bytes thus go through the same checks as raw ones.
    EXPECT_FALSE(AsnTable::fromBuffers(vorna::RawDeflate::compress(layout.substr(0, 100), 9), std::nullopt));
}

TEST(AsnTable, InflatingStopsAtItsLimit) {
    const std::string bytes(100'000, 'z');
    const std::string packed = vorna::RawDeflate::compress(bytes, 9);
    // The limit is inclusive: 100,000 bytes pass a limit of 100,000. With one less the result is
    // refused and not cut short.
    EXPECT_EQ(vorna::RawDeflate::inflate(packed, bytes.size()), bytes);
    EXPECT_FALSE(vorna::RawDeflate::inflate(packed, bytes.size() - 1));
    EXPECT_EQ(vorna::RawDeflate::inflate(packed + "after the stream", bytes.size()), bytes);
    EXPECT_EQ(vorna::RawDeflate::inflate(vorna::RawDeflate::compress("", 9), 0), "");
}

// The sanitizers' shadow memory alone passes any address-space limit that shows a fault: sanitized, the children
// below run without one and show only the refusal.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool asnSanitized = true;
#else
constexpr bool asnSanitized = false;
#endif

TEST(AsnTable, HugeCountsInATinyLayoutStayCheap) {
    // Read through to the end, these counts would fill gigabytes of zeros; under a 512 MB address space
    // that dies, while the table must simply be refused.
    const std::string layout = layoutHeader(0, 0, 49'999'999, 49'999'999) + std::string(60, '\0');
    ASSERT_EQ(layout.size(), 100u);
    // The memory limit cannot be undone for the test process, and running out of memory may end a
    // process, so both are confined to a child.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const rlimit limit{512u << 20, 512u << 20};
        if (!asnSanitized && setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
        try {
            // Leaves through _exit so that the child does not run the exit handlers or flush the
            // output buffers it inherited from the test process. The exit code is the only result:
            // 0 refused, 1 a table, 2 an exception, 3 the limit could not be set.
            _exit(tableOfLayout(layout) ? 1 : 0);
        } catch (...) {
            _exit(2);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code means something only if the child ended by itself, so this has to come before
    // it is read.
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a table was made; 2: it ran out of memory";
}

// A raw DEFLATE stream of the magic and then `zeros` zero bytes, made without holding them.
std::string deflateBomb(std::size_t zeros) {
    z_stream stream{};
    // Negative window bits write bare deflate data, without a header or trailer, which is the form
    // the table unpacks.
    if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("zlib");
    std::string piece = "KTAS0001";
    piece.resize(1 << 20, '\0');
    std::string packed;
    char out[1 << 16];
    // The 8 is for the magic. For 80 MiB of zeros this makes 80 full pieces and a last one of 8
    // bytes, which is the one sent with Z_FINISH.
    std::size_t left = zeros + 8;
    while (true) {
        const std::size_t now = std::min(left, piece.size());
        stream.next_in = reinterpret_cast<Bytef*>(piece.data());
        stream.avail_in = static_cast<uInt>(now);
        left -= now;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        // A full output buffer may mean that more is waiting, so deflate is called again until it
        // leaves some room. Only then has it taken in the whole piece, and only then may the piece
        // be overwritten.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out);
            stream.avail_out = sizeof out;
            status = deflate(&stream, flush);
            packed.append(out, sizeof out - stream.avail_out);
        } while (stream.avail_out == 0);
        // Clears the magic from the piece after its first use; without this it would appear again
        // at every 1 MiB.
        piece.assign(piece.size(), '\0');
        if (status == Z_STREAM_END) break;
    }
    deflateEnd(&stream);
    return packed;
}

TEST(AsnTable, ADeflateBombIsRefusedWithinBoundedMemory) {
    // The magic and 80 MiB of zeros in about 0.4 MB: inflated whole, an empty table of no use, after seconds
    // and hundreds of MB; past the limit it is refused.
    const std::string bomb = deflateBomb(std::size_t{80} << 20);
    ASSERT_LT(bomb.size(), 1u << 20);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const rlimit limit{512u << 20, 512u << 20};
        if (!asnSanitized && setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
        try {
            _exit(AsnTable::fromBuffers(bomb, std::nullopt) ? 1 : 0);
        } catch (...) {
            _exit(2);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a table was made; 2: it ran out of memory";
}

TEST(NetOwner, JsonForm) {
    const NetOwner owner{"GOOGLE - Google Inc.", 15169, "US"};
    const nlohmann::json json = owner.toJson();
    EXPECT_EQ(json, nlohmann::json::parse(R"({"name":"GOOGLE - Google Inc.","asn":15169,"country":"US"})"));
    EXPECT_EQ(NetOwner::fromJson(json), owner);
    // Parsing is strict: a missing key, a negative number, a name that is not text or a value that
    // is not an object gives no owner, with no default filled in. An empty country is not the same
    // as a missing one.
    for (const char* text : {R"({"name":"x","asn":1})", R"({"name":"x","country":""})", R"({"asn":1,"country":""})",
                             R"({"name":"x","asn":-1,"country":""})", R"({"name":1,"asn":1,"country":""})", "[]"}) {
        EXPECT_FALSE(NetOwner::fromJson(nlohmann::json::parse(text))) << text;
    }
}

}  // namespace
