// Action log reading speed: the tail of a 10 MB and a 1 GB log must cost the same, well under a millisecond.
#include "VornaCore/base/Json.h"
#include "VornaCore/store/ActionLog.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using vorna::VornaStore::Action;

/// `bytes` of whole action lines.
std::string lines(std::size_t bytes) {
    std::string text;
    for (int number = 0; text.size() < bytes; ++number) {
        const Action action{vorna::Date{1709287200.0 + number}, "vorna", "stop_ai_process", 10000 + number,
                            "node", "held 98% of a processor for 300 s"};
        text += *vorna::Json::write(action.toJson()) + "\n";
    }
    return text;
}

/// Two stores made once: one with a 10 MB log of real lines, one whose 1 GB log is a sparse run of zero bytes
/// (made by extending the file, so it costs no time or disk) ending in 1 MB of real lines.
class Logs {
public:
    Logs() {
        std::string pattern = (fs::temp_directory_path() / "vorna-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
        root_ = pattern;
        fs::create_directories(small());
        fs::create_directories(huge());
        make(small() / "actions.jsonl", 0, lines(10 << 20));
        const std::string end = lines(1 << 20);
        make(huge() / "actions.jsonl", (std::int64_t{1} << 30) - static_cast<std::int64_t>(end.size()), end);
    }
    ~Logs() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path small() const { return root_ / "small"; }
    fs::path huge() const { return root_ / "huge"; }

private:
    static void make(const fs::path& file, std::int64_t zeros, const std::string& end) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::ftruncate(fd, zeros) != 0 ||
            ::pwrite(fd, end.data(), end.size(), zeros) != static_cast<ssize_t>(end.size())) {
            throw std::runtime_error("cannot make " + file.string());
        }
        ::close(fd);
    }

    fs::path root_;
};

const Logs& logs() {
    static const Logs made;
    return made;
}

void tail(benchmark::State& state, const fs::path& store) {
    std::size_t count = 0;
    for (auto _ : state) {
        const auto actions = vorna::VornaStore::tailActions(65536, store);
        count = actions.size();
        benchmark::DoNotOptimize(actions.data());
    }
    state.counters["actions"] = static_cast<double>(count);
}

void tail10MB(benchmark::State& state) { tail(state, logs().small()); }
void tail1GB(benchmark::State& state) { tail(state, logs().huge()); }
BENCHMARK(tail10MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(tail1GB)->Unit(benchmark::kMicrosecond);

// The notices show a handful of recent actions; reading backwards keeps that independent of the log's size.
void recent(benchmark::State& state, const fs::path& store) {
    for (auto _ : state) benchmark::DoNotOptimize(vorna::VornaStore::recentActions(20, store).data());
}

void recent20Of10MB(benchmark::State& state) { recent(state, logs().small()); }
void recent20Of1GB(benchmark::State& state) { recent(state, logs().huge()); }
BENCHMARK(recent20Of10MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(recent20Of1GB)->Unit(benchmark::kMicrosecond);

}  // namespace
