// The quota area: the AI tools' rate-limit windows as "quota.json" keeps them, refreshed only when asked.
#include "Vorna_CLI/Checks.h"
#include "Vorna_CLI/Output.h"
#include "Vorna_CLI/commands/Areas.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/quota/AIQuota.h"
#include "VornaCore/quota/AIQuotaHistory.h"
#include "VornaCore/quota/AIQuotaReader.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vorna::cli {

namespace {

// CLI11 fills these fields through the references registerQuota binds, and quota() reads them once
// the handler runs. maxAge is in seconds and counts only together with refresh; an empty providers
// list stands for every known provider.
struct QuotaOptions {
    bool refresh = false;
    double maxAge = 300;
    std::vector<std::string> providers;
};

// The ISO 8601 form comes back as a JSON string value; get takes the bare text, without the quotes
// that dumping the value would add.
std::string quotaTime(Date date) { return Json::encodeDate(date, Json::DateForm::iso8601).get<std::string>(); }

// Every kind other than fiveHour reads as "week", so a further kind would need its own branch
// here. A scope goes in brackets: a five-hour window with the scope "x" gives "five hours (x)".
std::string windowLabel(const AIQuota::Window& window) {
    std::string label = window.kind == AIQuota::Window::Kind::fiveHour ? "five hours" : "week";
    if (window.scope) label += " (" + *window.scope + ")";
    return label;
}

std::string windowLine(const AIQuota::Provider& provider, const AIQuota::Window& window,
                       const std::vector<AIQuotaHistory::Point>& points, Date now) {
    const auto state = provider.state(window, now);
    std::string text = "  " + windowLabel(window) + ": ";
    // The percentage is printed for the known state alone, since after a reset or before the first
    // reading there is no current number to show.
    switch (state.state) {
        case AIQuota::WindowState::Case::known: text += std::to_string(state.remaining) + "% left"; break;
        case AIQuota::WindowState::Case::needsRefresh: text += "reset since the reading"; break;
        case AIQuota::WindowState::Case::unknown: text += "not read yet"; break;
    }
    if (window.resets) text += ", resets " + quotaTime(*window.resets);
    // Without a forecast the line simply ends here. The time in forecast->at is used only when the
    // window does not last until its reset.
    if (const auto forecast = AIQuotaHistory::forecast(window, provider.id, points, now)) {
        text += forecast->lasts ? ", lasts until the reset" : ", runs out about " + quotaTime(forecast->at);
    }
    return text;
}

/// The asked providers whose source is not on this machine, as people name them: Claude Code's and agy's
/// programs, Codex's session logs.
std::vector<std::string> notInstalled(const std::vector<std::string>& only) {
    const auto& sources = AIQuotaReader::Sources::live();
    std::vector<std::string> missing;
    for (const auto& id : only) {
        // With an error code, is_directory answers false instead of throwing, so a log folder that
        // is absent or cannot be examined counts as not installed.
        std::error_code error;
        if (id == "codex") {
            if (!std::filesystem::is_directory(sources.codexSessions, error)) {
                missing.push_back("Codex (no logs in " + sources.codexSessions.string() + ")");
            }
        } else if (!sources.find(id)) {
            missing.push_back(id);
        }
    }
    return missing;
}

// Wrong options are thrown as usage errors before any tool runs or any reading is loaded.
int quota(const QuotaOptions& options, const Call& call) {
    // NaN compares false with everything, so the test for less than 0 alone would let it through.
    if (std::isnan(options.maxAge) || options.maxAge < 0) {
        throw Output::UsageError("--max-age must be a number of seconds, 0 or more");
    }
    const auto& known = AIQuota::knownProviders;
    for (const auto& id : options.providers) {
        if (std::find(known.begin(), known.end(), id) == known.end()) {
            throw Output::UsageError("unknown provider " + id + " (known: claude, codex, agy)");
        }
    }
    const std::vector<std::string> only =
        options.providers.empty() ? std::vector<std::string>(known.begin(), known.end()) : options.providers;
    // Stays empty without --refresh, so a plain listing neither looks for the tools nor prints the
    // closing note about them.
    const auto missing = options.refresh ? notInstalled(only) : std::vector<std::string>{};
    // Fails only when every asked provider is missing; if one is there, the refresh goes ahead. A
    // repeated id counts on both sides: "codex codex" without logs gives 2 and 2.
    if (options.refresh && missing.size() == only.size()) {
        return Output::fail("nothing to refresh: no quota tool is installed (" + Output::joined(missing) + ")");
    }
    AIQuota quota = options.refresh ? AIQuotaReader::refreshIfStale(options.maxAge, only) : AIQuotaReader::load();
    // The filter runs only when providers were named. Without names, whatever the stored readings
    // hold is shown.
    if (!options.providers.empty()) {
        std::erase_if(quota.providers, [&](const AIQuota::Provider& provider) {
            return std::find(only.begin(), only.end(), provider.id) == only.end();
        });
    }
    // The JSON form ends here, so it carries no note about tools that are not installed.
    if (call.json) return Output::json(quota.toJson());
    // There is no return: the loop below then has nothing to print, but the note about missing
    // tools can still follow.
    if (quota.providers.empty()) Output::line("No quota readings yet (rureredo quota --refresh reads them).");

    // One instant serves all windows, so their states and forecasts are judged at the same moment.
    const Date now = Date::now();
    const auto points = AIQuotaHistory::load(AIQuotaHistory::url());
    for (const auto& provider : quota.providers) {
        std::string heading = provider.name() + ":";
        heading += provider.readAt ? " read " + quotaTime(*provider.readAt) : std::string(" never read");
        if (provider.triedAt) heading += ", tried " + quotaTime(*provider.triedAt);
        Output::line(heading);
        for (const auto& window : provider.main()) Output::line(windowLine(provider, window, points, now));
        // A provider's stored error is part of the listing; the command still returns 0.
        if (provider.error) Output::line("  error: " + *provider.error);
    }
    if (!missing.empty()) Output::line("Not installed, so not refreshed: " + Output::joined(missing) + ".");
    return 0;
}

}  // namespace

void Areas::registerQuota(CommandTable& table) {
    table.add({.path = {"quota"},
               .kind = Kind::read,
               .summary = "The AI tools' rate-limit windows (Claude Code, Codex, agy): percent left, reset time and "
                          "forecast, with the last error; read anew only with --refresh, never in the background.",
               .synopsis = "quota [--refresh] [--max-age SECONDS] [PROVIDER...] [--json]",
               .setup = [](CLI::App& app) -> Handler {
                   // Shared with the returned handler because setup ends before the command line
                   // is parsed: CLI11 writes into this object later, and the handler reads it
                   // after that.
                   auto options = std::make_shared<QuotaOptions>();
                   auto* refresh = app.add_flag("--refresh", options->refresh,
                                                "run the tools whose last reading is older than --max-age");
                   // needs() makes CLI11 reject --max-age without --refresh, where it would have
                   // no effect.
                   app.add_option("--max-age", options->maxAge, "seconds a reading stays current (default: 300)")
                       ->type_name("SECONDS")
                       ->needs(refresh);
                   app.add_option("PROVIDER", options->providers, "claude, codex or agy (default: all three)")
                       ->check(Checks::offers({AIQuota::knownProviders.begin(), AIQuota::knownProviders.end()}));
                   return [options](const Call& call) { return quota(*options, call); };
               }});
}

}  // namespace vorna::cli
