/*
 * Checks how pull requests and their check states are obtained from the gh command line tool,
 * using fake scripts, written-out JSON and temporary folders in place of a real account. The
 * reading tests run a script as the tool and compare the checks, the time passed in and the error
 * text. The parsing tests hand JSON over directly, to separate answers that are rejected as a
 * whole from single entries that are skipped. The remaining tests cover the search for the tool,
 * the order of what needs attention, the web prefix setting and the stored form of a check.
 * Expected values come from checkOf and carry github.com addresses.
 */
#include "VornaCore/notch/GitHubChecks.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Json.h"
#include "tests/support/FakeTool.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace vorna {

// GoogleTest finds this through the namespace of PullRequestCheck, so it must stay in vorna and
// outside the unnamed namespace. With it, a failed comparison shows readable checks.
void PrintTo(const PullRequestCheck& check, std::ostream* out) {
    *out << check.id() << " " << caseName(check.state) << " \"" << check.title << "\" " << check.url;
}

namespace {

namespace fs = std::filesystem;
using CheckState = PullRequestCheck::State;

// A fixed time handed to each reading, which must come back as `at`; no expectation depends on the
// clock.
const Date checksNow = Date::fromSince1970(1'700'000'000);
const std::string checksFakes = VORNA_FAKES_DIR;

// The address is put together first because it needs the repository, which is moved away in the
// return.
PullRequestCheck checkOf(std::string repository, std::int64_t number, std::string title, CheckState state) {
    std::string url = "https://github.com/" + repository + "/pull/" + std::to_string(number);
    return {std::move(repository), number, std::move(title), std::move(url), state};
}

/// What the fixture answer gives: the node outside the web prefix and the one without a title are gone.
const std::vector<PullRequestCheck> fixtureChecks = {
    checkOf("okrat/tool", 1, "Passes", CheckState::passed),
    checkOf("okrat/tool", 2, "Fails", CheckState::failed),
    checkOf("okrat/lib", 5, "Errs", CheckState::failed),
    checkOf("okrat/lib", 6, "Pends", CheckState::running),
    checkOf("okrat/lib", 7, "Expects", CheckState::running),
    checkOf("okrat/lib", 8, "No checks", CheckState::none),
    checkOf("okrat/lib", 9, "Last commit counts", CheckState::passed),
    checkOf("o/r", 10, "lower success", CheckState::none),
    checkOf("o/r", 11, "lower failure", CheckState::none),
    checkOf("o/r", 12, "lower error", CheckState::none),
    checkOf("o/r", 13, "lower pending", CheckState::none),
    checkOf("o/r", 14, "lower expected", CheckState::none),
};

TEST(GitHubChecksRead, TheFixtureAnswerGivesThePullRequestsInOrder) {
    const auto reading = GitHubChecks::read(checksNow, checksFakes + "/gh-answers");
    EXPECT_EQ(reading.error, std::nullopt);
    EXPECT_EQ(reading.at, checksNow);
    // The comparison covers the order too: number 1, passed, stays ahead of number 2, failed,
    // because a reading does not sort by state.
    EXPECT_EQ(reading.checks, fixtureChecks);
}

TEST(GitHubChecksRead, FailuresBecomeTheirErrorText) {
    test::TempFolder folder;
    const std::string longLine(300, 'x');
    // Each case is a shell script and the error its run must give. A failing tool is reported by
    // the first line of its error output that is not empty, cut to 120 characters, or as "gh
    // failed" when there is none; a refused login becomes "signed-out" instead. A tool that
    // succeeds with output that cannot be used gives "unexpected answer".
    const struct {
        // The octal bytes are UTF-8: \302\205 is U+0085, and \342\200\250 and \342\200\251 are
        // U+2028 and U+2029. All three count as line breaks, so output made only of breaks is as
        // good as none, and "first" is separated from "second". The script printing 10 MiB of
        // opening brackets makes sure that deep nesting ends in an error and not in an exhausted
        // stack.
        std::string script;
        // A line of two spaces is not empty and is kept as it is. The byte \377 cannot occur in
        // UTF-8 and becomes U+FFFD. A well-formed answer does not count when the tool exits with
        // 1.
        std::string error;
    } cases[] = {
        {"echo 'HTTP 401: Bad credentials' >&2; exit 1", "signed-out"},
        {"echo 'error connecting to api.github.com' >&2; echo 'check your internet connection' >&2; exit 1",
         "error connecting to api.github.com"},
        {"printf '\\r\\n\\n  \\n' >&2; exit 1", "  "},
        {"exit 1", "gh failed"},
        {"printf '\\n\\v\\f\\r\\302\\205\\342\\200\\250\\342\\200\\251' >&2; exit 1", "gh failed"},
        {"printf '\\342\\200\\250first\\302\\205second' >&2; exit 1", "first"},
        {"printf 'bad \\377 byte\\n' >&2; exit 2", "bad \uFFFD byte"},
        {"echo " + longLine + " >&2; exit 1", std::string(120, 'x')},
        {"echo '{}'", "unexpected answer"},
        {"echo 'not json'", "unexpected answer"},
        {"echo '{\"data\":{\"viewer\":{\"pullRequests\":{\"nodes\":[]}}}}'; exit 1", "gh failed"},
        {"echo 'authentication required' >&2; exit 1", "signed-out"},
        {"head -c 10485760 /dev/zero | tr '\\0' '['", "unexpected answer"},
        {"kill -9 $$", "gh failed"},
    };
    // Gives each script a file name of its own, so no case overwrites the tool of an earlier one.
    int index = 0;
    for (const auto& c : cases) {
        const auto gh = test::fakeTool(folder.path(), "gh" + std::to_string(index++), c.script);
        const auto reading = GitHubChecks::read(checksNow, gh);
        EXPECT_EQ(reading.error, c.error) << c.script;
        // A failed reading carries no checks but still says when it was made.
        EXPECT_TRUE(reading.checks.empty());
        EXPECT_EQ(reading.at, checksNow);
    }
    // No pull requests at all is a success: the list is empty and there is no error, unlike each
    // case above.
    const auto empty = test::fakeTool(folder.path(), "empty", "echo '{\"data\":{\"viewer\":{\"pullRequests\":{\"nodes\":[]}}}}'");
    EXPECT_EQ(GitHubChecks::read(checksNow, empty), (GitHubChecks::Reading{{}, checksNow, std::nullopt}));
    EXPECT_EQ(GitHubChecks::read(checksNow, checksFakes + "/gh-signed-out").error, "signed-out");
}

// A tool that prints 200 MB is read to its end but held to the first bytes: a well-formed answer padded past the
// limit is no answer, and the reading costs far less memory than the tool printed.
TEST(GitHubChecksRead, AnAnswerPastTheLimitIsNotHeld) {
    test::TempFolder folder;
    // The padding is blank space inside the empty node list, which JSON allows. Held in full, this
    // would parse as an answer without pull requests; the error is what shows that it was cut off.
    const auto gh = test::fakeTool(folder.path(), "gh-floods",
                                   "printf '{\"data\":{\"viewer\":{\"pullRequests\":{\"nodes\":['\n"
                                   "head -c 200000000 /dev/zero | tr '\\0' ' '\nprintf ']}}}}'");
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto reading = GitHubChecks::read(checksNow, gh);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(reading, (GitHubChecks::Reading{{}, checksNow, "unexpected answer"}));
    // ru_maxrss is the highest memory use of the process so far, in kilobytes on Linux, so the
    // difference is how far this reading raised the peak. The bound is 64 MiB, while holding the
    // whole output would take about 195,000 kilobytes.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes more at the peak";
}

TEST(GitHubChecksRead, NoToolATimeoutAndAToolThatCannotStart) {
    // With no path there is nothing to start, which has an error of its own, distinct from a path
    // that cannot be started.
    EXPECT_EQ(GitHubChecks::read(checksNow, std::nullopt), (GitHubChecks::Reading{{}, checksNow, "no-gh"}));
    EXPECT_EQ(GitHubChecks::read(checksNow, "/nonexistent/gh").error, "cannot start /nonexistent/gh");

    const auto started = std::chrono::steady_clock::now();
    const auto reading = GitHubChecks::read(checksNow, checksFakes + "/gh-hangs", 1);
    // The limit of 1 given above has to end the hanging tool; without it the reading would wait
    // for as long as the script runs.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "the tool was not stopped";
    EXPECT_EQ(reading, (GitHubChecks::Reading{{}, checksNow, "timeout"}));
}

TEST(GitHubChecksParse, AnswersOffThePathAreNoneAndBadNodesAreSkipped) {
    // Leaves four objects open, which is why the endings below add four closing braces.
    const std::string nodesPath = R"({"data":{"viewer":{"pullRequests":{"nodes":)";
    // None of these has a usable node list, so the whole answer is refused. That includes a list
    // holding null or 1 instead of objects, and a complete answer with text after it. In the last
    // one the raw string keeps the backslash, and JSON knows no \x escape. The 1,048,576 opening
    // brackets must be refused without exhausting the stack.
    for (const std::string& bad : std::vector<std::string>{"", "{}", "[]", "null", R"({"data":null})", R"({"data":{"viewer":{}}})",
                                  nodesPath + "null}}}}", nodesPath + "{}}}}}", nodesPath + "[null]}}}}",
                                  nodesPath + "[1]}}}}", nodesPath + "[]}}}} x", std::string(1 << 20, '['),
                                  nodesPath + R"([{"number":1,"title":"\xff"}]}}}})"}) {
        EXPECT_EQ(GitHubChecks::parse(bad), std::nullopt) << bad.substr(0, 80);
    }
    // Here the list is sound and its nodes are judged one by one. Number 2 is a string, 3.5 is no
    // whole number, 4 has a repository that is not an object, 5 is not https and 8 is on another
    // server; these are skipped. 1 and 6 have no commits and stay, with state none. 7 also stays,
    // but the stray 1 among its commits makes its state none although a FAILURE follows.
    const std::string nodes = nodesPath + R"([
        {"number":1,"title":"Without commits","url":"https://github.com/a/b/pull/1","repository":{"nameWithOwner":"a/b"}},
        {"number":"2","title":"T","url":"https://github.com/a/b/pull/2","repository":{"nameWithOwner":"a/b"}},
        {"number":3.5,"title":"T","url":"https://github.com/a/b/pull/3","repository":{"nameWithOwner":"a/b"}},
        {"number":4,"title":"T","url":"https://github.com/a/b/pull/4","repository":"a/b"},
        {"number":5,"title":"T","url":"http://github.com/a/b/pull/5","repository":{"nameWithOwner":"a/b"}},
        {"number":6,"title":"No commits","url":"https://github.com/a/b/pull/6","repository":{"nameWithOwner":"a/b"},
         "commits":{"nodes":[]}},
        {"number":7,"title":"Mixed commits","url":"https://github.com/a/b/pull/7","repository":{"nameWithOwner":"a/b"},
         "commits":{"nodes":[1,{"commit":{"statusCheckRollup":{"state":"FAILURE"}}}]}},
        {"number":8,"title":"On the host's own server","url":"https://ghe.example.com/a/b/pull/8",
         "repository":{"nameWithOwner":"a/b"}}
    ]}}}})";
    const auto checks = GitHubChecks::parse(nodes);
    ASSERT_TRUE(checks);
    EXPECT_EQ(*checks, (std::vector<PullRequestCheck>{checkOf("a/b", 1, "Without commits", CheckState::none),
                                                      checkOf("a/b", 6, "No commits", CheckState::none),
                                                      checkOf("a/b", 7, "Mixed commits", CheckState::none)}));
    // The prefix decides which server's addresses count. With this one the nodes on github.com
    // drop out and only number 8 is left.
    const auto own = GitHubChecks::parse(nodes, "https://ghe.example.com/");
    ASSERT_TRUE(own);
    ASSERT_EQ(own->size(), 1u);
    EXPECT_EQ(own->front().number, 8);
}

