// Owner table speed: loading the shipped table, lookups on one and on 8 threads, address parsing, and
// libmaxminddb over a database made from the same data, side by side.
#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/nettrail/AsnTable.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#ifdef VORNA_HAVE_MAXMINDDB
#include <maxminddb.h>
#endif

#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

using vorna::AsnTable;
using vorna::NetAddress;
namespace fs = std::filesystem;

// Times the owner table against libmaxminddb on the same addresses. The table, the probe lists and
// the peer's socket addresses are function-local statics, built on first use ahead of the timed
// loops and then shared by the benchmark threads. Probes come from fixed seeds, and the peer's
// sockets are converted from those same lists, so an index means the same address on both sides.
// Both lookup loops report a hit rate, which shows whether the two found equally much. `load`
// stands first, as its resident-memory figure needs a process that has held no table yet.
const fs::path benchProgram = fs::read_symlink("/proc/self/exe");

fs::path shippedTableFile() {
    const auto file = AsnTable::bundled(benchProgram);
    if (!file) throw std::runtime_error("no asn-table.bin for " + benchProgram.string() + ": build the asn-table target");
    return *file;
}

// Initialisation of a local static is thread-safe: of eight threads arriving together one loads
// the table and the rest wait. `*loaded` is not a plain local name, so without std::move the
// return would copy. A throw leaves the static unset, and the next call tries again.
const AsnTable& shippedTable() {
    static const AsnTable table = [] {
        auto loaded = AsnTable::load(shippedTableFile());
        if (!loaded) throw std::runtime_error("the shipped owner table does not load");
        return std::move(*loaded);
    }();
    return table;
}

// Must stay a power of two: the loops wrap with `index & (probeCount - 1)`, so index 1,048,576
// becomes 0 without a division.
constexpr std::size_t probeCount = 1 << 20;

// Uniformly random public IPv4 addresses.
const std::vector<NetAddress>& v4Probes() {
    static const std::vector<NetAddress> probes = [] {
        std::mt19937_64 random(4);
        std::vector<NetAddress> out;
        // Rejected draws are replaced, so the list ends with exactly probeCount entries, which the
        // index mask relies on.
        while (out.size() < probeCount) {
            const NetAddress address = NetAddress::ipv4(static_cast<std::uint32_t>(random()));
            if (address.isPublic()) out.push_back(address);
        }
        return out;
    }();
    return probes;
}

// Addresses inside the table's IPv6 ranges: random ones in 2000::/3 almost never hit a range.
const std::vector<NetAddress>& v6Probes() {
    static const std::vector<NetAddress> probes = [] {
        const AsnTable& table = shippedTable();
        std::mt19937_64 random(6);
        std::vector<NetAddress> out;
        // __extension__ keeps pedantic builds from warning about the 128-bit type.
        __extension__ typedef unsigned __int128 Wide;
        const auto wide = [](const NetAddress& address) { return Wide{address.high} << 64 | address.low; };
        while (out.size() < probeCount) {
            // Each range is equally likely whatever its size, so small ranges are probed as often
            // as huge ones. The table needs at least one IPv6 range, or this is a modulo by zero.
            const std::size_t range = random() % table.v6First().size();
            const Wide first = wide(table.v6First()[range]);
            const Wide span = wide(table.v6Last()[range]) - first;
            const Wide draw = Wide{random()} << 64 | random();
            // Both ends belong to the range: a span of 3 gives `draw % 4`, an offset from 0 to 3.
            // A span of all ones would make span + 1 wrap to zero, so there the draw is used as it
            // is.
            const Wide probe = first + (span == ~Wide{0} ? draw : draw % (span + 1));
            const NetAddress address = NetAddress::ipv6(static_cast<std::uint64_t>(probe >> 64), static_cast<std::uint64_t>(probe));
            if (address.isPublic()) out.push_back(address);
        }
        return out;
    }();
    return probes;
}

