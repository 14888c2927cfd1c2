// RelocationBench: the three waits of folder relocation. Who has a folder open, read from /proc with 1,000 idle
// children about (under 150 ms, beside lsof on the same machine); the comparison of two 100,000-entry trees after
// a copy (under 1.5 s warm, beside find and sort of both); and the candidates over the 16 targets with a du that
// takes 200 ms each (under 400 ms wall, as they are measured in parallel).
#include "bench/BenchFolder.h"
#include "bench/IdleChildren.h"

#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/relocation/Relocation.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace vorna;

/// 1,000 idle children of this user, each holding its pipe open; forked once, before any benchmark thread.
bench::IdleChildren& idleChildren() {
    static bench::IdleChildren children(1000);
    return children;
}

Relocation::Context usersContext() {
    Relocation::Context context;
    context.uid = static_cast<std::uint32_t>(::getuid());
    return context;
}

void BM_UsersOfAFolder(benchmark::State& state) {
    idleChildren();
    const bench::BenchFolder folder;
    const auto context = usersContext();
    // The scan runs on worker threads, so the processor time of the whole process is counted per call.
    const auto processorMs = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const auto ms = [](const timeval& time) { return time.tv_sec * 1e3 + time.tv_usec / 1e3; };
        return ms(usage.ru_utime) + ms(usage.ru_stime);
    };
    const double before = processorMs();
    for (auto _ : state) benchmark::DoNotOptimize(Relocation::users(folder.path.string(), context));
    state.counters["cpu_ms"] = (processorMs() - before) / static_cast<double>(state.iterations());
    state.counters["processes"] = static_cast<double>(idleChildren().size());
}
BENCHMARK(BM_UsersOfAFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_LsofOfThisUser(benchmark::State& state) {
    idleChildren();
    const ChildProcess::Command lsof{"/usr/bin/lsof", {"-nP", "-w", "-Fcn", "-u", std::to_string(::getuid())}};
    if (!fs::exists(lsof.program)) {
        state.SkipWithError("lsof is not installed here");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(ChildProcess::run(lsof, {.standardError = ChildProcess::ErrorStream::discarded}));
    }
}
BENCHMARK(BM_LsofOfThisUser)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

/// Two equal trees of 100 folders with 999 empty files each: 100,000 entries apiece.
class TwoTrees {
public:
    TwoTrees() {
        for (const char* side : {"a", "b"}) {
            for (int folder = 0; folder < 100; ++folder) {
                const fs::path path = root_.path / side / ("folder-" + std::to_string(folder));
                fs::create_directories(path);
                for (int file = 0; file < 999; ++file) {
                    const int fd = ::open((path / ("file-" + std::to_string(file))).c_str(),
                                          O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                    if (fd >= 0) ::close(fd);
                }
            }
        }
    }
    std::string a() const { return (root_.path / "a").string(); }
    std::string b() const { return (root_.path / "b").string(); }

private:
    bench::BenchFolder root_;
};

TwoTrees& twoTrees() {
    static TwoTrees trees;
    return trees;
}

void BM_DifferenceOfTwoTrees(benchmark::State& state) {
    auto& trees = twoTrees();
    (void)Relocation::difference(trees.a(), trees.b());  // warm: the inodes in the cache
    for (auto _ : state) {
        const auto differs = Relocation::difference(trees.a(), trees.b());
        if (differs) state.SkipWithError(("the trees differ: " + *differs).c_str());
    }
}
BENCHMARK(BM_DifferenceOfTwoTrees)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_FindAndSortOfTwoTrees(benchmark::State& state) {
    auto& trees = twoTrees();
    const std::string script = "for t in \"$1\" \"$2\"; do find \"$t\" -printf '%P %y %s\\n' | LC_ALL=C sort >/dev/null; done";
    const ChildProcess::Command shell{"/bin/sh", {"-c", script, "sh", trees.a(), trees.b()}};
    (void)ChildProcess::run(shell);
    for (auto _ : state) benchmark::DoNotOptimize(ChildProcess::run(shell));
}
BENCHMARK(BM_FindAndSortOfTwoTrees)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_CandidatesWithASlowDu(benchmark::State& state) {
    const bench::BenchFolder root;
    Relocation::Context context;
    context.home = (root.path / "home").string();
    context.recordsFile = root.path / "relocations.json";
    context.du = [](const std::string&, double) -> std::optional<std::int64_t> {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return 1000000;
    };
    for (const auto& target : Relocation::placedTargets(context.home)) {
        fs::create_directories(context.home + "/" + target.path);
    }
    std::size_t found = 0;
    for (auto _ : state) found = Relocation::candidates(context.home, 60, context).size();
    state.counters["candidates"] = static_cast<double>(found);
}
BENCHMARK(BM_CandidatesWithASlowDu)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