// The places are tried in order, and the first that is an executable regular file wins. Anything
// else in a place is passed over and does not end the search.
TEST(GitHubChecksFind, TheFirstExecutableRegularFileOfThePlaces) {
    test::TempFolder root;
    const auto home = root / "home";
    const auto place = [&](const std::string& path) { return (root / path).string(); };
    // The first two places lie inside the temporary folder, so a tool installed on the machine
    // cannot change the result. The leading ~ stands for the home folder given to find, not for
    // that of the user running the test.
    const std::vector<std::string> places = {place("opt/homebrew/bin/gh"), place("usr/local/bin/gh"),
                                             "~/.local/bin/gh"};
    const auto make = [&](const fs::path& file, fs::perms mode) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "#!/bin/sh\n";
        fs::permissions(file, mode);
    };
    // Empties the places between the steps, so that files of an earlier step cannot be found in a
    // later one.
    const auto remove = [&] {
        for (const auto& path : {root / "opt", root / "usr", home}) fs::remove_all(path);
    };

    EXPECT_EQ(GitHubChecks::find(home, places), std::nullopt);
    make(home / ".local/bin/gh", fs::perms::owner_all);
    EXPECT_EQ(GitHubChecks::find(home, places), (home / ".local/bin/gh").string());

    // Now all three places hold a usable file and only the order decides. The second is made
    // before the first, so the order of creation plays no part.
    make(root / "usr/local/bin/gh", fs::perms::owner_all);
    make(root / "opt/homebrew/bin/gh", fs::perms::owner_all);
    EXPECT_EQ(GitHubChecks::find(home, places), place("opt/homebrew/bin/gh"));

    remove();
    // The first place has a file without execute permission. The second has a directory whose
    // execute bits are set, so a look at the permissions alone would accept it. The search has to
    // go on to the third.
    make(root / "opt/homebrew/bin/gh", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(root / "usr/local/bin/gh");
    fs::permissions(root / "usr/local/bin/gh", fs::perms::all);
    make(home / ".local/bin/gh", fs::perms::owner_all);
    EXPECT_EQ(GitHubChecks::find(home, places), (home / ".local/bin/gh").string());

    // A link counts for what it leads to.
    remove();
    make(root / "real/gh", fs::perms::owner_all);
    fs::create_directories(root / "opt/homebrew/bin");
    // A link that leads nowhere is skipped like a missing file. The second link leads to a usable
    // file, and the result is the path of the link, not of its target.
    fs::create_symlink(root / "nowhere", root / "opt/homebrew/bin/gh");
    fs::create_directories(root / "usr/local/bin");
    fs::create_symlink(root / "real/gh", root / "usr/local/bin/gh");
    EXPECT_EQ(GitHubChecks::find(home, places), place("usr/local/bin/gh"));

    const auto defaults = GitHubChecks::places();
    // Pins the built-in list and its order, so a place that is added or moved must be changed here
    // too.
    EXPECT_EQ(defaults, (std::vector<std::string>{"/opt/homebrew/bin/gh", "/usr/local/bin/gh", "~/.local/bin/gh",
                                                  "/home/linuxbrew/.linuxbrew/bin/gh", "/snap/bin/gh", "/usr/bin/gh"}));
}

