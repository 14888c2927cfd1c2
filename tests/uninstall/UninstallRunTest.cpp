// Uninstall run and retry end to end on a temporary home, roots, store and trash; the failures file; summaries.
#include "VornaCore/base/Files.h"
#include "VornaCore/store/ActionLog.h"
#include "VornaCore/uninstall/LeftoverSearch.h"
#include "VornaCore/uninstall/UninstallRun.h"
#include "tests/support/BackgroundProgram.h"
#include "tests/support/FakeTool.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"
#include "tests/uninstall/UninstallFixtures.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>

namespace fs = std::filesystem;

namespace vorna {
namespace {

using test::makeBundle;
using test::writeText;

/// Editor installed in a root, with a preference file and a cache folder in a home whose name needs escaping.
struct RunWorld {
    // Has to stay the first member: every path below, the bundle on disk and the context are built
    // from it during initialisation.
    test::TempFolder temp;
    std::string home = (temp / "my home").string();
    fs::path library = temp / "my home/Library";
    fs::path apps = temp / "Applications";
    std::vector<std::string> roots{apps.string()};
    std::string editor = makeBundle(temp / "Applications/Editor.app", "com.example.Editor");
    std::string preferences = (library / "Preferences/com.example.Editor.plist").string();
    std::string cache = (library / "Caches/com.example.Editor").string();
    Uninstall::Context context = test::isolatedContext(temp.path());

    RunWorld() {
        writeText(preferences, "prefs");
        writeText(fs::path(cache) / "blob", std::string(2048, 'c'));
    }

    // An empty `appPath` means the installed editor, and an empty `remove` leaves the way of
    // removing to Uninstall::run. Tests pass their own remover to force failures or mixed
    // outcomes.
    Uninstall::Result run(const std::vector<std::string>& leftovers, bool permanently = false,
                          const Uninstall::Remover& remove = {}, const std::string& appPath = {}) {
        return Uninstall::run(appPath.empty() ? editor : appPath, leftovers, "owner", "", permanently, home, roots,
                              true, remove, context);
    }
    // Asks for up to ten lines although no test expects more than one, so a surplus line would
    // show.
    std::vector<VornaStore::Action> actions() const { return VornaStore::recentActions(10, context.store); }
    // The trash follows the freedesktop.org layout: the item goes to "files", and a record of the
    // same name plus ".trashinfo" goes to "info".
    fs::path trashFiles() const { return context.dataHome / "Trash/files"; }
    fs::path trashInfo() const { return context.dataHome / "Trash/info"; }
};

TEST(UninstallRun, MovesTheAppAndItsLeftoversToTheTrashAndLogsOneLine) {
    RunWorld world;
    // Never created, so it plays a leftover that disappeared between the search and the run. It
    // must be reported without stopping the rest.
    const std::string gone = (world.library / "Caches/com.example.Editor.removed-meanwhile").string();
    const auto result = world.run({world.preferences, world.cache, gone});

    // The app comes first, then the leftovers by path and not in the order passed in: Caches
    // before Preferences.
    EXPECT_EQ(result.trashed, (std::vector<std::string>{world.editor, world.cache, world.preferences}));
    EXPECT_TRUE(result.deleted.empty());
    EXPECT_EQ(result.errors, std::vector<std::string>{gone + ": not found again, left alone"});
    ASSERT_EQ(result.failures.size(), 1u);
    // The same problem as in `errors`, but in parts: path, reason, kind and app, so that a retry
    // can work from it.
    EXPECT_EQ(result.failures[0], (Uninstall::Failure{gone, "not found again, left alone", Uninstall::Failure::Kind::gone,
                                                      "Editor"}));
    EXPECT_FALSE(fs::exists(world.editor));
    EXPECT_TRUE(fs::exists(world.trashFiles() / "Editor.app/Contents/Info.plist"));
    EXPECT_TRUE(fs::exists(world.trashFiles() / "com.example.Editor/blob"));
    // The record is named after the item in the trash, so the preference file's own ".plist" stays
    // in front of ".trashinfo".
    const auto info = Files::read(world.trashInfo() / "com.example.Editor.plist.trashinfo").value_or("");
    // The space in "my home" must be written as %20 while the slashes stay as they are. The
    // closing newline in the search text makes sure nothing follows the path.
    EXPECT_NE(info.find("Path=" + world.temp.path().string() + "/my%20home/Library/Preferences/com.example.Editor.plist\n"),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("DeletionDate=20"), std::string::npos) << info;
    EXPECT_EQ(info.find("Z\n"), std::string::npos) << "local time carries no zone: " << info;

    const auto actions = world.actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].kind, "uninstall");
    EXPECT_EQ(actions[0].actor, "owner");
    EXPECT_EQ(actions[0].name, "Editor");
    EXPECT_EQ(actions[0].pid, 0);
    // Sizes are given in whole megabytes, so these few kilobytes read as 0 MB. The three items are
    // the app, the cache and the preference file; the vanished path counts as the error.
    EXPECT_EQ(actions[0].detail, "0 MB \u00B7 3 item(s) to the Trash \u00B7 1 error(s)");
}

