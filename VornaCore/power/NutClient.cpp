// NutClient: "upsc -l" for the UPS names, "upsc NAME" for one UPS's variables, their reading and caching.
#include "VornaCore/power/NutClient.h"

#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/PseudoFile.h"
#include "VornaCore/power/UPSCache.h"

#include <charconv>

namespace vorna::NutClient {

namespace {

/// Seconds between the polite end and the forced one; upsc holds nothing worth waiting for.
constexpr double killGrace = 0.5;

std::optional<std::string> runUpsc(const PowerOptions& options, std::vector<std::string> arguments) {
    ChildProcess::RunOptions run;
    run.timeout = options.toolDeadline;
    run.grace = killGrace;
    const auto outcome = ChildProcess::run({options.upscPath, std::move(arguments)}, run);
    if (!outcome.succeeded()) return std::nullopt;
    return outcome.standardOutput;
}

/// NUT names hold no white space, and a leading "-" would reach upsc as an option.
bool isUpsName(std::string_view name) {
    return !name.empty() && name.front() != '-' && name.find_first_of(" \t\r") == std::string_view::npos;
}

/// The whole-number part of a decimal value ("97.5" gives 97); absent for anything else.
std::optional<std::int64_t> wholePart(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    const std::string_view rest(end, static_cast<std::size_t>(text.data() + text.size() - end));
    if (!rest.empty() && (rest.front() != '.' || rest.find_first_not_of("0123456789", 1) != std::string_view::npos)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> variable(const std::map<std::string, std::string, std::less<>>& variables,
                                    std::string_view key) {
    const auto found = variables.find(key);
    if (found == variables.end() || found->second.empty()) return std::nullopt;
    return found->second;
}

bool hasStatusWord(const std::string& status, std::string_view word) {
    std::size_t start = 0;
    while (start < status.size()) {
        const std::size_t end = std::min(status.find(' ', start), status.size());
        if (std::string_view(status).substr(start, end - start) == word) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::map<std::string, std::string, std::less<>> parseVariables(std::string_view text) {
    std::map<std::string, std::string, std::less<>> variables;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::size_t colon = line.find(": ");
        if (colon == std::string_view::npos || colon == 0) continue;
        variables.emplace(std::string(PseudoFile::trim(line.substr(0, colon))),
                          std::string(PseudoFile::trim(line.substr(colon + 2))));
    }
    return variables;
}

std::vector<std::string> names(const PowerOptions& options) {
    std::vector<std::string> found;
    const auto listing = runUpsc(options, {"-l"});
    if (!listing) return found;
    std::string_view rest = *listing;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        // Untrimmed: a name with white space around it is not one upsd would serve.
        const std::string_view name = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (isUpsName(name)) found.emplace_back(name);
    }
    return found;
}

std::optional<std::string> variables(const std::string& name, const PowerOptions& options) {
    if (!isUpsName(name)) return std::nullopt;
    return runUpsc(options, {name});
}

std::optional<Ups> first(const PowerOptions& options) {
    const auto served = names(options);
    if (served.empty()) return std::nullopt;
    auto listing = variables(served.front(), options);
    if (!listing) return std::nullopt;
    return Ups{served.front(), std::move(*listing)};
}

PowerReading::Description describe(const Ups& ups) {
    const auto variables = parseVariables(ups.variables);
    PowerReading::Description description;
    description.kind = PowerReading::Kind::ups;
    description.isPresent = true;
    if (const auto charge = variable(variables, "battery.charge")) description.currentCapacity = wholePart(*charge);
    description.maxCapacity = 100;
    description.name = variable(variables, "device.model")
                           .value_or(variable(variables, "ups.model").value_or(ups.name));
    const std::string status = variable(variables, "ups.status").value_or("");
    description.onBattery = hasStatusWord(status, "OB");
    description.isCharging = hasStatusWord(status, "CHRG");
    if (const auto runtime = variable(variables, "battery.runtime")) {
        if (const auto seconds = wholePart(*runtime)) description.minutesToEmpty = *seconds / 60;
    }
    return description;
}

std::optional<Ups> latest(const PowerOptions& options) {
    UPSCache& cache = options.upsCache ? *options.upsCache : UPSCache::shared();
    // The read outlives this call, so it keeps its own copy of the options.
    return cache.ups(options.uptime(), [options] { return first(options); });
}

}  // namespace vorna::NutClient
