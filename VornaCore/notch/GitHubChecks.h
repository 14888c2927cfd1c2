// GitHubChecks: the user's open pull requests and their checks, read through the code host's own tool `gh`,
// which the user installed and signed in.
//
// Nothing is kept: the caller decides how often to read and keeps the last reading. `read` blocks its caller
// while the tool runs (the limit, plus the runner's few seconds to stop it); everything else is a pure
// computation, safe on any thread. Failures are readings with an error text, never thrown.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/base/Xdg.h"
#include "VornaCore/notch/PullRequestCheck.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

class Defaults;

namespace GitHubChecks {

/// The outcome of one read.
struct Reading {
    std::vector<PullRequestCheck> checks;  ///< empty when the read failed
    std::optional<Date> at;                ///< when the read was made
    /// Why the read failed: "no-gh", "timeout", "signed-out", "unexpected answer", "gh failed" or the first
    /// line of the tool's error output; absent when it succeeded.
    std::optional<std::string> error;

    bool operator==(const Reading&) const = default;
};

/// How long the tool may run, in seconds.
inline constexpr double readLimit = 15;
/// The most bytes kept of each of the tool's streams: an answer of 30 pull requests is a few kilobytes, and a
/// longer one is no answer of this query.
inline constexpr std::size_t outputLimit = 4 * 1024 * 1024;
/// The signed-in user's 30 most recently updated open pull requests, each with the combined check state of
/// its last commit.
inline constexpr std::string_view query =
    "query { viewer { pullRequests(states: OPEN, first: 30, orderBy: {field: UPDATED_AT, direction: DESC}) { "
    "nodes { number title url isDraft repository { nameWithOwner } commits(last: 1) { nodes { commit { "
    "statusCheckRollup { state } } } } } } } }";
/// User-perceived characters of an error line.
inline constexpr std::size_t longestError = 120;

/// The key of the host suite that holds the code host's web prefix; a pull request whose address does not
/// begin with it is passed over.
inline constexpr std::string_view webPrefixKey = "gitHubWebPrefix";
inline constexpr std::string_view defaultWebPrefix = "https://github.com/";
/// An https:// address with a host that ends in "/" (so that "https://github.com.example/" never passes
/// for "https://github.com").
bool isWebPrefix(std::string_view text);
/// The prefix the suite holds when it is one, else the default.
std::string webPrefix(const Defaults& suite);

/// Where `gh` is looked for, in this order; "~/" stands for the home folder given to `find`.
std::vector<std::string> places();

/// The first place that holds, after following links, a regular file this user may execute; absent when
/// none does.
std::optional<std::string> find(const std::filesystem::path& home = Xdg::home(),
                                const std::vector<std::string>& places = GitHubChecks::places());

/// Runs `gh api graphql` with `query` under `limit` and reads its answer; `at` is always `now`. Without a
/// path nothing runs ("no-gh"); a path that cannot be started gives the runner's "cannot start …". An answer
/// over `outputLimit` is an "unexpected answer".
Reading read(Date now, const std::optional<std::string>& gh, double limit = readLimit,
             std::string_view webPrefix = defaultWebPrefix);

/// The pull requests of the tool's answer, in its order, skipping nodes that are not one or lie outside
/// `webPrefix`; absent when the answer is not JSON or lacks the path data.viewer.pullRequests.nodes (an array
/// of objects).
std::optional<std::vector<PullRequestCheck>> parse(std::string_view output,
                                                   std::string_view webPrefix = defaultWebPrefix);

/// The error of a run that failed with `errors` on its error output: "signed-out" when the tool asks for a
/// sign-in, else the first non-empty line cut to `longestError` characters, else "gh failed".
std::string failure(std::string_view errors);

/// The failed pull requests, then the running ones, each in their order.
std::vector<PullRequestCheck> attention(const std::vector<PullRequestCheck>& checks);

}  // namespace GitHubChecks

}  // namespace vorna
