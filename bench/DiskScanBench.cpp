// DiskScanBench: the disk scan's walk of a tree of 1.2 million entries, with 1, 2, 4 and 8 workers and the automatic
// count, beside du -sx, gdu and ncdu on the same tree; warm (one unmeasured run, then the repetitions) and, where
// the page cache may be dropped, cold. Also the peak memory of one scan and how soon a cancel ends it.
//
// Targets, warm, on 8 cores: at least 2,000,000 entries/s with 8 workers, faster than every peer, and with one
// worker faster than du -sx; cold, faster than every peer; peak memory growth under 64 MB; a cancel returns within
// 50 ms.
//
// The tree is made once under $VORNA_BENCH_DIR, else /var/tmp/vorna-disk-scan-bench (on disk, never tmpfs), and
// kept between runs; it is made again when its completion marker or layout version is missing. Set
// VORNA_BENCH_KEEP_CACHES=1 on a shared machine, where dropping the page cache would slow everyone else down.
#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/disk/DiskScan.h"
#include "bench/BenchFolder.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vorna;

constexpr int layoutVersion = 1;
constexpr int treeFolders = 100'000;
constexpr int filesPerFolder = 9;
constexpr int wideFolderFiles = 200'000;
constexpr int linkedFiles = 10'000;
constexpr int chainDepth = 1'000;
constexpr off_t bigFileBytes = 210LL * 1024 * 1024;

fs::path benchBase() {
    if (const char* folder = std::getenv("VORNA_BENCH_DIR"); folder != nullptr && *folder != 0) return folder;
    return "/var/tmp/vorna-disk-scan-bench";
}

void check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

/// `prefix` followed by `number` (appended, never inserted, which GCC 12 mistakes for an overlapping copy).
std::string numbered(std::string_view prefix, std::int64_t number) {
    std::string text(prefix);
    text += std::to_string(number);
    return text;
}

int makeFolder(int parent, const std::string& name) {
    check(::mkdirat(parent, name.c_str(), 0755) == 0 || errno == EEXIST, "mkdir " + name);
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(fd >= 0, "open " + name);
    return fd;
}

void makeFile(int folder, const std::string& name, std::size_t bytes) {
    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check(fd >= 0, "create " + name);
    if (bytes > 0) {
        static const std::string content(4096, 'x');
        check(::write(fd, content.data(), bytes) == static_cast<ssize_t>(bytes), "write " + name);
    }
    ::close(fd);
}

/// Folder `index` of the fan-out-10 tree (the tree's own folder is 0) and everything below it; counts what it made.
void makeTreeFolder(int fd, int index, std::int64_t& entries) {
    for (int file = 0; file < filesPerFolder; ++file) {
        // Nine files in ten are empty; the tenth holds up to 4 KiB.
        const std::size_t bytes = (index * filesPerFolder + file) % 10 == 0 ? 1 + (index * 7919 + file) % 4096 : 0;
        makeFile(fd, numbered("f", file), bytes);
        ++entries;
    }
    for (int child = index * 10 + 1; child <= index * 10 + 10 && child <= treeFolders; ++child) {
        const int childFd = makeFolder(fd, numbered("d", child));
        ++entries;
        makeTreeFolder(childFd, child, entries);
        ::close(childFd);
    }
}

struct Tree {
    fs::path path;
    std::int64_t entries = 0;  ///< every file, link and folder once, the tree's own folder included
};

