// Benchmarks of the lending area: the snapshot manifest of 20,000 files holding 500 MB, warm, beside coreutils
// sha256sum over the same list (target: at least sha256sum's MB/s, single-threaded), and of 20,000 empty files
// (files per second); the listening-ports scan with 1,000 of the user's processes holding 50,000 descriptors and 20
// listeners, beside `ss -ltnp` and `lsof -nP -iTCP -sTCP:LISTEN` (target: under 150 ms, not slower than ss).
#include "BenchFolder.h"

#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/lending/ListeningPorts.h"
#include "VornaCore/lending/Snapshot.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vorna;

/// A repository of `files` files of `bytes` each, written once and kept for every run.
struct LendRepository {
    bench::BenchFolder folder;
    std::vector<std::string> paths;
    // Payload of all the files together, 20,000 × 25,000 = 500,000,000 bytes for the full
    // repository; lendRates turns it into MB/s.
    std::int64_t totalBytes = 0;
    // Spreads the files over folders of 500, so index 1234 becomes "d2/f1234" and 20,000 files
    // fill d0 to d39. The create_directories call is repeated for each file because it accepts a
    // folder that already exists.
    LendRepository(std::size_t files, std::size_t bytes) {
        const std::string content(bytes, 'x');
        for (std::size_t index = 0; index < files; ++index) {
            const std::string path = "d" + std::to_string(index / 500) + "/f" + std::to_string(index);
            std::filesystem::create_directories(folder.path / ("d" + std::to_string(index / 500)));
            std::ofstream(folder.path / path, std::ios::binary) << content;
            // Kept relative to the folder: the manifest gets the root separately, while the
            // sha256sum run joins the two itself.
            paths.push_back(path);
        }
        totalBytes = static_cast<std::int64_t>(files * bytes);
    }
};

LendRepository& lendFullRepository() {
    // Built on the first call and shared by the manifest and sha256sum runs, so both hash the same
    // files. Callers fetch it before their timing loop, which keeps the writing out of the result.
    static LendRepository repository(20'000, 25'000);
    return repository;
}

LendRepository& lendEmptyRepository() {
    static LendRepository repository(20'000, 0);
    return repository;
}

// A rate counter is divided by the elapsed time, so the totals must cover all iterations: three
// passes over 500 MB count as 1,500 MB. A megabyte is 1e6 bytes here. With empty files MB/s is
// zero and only files/s tells anything.
void lendRates(benchmark::State& state, const LendRepository& repository) {
    const auto runs = static_cast<double>(state.iterations());
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(repository.totalBytes) / 1e6 * runs,
                                                benchmark::Counter::kIsRate);
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(repository.paths.size()) * runs,
                                                   benchmark::Counter::kIsRate);
}

void lendManifest(benchmark::State& state, LendRepository& repository) {
    (void)Snapshot::manifest(repository.folder.path.string(), repository.paths);  // warm
    for (auto _ : state) {
        auto entries = Snapshot::manifest(repository.folder.path.string(), repository.paths);
        if (!entries) state.SkipWithError(entries.error().message.c_str());
        benchmark::DoNotOptimize(entries);
    }
    lendRates(state, repository);
}

void BM_LendManifest500MB(benchmark::State& state) { lendManifest(state, lendFullRepository()); }
void BM_LendManifestEmptyFiles(benchmark::State& state) { lendManifest(state, lendEmptyRepository()); }

/// coreutils sha256sum over the same files, in a few runs so that no argument list grows past the kernel's limit.
void BM_LendSha256sum500MB(benchmark::State& state) {
    auto& repository = lendFullRepository();
    // Starts with one empty batch so that back() is valid for the first path. At 4,000 paths each,
    // 20,000 files make five batches.
    std::vector<std::vector<std::string>> batches(1);
    for (const auto& path : repository.paths) {
        if (batches.back().size() == 4000) batches.emplace_back();
        batches.back().push_back((repository.folder.path / path).string());
    }
    for (auto _ : state) {
        for (const auto& batch : batches) {
            // The batches run one after another, so each iteration also pays for five program
            // starts.
            const auto outcome = ChildProcess::run({.program = "/usr/bin/sha256sum", .arguments = batch},
                                                   {.timeout = 600});
            if (!outcome.succeeded()) state.SkipWithError("sha256sum failed");
        }
    }
    lendRates(state, repository);
}

/// 1,000 idle children of this user holding 50 descriptors each, 20 of them a listening socket on loopback.
class LendPortHolders {
public:
    LendPortHolders() {
        int ends[2];
        if (::pipe(ends) != 0) return;
        for (int index = 0; index < 1000; ++index) {
            const pid_t pid = ::fork();
            // hold never returns; otherwise the child would carry on with this loop and fork
            // children of its own.
            if (pid == 0) hold(ends[0], index < 20);
            // A failed fork gives -1, which must stay out of the list: kill with -1 would signal
            // every process this user may signal.
            if (pid > 0) pids_.push_back(pid);
        }
        ::close(ends[0]);
        writeEnd_ = ends[1];
    }
    ~LendPortHolders() {
        // All are killed before the first wait, so they end side by side; the waits then reap them
        // so that no zombies remain.
        for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
        ::close(writeEnd_);
    }

private:
    [[noreturn]] static void hold(int readEnd, bool listens) {
        // Starts at one for the pipe's read end. A listener adds its socket and opens /dev/null 48
        // times, the others 49 times, so both reach 50.
        int held = 1;
        if (listens) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            // The port stays zero, so the kernel picks a free one for each listener and the 20
            // don't collide.
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            ::listen(fd, 4);
            ++held;
        }
        for (; held < 50; ++held) ::open("/dev/null", O_RDONLY);
        // Nothing is ever written to the pipe, so this read keeps the child idle until it is
        // killed.
        char byte;
        (void)!::read(readEnd, &byte, 1);
        ::_exit(0);
    }
    std::vector<pid_t> pids_;
    int writeEnd_ = -1;
};

// The first caller forks the children; they then stay for the later benchmarks until the program
// exits, so the scan, ss and lsof face the same processes.
LendPortHolders& lendPortHolders() {
    static LendPortHolders holders;
    return holders;
}

void BM_LendPortsScan(benchmark::State& state) {
    lendPortHolders();
    for (auto _ : state) {
        auto ports = ListeningPorts::shown(ListeningPorts::scan());
        benchmark::DoNotOptimize(ports);
    }
}

// Times a whole run of the program, its start and exit included. A missing program is reported as
// skipped instead of being timed as a quick failure.
void lendPortsPeer(benchmark::State& state, const char* program, std::vector<std::string> arguments) {
    lendPortHolders();
    if (::access(program, X_OK) != 0) {
        state.SkipWithError((std::string(program) + " is not installed").c_str());
        return;
    }
    for (auto _ : state) {
        const auto outcome = ChildProcess::run({.program = program, .arguments = arguments}, {.timeout = 60});
        benchmark::DoNotOptimize(outcome);
    }
}

void BM_LendPortsSs(benchmark::State& state) { lendPortsPeer(state, "/usr/bin/ss", {"-ltnp"}); }
void BM_LendPortsLsof(benchmark::State& state) {
    lendPortsPeer(state, "/usr/bin/lsof", {"-nP", "-iTCP", "-sTCP:LISTEN"});
}

// Real time is used because the processor time of ss, lsof and sha256sum is spent in child
// processes, which this process's own CPU clock would miss.
BENCHMARK(BM_LendPortsScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LendPortsSs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LendPortsLsof)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LendManifestEmptyFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LendManifest500MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LendSha256sum500MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
