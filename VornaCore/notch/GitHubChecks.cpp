// GitHubChecks: finding `gh`, running its GraphQL query under the bounded runner and reading its answer.
#include "VornaCore/notch/GitHubChecks.h"

#include "VornaCore/base/Bounded.h"
#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/Text.h"

#include <unicode/utf8.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

namespace vorna::GitHubChecks {

namespace {

namespace fs = std::filesystem;
using State = PullRequestCheck::State;

/// The node's member `key` when it is an object.
const nlohmann::json* checksObject(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(key);
    // The pointer leads into `value`, which must outlive it.
    return found != value.end() && found->is_object() ? &*found : nullptr;
}

/// The node's member `key` when it is an array whose every element is an object.
const nlohmann::json* checksObjects(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(key);
    if (found == value.end() || !found->is_array()) return nullptr;
    // A single element of another type rejects the whole array, so callers may look up members in
    // any element without testing it again.
    const bool objects =
        std::all_of(found->begin(), found->end(), [](const nlohmann::json& element) { return element.is_object(); });
    return objects ? &*found : nullptr;
}

// A word that is not listed counts as none, so a state unknown here makes a request neither failed
// nor running, and attention leaves it out.
State checksRollup(std::string_view state) {
    if (state == "SUCCESS") return State::passed;
    if (state == "FAILURE" || state == "ERROR") return State::failed;
    if (state == "PENDING" || state == "EXPECTED") return State::running;
    return State::none;
}

/// commits.nodes[last].commit.statusCheckRollup.state; `none` when anything on the way is missing or null.
State checksState(const nlohmann::json& node) {
    const auto* commits = checksObject(node, "commits");
    const auto* nodes = commits ? checksObjects(*commits, "nodes") : nullptr;
    // back() on an empty array is undefined, so the empty case has to end here.
    if (!nodes || nodes->empty()) return State::none;
    const auto* commit = checksObject(nodes->back(), "commit");
    const auto* rollup = commit ? checksObject(*commit, "statusCheckRollup") : nullptr;
    const auto state = rollup ? Json::get<std::string>(*rollup, "state") : std::nullopt;
    return state ? checksRollup(*state) : State::none;
}

// Number, title, URL and repository name are all required, and a node without one of them is
// dropped by parse while the others stay. A missing check state is no reason to drop it: the
// request is kept with the state none.
std::optional<PullRequestCheck> checksNode(const nlohmann::json& node, std::string_view webPrefix) {
    const auto number = node.find("number");
    // The number must be written as an integer: 12 is taken, 12.0 and "12" are not.
    if (number == node.end() || !number->is_number_integer()) return std::nullopt;
    auto title = Json::get<std::string>(node, "title");
    auto url = Json::get<std::string>(node, "url");
    const auto* repository = checksObject(node, "repository");
    auto name = repository ? Json::get<std::string>(*repository, "nameWithOwner") : std::nullopt;
    // A URL that does not start with the prefix drops the request, so each URL in the result
    // belongs to the configured site.
    if (!title || !url || !name || !url->starts_with(webPrefix)) return std::nullopt;
    const auto value = Json::as<std::int64_t>(*number);
    if (!value) return std::nullopt;
    return PullRequestCheck{std::move(*name), *value, std::move(*title), std::move(*url), checksState(node)};
}

bool checksLineBreak(UChar32 scalar) {
    // The range covers line feed, vertical tab, form feed and carriage return. The others are next
    // line, line separator and paragraph separator. U8_NEXT gives a negative value for malformed
    // bytes, which matches none of them.
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

/// The first line of `text` that is not empty, breaking at every line break Unicode names.
std::optional<std::string> checksFirstLine(const std::string& text) {
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t lineStart = 0;
    for (std::int32_t index = 0; index < length;) {
        // U8_NEXT moves the index past the whole scalar, which may be several bytes long, so its
        // start is kept here as the end of a possible line.
        const std::int32_t begin = index;
        UChar32 scalar = 0;
        U8_NEXT(text.data(), index, length, scalar);
        if (!checksLineBreak(scalar)) continue;
        if (begin > lineStart) {
            return text.substr(static_cast<std::size_t>(lineStart), static_cast<std::size_t>(begin - lineStart));
        }
        // The line was empty, so the next one starts behind this break. For two line feeds
        // followed by "bad token" and another line feed, the start moves to 1 and then 2, and the
        // break at 11 returns the nine bytes between.
        lineStart = index;
    }
    // The last line may end without a break. Text that is empty or holds only line breaks gives no
    // line at all.
    if (length > lineStart) return text.substr(static_cast<std::size_t>(lineStart));
    return std::nullopt;
}

}  // namespace

bool isWebPrefix(std::string_view text) {
    constexpr std::string_view scheme = "https://";
    // The size test demands at least one character between the scheme and the closing slash, and
    // it runs before the index below, which it keeps in range. The closing slash matters to
    // checksNode: without it, a prefix ending in "example.org" would also match a host named
    // "example.org.net".
    return text.starts_with(scheme) && text.size() > scheme.size() + 1 && text.ends_with('/') &&
           text[scheme.size()] != '/';
}

std::string webPrefix(const Defaults& suite) {
    auto stored = suite.string(webPrefixKey);
    // A stored value that fails the test is passed over as if none were stored.
    return stored && isWebPrefix(*stored) ? std::move(*stored) : std::string(defaultWebPrefix);
}

std::vector<std::string> places() {
    // The order is the order of preference, since find returns the first place that fits.
    return {"/opt/homebrew/bin/gh",
            "/usr/local/bin/gh",
            "~/.local/bin/gh",
            "/home/linuxbrew/.linuxbrew/bin/gh",
            "/snap/bin/gh",
            "/usr/bin/gh"};
}

std::optional<std::string> find(const fs::path& home, const std::vector<std::string>& places) {
    for (const auto& place : places) {
        // Only the "~" is cut off and the slash stays, so with the home "/home/u" the place
        // "~/.local/bin/gh" becomes "/home/u/.local/bin/gh".
        const std::string path = place.starts_with("~/") ? home.string() + place.substr(1) : place;
        struct stat info {};
        // stat follows symbolic links, so a link to the program counts. The test for a regular
        // file is needed because a folder can pass the execute test too. AT_EACCESS asks for the
        // effective user, where a plain access check would use the real one.
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0) {
            return path;
        }
    }
    return std::nullopt;
}

// Every outcome is returned as a Reading stamped with `now`: either checks without an error, or an
// error without checks. An empty list without an error therefore means that the query worked and
// no request was kept.
Reading read(Date now, const std::optional<std::string>& gh, double limit, std::string_view webPrefix) {
    if (!gh) return {.checks = {}, .at = now, .error = "no-gh"};
    const auto run = Bounded::run(*gh, {"api", "graphql", "-f", "query=" + std::string(query)}, limit, outputLimit);
    // The time limit is tested before the status, so a run that was stopped reports "timeout"
    // whatever its status and error text say.
    if (run.timedOut) return {.checks = {}, .at = now, .error = "timeout"};
    if (run.status != 0) return {.checks = {}, .at = now, .error = failure(run.errors)};
    // Output cut at outputLimit is incomplete JSON, so it is not parsed and counts as an
    // unexpected answer.
    auto checks = run.outputCut ? std::nullopt : parse(run.output, webPrefix);
    if (!checks) return {.checks = {}, .at = now, .error = "unexpected answer"};
    return {.checks = std::move(*checks), .at = now, .error = std::nullopt};
}

std::optional<std::vector<PullRequestCheck>> parse(std::string_view output, std::string_view webPrefix) {
    // The pointers below all lead into `answer`, so it has to live until the checks are built.
    const auto answer = Json::parse(output);
    if (!answer) return std::nullopt;
    const auto* data = checksObject(*answer, "data");
    const auto* viewer = data ? checksObject(*data, "viewer") : nullptr;
    const auto* pullRequests = viewer ? checksObject(*viewer, "pullRequests") : nullptr;
    const auto* nodes = pullRequests ? checksObjects(*pullRequests, "nodes") : nullptr;
    // A missing step on the way to the nodes makes the whole answer unusable, while an empty array
    // of nodes is a good answer and gives an empty list.
    if (!nodes) return std::nullopt;
    std::vector<PullRequestCheck> checks;
    for (const auto& node : *nodes) {
        if (auto check = checksNode(node, webPrefix)) checks.push_back(std::move(*check));
    }
    return checks;
}

std::string failure(std::string_view errors) {
    // The bytes come from another program, so they are made valid UTF-8 before any of them can end
    // up in the message.
    const std::string text = Text::validUtf8(errors);
    // The whole text is searched and not just its first line, since the hint to sign in may come
    // further down. The comparison is case-sensitive.
    for (const std::string_view asks : {"gh auth login", "authentication", "HTTP 401"}) {
        if (text.find(asks) != std::string::npos) return "signed-out";
    }
    // If there is no line with text, "gh failed" stands in, so a failed run never gives an empty
    // reason.
    return Text::prefix(checksFirstLine(text).value_or("gh failed"), longestError);
}

// One pass per state puts all failed requests before the running ones and keeps the given order
// within each group. Running A, failed B, passed C and failed D give B, D, A.
std::vector<PullRequestCheck> attention(const std::vector<PullRequestCheck>& checks) {
    std::vector<PullRequestCheck> needed;
    for (const State state : {State::failed, State::running}) {
        std::copy_if(checks.begin(), checks.end(), std::back_inserter(needed),
                     [state](const PullRequestCheck& check) { return check.state == state; });
    }
    return needed;
}

}  // namespace vorna::GitHubChecks
