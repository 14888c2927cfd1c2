// Tests of Cleanup::treat (removal beneath home, with links swapped in at the worst moments), measureSizes with a
// fake du and freeBytes.
#include "VornaCore/cleanup/CleanupRemoval.h"
#include "VornaCore/cleanup/CleanupSafety.h"
#include "VornaCore/cleanup/CleanupSizes.h"
#include "tests/cleanup/CleanupFixture.h"
#include "tests/support/FakeTool.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

namespace vorna {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a missing file fails the comparison with
// its expected content instead of throwing.
std::string removalRead(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Runs `body` in a forked child and gives its exit status (a failed check exits 1).
int inRemovalChild(const std::function<int()>& body) {
    // Changes of user or mount namespace made by `body` end with the child and never reach the
    // test process. `_exit` skips static destructors and exit handlers, which belong to the
    // parent. A gtest check that failed in the child would not be counted by the parent, so the
    // bodies report through their return value.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    int status = 0;
    ::waitpid(child, &status, 0);
    // Death by a signal becomes 128 plus its number, as in a shell: signal 11 gives 139, which
    // cannot be mistaken for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(CleanupRemoval, ContentsKeepsTheFolderAndNamesTheEntryThatStays) {
    test::CleanupHome fixture;
    const std::string cache = fixture.folder(".cache/pip");
    fixture.file(".cache/pip/wheel.whl");
    fixture.file(".cache/pip/.hidden");
    fixture.file(".cache/pip/blocked/inside");
    // The error names the direct entry of the cleaned folder that stays, "blocked", and not the
    // file "inside" that could not be removed from it.
    const std::string expected = "~/.cache/pip/blocked: " + std::string(std::strerror(EACCES));
    // Unlinking a file needs write permission on its folder, so mode 0555 on "blocked" protects
    // "inside". Root is not bound by the mode, hence the second branch.
    if (::geteuid() != 0) {
        ::chmod(fixture.at(".cache/pip/blocked").c_str(), 0555);
        // The mode is given back right after the call, before any check, because a folder without
        // write permission could not be emptied later.
        const auto errors = Cleanup::treat(Cleanup::Removal::contents, "~/.cache/pip", fixture.context);
        ::chmod(fixture.at(".cache/pip/blocked").c_str(), 0755);
        EXPECT_EQ(errors, std::vector<std::string>{expected});
    } else {
        // Root removes anything: an unprivileged user empties its folder, and root owns the blocking entry.
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        // The order matters: everything goes to the unprivileged user first, then "blocked" and
        // its file go back to root. The iterator does not yield its starting folder, which is why
        // that one is changed separately.
        for (const auto& entry : fs::recursive_directory_iterator(fixture.temp.path())) {
            ::lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid);
        }
        ::chown(fixture.temp.path().c_str(), nobody->pw_uid, nobody->pw_gid);
        ::chown(fixture.at(".cache/pip/blocked").c_str(), 0, 0);
        ::chown(fixture.at(".cache/pip/blocked/inside").c_str(), 0, 0);
        // The ids are copied because the record from getpwnam lies in static storage that a later
        // lookup may overwrite.
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        const int status = inRemovalChild([&] {
            // The group has to change first: once the user id is unprivileged, setgid would be
            // refused. Status 2 tells this failure from a wrong result, which gives 1.
            if (::setgid(gid) != 0 || ::setuid(uid) != 0) return 2;
            const auto errors = Cleanup::treat(Cleanup::Removal::contents, "~/.cache/pip", fixture.context);
            return errors == std::vector<std::string>{expected} ? 0 : 1;
        });
        EXPECT_EQ(status, 0);
    }
    EXPECT_TRUE(fs::exists(cache));
    EXPECT_FALSE(fs::exists(fixture.at(".cache/pip/wheel.whl")));
    EXPECT_FALSE(fs::exists(fixture.at(".cache/pip/.hidden")));
    EXPECT_TRUE(fs::exists(fixture.at(".cache/pip/blocked/inside")));
}

TEST(CleanupRemoval, DeleteAndTrash) {
    test::CleanupHome fixture;
    fixture.file("Projects/p/node_modules/a/b/c.js");
    fixture.file("Projects/p/package.json");
    // An absolute path beneath home is accepted just like the "~" form. The whole tree goes, while
    // the file beside it stays.
    EXPECT_TRUE(Cleanup::treat(Cleanup::Removal::remove, fixture.at("Projects/p/node_modules"), fixture.context).empty());
    EXPECT_FALSE(fs::exists(fixture.at("Projects/p/node_modules")));
    EXPECT_TRUE(fs::exists(fixture.at("Projects/p/package.json")));

    fixture.file("Downloads/tool.dmg", "image");
    EXPECT_TRUE(Cleanup::treat(Cleanup::Removal::trash, "~/Downloads/tool.dmg", fixture.context).empty());
    EXPECT_FALSE(fs::exists(fixture.at("Downloads/tool.dmg")));
    // The trash keeps a pair for each entry: the file itself under "files" and a record of the
    // same name plus ".trashinfo" under "info".
    EXPECT_EQ(removalRead(fixture.at(".local/share/Trash/files/tool.dmg")), "image");
    const auto info = removalRead(fixture.at(".local/share/Trash/info/tool.dmg.trashinfo"));
    // The record holds the absolute path, although the call was given the "~" form.
    EXPECT_NE(info.find("Path=" + fixture.at("Downloads/tool.dmg")), std::string::npos) << info;

    // Removing something that is not there is reported as an error, under the path as the caller
    // spelled it.
    const auto missing = Cleanup::treat(Cleanup::Removal::remove, "~/Projects/gone", fixture.context);
    EXPECT_EQ(missing, std::vector<std::string>{"~/Projects/gone: " + std::string(std::strerror(ENOENT))});
    // For these two kinds `treat` reports no error even for "/usr/lib", a path that the other
    // three kinds refuse in the next test.
    EXPECT_TRUE(Cleanup::treat(Cleanup::Removal::command, "/usr/lib", fixture.context).empty());
    EXPECT_TRUE(Cleanup::treat(Cleanup::Removal::admin, "/usr/lib", fixture.context).empty());
}

TEST(CleanupRemoval, RefusedPathsOpenNothing) {
    test::CleanupHome fixture;
    fixture.folder("ab");
    int opened = 0;
    // The hook runs once a path has passed the safety test, so a count of zero shows that each
    // refusal came before that point.
    fixture.context.afterSafetyTest = [&](const std::string&) { ++opened; };
    // The paths are an empty one, a relative one whose folder does exist, one outside home, one
    // that climbs out, and home itself. In "~/ab/../../x" the first ".." leads back to home and
    // the second above it, so "x" would lie beside home.
    for (const std::string& path : {std::string(), std::string("ab"), std::string("/usr/lib"),
                                    std::string("~/ab/../../x"), fixture.home}) {
        for (const auto removal : {Cleanup::Removal::contents, Cleanup::Removal::remove, Cleanup::Removal::trash}) {
            EXPECT_EQ(Cleanup::treat(removal, path, fixture.context), std::vector<std::string>{Cleanup::refusal(path)})
                << path;
        }
    }
    EXPECT_EQ(opened, 0);
}

TEST(CleanupRemoval, LinkSwappedInAfterTheTestIsRefused) {
    // The link leads once outside home and once to a folder within it, so a check that the final
    // place is still beneath home would not be enough to pass.
    for (const bool toDocuments : {false, true}) {
        test::CleanupHome fixture;
        fixture.file(".cache/pip/wheel.whl");
        fixture.file(".cache/pip/sub/x");
        const std::string outside = toDocuments ? fixture.folder("Documents") : fixture.temp.path().string() + "/outside";
        // `fixture.file` takes a path relative to home, so the place is rewritten in that form
        // first.
        fixture.file(fs::relative(outside, fixture.home).string() + "/pip/precious");
        // The same names exist behind the link on purpose: code that followed it would find
        // "pip/sub/x" and delete it. With nothing there, the test could pass without proving
        // anything.
        fixture.file(fs::relative(outside, fixture.home).string() + "/pip/sub/x");
        // The swap replaces ".cache", two levels above the path being treated, so looking only at
        // the last component for a link would not notice it.
        fixture.context.afterSafetyTest = [&](const std::string&) {
            fs::rename(fixture.at(".cache"), fixture.at(".cache-real"));
            fs::create_directory_symlink(outside, fixture.at(".cache"));
        };
        for (const auto removal : {Cleanup::Removal::contents, Cleanup::Removal::remove, Cleanup::Removal::trash}) {
            EXPECT_EQ(Cleanup::treat(removal, "~/.cache/pip/sub", fixture.context),
                      std::vector<std::string>{Cleanup::refusal("~/.cache/pip/sub")})
                << toDocuments;
            // `fs::remove` deletes the link and not what it points to. It has to go before the
            // real folder is renamed back, as a folder cannot be renamed onto a link.
            fs::remove(fixture.at(".cache"));
            fs::rename(fixture.at(".cache-real"), fixture.at(".cache"));
        }
        EXPECT_TRUE(fs::exists(outside + "/pip/precious"));
        EXPECT_TRUE(fs::exists(outside + "/pip/sub/x"));
        EXPECT_TRUE(fs::exists(fixture.at(".cache/pip/sub/x")));

        // Inside the removal walk: a sub-folder swapped for a link just before it is opened.
        fixture.context.afterSafetyTest = nullptr;
        fixture.context.beforeOpenFolder = [&](int, std::string_view name) {
            // The swap happens once: as soon as "sub" is a link, further calls of the hook leave
            // it alone.
            if (name != "sub" || fs::is_symlink(fixture.at(".cache/pip/sub"))) return;
            fs::rename(fixture.at(".cache/pip/sub"), fixture.at(".cache/sub-real"));
            fs::create_directory_symlink(outside + "/pip/sub", fixture.at(".cache/pip/sub"));
        };
        (void)Cleanup::treat(Cleanup::Removal::contents, "~/.cache/pip", fixture.context);
        // The errors of this call are left open. What counts is that nothing behind the link is
        // lost while the plain file beside it is still removed.
        EXPECT_TRUE(fs::exists(outside + "/pip/sub/x")) << toDocuments;
        EXPECT_TRUE(fs::exists(outside + "/pip/precious")) << toDocuments;
        EXPECT_FALSE(fs::exists(fixture.at(".cache/pip/wheel.whl")));
    }
}

TEST(CleanupRemoval, TrashOnAnotherFileSystemStaysThere) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs in a private mount namespace needs root";
    test::CleanupHome fixture;
    const std::string mounted = fixture.folder("mnt");
    // The mount is made in a child so that it vanishes with the child's namespace.
    const int status = inRemovalChild([&] {
        if (::unshare(CLONE_NEWNS) != 0) return 3;
        // This must come before the tmpfs is mounted: where "/" is a shared mount, the new mount
        // would otherwise spread to the namespace of the parent.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 3;
        if (::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=4m") != 0) return 3;
        // The file is written after the mount, since the mount would hide anything placed in the
        // folder earlier.
        fixture.file("mnt/cache/tool.dmg", "image");
        if (!Cleanup::treat(Cleanup::Removal::trash, "~/mnt/cache/tool.dmg", fixture.context).empty()) return 10;
        const uid_t uid = ::getuid();
        // A rename cannot cross file systems, so the trash for this file is a folder at the top of
        // its own mount, named after the user id: ".Trash-0" for root.
        const std::string trash = mounted + "/.Trash-" + std::to_string(uid);
        if (removalRead(trash + "/files/tool.dmg") != "image") return 11;
        if (fs::exists(fixture.at(".local/share/Trash/files/tool.dmg"))) return 12;
        // A link swapped in for the parent after the test is refused, and the target is not touched.
        fixture.file("mnt/cache/other.dmg", "image");
        fixture.file("outside/other.dmg", "keep");
        // The hook is set on a copy, so the context of the fixture stays without one.
        auto context = fixture.context;
        context.afterSafetyTest = [&](const std::string&) {
            // After the swap the parent leads to a file of the same name on the file system of
            // home, which must keep its content "keep".
            fs::rename(mounted + "/cache", mounted + "/cache-real");
            fs::create_directory_symlink(fixture.at("outside"), mounted + "/cache");
        };
        const auto errors = Cleanup::treat(Cleanup::Removal::trash, "~/mnt/cache/other.dmg", context);
        if (errors != std::vector<std::string>{Cleanup::refusal("~/mnt/cache/other.dmg")}) {
            // The parent only sees an exit status, so the errors are printed here to be of use
            // when the test fails.
            for (const auto& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
            return 13;
        }
        return removalRead(fixture.at("outside/other.dmg")) == "keep" ? 0 : 1;
    });
    // Status 3 stands for a system that does not allow the mount. The other codes each name a step
    // that went wrong.
    if (status == 3) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(status, 0);
}

// An item without `bytes` is still to be measured; one that has a value keeps it.
Cleanup::Item sizedItem(const std::string& id, std::vector<std::string> paths, std::optional<std::int64_t> bytes = {}) {
    Cleanup::Item item;
    item.id = id;
    item.paths = std::move(paths);
    item.bytes = bytes;
    return item;
}

TEST(CleanupSizes, MeasuredByAFakeDu) {
    test::CleanupHome fixture;
    const std::string calls = fixture.at("du-calls");
    // The fake logs its third argument, the path, then prints "7" and a tab as du does, which
    // counts as 7 KiB. The patterns match anywhere in the path, so "hang2" sleeps as well.
    fixture.context.tools.du = test::fakeTool(fixture.temp.path(), "du",
                                              "echo \"$3\" >> " + calls +
                                                  "\ncase \"$3\" in *hang*) sleep 30;; *slow*) sleep 0.8;; esac\necho \"7\t$3\"");
    std::vector<std::string> many;
    // The expected sum counts space on disk, not length. `st_blocks` is in units of 512 bytes, so
    // with 4 KiB blocks a file of 5000 bytes typically takes 16 units, or 8192 bytes.
    std::int64_t fileBytes = 0;
    for (int i = 0; i < 50; ++i) {
        many.push_back(fixture.file("many/f" + std::to_string(i), std::string(5000, 'x')));
        struct stat status {};
        ::lstat(many.back().c_str(), &status);
        fileBytes += static_cast<std::int64_t>(status.st_blocks) * 512;
    }
    // Slower than the caller's limit, yet within the 20 s a folder of a many-paths item gets.
    many.push_back(fixture.folder("many/slow-folder"));
    std::vector<Cleanup::Item> items = {
        sizedItem("many", many),
        sizedItem("two", {fixture.folder("a"), fixture.folder("b")}),
        sizedItem("hangs", {fixture.folder("hang")}),
        sizedItem("partly", {fixture.folder("hang2"), fixture.folder("c")}),
        sizedItem("given", {fixture.folder("given")}, 12),
        sizedItem("missing", {fixture.at("many/missing")}),
    };
    // With half a second allowed, "two" gets 7 + 7 = 14 KiB. In "partly" the hanging folder adds
    // nothing and the other still gives 7 KiB.
    Cleanup::measureSizes(items, 0.5, fixture.context);
    EXPECT_EQ(items[0].bytes, fileBytes + 7 * 1024);
    EXPECT_EQ(items[1].bytes, 14 * 1024);
    // An item of which nothing could be measured stays without a size; it does not become 0.
    EXPECT_FALSE(items[2].bytes);
    EXPECT_EQ(items[3].bytes, 7 * 1024);
    EXPECT_EQ(items[4].bytes, 12);
    EXPECT_EQ(items[5].bytes, 7 * 1024);  // du's own word, as for any path of the parallel step
    const auto log = removalRead(calls);
    // The log shows that du is not started for an item whose size is already given.
    EXPECT_EQ(log.find(fixture.at("given")), std::string::npos);
    // Plain files of the large item are summed without du. The search is for a part of the text,
    // so "many/f1" covers "f10" to "f19" too.
    EXPECT_EQ(log.find(fixture.at("many/f1")), std::string::npos);
    EXPECT_NE(log.find(fixture.at("many/slow-folder")), std::string::npos);

    std::vector<Cleanup::Item> untimed = {sizedItem("nan", {fixture.folder("d")}),
                                          sizedItem("negative", {fixture.folder("e")})};
    // A limit that is not a number or is negative measures nothing and starts no du. NaN needs a
    // case of its own, as each ordered comparison with it is false.
    Cleanup::measureSizes(untimed, std::nan(""), fixture.context);
    Cleanup::measureSizes(untimed, -5, fixture.context);
    EXPECT_FALSE(untimed[0].bytes);
    EXPECT_FALSE(untimed[1].bytes);
    EXPECT_EQ(removalRead(calls).find(fixture.at("d")), std::string::npos);
}

// A disk mounted inside a target is never emptied by the clean-up (its removal stays on the target's file
// system), so the size offered does not count it, as "du -x" would not.
TEST(CleanupSizes, AFileSystemMountedInsideIsNotCounted) {
    test::CleanupHome fixture;
    // The real du is needed here, because the fake prints the same number for whatever it is
    // given.
    fixture.context.tools.du = "/usr/bin/du";
    const std::string cache = fixture.folder(".cache/tool");
    fixture.file(".cache/tool/own", std::string(8192, 'x'));
    const std::string mounted = fixture.folder(".cache/tool/mounted");
    const int status = inRemovalChild([&] {
        if (::unshare(CLONE_NEWNS) != 0) return 3;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 3;
        if (::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=64m") != 0) return 3;
        // The temporary stream is closed at the end of the statement, so all 32 MiB are written
        // before the measuring starts.
        std::ofstream(mounted + "/large", std::ios::binary) << std::string(32 << 20, 'x');
        std::vector<Cleanup::Item> items = {sizedItem("target", {cache})};
        Cleanup::measureSizes(items, 20, fixture.context);
        if (!items[0].bytes) return 10;
        // The bound of 1 MiB lies far above the 8 KiB file of the target and far below the 32 MiB
        // on the mount, so block sizes do not matter.
        return *items[0].bytes > 0 && *items[0].bytes < (1 << 20) ? 0 : 11;
    });
    if (status == 3) GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(status, 0);
}

TEST(CleanupSizes, FreeBytesCountsAFileSystemOnce) {
    test::CleanupHome fixture;
    // The temporary folder lies within home, so its file system must not be added a second time.
    fixture.context.temporary = fixture.folder("tmp");
    const auto available = [](const std::string& path) {
        struct statvfs status {};
        ::statvfs(path.c_str(), &status);
        // Both factors are widened before the product is taken. `f_bavail` counts the blocks open
        // to unprivileged users, in units of `f_frsize`.
        return static_cast<std::int64_t>(status.f_bavail) * static_cast<std::int64_t>(status.f_frsize);
    };
    struct stat root {}, home {};
    ::stat("/", &root);
    ::stat(fixture.home.c_str(), &home);
    // Equal device numbers mean one file system: with 50 GB free on a single disk the answer is 50
    // GB, not 100.
    const std::int64_t expected = available("/") + (root.st_dev == home.st_dev ? 0 : available(fixture.home));
    // Free space moves while others write; a double count would be off by a whole file system.
    EXPECT_NEAR(static_cast<double>(Cleanup::freeBytes(fixture.context)), static_cast<double>(expected), 64e6);
}

}  // namespace
}  // namespace vorna