// The first two fields of statm are total and resident size, counted in pages, hence the factor.
long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// glibc serves large blocks by mmap and counts them in hblkhd, not in uordblks; without the second
// term a big table's arrays could be missed.
std::size_t heapBytesInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void load(benchmark::State& state) {
    const fs::path file = shippedTableFile();
    // Resident growth means something only for the process's first table: later ones reuse freed memory.
    static const long firstResidentGrowth = [&file] {
        // The return value is computed while `table` is still alive, so the growth includes it;
        // the table is freed only afterwards. Being static, the figure survives repeated calls of
        // this function by the library.
        const long before = residentBytes();
        const auto table = AsnTable::load(file);
        return residentBytes() - before;
    }();
    const std::size_t heapBefore = heapBytesInUse();
    auto first = AsnTable::load(file);
    // `first` must stay alive up to here, as the difference is what the loaded table holds,
    // without the temporary memory that loading has already given back.
    const std::size_t heapHeld = heapBytesInUse() - heapBefore;
    if (!first) {
        state.SkipWithError("the shipped owner table does not load");
        return;
    }
    // The temporary dies within the iteration, so the time covers freeing a table as well as
    // loading it.
    for (auto _ : state) benchmark::DoNotOptimize(AsnTable::load(file));
    state.counters["first_resident_MB"] = static_cast<double>(firstResidentGrowth) / (1 << 20);
    state.counters["heap_held_MB"] = static_cast<double>(heapHeld) / (1 << 20);
    state.counters["ranges"] = static_cast<double>(first->rangeCount());
}
BENCHMARK(load)->Unit(benchmark::kMillisecond)->Iterations(20);

