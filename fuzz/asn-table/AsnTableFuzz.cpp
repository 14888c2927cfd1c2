// Fuzz target: the owner table as the trail loads it (a packed raw-DEFLATE file, or the inflated layout) and
// as its builder reads pyasn's prefix file and AS-name JSON or a CSV range file, each table looked up at the
// edges of its ranges.
#include "VornaCore/nettrail/AsnTable.h"
#include "VornaCore/nettrail/AsnTableSource.h"
#include "VornaCore/nettrail/RawDeflate.h"
#include "fuzz/support/Scratch.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace vorna;

constexpr std::string_view layoutMagic = "KTAS";

/// Each range's ends and their neighbours, and a few fixed public addresses of both families.
void lookUpAround(const AsnTable& table) {
    const auto probe = [&table](const NetAddress& address) {
        if (const auto found = table.lookup(address)) static_cast<void>(found->owned());
    };
    for (const auto* list : {&table.v4First(), &table.v4Last()}) {
        for (const std::uint32_t number : *list) {
            probe(NetAddress::ipv4(number));
            probe(NetAddress::ipv4(number - 1));
            probe(NetAddress::ipv4(number + 1));
        }
    }
    for (const auto* list : {&table.v6First(), &table.v6Last()}) {
        for (const NetAddress& address : *list) {
            probe(address);
            probe(NetAddress::ipv6(address.high, address.low - 1));
            probe(NetAddress::ipv6(address.high, address.low + 1));
        }
    }
    for (const char* text : {"8.8.8.8", "1.0.0.1", "223.255.255.255", "2001:4860::1", "2a00::1", "3fff::"}) {
        probe(*NetAddress::parse(text));
    }
}

/// The same lists as a table, read back field by field.
bool sameTable(const AsnTable& a, const AsnTable& b) {
    if (a.date() != b.date() || a.ownerCount() != b.ownerCount() || a.asns() != b.asns() ||
        a.v4First() != b.v4First() || a.v4Last() != b.v4Last() || a.v4Asn() != b.v4Asn() ||
        a.v6First() != b.v6First() || a.v6Last() != b.v6Last() || a.v6Asn() != b.v6Asn()) {
        return false;
    }
    for (std::size_t i = 0; i < a.ownerCount(); ++i) {
        if (a.ownerName(i) != b.ownerName(i)) return false;
    }
    return true;
}

/// An inflated layout loads as it stands and packed; both must give the same table.
void loadLayout(std::string_view raw) {
    const auto table = AsnTable::fromBuffers(std::nullopt, raw);
    const auto packed = AsnTable::fromBuffers(RawDeflate::compress(raw, 1), std::nullopt);
    if (table.has_value() != packed.has_value() || (table && !sameTable(*table, *packed))) std::abort();
    if (table) lookUpAround(*table);
}

/// The builder's ranges of one family are sorted and disjoint, as the table's lookup needs.
template <class Ranges>
bool sortedAndDisjoint(const Ranges& ranges) {
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        const auto before = NetAddress::parse(ranges[i - 1].last);
        const auto after = NetAddress::parse(ranges[i].first);
        if (!before || !after || !(*before < *after)) return false;
    }
    return true;
}

/// What the builder makes, the writer takes and the loader reads back; only a holder name past the layout's
/// 65,535 bytes is refused, with the owner named.
void writeAndLoad(const AsnTableSource::Layout& layout) {
    if (!sortedAndDisjoint(layout.v4) || !sortedAndDisjoint(layout.v6)) std::abort();
    const auto raw = AsnTable::raw(layout.date, layout.owners, layout.asns, layout.v4, layout.v6);
    const bool longName = std::any_of(layout.owners.begin(), layout.owners.end(),
                                      [](const std::string& name) { return name.size() > 65535; });
    if (!raw && !longName) std::abort();
    if (!raw) return;
    const auto table = AsnTable::fromBuffers(std::nullopt, *raw);
    if (!table) std::abort();
    lookUpAround(*table);
}

/// The whole input as a CSV range file.
void buildFromRanges(std::string_view text) {
    static const auto rangeFile = fuzz::scratch() / "asn-ipv4.csv";
    fuzz::put(rangeFile, text);
    const auto ranges = AsnTableSource::readRanges({rangeFile});
    if (ranges) writeAndLoad(AsnTableSource::build(*ranges, "2026-06-17"));
}

