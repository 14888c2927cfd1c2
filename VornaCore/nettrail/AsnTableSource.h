// AsnTableSource: the owner table's data, from pyasn's prefix and AS-name files or from range files in CSV,
// made into its layout.
#pragma once

#include "VornaCore/base/Result.h"
#include "VornaCore/nettrail/AsnTable.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::AsnTableSource {

/// One announced prefix: its network (host bits cleared), its length, the announcing AS.
struct Prefix {
    NetAddress network;
    int length = 0;
    std::uint32_t asn = 0;
};

/// The usable lines of a prefix file, one per prefix (a later line for the same prefix replaced the earlier
/// one), and the lines that were not usable.
struct Prefixes {
    std::vector<Prefix> v4;
    std::vector<Prefix> v6;
    std::size_t skipped = 0;
    std::size_t firstSkippedLine = 0;  ///< counted from 1; 0 when none was skipped
};

/// Reads a prefix file in pyasn's "IP-ASN32-DAT" form, gzip-compressed or plain: ";" starts a comment, blank
/// lines are skipped, a data line is "PREFIX\tASN". A line without a tab, with a bad prefix, a length above
/// the family's width, or an AS number that is not a decimal below 2^32 is skipped and counted. Fails when the
/// file cannot be read whole or holds no usable prefix, so a broken data package never makes an empty table.
Result<Prefixes> readPrefixes(const std::filesystem::path& file);

/// The holder text of each AS ("HOLDER TEXT, CC"), from a JSON object keyed by the decimal AS number. A value
/// that is not a string is left out (the AS is then named by its number); invalid UTF-8 is replaced. Fails when
/// the file cannot be read or is not a JSON object.
Result<std::map<std::uint32_t, std::string>> readNames(const std::filesystem::path& file);

/// An owner's name and country from a holder text: the text before the last ", " when two ASCII letters follow
/// it, and those letters upper-cased ("ZZ" means none); otherwise the whole text and no country.
struct Holder {
    std::string name;
    std::string country;
};
Holder holder(std::string_view text);

/// One usable row of a range file: an inclusive range of one family and the AS that holds it.
struct RangeRow {
    NetAddress first;
    NetAddress last;
    std::uint32_t asn = 0;
};

/// The usable rows of range files, in file order, the name each AS was last given, and the rows that were not
/// usable.
struct Ranges {
    std::vector<RangeRow> v4;
    std::vector<RangeRow> v6;
    std::map<std::uint32_t, std::string> names;
    std::size_t skipped = 0;
    std::string firstSkipped;  ///< "FILE:LINE" of the first unusable row; empty when none was skipped
};

/// Reads range files in CSV ("FIRST,LAST,ASN,NAME": two address texts of one family with FIRST not above LAST,
/// a decimal AS number below 2^32, and the holder's name, quoted when it holds a comma or a quote, whose
/// quotes are doubled), gzip-compressed or plain. Invalid UTF-8 in a name is replaced; a row that is not of
/// that form, or whose name is then longer than 65,535 bytes, is skipped and counted. Fails when a file cannot
/// be read whole, or when the files hold no usable row at all.
Result<Ranges> readRanges(const std::vector<std::filesystem::path>& files);

/// What `AsnTable::raw` takes.
struct Layout {
    std::string date;
    std::vector<std::string> owners;
    std::vector<AsnTable::AsRecord> asns;
    std::vector<AsnTable::RangeText> v4;
    std::vector<AsnTable::RangeText> v6;
};

/// The table of these prefixes: sorted, non-overlapping ranges in which the most specific prefix wins at every
/// address (the table's lookup examines one candidate only, so it must never hold overlaps), adjacent ranges of
/// one AS merged, and no IPv6 range within ::ffff:0:0/96 (its addresses are IPv4 ones). AS records are sorted
/// by number; owners are shared by name. An AS without a name, or named "-Reserved AS-" or "-Private Use AS-",
/// is named "AS" and its number.
Layout build(const Prefixes& prefixes, const std::map<std::uint32_t, std::string>& names, std::string date);

/// The table of these ranges: sorted and non-overlapping, the narrowest range winning wherever ranges overlap (a
/// later row winning among equally wide ones), adjacent ranges of one AS merged, no IPv6 range within
/// ::ffff:0:0/96. Owners are named as the rows name them, with no country; an AS without a name is named "AS" and
/// its number.
Layout build(const Ranges& ranges, std::string date);

/// "YYYY-MM-DD" from the first run of exactly 8 digits in a file name ("ipasn_20151101.dat.gz"); empty when
/// there is none.
std::string dateFromFileName(std::string_view fileName);

}  // namespace vorna::AsnTableSource