TEST(GitHubChecksAttention, FailedThenRunningEachInTheirOrder) {
    const std::vector<PullRequestCheck> checks = {
        checkOf("a/b", 1, "T", CheckState::running), checkOf("a/b", 2, "T", CheckState::passed),
        checkOf("a/b", 3, "T", CheckState::failed),  checkOf("a/b", 4, "T", CheckState::none),
        checkOf("a/b", 5, "T", CheckState::failed)};
    // Failed numbers 3 and 5 come first, in their given order, then number 1, which is running.
    // Passed checks and those without a state are left out, so the list can be empty.
    EXPECT_EQ(GitHubChecks::attention(checks), (std::vector<PullRequestCheck>{checks[2], checks[4], checks[0]}));
    EXPECT_TRUE(GitHubChecks::attention({checks[1], checks[3]}).empty());
}

TEST(GitHubChecksSettings, TheWebPrefixIsAnHttpsAddressEndingInASlash) {
    for (const std::string_view good : {"https://github.com/", "https://ghe.example.com/", "https://host:8443/git/"}) {
        EXPECT_TRUE(GitHubChecks::isWebPrefix(good)) << good;
    }
    for (const std::string_view bad : {"", "https://", "https:///", "https://github.com", "http://github.com/",
                                       "github.com/"}) {
        EXPECT_FALSE(GitHubChecks::isWebPrefix(bad)) << bad;
    }
    test::TempFolder folder;
    Defaults suite("com.okrat.VelmoVorna", folder.path());
    EXPECT_EQ(GitHubChecks::webPrefix(suite), "https://github.com/");
    ASSERT_TRUE(suite.setString(GitHubChecks::webPrefixKey, "https://ghe.example.com/"));
    EXPECT_EQ(GitHubChecks::webPrefix(suite), "https://ghe.example.com/");
    // A stored value without its final slash is not completed; the default takes its place.
    ASSERT_TRUE(suite.setString(GitHubChecks::webPrefixKey, "https://github.com"));
    EXPECT_EQ(GitHubChecks::webPrefix(suite), "https://github.com/");
}