TEST(UninstallRun, RefusesRunningUnlistedAndKeptAppsWithOneLine) {
    RunWorld world;
    // This bundle carries the installed editor's identifier but lies in none of the roots, while
    // the next one lies in a root and has a kept identifier. Both get the same answer.
    const std::string outside = makeBundle(world.temp / "elsewhere/Editor.app", "com.example.Editor");
    const std::string kept = makeBundle(world.apps / "Velmo Brisko.app", "com.okrat.VelmoVorna");
    for (const std::string& path : {outside, kept}) {
        const auto result = world.run({world.preferences}, false, {}, path);
        EXPECT_EQ(result.errors, std::vector<std::string>{path + ": not an installed app Velmo Brisko offers"});
        EXPECT_TRUE(result.trashed.empty());
        // A refused app is reported in `errors` alone. With no failure record there is nothing to
        // save for a retry.
        EXPECT_TRUE(result.failures.empty());
        EXPECT_TRUE(fs::exists(path));
    }

    test::BundleProgram running(world.apps / "Editor.app/Contents/MacOS/editor");
    ASSERT_GT(running.pid(), 0);
    // The isolated context uses a uid that owns no process, so the program started above would go
    // unseen. The real uid makes it count.
    world.context.uid = static_cast<std::uint32_t>(::getuid());
    Uninstall::Result result;
    // Runs again until the refusal appears. `result` lives outside the lambda so that the checks
    // below see the attempt that was refused.
    ASSERT_TRUE(test::waitUntil([&] {
        result = world.run({world.preferences});
        return !result.errors.empty() && result.errors[0] == "Editor is running: quit it first";
    })) << testing::PrintToString(result.errors);
    EXPECT_EQ(result.errors.size(), 1u);
    EXPECT_TRUE(result.trashed.empty());
    EXPECT_TRUE(fs::exists(world.preferences));
    // Covers all the attempts in this test, since they share one store: a run that removes nothing
    // writes no log line.
    EXPECT_TRUE(world.actions().empty());
}

TEST(UninstallRun, PermanentlyLeavesNothingBehindAndAFailedFinalDeleteStaysInTheTrash) {
    RunWorld world;
    // The cache holds a link to a folder outside; deleting the tree must not reach through it.
    writeText(world.temp / "precious/keep.txt", "keep");
    fs::create_directory_symlink(world.temp / "precious", fs::path(world.cache) / "link");
    const auto result = world.run({world.preferences, world.cache}, true);
    // Even a permanent run moves items to the trash first and deletes them there, so each item is
    // listed in both.
    EXPECT_EQ(result.trashed, result.deleted);
    EXPECT_EQ(result.trashed.size(), 3u);
    // fs::is_empty throws for a folder that does not exist, so these two lines also show that the
    // trash was really used and then emptied, records included.
    EXPECT_TRUE(fs::is_empty(world.trashFiles()));
    EXPECT_TRUE(fs::is_empty(world.trashInfo()));
    EXPECT_EQ(Files::read(world.temp / "precious/keep.txt"), "keep");

    RunWorld second;
    // This remover only trashes the preference file and deletes the rest for good, which gives the
    // mixed result of a final delete that did not happen for one item.
    const auto partly = second.run({second.preferences, second.cache}, true, [&](const std::string& path) {
        if (path == second.preferences) return Uninstall::defaultRemover(false, second.context)(path);
        return Uninstall::deleteNow(path, second.context);
    });
    EXPECT_EQ(partly.trashed.size(), 3u);
    // `deleted` is a part of `trashed`, not a separate list. The log line subtracts them: 3
    // trashed less 2 deleted leaves "1 to the Trash".
    EXPECT_EQ(partly.deleted, (std::vector<std::string>{second.editor, second.cache}));
    EXPECT_EQ(second.actions().at(0).detail, "0 MB \u00B7 2 deleted, 1 to the Trash");
    EXPECT_TRUE(fs::exists(second.trashInfo() / "com.example.Editor.plist.trashinfo"));
}

