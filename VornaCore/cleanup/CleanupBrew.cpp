// Homebrew's clean-up, run through the clean-up's tool runner.
#include "VornaCore/cleanup/CleanupBrew.h"

#include "VornaCore/base/Regex.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/cleanup/CleanupContext.h"
#include "VornaCore/cleanup/CleanupTool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

namespace vorna::Cleanup {

namespace {

// readBrewDryRun cuts exactly this many characters off a matching line, so the trailing space
// belongs to the prefix; without it the path would start with a blank.
constexpr std::string_view brewRemoveLine = "Would remove: ";

const Regex& brewFigurePattern() {
    static const Regex pattern = Regex::compile(R"(approximately ([\d.]+)([KMGT]?B))").value();
    return pattern;
}

// Group 0 is the whole match, 1 the figure and 2 the unit. "approximately 1.5GB" gives 1.5 * 1e9 =
// 1500000000; text without a usable figure gives 0, so the caller needs no error path.
std::int64_t brewBytes(std::string_view output) {
    const auto groups = brewFigurePattern().firstGroups(output);
    if (!groups || groups->size() < 3 || !(*groups)[1] || !(*groups)[2]) return 0;
    const std::string& figure = *(*groups)[1];
    const std::string& unit = *(*groups)[2];
    double number = 0;
    const char* last = figure.data() + figure.size();
    // The pattern also lets "1.2.3" through. The parse stops after "1.2", end differs from last,
    // and the figure is dropped instead of being read in part.
    const auto [end, error] = std::from_chars(figure.data(), last, number, std::chars_format::fixed);
    if (error != std::errc() || end != last) return 0;
    double factor = 1;
    if (unit == "TB") factor = 1e12;
    else if (unit == "GB") factor = 1e9;
    else if (unit == "MB") factor = 1e6;
    else if (unit == "KB") factor = 1e3;
    const double product = number * factor;
    // A figure beyond the 64-bit range says nothing useful.
    if (!(product < 9.2e18)) return 0;
    // Converting a double outside the 64-bit range is undefined, so the bound must be tested
    // before this cast. A fraction of a byte is cut off.
    return static_cast<std::int64_t>(product);
}

}  // namespace

std::optional<std::string> brewPath(const Context& context) {
    for (const std::string& location : context.tools.brew) {
        // A folder can pass the X_OK test as well, so the file type is checked too.
        struct stat status {};
        if (::stat(location.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(location.c_str(), X_OK) == 0) {
            return location;
        }
    }
    return std::nullopt;
}

BrewLeftovers readBrewDryRun(std::string_view raw) {
    const std::string output = Text::validUtf8(raw);
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < output.size()) {
        // A last line without a newline gives npos, which min turns into the output's size; start
        // then lands beyond the end and the loop stops.
        const std::size_t end = std::min(output.find('\n', start), output.size());
        const std::string_view line(output.data() + start, end - start);
        start = end + 1;
        if (!line.starts_with(brewRemoveLine)) continue;
        std::string_view rest = line.substr(brewRemoveLine.size());
        // The first non-empty piece between " (" separators.
        while (rest.starts_with(" (")) rest.remove_prefix(2);
        // "/a/b (3 files)" becomes "/a/b". Without a separator find gives npos and the whole rest
        // is kept.
        rest = rest.substr(0, rest.find(" ("));
        if (!rest.empty()) paths.emplace_back(rest);
    }
    BrewLeftovers leftovers;
    // Returning here leaves paths absent, not an empty list, and ignores a size figure that comes
    // with no paths.
    if (paths.empty()) return leftovers;
    leftovers.paths = std::move(paths);
    leftovers.bytes = brewBytes(output);
    return leftovers;
}

BrewLeftovers brewLeftovers(const Context& context) {
    const auto brew = brewPath(context);
    if (!brew) return {};
    std::string output;
    // runTool gives a value when it fails, so a true condition here is the failure case. The -n
    // keeps this call a dry run; runBrewCleanup leaves it out.
    if (runTool(*brew, {"cleanup", "--prune=all", "-n"}, &output,
                {{"HOMEBREW_NO_AUTO_UPDATE", "1"}, {"HOMEBREW_NO_ENV_HINTS", "1"}})) {
        return {};
    }
    return readBrewDryRun(output);
}

std::vector<std::string> runBrewCleanup(const Context& context) {
    const auto brew = brewPath(context);
    if (!brew) return {"brew not found"};
    if (auto failure = runTool(*brew, {"cleanup", "--prune=all"}, nullptr, {{"HOMEBREW_NO_AUTO_UPDATE", "1"}})) {
        return {std::move(*failure)};
    }
    return {};
}

}  // namespace vorna::Cleanup