Tree makeTree(const fs::path& base) {
    std::error_code ignored;
    fs::remove_all(base, ignored);
    fs::create_directories(base);
    Tree tree{base / "tree", 1};
    const int top = makeFolder(AT_FDCWD, tree.path.string());

    const int fanOut = makeFolder(top, "fan-out");
    ++tree.entries;
    makeTreeFolder(fanOut, 0, tree.entries);
    ::close(fanOut);

    const int wide = makeFolder(top, "wide");
    ++tree.entries;
    for (int file = 0; file < wideFolderFiles; ++file) makeFile(wide, numbered("w", file), 0);
    tree.entries += wideFolderFiles;
    ::close(wide);

    // Second links, in a folder of their own, to the first file of the first folders of the fan-out tree.
    const int links = makeFolder(top, "links");
    ++tree.entries;
    for (int index = 1; index <= linkedFiles; ++index) {
        std::string path = "fan-out";
        std::vector<int> chain;
        for (int at = index; at > 0; at = (at - 1) / 10) chain.insert(chain.begin(), at);
        for (const int folder : chain) path += numbered("/d", folder);
        check(::linkat(top, (path + "/f0").c_str(), links, numbered("l", index).c_str(), 0) == 0, "link");
    }
    tree.entries += linkedFiles;
    ::close(links);

    int chain = ::dup(top);
    for (int level = 0; level < chainDepth; ++level) {
        const int next = makeFolder(chain, "c");
        ::close(chain);
        chain = next;
    }
    ::close(chain);
    tree.entries += chainDepth;

    for (int index = 0; index < 4; ++index) {
        const auto name = numbered("big", index);
        const int fd = ::openat(top, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        check(fd >= 0 && ::posix_fallocate(fd, 0, bigFileBytes) == 0, "fallocate " + name);
        ::close(fd);
    }
    tree.entries += 4;
    ::close(top);
    ::sync();
    std::ofstream(base / "complete") << "layout " << layoutVersion << " entries " << tree.entries << "\n";
    return tree;
}

const Tree& benchTree() {
    static const Tree tree = [] {
        const auto base = benchBase();
        std::ifstream marker(base / "complete");
        std::string layout;
        int version = 0;
        std::string entriesWord;
        Tree kept{base / "tree", 0};
        if (marker >> layout >> version >> entriesWord >> kept.entries && version == layoutVersion && kept.entries > 0)
            return kept;
        std::fprintf(stderr, "Making the benchmark tree in %s (once)...\n", base.c_str());
        return makeTree(base);
    }();
    return tree;
}

DiskUsage::Report scanTree(unsigned workers, DiskUsage::Progress& progress, const fs::path& store) {
    DiskUsage::ScanOptions options;
    options.workers = workers;
    options.store = store;
    DiskUsage::Access access;
    access.fullDiskAccess = true;
    return DiskUsage::scan(benchTree().path.string(), std::nullopt, access, std::numeric_limits<double>::infinity(),
                           progress, benchTree().path.string(), options);
}

/// Where the page cache may be dropped (root, and not asked to keep it): after sync, drops it; else says why not.
bool dropCaches(std::string& why) {
    if (const char* keep = std::getenv("VORNA_BENCH_KEEP_CACHES"); keep != nullptr && *keep != 0 && *keep != '0') {
        why = "VORNA_BENCH_KEEP_CACHES is set";
        return false;
    }
    ::sync();
    std::ofstream drop("/proc/sys/vm/drop_caches");
    if (!(drop << "3\n" << std::flush)) {
        why = "/proc/sys/vm/drop_caches cannot be written";
        return false;
    }
    return true;
}

/// Runs `once` as the benchmark `name`: warm (its first repetition has an unmeasured run first), or cold (caches
/// dropped before the one run).
template <typename Once>
void measure(benchmark::State& state, const std::string& name, bool cold, Once once) {
    static std::set<std::string> warmed;
    const auto entries = static_cast<double>(benchTree().entries);
    if (!cold && warmed.insert(name).second) once();
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            std::string why;
            if (!dropCaches(why)) {
                state.SkipWithError(("cold runs not measured: " + why).c_str());
                break;
            }
            state.ResumeTiming();
        }
        once();
    }
    state.counters["entries/s"] = benchmark::Counter(entries * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

void DiskScan(benchmark::State& state, bool cold) {
    bench::BenchFolder store;
    DiskUsage::Progress progress;
    const auto workers = static_cast<unsigned>(state.range(0));
    measure(state, numbered("scan ", workers), cold, [&] {
        const auto report = scanTree(workers, progress, store.path);
        if (!report.complete || report.root.files == 0) throw std::runtime_error("the scan did not walk the tree");
        benchmark::DoNotOptimize(report.root.bytes);
    });
}

void DiskScanWarm(benchmark::State& state) { DiskScan(state, false); }
void DiskScanCold(benchmark::State& state) { DiskScan(state, true); }

struct Peer {
    const char* program;
    std::vector<std::string> arguments;  ///< the tree's path follows
};

const std::map<std::string, Peer>& peers() {
    static const std::map<std::string, Peer> all{
        {"du", {"/usr/bin/du", {"-sx"}}},
        {"gdu", {"/usr/bin/gdu", {"-n", "-p", "-x"}}},
        {"ncdu", {"/usr/bin/ncdu", {"-x", "-0", "-o", "/dev/null"}}},
    };
    return all;
}

void PeerScan(benchmark::State& state, const std::string& name, bool cold) {
    const auto& peer = peers().at(name);
    if (::access(peer.program, X_OK) != 0) {
        state.SkipWithError((name + " is not installed (scripts/install-deps installs it)").c_str());
        for (auto _ : state) break;
        return;
    }
    ChildProcess::Command command{.program = peer.program, .arguments = peer.arguments};
    command.arguments.push_back(benchTree().path.string());
    ChildProcess::RunOptions options;
    options.standardError = ChildProcess::ErrorStream::discarded;
    options.outputLimit = 0;
    measure(state, name, cold, [&] {
        const auto outcome = ChildProcess::run(command, options);
        if (!outcome.succeeded()) throw std::runtime_error(name + " failed on the tree");
    });
}

std::int64_t highWaterKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6));
    return 0;
}

