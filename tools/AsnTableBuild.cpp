// vorna-asn-table: builds the packed owner table from pyasn's prefix and AS-name files or from CSV range files,
// and looks addresses up in one.
#include "VornaCore/base/Files.h"
#include "VornaCore/nettrail/AsnTable.h"
#include "VornaCore/nettrail/AsnTableSource.h"
#include "VornaCore/nettrail/RawDeflate.h"

#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Separates a wrong command line from work that was tried and failed, for which `failed` gives 1.
constexpr int usageStatus = 2;

// Returns the exit status so that a caller can report and leave in one statement. The text goes to
// the error stream, which keeps the rows that `lookup` prints free of messages.
int usage(const std::string& problem) {
    std::cerr << "vorna-asn-table: " << problem << "\n"
              << "usage: vorna-asn-table build --prefixes FILE --names FILE [--date TEXT] --output FILE\n"
                 "       vorna-asn-table build --ranges FILE [--ranges FILE]... --date TEXT --output FILE\n"
                 "       vorna-asn-table lookup TABLE ADDRESS...\n"
                 "  build   packs the owner table from a prefix file in pyasn's IP-ASN32-DAT form (gzip or plain)\n"
                 "          and a JSON object of AS names, the date defaulting to the first 8-digit run in the\n"
                 "          prefix file's name; or from CSV files of FIRST,LAST,ASN,NAME rows (gzip or plain)\n"
                 "  lookup  prints ADDRESS<TAB>ASN<TAB>COUNTRY<TAB>NAME, or ADDRESS<TAB>none, per address\n";
    return usageStatus;
}

int failed(const std::string& reason) {
    std::cerr << "vorna-asn-table: " << reason << "\n";
    return 1;
}

// Packs the whole layout in memory before the output is touched, so a layout that cannot be packed
// leaves an existing file as it was. The summary is printed only once the write has succeeded, and
// the callers add their note on skipped input only when this returns 0.
int written(const vorna::AsnTableSource::Layout& layout, const std::filesystem::path& output) {
    const auto raw = vorna::AsnTable::raw(layout.date, layout.owners, layout.asns, layout.v4, layout.v6);
    if (!raw) return failed(raw.error().message);
    if (const auto done = vorna::Files::atomicWrite(output, vorna::RawDeflate::compress(*raw, 9)); !done) {
        return failed(done.error().message);
    }
    std::cout << output.string() << ": date \"" << layout.date << "\", " << layout.owners.size() << " owners, "
              << layout.asns.size() << " AS records, " << layout.v4.size() << " IPv4 ranges, " << layout.v6.size()
              << " IPv6 ranges\n";
    return 0;
}

int build(const std::vector<std::string>& arguments) {
    std::map<std::string, std::string> options;
    std::vector<std::filesystem::path> rangeFiles;
    // Options come as name and value pairs, hence the step of two. The value is taken as it
    // stands, even if it looks like an option: `--date --output x` sets the date to "--output" and
    // then refuses "x" as an unknown option.
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        const std::string& name = arguments[i];
        if (name != "--prefixes" && name != "--names" && name != "--ranges" && name != "--date" && name != "--output") {
            return usage("unknown option " + name);
        }
        // Guards the access to the next element: with three arguments the last name sits at index
        // 2, and 2 + 1 equals the size.
        if (i + 1 == arguments.size()) return usage(name + " needs a value");
        // Range files add up in the order given, whereas any other option given twice keeps its
        // last value.
        if (name == "--ranges") rangeFiles.emplace_back(arguments[i + 1]);
        else options[name] = arguments[i + 1];
    }
    namespace Source = vorna::AsnTableSource;
    // One `--ranges` is enough to choose the CSV form; without it the prefix form below applies.
    if (!rangeFiles.empty()) {
        if (options.contains("--prefixes") || options.contains("--names")) {
            return usage("--ranges does not go with --prefixes or --names");
        }
        // The date is required here because this form has no fallback to a file name, as the
        // prefix form has.
        for (const char* required : {"--date", "--output"}) {
            if (!options.contains(required)) return usage(std::string(required) + " is missing");
        }
        const auto ranges = Source::readRanges(rangeFiles);
        if (!ranges) return failed(ranges.error().message);
        // Indexing the map would insert an empty string for a missing option; the checks above
        // make sure that both keys exist.
        const int status = written(Source::build(*ranges, options["--date"]), options["--output"]);
        // Unusable rows do not make the build fail; they are only reported, after the table has
        // been written.
        if (status == 0 && ranges->skipped > 0) {
            std::cout << "skipped " << ranges->skipped << " unusable rows, the first at " << ranges->firstSkipped
                      << "\n";
        }
        return status;
    }
    for (const char* required : {"--prefixes", "--names", "--output"}) {
        if (!options.contains(required)) return usage(std::string(required) + " is missing");
    }
    const std::filesystem::path prefixFile = options["--prefixes"];
    const auto prefixes = Source::readPrefixes(prefixFile);
    if (!prefixes) return failed(prefixes.error().message);
    const auto names = Source::readNames(options["--names"]);
    if (!names) return failed(names.error().message);
    // Only the last component of the path is searched, so digits in a folder's name cannot be
    // mistaken for the date.
    const std::string date =
        options.contains("--date") ? options["--date"] : Source::dateFromFileName(prefixFile.filename().string());
    const int status = written(Source::build(*prefixes, *names, date), options["--output"]);
    if (status == 0 && prefixes->skipped > 0) {
        std::cout << prefixFile.string() << ": skipped " << prefixes->skipped << " unusable lines, the first is line "
                  << prefixes->firstSkippedLine << "\n";
    }
    return status;
}

int lookup(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return usage("lookup needs a table file");
    if (arguments.size() == 1) return usage("lookup needs at least one address");
    const auto table = vorna::AsnTable::load(arguments[0]);
    if (!table) return failed("cannot load " + arguments[0] + ": not a readable owner table");
    int status = 0;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const auto address = vorna::NetAddress::parse(arguments[i]);
        // A malformed address does not stop the run: the remaining ones are still looked up. The
        // status stays 1 afterwards, since nothing in the loop sets it back to 0.
        if (!address) {
            status = failed("\"" + arguments[i] + "\" is not an IPv4 or IPv6 address");
            continue;
        }
        if (const auto owner = table->lookup(*address)) {
            std::cout << arguments[i] << "\t" << owner->asn << "\t" << owner->country << "\t" << owner->name << "\n";
        } else {
            // An address without an owner is an ordinary answer, so it leaves the status alone.
            std::cout << arguments[i] << "\tnone\n";
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage("a command is needed");
    const std::string command = argv[1];
    // With a command and nothing after it, both pointers are equal and the list is empty; `build`
    // and `lookup` then report what they miss.
    const std::vector<std::string> arguments(argv + 2, argv + argc);
    if (command == "build") return build(arguments);
    if (command == "lookup") return lookup(arguments);
    return usage("unknown command " + command);
}