TEST(UninstallRun, AnAppThatCannotBeRemovedStopsTheRun) {
    RunWorld world;
    // Fails for every path with EPERM. Had the run gone on to the preference file, there would be
    // a second failure; the single one below shows that the leftovers were not tried.
    const auto result = world.run({world.preferences}, false, [](const std::string&) -> vorna::Result<bool> {
        return Error{"cannot move: Operation not permitted", EPERM};
    });
    EXPECT_TRUE(result.trashed.empty());
    EXPECT_EQ(result.bytes, 0);
    ASSERT_EQ(result.failures.size(), 1u);
    // The app does not lie below a container folder, so EPERM counts as a plain permission problem
    // and not as a protected one.
    EXPECT_EQ(result.failures[0].kind, Uninstall::Failure::Kind::permission);
    EXPECT_TRUE(fs::exists(world.preferences));
    EXPECT_TRUE(world.actions().empty());
}

TEST(UninstallRun, FailureKindsComeFromTheErrno) {
    using Kind = Uninstall::Failure::Kind;
    // Neither path exists. The kind is worked out from the error number and the text of the path,
    // without looking at the disk.
    const std::string container = "/h/Library/Containers/com.example.Editor";
    const std::string group = "/h/Library/Group Containers/group.x/y";
    // EACCES and EPERM are treated alike; the location then decides between protected and
    // permission.
    EXPECT_EQ(Uninstall::failureKind(Error{"any text", EACCES}, container), Kind::protected_);
    EXPECT_EQ(Uninstall::failureKind(Error{"any text", EPERM}, group), Kind::protected_);
    EXPECT_EQ(Uninstall::failureKind(Error{"any text", EACCES}, "/h/Library/Caches/x"), Kind::permission);
    // The message says "Permission denied", but the number is EBUSY, and the number wins. An error
    // without a number also ends up as other, whatever its text says.
    EXPECT_EQ(Uninstall::failureKind(Error{"Permission denied", EBUSY}, container), Kind::other);
    EXPECT_EQ(Uninstall::failureKind(Error{"Permission denied"}, container), Kind::other);
}

struct SummaryCase {
    std::int64_t bytes;
    // Only the lengths of the lists matter to the summary. `trashed` includes the deleted items,
    // so it must not be smaller than `deleted`.
    std::size_t trashed, deleted, errors;
    const char* detail;
    const char* expected;
};

void PrintTo(const SummaryCase& c, std::ostream* out) { *out << c.bytes << " bytes"; }

class UninstallSummary : public testing::TestWithParam<SummaryCase> {};

TEST_P(UninstallSummary, ReadsTheSameInEveryLocale) {
    // Copied into a string at once, because a later setlocale call may overwrite the buffer it
    // returned.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    // German writes decimals with a comma, so a summary built with locale-aware formatting would
    // say "1,5 GB" and fail the comparison.
    const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    const SummaryCase& c = GetParam();
    Uninstall::Result result;
    result.bytes = c.bytes;
    result.trashed.assign(c.trashed, "x");
    result.deleted.assign(c.deleted, "x");
    result.errors.assign(c.errors, "e");
    // The summary is made while the German locale is active, and the old locale is put back before
    // anything is checked, so that no later test inherits it.
    const std::string summary = Uninstall::runSummary(result, c.detail);
    std::setlocale(LC_ALL, before.c_str());
    EXPECT_EQ(summary, c.expected);
    // Comes last on purpose: without the locale the text has still been compared, and the skip
    // only reports that the check was weaker.
    if (!german) GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed; checked in the C locale only";
}

