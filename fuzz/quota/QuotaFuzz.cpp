// Fuzz target: the AI tools' usage answers as the quota reader takes them: Claude Code's JSON answer and its
// usage text, agy's limit lines, a Codex session log found in its day folder, and "quota.json" as stored,
// each provider's windows then judged for display.
#include "VornaCore/base/Json.h"
#include "VornaCore/quota/AIQuota.h"
#include "VornaCore/quota/AIQuotaReader.h"
#include "fuzz/support/Scratch.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

using namespace vorna;

const Date readAt = Date::fromSince1970(1768464000);

/// Every tool answers with the input and exits 0; the Codex log of the newest day holds it.
AIQuotaReader::Sources sourcesAnswering(const std::string& answer) {
    AIQuotaReader::Sources sources;
    sources.run = [&answer](const std::string&, const std::vector<std::string>&, double) {
        return std::optional(AIQuotaReader::ToolAnswer{0, answer});
    };
    sources.find = [](const std::string& name) { return std::optional("/opt/tools/" + name); };
    sources.codexSessions = fuzz::scratch() / "sessions";
    sources.now = [] { return readAt; };
    return sources;
}

void judge(const AIQuota::Provider& provider) {
    for (const Date when : {readAt, readAt + 3600, readAt + 8 * 86400}) {
        for (const auto& window : provider.windows) static_cast<void>(provider.state(window, when));
        static_cast<void>(provider.tightest(when));
    }
    static_cast<void>(provider.main());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string answer(reinterpret_cast<const char*>(data), size);
    static const std::filesystem::path day = [] {
        const auto folder = fuzz::scratch() / "sessions" / "2026" / "01" / "15";
        std::filesystem::create_directories(folder);
        return folder;
    }();
    fuzz::put(day / "rollout-2026-01-15T08-00-00.jsonl", answer);

    const AIQuotaReader::Sources sources = sourcesAnswering(answer);
    for (const auto id : AIQuota::knownProviders) {
        if (const auto provider = AIQuotaReader::readProvider(std::string(id), nullptr, sources)) judge(*provider);
    }
    // The usage text alone, as it stands inside Claude Code's answer.
    static_cast<void>(AIQuota::parseClaude(answer, readAt));

    if (const auto value = Json::parse(answer)) {
        if (const auto quota = AIQuota::fromJson(*value)) {
            for (const auto& provider : quota->providers) judge(provider);
            static_cast<void>(quota->toJson());
        }
    }
    return 0;
}