/// The prefix file before the input's last NUL byte, the names after it (JSON holds no NUL); without one,
/// both readers get the whole input.
void build(std::string_view text) {
    const auto cut = text.rfind('\0');
    const std::string_view prefixText = cut == std::string_view::npos ? text : text.substr(0, cut);
    const std::string_view namesText = cut == std::string_view::npos ? text : text.substr(cut + 1);
    static const auto prefixFile = fuzz::scratch() / "ipasn_20240315.dat";
    static const auto namesFile = fuzz::scratch() / "asnames.json";
    fuzz::put(prefixFile, prefixText);
    fuzz::put(namesFile, namesText);
    const auto prefixes = AsnTableSource::readPrefixes(prefixFile);
    const auto names = AsnTableSource::readNames(namesFile);
    if (!prefixes) return;
    writeAndLoad(AsnTableSource::build(*prefixes, names ? *names : std::map<std::uint32_t, std::string>(),
                                       AsnTableSource::dateFromFileName(prefixFile.filename().string())));
}

/// Small layouts made by the writer: sorted ranges of both families, unsorted ones, and none at all.
std::vector<std::string> seedLayouts() {
    const std::vector<std::string> owners{"GOOGLE - Google Inc.", "CLOUDFLARENET", "AS64500"};
    const std::vector<AsnTable::AsRecord> asns{{15169, 0, "US"}, {13335, 1, "US"}, {36040, 0, "IE"}, {64500, 2, ""}};
    const std::vector<AsnTable::RangeText> v4{{"1.0.0.0", "1.0.0.3", 0}, {"1.0.0.4", "1.0.0.255", 3},
                                              {"8.8.8.0", "8.8.8.255", 0}, {"104.16.0.0", "104.31.255.255", 1}};
    const std::vector<AsnTable::RangeText> v6{{"2001:4860::", "2001:4860:3fff:ffff:ffff:ffff:ffff:ffff", 0},
                                              {"2001:4860:4000::", "2001:4860:4fff:ffff:ffff:ffff:ffff:ffff", 2},
                                              {"2606:4700::", "2606:4700:ffff:ffff:ffff:ffff:ffff:ffff", 1}};
    const std::vector<AsnTable::RangeText> unsorted{v4[2], v4[0]};
    std::vector<std::string> layouts;
    for (const auto& made : {AsnTable::raw("2024-03-15", owners, asns, v4, v6),
                             AsnTable::raw("2024-03-15", owners, asns, unsorted, {v6[2], v6[0]}),
                             AsnTable::raw("", {}, {}, {}, {})}) {
        if (!made) std::abort();
        layouts.push_back(*made);
    }
    return layouts;
}

}  // namespace

/// With VORNA_FUZZ_SEEDS naming a folder, writes there layouts made by the writer, inflated and packed, and a
/// prefix file with its names: made by the code they seed, they never go stale.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* seeds = std::getenv("VORNA_FUZZ_SEEDS");
    if (!seeds) return 0;
    const std::filesystem::path folder(seeds);
    int count = 0;
    for (const std::string& layout : seedLayouts()) {
        ++count;
        fuzz::put(folder / ("layout-" + std::to_string(count)), layout);
        fuzz::put(folder / ("packed-" + std::to_string(count)), RawDeflate::compress(layout, 9));
    }
    fuzz::put(folder / "prefixes-and-names",
              std::string("; IP-ASN32-DAT\n1.0.0.0/24\t56203\n1.0.0.0/30\t15169\n2001:4860::/32\t15169\n"
                          "2001:4860:4000::/36\t36040\n") +
                  '\0' + R"({"15169": "GOOGLE - Google Inc., US", "36040": "GOOGLE - Google Inc., IE"})");
    fuzz::put(folder / "ranges",
              "1.0.0.0,1.0.0.255,13335,\"Cloudflare, Inc.\"\n1.0.0.16,1.0.0.31,64500,\"LLC \"\"X\"\"\"\n"
              "2606:4700::,2606:4700:1:ffff:ffff:ffff:ffff:ffff,13335,\"Cloudflare, Inc.\"\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.starts_with(layoutMagic)) {
        loadLayout(bytes);
        return 0;
    }
    static_cast<void>(AsnTable::fromBuffers(bytes, std::nullopt));
    AsnTableSource::dateFromFileName(bytes);
    build(bytes);
    buildFromRanges(bytes);
    return 0;
}
