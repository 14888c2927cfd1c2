// Network trail hot paths: one connection and its close on a busy day (≤ 2 µs), a remembered session (≤ 200 ns),
// naming a connection among 100 processes of 32 asks (≤ 1 µs, and its throughput on 8 threads), and writing
// plus reading a day of 1,000 entries with 5 addresses each (≤ 20 ms).
#include "BenchFolder.h"

#include "VornaCore/nettrail/NameMatcher.h"
#include "VornaCore/nettrail/NetTrailAttribution.h"
#include "VornaCore/nettrail/NetTrailBook.h"
#include "VornaCore/nettrail/NetTrailFiles.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vorna;

// Times the network trail from a single connection up to a whole day on disk, with the data for
// each benchmark built before its timed loop. Two benchmarks share 20 made-up sessions: one feeds
// connections to a book in memory, the other spreads a day's entries over them and passes the day
// through a file. The other two time lookups, of a process's session and of the name behind an
// address, against tables filled beforehand.
const Date benchStart = Date::fromSince1970(1'740'819'600);

std::vector<NetTrailSession> benchSessions() {
    std::vector<NetTrailSession> sessions;
    for (int index = 0; index < 20; ++index) {
        sessions.push_back({index % 2 ? "claude" : "codex", 1'000 + index, 99, "/home/u/project-" + std::to_string(index), {}, {}});
    }
    return sessions;
}

/// A busy day: 20 sessions, each with 50 named destinations of known owners, every one opened once.
void BM_ConnectionAndClose(benchmark::State& state) {
    const auto sessions = benchSessions();
    KnownOwners known(benchStart - 10 * 86'400);
    std::vector<NetOwner> owners;
    std::vector<std::string> names;
    for (int index = 0; index < 50; ++index) {
        owners.push_back({"Owner " + std::to_string(index), static_cast<std::uint32_t>(64'500 + index), "US"});
        names.push_back("host-" + std::to_string(index) + ".example.com");
    }
    NetTrailBook book(NetTrailDay("2025-03-01", benchStart), known);
    book.calendar = Calendar("UTC", "en_US");
    // Raised before each use, so the filling takes 1 to 1,000 and the timed loop starts at 1,001;
    // no connection reuses an earlier number.
    std::int64_t source = 0;
    for (const auto& session : sessions) {
        for (std::size_t index = 0; index < owners.size(); ++index) {
            book.connection(++source, session, NetAddress::ipv4(0x5db8d800u + static_cast<std::uint32_t>(index)),
                            owners[index], names[index], benchStart);
        }
    }
    // The filling has already opened every pairing of session and destination, so the loop times
    // repeats. Both indexes come from this one counter and line up again after 100 turns, so 100
    // of the 1,000 pairings are visited: turn 57 takes session 17 and destination 7.
    std::size_t turn = 0;
    for (auto _ : state) {
        const auto& session = sessions[turn % sessions.size()];
        const std::size_t destination = turn % owners.size();
        const NetAddress address = NetAddress::ipv4(0x5db8d800u + static_cast<std::uint32_t>(destination));
        benchmark::DoNotOptimize(book.connection(++source, session, address, owners[destination], names[destination], benchStart + 1));
        // `source` still holds the number raised in the call above, so this closes the connection
        // just opened. Those from the filling are left unclosed.
        book.closed(source, session, 1'500, 300, false, benchStart + 2);
        ++turn;
    }
}
BENCHMARK(BM_ConnectionAndClose);

void BM_CachedSession(benchmark::State& state) {
    std::map<std::int32_t, ProcessReading> table;
    const auto add = [&table](std::int32_t pid, std::int32_t ppid, const char* name) {
        ProcessReading reading;
        reading.pid = pid;
        reading.ppid = ppid;
        reading.name = name;
        reading.startTime = 1'740'000'000;
        table[pid] = reading;
    };
    // The parents lead from 103 through 102 and 101 to 100, which bears an agent's command.
    // Process 1 has no reading, so a lookup there returns nothing.
    add(100, 1, "claude");
    add(101, 100, "bash");
    add(102, 101, "node");
    add(103, 102, "git");
    VornaConfig config;
    config.agentCommands = {"claude", "codex"};
    NetTrailAttribution attribution(
        config,
        [&table](std::int32_t pid) -> std::optional<ProcessReading> {
            const auto found = table.find(pid);
            if (found == table.end()) return std::nullopt;
            return found->second;
        },
        [](std::int32_t) -> std::optional<std::string> { return std::string("node script.js"); },
        [](std::int32_t) -> std::optional<std::string> { return std::string("/home/u/project"); });
    // Asked once outside the timing, so the loop repeats a question about a process already looked
    // up.
    attribution.session(103, false);
    for (auto _ : state) benchmark::DoNotOptimize(attribution.session(103, true));
}
BENCHMARK(BM_CachedSession);

/// 100 processes with 32 asks each within the window, and a dictionary naming the hashes.
NameMatcher& benchMatcher() {
    // A local static is built once even when eight threads arrive together, so they all query one
    // matcher, and the building is over before their timed loops begin.
    static const std::unique_ptr<NameMatcher> matcher = [] {
        NameDictionary dictionary;
        for (int index = 0; index < 400; ++index) {
            const std::string name = "host-" + std::to_string(index) + ".example.com";
            dictionary.names["hash-" + std::to_string(index)] = name;
            dictionary.addresses[name] = {NetAddress::ipv4(0x5db8d000u + static_cast<std::uint32_t>(index)).description()};
        }
        auto made = std::make_unique<NameMatcher>(dictionary);
        for (std::int32_t pid = 1; pid <= 100; ++pid) {
            for (int ask = 0; ask < 32; ++ask) {
                // The asks run from 4 to 0.9 seconds before the time of the lookups. Process 1
                // asks for hashes 7 to 38 and process 2 for 14 to 45, so neighbours overlap in 25
                // names.
                made->add({benchStart - 4 + ask * 0.1, pid, "hash-" + std::to_string((pid * 7 + ask) % 400)});
            }
        }
        return made;
    }();
    return *matcher;
}

void BM_NameConnection(benchmark::State& state) {
    NameMatcher& matcher = benchMatcher();
    std::int32_t turn = state.thread_index() * 13;
    for (auto _ : state) {
        const std::int32_t pid = 1 + turn % 100;
        // Must mirror the formula that filled the matcher, so that the address belongs to a name
        // this process asked for: turn 13 gives process 14 and index 98 + 13 = 111, its ask number
        // 13.
        const auto address = NetAddress::ipv4(0x5db8d000u + static_cast<std::uint32_t>((pid * 7 + turn % 32) % 400));
        benchmark::DoNotOptimize(matcher.name(pid, address, benchStart, true));
        ++turn;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NameConnection);
// Wall-clock time makes the item rate the throughput of all eight threads together.
BENCHMARK(BM_NameConnection)->Threads(8)->UseRealTime();

/// Argument 0: write and read, the figure that counts; 1: the write alone; 2: the read alone.
void BM_DayWriteAndRead(benchmark::State& state) {
    bench::BenchFolder store;
    NetTrailDay day("2025-03-01", benchStart);
    const auto sessions = benchSessions();
    for (int index = 0; index < 1'000; ++index) {
        const auto& session = sessions[static_cast<std::size_t>(index) % sessions.size()];
        auto& sessionDay = day.sessions.try_emplace(session.key(), session).first->second;
        NetTrailEntry entry("host-" + std::to_string(index) + ".example.com", "Owner " + std::to_string(index % 70),
                            64'500 + static_cast<std::uint32_t>(index % 70), benchStart);
        entry.connections = 12;
        entry.rx = 123'456;
        entry.tx = 7'890;
        entry.addressCount = 5;
        for (int address = 0; address < 5; ++address) {
            entry.addresses.push_back("2a00:1450:4001:" + std::to_string(index) + "::" + std::to_string(address));
        }
        // The key is a finished string before `emplace` runs, and the entry is moved only inside
        // it, so the name is still there to read.
        sessionDay.entries.emplace("n:" + *entry.name, std::move(entry));
    }
    const auto file = NetTrailFiles::days(store.path) / "2025-03-01.json";
    const int mode = static_cast<int>(state.range(0));
    // Puts the file in place before timing: the read-only mode needs it, and the modes that write
    // replace an existing file from the first turn.
    NetTrailFiles::write(day, file, store.path);
    for (auto _ : state) {
        if (mode != 2) NetTrailFiles::write(day, file, store.path);
        if (mode != 1) benchmark::DoNotOptimize(NetTrailFiles::loadDay("2025-03-01", store.path));
    }
}
BENCHMARK(BM_DayWriteAndRead)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
