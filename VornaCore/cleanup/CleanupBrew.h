// Homebrew's own clean-up: where Homebrew lives, what its dry run would remove, and the real run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::Cleanup {

struct Context;

/// What a dry run of "brew cleanup" would remove.
struct BrewLeftovers {
    std::optional<std::vector<std::string>> paths;  ///< absent when nothing was listed or the run failed
    std::int64_t bytes = 0;                         ///< the "approximately" figure, decimal units; 0 without one
};

/// The first of the context's Homebrew locations that is a regular file once links are followed and executable.
std::optional<std::string> brewPath(const Context& context);

/// Reads a dry run's output: the path of each line starting "Would remove: " (up to its first " ("), and the
/// first "approximately <digits and points><unit>" figure (KB, MB, GB, TB, B); invalid UTF-8 is replaced.
BrewLeftovers readBrewDryRun(std::string_view output);

/// Runs "brew cleanup --prune=all -n" and reads it; nothing when Homebrew is absent or the run fails.
BrewLeftovers brewLeftovers(const Context& context);

/// Runs "brew cleanup --prune=all": no lines when it went, "brew not found" or the runner's line otherwise.
std::vector<std::string> runBrewCleanup(const Context& context);

}  // namespace vorna::Cleanup