// The sizes sit on the borders. 1048575 is one byte short of a megabyte and reads 0 MB, 1073741823
// is one short of a gigabyte and reads 1023 MB, and one byte more switches to "1.0 GB". 1610612736
// is 1.5 * 1024^3. As soon as something was deleted, the wording changes and names the remainder:
// 3 - 2 = 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, UninstallSummary,
    testing::Values(SummaryCase{1048575, 1, 0, 0, "", "0 MB \u00B7 1 item(s) to the Trash"},
                    SummaryCase{1073741823, 2, 0, 1, "", "1023 MB \u00B7 2 item(s) to the Trash \u00B7 1 error(s)"},
                    SummaryCase{1073741824, 1, 1, 0, "", "1.0 GB \u00B7 1 deleted, 0 to the Trash"},
                    SummaryCase{1610612736, 3, 2, 0, "asked by agent", "1.5 GB \u00B7 2 deleted, 1 to the Trash \u00B7 asked by agent"}));

struct RetryWorld : RunWorld {
    // Builds the record an earlier run would have left. The reason and kind are the same in every
    // test, so what a retry does here depends on the path.
    Uninstall::Failure failure(const std::string& path, const std::string& app = "Editor") {
        return {path, "Permission denied", Uninstall::Failure::Kind::permission, app};
    }
};

struct RetryCase {
    const char* name;
    // Picks the path from the world of the running test, as its temporary folder is not known when
    // the cases are listed.
    std::function<std::string(RetryWorld&)> path;
    bool removed;  // else refused, unless vanished
    bool vanished = false;
};

void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.name; }

class UninstallRetry : public testing::TestWithParam<RetryCase> {};

TEST_P(UninstallRetry, AllowsOnlyWhatTheRulesAllow) {
    RetryWorld world;
    // A real bundle outside the roots, reachable from inside one through "Linked folder". It is
    // tried both ways, and neither may remove it.
    makeBundle(world.temp / "elsewhere/Linked.app", "com.example.Linked");
    fs::create_directory_symlink(world.temp / "elsewhere", world.apps / "Linked folder");
    makeBundle(world.apps / "Safari.app", "com.apple.Safari");
    // Lies in a root, but two folders down, which is deeper than a retry may reach.
    makeBundle(world.apps / "a/b/Deep.app", "com.example.Deep");
    const std::string path = GetParam().path(world);
    const auto result = Uninstall::retry({world.failure(path)}, false, world.home, world.roots, true, {}, world.context);
    // A path that no longer exists has nothing left to retry, so it drops out silently: no error
    // and no new failure.
    if (GetParam().vanished) {
        EXPECT_TRUE(result.trashed.empty());
        EXPECT_TRUE(result.errors.empty());
        EXPECT_TRUE(result.failures.empty());
    } else if (GetParam().removed) {
        EXPECT_EQ(result.trashed, std::vector<std::string>{path});
        EXPECT_TRUE(result.errors.empty());
        EXPECT_FALSE(fs::exists(path));
    } else {
        EXPECT_TRUE(result.trashed.empty());
        // A refusal gives a short error line, while the failure record carries the longer reason.
        // The text is the same for every refused case, including the kept bundle, which is neither
        // outside nor a link.
        EXPECT_EQ(result.errors, std::vector<std::string>{path + ": refused"});
        ASSERT_EQ(result.failures.size(), 1u);
        EXPECT_EQ(result.failures[0].kind, Uninstall::Failure::Kind::refused);
        EXPECT_EQ(result.failures[0].reason, "refused (outside home or a link)");
        EXPECT_TRUE(world.actions().empty());
    }
}