// The stored form has to survive a round trip, and a check that lacks a key is refused as a whole
// instead of being filled with a default.
TEST(PullRequestCheckForm, StoredByItsFiveKeysAllRequired) {
    const auto check = checkOf("okrat/tool", 42, "Fix \"it\"", CheckState::running);
    EXPECT_EQ(check.id(), "okrat/tool#42");
    const auto json = check.toJson();
    EXPECT_EQ(json, nlohmann::json::parse(R"({"repository":"okrat/tool","number":42,"title":"Fix \"it\"",
                                             "url":"https://github.com/okrat/tool/pull/42","state":"running"})"));
    EXPECT_EQ(PullRequestCheck::fromJson(json), check);
    for (const char* key : {"repository", "number", "title", "url", "state"}) {
        auto without = json;
        without.erase(key);
        EXPECT_EQ(PullRequestCheck::fromJson(without), std::nullopt) << key;
    }
    auto unknown = json;
    // State names are compared exactly. The stored ones are lower case, unlike the upper-case
    // FAILURE in the tool's answer, so "RUNNING" makes the whole check unreadable.
    unknown["state"] = "RUNNING";
    EXPECT_EQ(PullRequestCheck::fromJson(unknown), std::nullopt);
    EXPECT_EQ(pullRequestState("none"), CheckState::none);
    EXPECT_EQ(pullRequestState("None"), std::nullopt);
}

}  // namespace
}  // namespace vorna
