// Quota reading speed: a Codex log tail whose only limits are in its first line under 2 ms, a warm scan of
// twelve 512 KiB logs under 20 ms.
#include "VornaCore/quota/AIQuota.h"
#include "VornaCore/quota/AIQuotaReader.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

const std::string limitsLine =
    R"({"timestamp":"2026-01-15T08:00:00.250Z","type":"event_msg","payload":{"type":"token_count",)"
    R"("rate_limits":{"primary":{"used_percent":12.5,"window_minutes":300,"resets_at":1768485600},)"
    R"("secondary":{"used_percent":30,"window_minutes":10080,"resets_at":1768985600}}}})";

/// 512 KiB of log lines: the limits first, then ordinary messages.
std::string tail() {
    std::string text = limitsLine + "\n";
    const std::string message =
        R"({"timestamp":"2026-01-15T08:00:01.000Z","type":"response_item","payload":{"type":"message",)"
        R"("role":"assistant","content":[{"type":"output_text","text":"Reading the files of the project now."}]}})";
    while (text.size() + message.size() + 1 < vorna::AIQuotaReader::codexTail) text += message + "\n";
    return text;
}

/// A Codex sessions folder of one day with twelve logs like `tail`, made once.
class Sessions {
public:
    Sessions() {
        std::string pattern = (fs::temp_directory_path() / "vorna-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
        root_ = pattern;
        const auto day = root_ / "2026/01/15";
        fs::create_directories(day);
        const std::string log = std::string(100000, ' ') + "\n" + tail();
        for (int file = 0; file < 12; ++file) std::ofstream(day / ("rollout-" + std::to_string(file) + ".jsonl")) << log;
    }
    ~Sessions() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

void parseCodexTail(benchmark::State& state) {
    const std::string text = tail();
    for (auto _ : state) benchmark::DoNotOptimize(vorna::AIQuota::parseCodex(text));
}
BENCHMARK(parseCodexTail)->Unit(benchmark::kMillisecond);

void scanCodexSessions(benchmark::State& state) {
    static const Sessions sessions;
    for (auto _ : state) benchmark::DoNotOptimize(vorna::AIQuotaReader::scanCodexSessions(sessions.root()));
}
BENCHMARK(scanCodexSessions)->Unit(benchmark::kMillisecond);

}  // namespace