// "dotdot" names the installed editor, which the first case may remove, and is refused only for
// its spelling. "holding NUL" would shrink to the existing cache folder in a C call. The last row
// sets `vanished`, which the test looks at before `removed`.
INSTANTIATE_TEST_SUITE_P(
    Cases, UninstallRetry,
    testing::Values(
        RetryCase{"bundle in a root", [](RetryWorld& w) { return w.editor; }, true},
        RetryCase{"leftover", [](RetryWorld& w) { return w.cache; }, true},
        RetryCase{"dotdot", [](RetryWorld& w) { return w.apps.string() + "/../Applications/Editor.app"; }, false},
        RetryCase{"through a linked folder",
                  [](RetryWorld& w) { return (w.apps / "Linked folder/Linked.app").string(); }, false},
        RetryCase{"kept bundle", [](RetryWorld& w) { return (w.apps / "Safari.app").string(); }, false},
        RetryCase{"two folders down", [](RetryWorld& w) { return (w.apps / "a/b/Deep.app").string(); }, false},
        RetryCase{"outside", [](RetryWorld& w) { return (w.temp / "elsewhere/Linked.app").string(); }, false},
        RetryCase{"relative", [](RetryWorld&) { return std::string("Library/Caches"); }, false},
        RetryCase{"holding NUL", [](RetryWorld& w) { return w.cache + std::string(1, '\0') + "x"; }, false},
        RetryCase{"vanished", [](RetryWorld& w) { return w.cache + ".gone"; }, false, true}),
    [](const testing::TestParamInfo<RetryCase>& row) { return test::caseName(row.param.name); });

TEST(UninstallRetry, LogsTheRetrySummaryWithTheDistinctAppsSorted) {
    RetryWorld world;
    // Reports 3072 kilobytes, or 3 MB, for each path, so the two removed items add up to 6291456
    // bytes, the "6 MB" of the log line.
    const std::string du = test::fakeTool(world.temp.path(), "du", "echo \"3072\t$3\"");
    // Only the measuring changes. The new context uses the same folder, so the store and the trash
    // stay where world.actions() looks.
    world.context = test::isolatedContext(world.temp.path(), du);
    // /etc/passwd is refused, which gives the one error, yet its app is still named in the log
    // line.
    const auto result = Uninstall::retry({world.failure(world.cache, "Zed"), world.failure("/etc/passwd", "alpha"),
                                          world.failure(world.preferences, "Zed")},
                                         false, world.home, world.roots, true, {}, world.context);
    EXPECT_EQ(result.trashed.size(), 2u);
    EXPECT_EQ(result.bytes, 2 * 3072 * 1024);
    const auto actions = world.actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].actor, "owner");
    // "Zed" was passed twice and appears once. It comes before "alpha" because the sort is by
    // bytes, where capitals come first.
    EXPECT_EQ(actions[0].name, "Zed, alpha");
    EXPECT_EQ(actions[0].detail, "6 MB \u00B7 2 item(s) to the Trash \u00B7 retry \u00B7 1 error(s)");
}

