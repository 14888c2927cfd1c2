// VornaConfig: the built-in configuration, its JSON form and loading it from the store.
#include "VornaCore/store/VornaConfig.h"

#include "VornaCore/base/Json.h"

namespace vorna {

const VornaConfig& VornaConfig::builtIn() {
    // A function-local static is built on the first call, even under concurrent first calls, and
    // lives until the program ends, so callers may keep the reference. The designated names must
    // stay in declaration order, and projectRoots is left out, which makes it absent.
    static const VornaConfig config{
        .agentCommands = {"claude", "codex", "gemini", "aider", "opencode", "goose", "cursor-agent", "amp", "qwen",
                          "ollama", "llama-server", "claude-ios-sim", "agy", "copilot", "kiro-cli"},
        .agentArgumentMarkers = {"@anthropic-ai/claude-code", "claude-code/cli", "@openai/codex",
                                 "@google/gemini-cli", "aider-chat", "bin/aider", "@github/copilot"},
        .aiApps = {"Claude", "ChatGPT", "Codex", "Cursor", "LM Studio", "Ollama", "Windsurf", "Perplexity", "Copilot",
                   "Zed"},
        .neverSuggest = {"com.okrat.VelmoVorna", "com.apple.finder"},
    };
    return config;
}

VornaConfig VornaConfig::load(const std::filesystem::path& store) {
    const auto json = VornaStore::readJSON(store / VornaStore::configFile);
    if (!json) return builtIn();
    // This covers a file that parses but is incomplete: one holding just "aiApps" gives the
    // built-in lists, and its own "aiApps" is not used.
    return fromJson(*json).value_or(builtIn());
}

nlohmann::json VornaConfig::toJson() const {
    nlohmann::json json = {
        {"agentCommands", agentCommands},
        {"agentArgumentMarkers", agentArgumentMarkers},
        {"aiApps", aiApps},
        {"neverSuggest", neverSuggest},
    };
    // An empty list of roots is still a present value and differs from no roots at all, so it is
    // kept outside the initializer that writes the four lists unconditionally.
    Json::put(json, "projectRoots", projectRoots);
    return json;
}

std::optional<VornaConfig> VornaConfig::fromJson(const nlohmann::json& json) {
    using Texts = std::vector<std::string>;
    auto agentCommands = Json::get<Texts>(json, "agentCommands");
    auto agentArgumentMarkers = Json::get<Texts>(json, "agentArgumentMarkers");
    auto aiApps = Json::get<Texts>(json, "aiApps");
    auto neverSuggest = Json::get<Texts>(json, "neverSuggest");
    // An empty array passes this test, because it is the presence of each list that counts, not
    // its content.
    if (!agentCommands || !agentArgumentMarkers || !aiApps || !neverSuggest) return std::nullopt;
    // Missing and null both leave the roots absent; anything else must be a list of texts.
    const auto roots = json.find("projectRoots");
    std::optional<Texts> projectRoots;
    if (roots != json.end() && !roots->is_null()) {
        projectRoots = Json::as<Texts>(*roots);
        // A "projectRoots" of the wrong type rejects the whole configuration, so load then falls
        // back to the built-in one instead of running with the roots silently dropped.
        if (!projectRoots) return std::nullopt;
    }
    return VornaConfig{
        .agentCommands = std::move(*agentCommands),
        .agentArgumentMarkers = std::move(*agentArgumentMarkers),
        .aiApps = std::move(*aiApps),
        .neverSuggest = std::move(*neverSuggest),
        .projectRoots = std::move(projectRoots),
    };
}

}  // namespace vorna