/// The growth of VmHWM over one scan with 8 workers, in a forked child whose peak is reset first.
void DiskScanPeakMemory(benchmark::State& state) {
    bench::BenchFolder store;
    (void)benchTree();
    std::int64_t grownKiB = 0;
    for (auto _ : state) {
        int pipeFds[2];
        check(::pipe(pipeFds) == 0, "pipe");
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeFds[0]);
            std::ofstream("/proc/self/clear_refs") << "5\n";
            const auto before = highWaterKiB();
            DiskUsage::Progress progress;
            (void)scanTree(8, progress, store.path);
            const std::int64_t grown = highWaterKiB() - before;
            (void)!::write(pipeFds[1], &grown, sizeof grown);
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        (void)!::read(pipeFds[0], &grownKiB, sizeof grownKiB);
        ::close(pipeFds[0]);
        ::waitpid(child, nullptr, 0);
    }
    state.counters["peak_MB"] = static_cast<double>(grownKiB) / 1024.0;
}

/// `cancel()` from another thread half-way through a scan with 8 workers, until `scan` returns.
void DiskScanCancelLatency(benchmark::State& state) {
    bench::BenchFolder store;
    DiskUsage::Progress warm;
    const auto started = std::chrono::steady_clock::now();
    (void)scanTree(8, warm, store.path);
    const auto whole = std::chrono::steady_clock::now() - started;
    double latency = 0;
    for (auto _ : state) {
        DiskUsage::Progress progress;
        std::chrono::steady_clock::time_point cancelledAt;
        std::jthread canceller([&] {
            std::this_thread::sleep_for(whole / 2);
            cancelledAt = std::chrono::steady_clock::now();
            progress.cancel();
        });
        const auto report = scanTree(8, progress, store.path);
        const auto returned = std::chrono::steady_clock::now();
        canceller.join();
        if (report.complete) throw std::runtime_error("the scan ended before the cancel");
        latency = std::max(latency, std::chrono::duration<double, std::milli>(returned - cancelledAt).count());
    }
    state.counters["cancel_ms"] = latency;
}

void describeMachine() {
    utsname system{};
    ::uname(&system);
    benchmark::AddCustomContext("kernel", system.release);
    benchmark::AddCustomContext("cores", std::to_string(std::thread::hardware_concurrency()));
    struct statfs fileSystem {};
    auto base = benchBase();
    while (!base.empty() && !fs::exists(base)) base = base.parent_path();
    if (::statfs(base.c_str(), &fileSystem) == 0) {
        static const std::map<long, std::string> names{{0xEF53, "ext4"}, {0x58465342, "xfs"}, {0x9123683E, "btrfs"},
                                                       {0x01021994, "tmpfs"}, {0x2FC12FC1, "zfs"}, {0x794C7630, "overlay"}};
        const auto found = names.find(static_cast<long>(fileSystem.f_type));
        benchmark::AddCustomContext("file system", found != names.end() ? found->second : "other");
    }
}

const bool registered = [] {
    describeMachine();
    // First, so the forked child starts from a heap no earlier scan has grown.
    benchmark::RegisterBenchmark("DiskScanPeakMemory", DiskScanPeakMemory)->Iterations(1)->Repetitions(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    for (const bool cold : {false, true}) {
        auto* ours = benchmark::RegisterBenchmark(cold ? "DiskScanCold" : "DiskScanWarm", cold ? DiskScanCold : DiskScanWarm);
        ours->ArgName("workers")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
        if (cold) ours->Repetitions(1);
        for (const auto& [name, peer] : peers()) {
            auto* run = benchmark::RegisterBenchmark(((cold ? "PeerCold/" : "PeerWarm/") + name).c_str(),
                                                     [name, cold](benchmark::State& state) { PeerScan(state, name, cold); });
            run->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
            if (cold) run->Repetitions(1);
        }
    }
    benchmark::RegisterBenchmark("DiskScanCancelLatency", DiskScanCancelLatency)->Iterations(5)->Repetitions(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