TEST(UninstallFailures, TheFileKeepsRetryableKindsAndForgetsVanishedPaths) {
    RunWorld world;
    using Kind = Uninstall::Failure::Kind;
    const fs::path file = world.context.store / Uninstall::failuresFile;
    // Kinds gone and refused are dropped on saving, since trying again cannot help. The last path
    // does not exist either, but its kind is kept, so it is written and only falls away on
    // reading.
    const std::vector<Uninstall::Failure> failures{
        {world.cache, "Permission denied", Kind::permission, "Editor"},
        {"/gone/x", "not found again, left alone", Kind::gone, "Editor"},
        {world.preferences, "refused (outside home or a link)", Kind::refused, "Editor"},
        {world.preferences, "I/O error", Kind::other, "Editor"},
        {world.home + "/Library/Containers/vanished", "Operation not permitted", Kind::protected_, "Editor"},
    };
    Uninstall::saveFailures(failures, world.context);
    // The file writes each "/" as "\/", so the temporary folder's path needs the same treatment
    // before it can be part of the expected text.
    const std::string escaped = [&] {
        std::string text;
        for (char c : world.temp.path().string()) text += c == '/' ? std::string("\\/") : std::string(1, c);
        return text;
    }();
    // Compared byte for byte: keys in alphabetical order, no spaces, records in the order they
    // were passed in.
    EXPECT_EQ(Files::read(file),
              "[{\"app\":\"Editor\",\"kind\":\"permission\",\"path\":\"" + escaped +
                  "\\/my home\\/Library\\/Caches\\/com.example.Editor\",\"reason\":\"Permission denied\"},"
                  "{\"app\":\"Editor\",\"kind\":\"other\",\"path\":\"" + escaped +
                  "\\/my home\\/Library\\/Preferences\\/com.example.Editor.plist\",\"reason\":\"I\\/O error\"},"
                  "{\"app\":\"Editor\",\"kind\":\"protected\",\"path\":\"" + escaped +
                  "\\/my home\\/Library\\/Containers\\/vanished\",\"reason\":\"Operation not permitted\"}]");
    // Reading leaves out the vanished container, so only the first and fourth records return.
    // Their paths were created by the world.
    EXPECT_EQ(Uninstall::savedFailures(world.context), (std::vector<Uninstall::Failure>{failures[0], failures[3]}));

    // With nothing worth retrying the file is removed; otherwise the older failures would still be
    // offered.
    Uninstall::saveFailures({failures[1], failures[2]}, world.context);
    EXPECT_FALSE(fs::exists(file));
    // Text that is no JSON, an object in place of the list, an unknown kind, a path that is a
    // number, and an entry that is no object. The third uses the path "/", which exists, so only
    // its kind can rule it out.
    for (const char* text : {"not json", "{}", "[{\"app\":\"E\",\"kind\":\"sideways\",\"path\":\"\\/\",\"reason\":\"r\"}]",
                             "[{\"app\":\"E\",\"kind\":\"other\",\"path\":7,\"reason\":\"r\"}]", "[1]"}) {
        writeText(file, text);
        EXPECT_TRUE(Uninstall::savedFailures(world.context).empty()) << text;
    }
}

TEST(UninstallFailures, RecordsRoundTrip) {
    // The values follow the order of the fields: trashed, deleted, bytes, errors, failures.
    const Uninstall::Result result{{"/a", "/b"}, {"/b"}, 42, {"/c: no"},
                                   {{"/c", "no", Uninstall::Failure::Kind::protected_, "App"}}};
    EXPECT_EQ(Uninstall::Result::fromJson(result.toJson()), result);
    auto missing = result.toJson();
    missing.erase("errors");
    EXPECT_FALSE(Uninstall::Result::fromJson(missing));
    // The enumerator ends in an underscore because "protected" is a C++ keyword; the JSON uses the
    // plain word.
    EXPECT_EQ(result.toJson()["failures"][0]["kind"], "protected");
}

// ---- As an unprivileged user: permission failures and access tests ----
//
// CI runs as root, whom no permission stops. The root test lays out a world, makes parts of it root's own, and
// runs this binary again as uid 65534 for the test below, which does the run and reports through its status.

constexpr const char* nobodyWorldVariable = "VORNA_UNINSTALL_NOBODY_WORLD";

TEST(UninstallAsNobody, PermissionFailuresAndAccess) {
    // The variable holds the path of the prepared world and is also the switch: in an ordinary run
    // it is unset and the test skips.
    const char* world = std::getenv(nobodyWorldVariable);
    if (!world) GTEST_SKIP() << "run by UninstallPermissions.FromAnUnprivilegedUser";
    // The group has to change first. Once setuid has given up root, setgid would no longer be
    // permitted.
    ASSERT_EQ(::setgid(65534), 0);
    ASSERT_EQ(::setuid(65534), 0);
    const fs::path root = world;
    const std::string home = (root / "home").string();
    auto context = test::isolatedContext(root);
    const std::string container = home + "/Library/Containers/com.example.Editor";
    const std::string preferences = home + "/Library/Preferences/com.example.Editor.plist";
    const auto result = Uninstall::run((root / "Applications/Editor.app").string(), {container, preferences}, "owner",
                                       "", false, home, {(root / "Applications").string()}, true, {}, context);
    // The app can be moved because its folder belongs to this user. That has to succeed, since a
    // run stops when the app itself cannot be removed and would not reach the leftovers.
    ASSERT_EQ(result.trashed, std::vector<std::string>{(root / "Applications/Editor.app").string()});
    ASSERT_EQ(result.failures.size(), 2u) << testing::PrintToString(result.errors);
    EXPECT_EQ(result.failures[0].path, container);
    EXPECT_EQ(result.failures[0].kind, Uninstall::Failure::Kind::protected_);
    EXPECT_EQ(result.failures[1].path, preferences);
    EXPECT_EQ(result.failures[1].kind, Uninstall::Failure::Kind::permission);

    using Kind = Uninstall::Failure::Kind;
    // For a protected failure the answer depends on the container: one whose Data folder cannot be
    // opened gives no access, one without a Data folder does, and one that does not exist gives
    // none.
    EXPECT_FALSE(Uninstall::canAccess({container, "", Kind::protected_, "Editor"}));
    EXPECT_TRUE(Uninstall::canAccess({home + "/Library/Containers/com.example.NoData", "", Kind::protected_, "Editor"}));
    EXPECT_FALSE(Uninstall::canAccess({home + "/Library/Containers/missing", "", Kind::protected_, "Editor"}));
    // The same absent path with the kind permission gives true, so the container check applies to
    // protected failures only.
    EXPECT_TRUE(Uninstall::canAccess({home + "/Library/Containers/missing", "", Kind::permission, "Editor"}));
}

