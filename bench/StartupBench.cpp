// StartupBench: the processor time of a whole `rureredo` process for the commands run many times an hour (the
// version, the session hook with a PreToolUse event, the remote-run refusal, the status line over a fresh
// status file), each beside `git --version` started in turn with it, so the ratio holds when the machine's
// speed drifts. A row's time is the command's median; "git_ms" is git's median and "ratio" the median of the
// pairs' ratios.
#include "bench/BenchFolder.h"

#include "VornaCore/assessment/StatusFiles.h"
#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/base/Date.h"
#include "VornaCore/store/VornaStore.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using vorna::bench::BenchFolder;

constexpr int startupPairs = 30;

const char* const gitProgram = "/usr/bin/git";

std::filesystem::path startupFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

/// The user and system time of one run of `words` in seconds, its input read from `input` (or /dev/null) and
/// its output thrown away; nothing when it could not be started or did not end with status 0 or 1.
std::optional<double> startupCpu(const std::vector<std::string>& words, const std::string& input,
                                    const std::vector<std::string>& environment) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> arguments;
    for (const auto& word : words) arguments.push_back(const_cast<char*>(word.c_str()));
    arguments.push_back(nullptr);
    std::vector<char*> variables;
    for (const auto& variable : environment) variables.push_back(const_cast<char*>(variable.c_str()));
    variables.push_back(nullptr);
    pid_t pid = 0;
    const int started = ::posix_spawn(&pid, arguments[0], &actions, nullptr, arguments.data(), variables.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return std::nullopt;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1) return std::nullopt;
    const auto seconds = [](const timeval& value) { return double(value.tv_sec) + double(value.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double startupMedian(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// A store whose "status.json" is fresh when the pairs start, and a PreToolUse event for the hook.
struct StartupBed {
    BenchFolder folder;
    std::vector<std::string> environment;
    std::string event = (folder.path / "event.json").string();

    StartupBed() {
        for (char** variable = environ; *variable; ++variable) environment.emplace_back(*variable);
        environment.push_back(std::string(vorna::VornaStore::directoryVariable) + "=" + folder.path.string());
        std::ofstream(event) << R"({"session_id":"bench","hook_event_name":"PreToolUse","tool_name":"Bash",)"
                             << R"("tool_input":{"command":"git status"},"cwd":"/tmp"})";
    }

    /// The kept snapshot dated now; the first call measures one with the program itself.
    bool freshen() {
        auto kept = vorna::VornaStore::cachedStatus(1e9, folder.path);
        if (!kept) {
            const auto program = (startupFolder() / "rureredo").string();
            if (!startupCpu({program, "status", "--json"}, "", environment)) return false;
            kept = vorna::VornaStore::cachedStatus(1e9, folder.path);
            if (!kept) return false;
        }
        kept->metrics.timestamp = vorna::Date::now();
        return static_cast<bool>(vorna::VornaStore::saveStatus(*kept, folder.path));
    }
};

void startup(benchmark::State& state, std::vector<std::string> words, bool withEvent) {
    const auto program = startupFolder() / "rureredo";
    if (!std::filesystem::exists(program) || !std::filesystem::exists(gitProgram)) {
        state.SkipWithError("needs the built rureredo and /usr/bin/git");
        return;
    }
    StartupBed bed;
    words.insert(words.begin(), program.string());
    for (auto _ : state) {
        if (!bed.freshen()) {
            state.SkipWithError("cannot keep a fresh status file");
            return;
        }
        std::vector<double> own, git, ratios;
        for (int pair = 0; pair < startupPairs; ++pair) {
            const auto a = startupCpu(words, withEvent ? bed.event : "", bed.environment);
            const auto b = startupCpu({gitProgram, "--version"}, "", bed.environment);
            if (!a || !b) {
                state.SkipWithError("a run failed");
                return;
            }
            own.push_back(*a);
            git.push_back(*b);
            if (*b > 0) ratios.push_back(*a / *b);
        }
        state.SetIterationTime(startupMedian(own));
        state.counters["git_ms"] = startupMedian(git) * 1e3;
        state.counters["ratio"] = ratios.empty() ? 0.0 : startupMedian(ratios);
    }
}

}  // namespace

BENCHMARK_CAPTURE(startup, version, std::vector<std::string>{"--version"}, false)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(startup, hookPreToolUse, std::vector<std::string>{"hook"}, true)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(startup, remoteRefusalGitPull, std::vector<std::string>{"remote-refusal", "--", "git", "pull"}, false)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(startup, statusLine, std::vector<std::string>{"status", "--line"}, false)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