// `lookup` gives the owner as views into the table; `owner` copies its texts out, as a caller that keeps every
// answer would.
template <bool copied>
void lookups(benchmark::State& state, const std::vector<NetAddress>& (*probes)()) {
    const AsnTable& table = shippedTable();
    const std::vector<NetAddress>& addresses = probes();
    // Threads start at different probes, thread 7 at 55,433, so they do not walk the same cache
    // lines in step.
    std::size_t index = static_cast<std::size_t>(state.thread_index()) * 7919;
    std::size_t found = 0;
    for (auto _ : state) {
        const NetAddress& address = addresses[index++ & (probeCount - 1)];
        // Chosen at compile time, so no branch is added to the timed loop.
        if constexpr (copied) {
            const auto owner = table.owner(address);
            found += owner.has_value();
            benchmark::DoNotOptimize(owner);
        } else {
            const auto owner = table.lookup(address);
            found += owner.has_value();
            benchmark::DoNotOptimize(owner);
        }
    }
    // The library sums the counter over the threads and divides by all iterations: 900 found in
    // 1,000 lookups reports 0.9.
    state.counters["hit_rate"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}
// The macro below prints its first argument as the benchmark's name, so these aliases make the
// report read viewLookups/v4.
const auto viewLookups = lookups<false>;
const auto copiedLookups = lookups<true>;
BENCHMARK_CAPTURE(viewLookups, v4, v4Probes)->Threads(1)->Threads(8);
BENCHMARK_CAPTURE(viewLookups, v6, v6Probes)->Threads(1)->Threads(8);
BENCHMARK_CAPTURE(copiedLookups, v4, v4Probes)->Threads(1)->Threads(8);
BENCHMARK_CAPTURE(copiedLookups, v6, v6Probes)->Threads(1)->Threads(8);

void parseAndHash(benchmark::State& state, std::vector<std::string> texts) {
    std::size_t index = 0;
    for (auto _ : state) {
        // The list must not be empty, as its size is the divisor.
        const auto address = NetAddress::parse(texts[index++ % texts.size()]);
        benchmark::DoNotOptimize(address ? std::hash<NetAddress>{}(*address) : 0);
    }
}
BENCHMARK_CAPTURE(parseAndHash, dotted, std::vector<std::string>{"8.8.8.8", "104.16.132.229", "1.0.0.1", "208.67.222.222"});
BENCHMARK_CAPTURE(parseAndHash, v6, std::vector<std::string>{"2606:4700:4700::1111", "2a00:1450:4001:82b::200e",
                                                              "2001:4860:4860::8888", "2620:fe::fe"});

#ifdef VORNA_HAVE_MAXMINDDB

// The peer database is made beside the benchmark from the same data, once.
MMDB_s* peerDatabase() {
    // Static because the pointer handed out must stay valid to the end of the process. A failed
    // build or open is remembered too: later calls return null without another attempt.
    static MMDB_s database{};
    static const bool opened = [] {
        const fs::path file = benchProgram.parent_path() / "asn-peer.mmdb";
        // An existing file is used as it is; after a change of the source data, delete it to have
        // it rebuilt.
        if (!fs::exists(file)) {
            std::cerr << "Writing " << file << " with bench/make-asn-mmdb.pl (a minute or so)\n";
            const auto made = vorna::ChildProcess::run(
                {.program = "/usr/bin/perl",
                 .arguments = {VORNA_ASN_MMDB_SCRIPT, VORNA_ASN_PREFIXES, VORNA_ASN_NAMES, file.string()}});
            if (!made.succeeded()) {
                std::cerr << "make-asn-mmdb.pl failed: " << made.failure << made.standardError << "\n";
                return false;
            }
        }
        return MMDB_open(file.c_str(), MMDB_MODE_MMAP, &database) == MMDB_SUCCESS;
    }();
    return opened ? &database : nullptr;
}

// What ours gives: the number and the owner's name as a text of our own.
bool peerLookup(MMDB_s* database, const sockaddr* address, std::uint32_t& number, std::string& name) {
    int error = 0;
    MMDB_lookup_result_s result = MMDB_lookup_sockaddr(database, address, &error);
    // An address without an entry is not an error for the library, so found_entry has to be
    // checked separately.
    if (error != MMDB_SUCCESS || !result.found_entry) return false;
    MMDB_entry_data_s data;
    // The path of keys is a variadic list that ends at nullptr.
    if (MMDB_get_value(&result.entry, &data, "autonomous_system_number", nullptr) != MMDB_SUCCESS || !data.has_data) {
        return false;
    }
    number = data.uint32;
    if (MMDB_get_value(&result.entry, &data, "autonomous_system_organization", nullptr) != MMDB_SUCCESS || !data.has_data) {
        return false;
    }
    // The string points into the database and has no terminating zero, so its length must come
    // from data_size.
    name.assign(data.utf8_string, data.data_size);
    return true;
}

// One element type for both families; the library reads the family field through `any` to tell
// which member is filled.
union PeerSocket {
    sockaddr any;
    sockaddr_in v4;
    sockaddr_in6 v6;
};

// Conversion happens here, ahead of the timed loop, so the peer is not charged for it.
std::vector<PeerSocket> peerSockets(const std::vector<NetAddress>& probes) {
    std::vector<PeerSocket> sockets;
    sockets.reserve(probes.size());
    for (const NetAddress& address : probes) {
        PeerSocket socket{};
        const auto bytes = address.bytes();
        if (address.v6) {
            socket.v6.sin6_family = AF_INET6;
            std::copy(bytes.begin(), bytes.end(), socket.v6.sin6_addr.s6_addr);
        } else {
            socket.v4.sin_family = AF_INET;
            // sin_addr is in network byte order, so the bytes are copied one by one instead of
            // assigned as a host integer.
            std::copy(bytes.begin(), bytes.end(), reinterpret_cast<unsigned char*>(&socket.v4.sin_addr));
        }
        sockets.push_back(socket);
    }
    return sockets;
}

const std::vector<PeerSocket>& v4PeerSockets() {
    static const std::vector<PeerSocket> sockets = peerSockets(v4Probes());
    return sockets;
}

const std::vector<PeerSocket>& v6PeerSockets() {
    static const std::vector<PeerSocket> sockets = peerSockets(v6Probes());
    return sockets;
}

void maxMindLookups(benchmark::State& state, const std::vector<PeerSocket>& (*probes)()) {
    MMDB_s* database = peerDatabase();
    if (!database) {
        state.SkipWithError("no peer database");
        return;
    }
    const std::vector<PeerSocket>& sockets = probes();
    std::size_t index = static_cast<std::size_t>(state.thread_index()) * 7919;
    std::size_t found = 0;
    std::uint32_t number = 0;
    // Kept across iterations, so its buffer is reused once it has grown to fit the names.
    std::string name;
    for (auto _ : state) {
        found += peerLookup(database, &sockets[index++ & (probeCount - 1)].any, number, name);
        benchmark::DoNotOptimize(name);
    }
    state.counters["hit_rate"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(maxMindLookups, v4, v4PeerSockets)->Threads(1)->Threads(8);
BENCHMARK_CAPTURE(maxMindLookups, v6, v6PeerSockets)->Threads(1)->Threads(8);

#else

// The initialiser runs before main, so the note appears ahead of the results.
const bool peerAbsent = [] {
    std::cerr << "libmaxminddb was not found when building: its lookups are left out\n";
    return true;
}();

#endif

}  // namespace