TEST(UninstallPermissions, FromAnUnprivilegedUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to lay out files another user may not change";
    test::TempFolder temp;
    const fs::path home = temp / "home";
    makeBundle(temp / "Applications/Editor.app", "com.example.Editor");
    writeText(home / "Library/Containers/com.example.Editor/Data/x", "x");
    writeText(home / "Library/Containers/com.example.NoData/x", "x");
    writeText(home / "Library/Preferences/com.example.Editor.plist", "x");
    fs::create_directories(temp / "data");
    fs::create_directories(temp / "store");
    // Everything is nobody's but the two folders the leftovers lie in and the container's Data: root's, 0755 and
    // 0700, so renaming out of them is refused.
    for (const auto& entry : fs::recursive_directory_iterator(temp.path())) {
        (void)::lchown(entry.path().c_str(), 65534, 65534);
    }
    (void)::chown(temp.path().c_str(), 65534, 65534);
    // Renaming an entry needs write permission on the folder it lies in. These two become root's
    // with 0755, so the other user can look inside but cannot move anything out.
    for (const char* folder : {"Library/Containers", "Library/Preferences"}) {
        ASSERT_EQ(::chown((home / folder).c_str(), 0, 0), 0);
        ::chmod((home / folder).c_str(), 0755);
    }
    // The container around it stays with the other user, so this folder is what makes the access
    // test answer no.
    ASSERT_EQ(::chown((home / "Library/Containers/com.example.Editor/Data").c_str(), 0, 0), 0);
    ::chmod((home / "Library/Containers/com.example.Editor/Data").c_str(), 0700);
    ::chmod(temp.path().c_str(), 0755);

    // Lies outside the world, so it is not part of what the child works on, and carries the
    // process id so that parallel runs do not share it.
    const std::string log = (fs::temp_directory_path() / ("vorna-nobody-" + std::to_string(::getpid()) + ".log")).string();
    {
        // The link is resolved here to get the real path of this binary. The filter limits the
        // child to the one test that expects the variable.
        test::BackgroundProgram child({fs::read_symlink("/proc/self/exe").string(),
                                       "--gtest_filter=UninstallAsNobody.PermissionFailuresAndAccess"},
                                      test::BackgroundProgram::ourEnvironmentWith(
                                          {std::string(nobodyWorldVariable) + "=" + temp.path().string()}),
                                      log);
        ASSERT_TRUE(child.started());
        // gtest prints its closing " ran. (" line whether tests pass or fail, so a failing child
        // ends the wait as well, and its output can be shown.
        ASSERT_TRUE(test::waitUntil([&] { return Files::read(log).value_or("").find(" ran. (") != std::string::npos; },
                                    std::chrono::seconds(60)));
    }
    const std::string output = Files::read(log).value_or("");
    fs::remove(log);
    // A skipped test is not counted as passed, so a child that did not receive the variable fails
    // here too.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
}  // namespace vorna
