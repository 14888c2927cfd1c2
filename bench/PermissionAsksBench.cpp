// Permission asks: the hook run end to end as Claude Code runs it (process start included, target under 50 ms),
// and one listing of 200 open ask files (target under 20 ms).
#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/integration/PermissionAsks.h"
#include "bench/BenchFolder.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace vorna;
using bench::BenchFolder;

// Builds one sample permission request as JSON and measures the two ends of its handling. The
// first benchmark starts the hook program anew on each turn and hands it the request as input, so
// process start is part of the figure. The second records the request 200 times in this process,
// untimed, and then times only the listing of the open asks.
std::string askDocument(const fs::path& transcript) {
    return nlohmann::json{{"hook_event_name", "PermissionRequest"},
                          {"session_id", "3F2B0C1E-session"},
                          {"transcript_path", transcript.string()},
                          {"cwd", "/home/a/src/app"},
                          {"tool_name", "Bash"},
                          {"tool_input", {{"command", "cargo test --workspace -- --nocapture"},
                                          {"description", "Run the whole test suite"}}}}
        .dump();
}

void BM_PermissionHookProcess(benchmark::State& state) {
    BenchFolder folder;
    // Found through the running benchmark's own path, so the working directory does not matter.
    const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "rureredo";
    if (!fs::exists(program)) {
        state.SkipWithError("rureredo is not built beside the benchmark");
        return;
    }
    const std::string document = askDocument(folder.path / "transcript.jsonl");
    ChildProcess::Command command{.program = program.string(), .arguments = {"--permission-hook"}};
    // Both paths lie in the benchmark's own folder, which keeps the hook's store and home apart
    // from the user's.
    command.environment = {{"RAZEDIRE_ZUDEV_ODI", (folder.path / "store").string()},
                           {"HOME", folder.path.string()}};
    for (auto _ : state) {
        const auto outcome = ChildProcess::run(command, {.input = document, .timeout = 10});
        if (!outcome.succeeded()) state.SkipWithError("the hook failed");
    }
}
BENCHMARK(BM_PermissionHookProcess)->Unit(benchmark::kMillisecond);

void BM_PendingOverTwoHundredAsks(benchmark::State& state) {
    BenchFolder folder;
    const fs::path transcript = folder.path / "transcript.jsonl";
    { std::ofstream(transcript) << "{}\n"; }
    const fs::path asks = folder.path / "permission-asks";
    // Read once and used for both recording and listing, so the asks do not age however long the
    // loop runs.
    const Date now = Date::now();
    // The 200 requests are identical and carry the same time, yet each must count as an ask of its
    // own, or the check below reports an error.
    for (int i = 0; i < 200; ++i) (void)PermissionAsks::record(askDocument(transcript), now, asks);
    for (auto _ : state) {
        const auto open = PermissionAsks::pending(now, asks);
        if (open.size() != 200) state.SkipWithError("an ask was lost");
        benchmark::DoNotOptimize(open);
    }
}
BENCHMARK(BM_PendingOverTwoHundredAsks)->Unit(benchmark::kMillisecond);

}  // namespace
