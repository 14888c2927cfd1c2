// Rename: which installed host bundles qualify, and the detached script moving one on a fixture app root.
#include "VornaCore/module/Rename.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <thread>

namespace fs = std::filesystem;
using namespace vorna;

namespace {

// Checks the rename in two stages: Rename::destination decides whether a bundle path may be
// renamed and gives the new path, and Rename::move starts the work, which runs on after the call
// returns. Each test that touches the disk works on its own copy of the fixture tree, because a
// move changes it. Results are polled from files: once started, the fixture app leaves the path it
// was started from in a file named launched in the app root. A sleeping child process plays the
// running host, and an id that no process has plays a host that is already gone.
const fs::path fixtureRoot = fs::path(VORNA_FIXTURES_DIR) / "module/rename/Applications";
const fs::path executable = "Contents/MacOS/Velmo Brisko";
// No process ever has this id (it lies above the kernel's highest pid), so the script does not wait.
constexpr std::int32_t gonePid = std::numeric_limits<std::int32_t>::max();

/// A copy of the fixture app root, which the script may change.
fs::path copyRoot(const test::TempFolder& temp) {
    const fs::path root = temp / "Applications";
    fs::copy(fixtureRoot, root, fs::copy_options::recursive);
    return root;
}

// Looks every 20 ms and gives the whole content at the first sight of the file, or nullopt once
// the limit has passed. The steady clock keeps a change of the wall clock from shortening or
// stretching the wait.
std::optional<std::string> waitForFile(const fs::path& file, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(file)) {
            std::ifstream in(file);
            return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

/// A child process that lives until ended, for the script to wait on.
class Sleeper {
public:
    // fork returns 0 in the child, which then stays in the loop and never runs any test code.
    // pause comes back after a handled signal, hence the loop around it.
    Sleeper() : pid_(::fork()) {
        if (pid_ == 0) {
            for (;;) ::pause();
        }
    }
    ~Sleeper() { end(); }
    pid_t pid() const { return pid_; }
    // Reaping matters as much as killing: an unreaped child stays a zombie whose id still exists,
    // so a script watching that id would go on waiting. Setting the id to -1 makes the later call
    // from the destructor do nothing, and the guard also keeps a failed fork's -1 away from kill,
    // where it would address every process.
    void end() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_;
};

}  // namespace

TEST(RenameDestination, QualifiesOnlyTheOldBundleInAListedWritableFolderWithTheNewNameFree) {
    test::TempFolder temp;
    const fs::path root = copyRoot(temp);
    const std::string old = (root / "Velmo Vorna.app").string();
    const auto always = [](const fs::path&) { return true; };
    const auto never = [](const fs::path&) { return false; };
    const std::vector<fs::path> roots = {"/Applications", root};

    EXPECT_EQ(Rename::newAppFile(), "Velmo Brisko.app");
    EXPECT_EQ(Rename::destination(old, roots, always), root / "Velmo Brisko.app");

    fs::path askedAbout;
    // The writability question must be put about the folder that holds the bundle, since renaming
    // changes that folder's entries and not the bundle itself.
    EXPECT_FALSE(Rename::destination(old, roots, [&](const fs::path& folder) {
        askedAbout = folder;
        return never(folder);
    })) << "a folder that is not writable";
    EXPECT_EQ(askedAbout, root);

    struct Case {
        std::string name;
        std::string bundle;
        std::vector<fs::path> roots;
    };
    // Paths are compared as written, so a trailing slash on either side is enough to refuse. In
    // the last case the bare name has an empty parent path that equals the listed empty root, so
    // matching folders alone would let it through.
    const std::vector<Case> refused = {
        {"already the new name", (root / "Velmo Brisko.app").string(), roots},
        {"another app", (root / "Velmo Day.app").string(), roots},
        {"name differs in case", (root / "velmo vorna.app").string(), roots},
        {"trailing slash on the bundle", old + "/", roots},
        {"folder not among the roots", old, {"/Applications"}},
        {"root listed with a trailing slash", old, {root.string() + "/"}},
        {"no folder at all", "Velmo Vorna.app", {""}},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(Rename::destination(c.bundle, c.roots, always)) << c.name;
    }

    // fs::exists follows links and would report this path as free, so the check has to look at the
    // entry itself.
    fs::create_symlink(temp / "nowhere", root / "Velmo Brisko.app");
    EXPECT_FALSE(Rename::destination(old, roots, always)) << "a dangling link occupies the new path";
    fs::remove(root / "Velmo Brisko.app");
    fs::create_directory(root / "Velmo Brisko.app");
    EXPECT_FALSE(Rename::destination(old, roots, always)) << "a bundle already at the new path";
}

TEST(RenameScript, StartsTheAppOnlyWhenAskedTo) {
    const std::string withStart = Rename::script(true);
    const std::string without = Rename::script(false);
    // The start comes after the closing fi, so it runs whichever way the move went; the last move
    // test relies on that.
    EXPECT_TRUE(withStart.ends_with("\nfi\nsetsid -f \"$app/$5\" </dev/null >/dev/null 2>&1"));
    EXPECT_TRUE(without.ends_with("\nfi\ntrue"));
    EXPECT_EQ(without.find("setsid"), std::string::npos);
    EXPECT_EQ(withStart.find(" open "), std::string::npos);
    EXPECT_NE(withStart.back(), '\n');
}

TEST(RenameMove, WaitsForTheHostThenMovesTheBundleRepointsTheLinkAndStartsTheNewApp) {
    test::TempFolder temp;
    const fs::path root = copyRoot(temp);
    const fs::path link = temp / "bin/rureredo";
    fs::create_directory(temp / "bin");
    fs::create_symlink(root / "Velmo Vorna.app/Contents/MacOS/rureredo", link);
    const auto target = Rename::destination((root / "Velmo Vorna.app").string(), {root});
    ASSERT_TRUE(target);

    Sleeper host;
    ASSERT_GT(host.pid(), 0);
    const auto started = Rename::move(root / "Velmo Vorna.app", *target, host.pid(), link, true, executable);
    ASSERT_TRUE(started) << started.error().message;
    // That nothing happens cannot be polled for, so this gives a script that failed to wait enough
    // time to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(fs::exists(root / "Velmo Vorna.app")) << "nothing moves while the host runs";
    host.end();

    // Starting the app is the last line of the script, so the move and the link are settled once
    // this file exists and the checks below need no wait.
    const auto launched = waitForFile(root / "launched");
    ASSERT_TRUE(launched) << "the app was not started";
    EXPECT_EQ(*launched, (*target / executable).string());
    EXPECT_FALSE(fs::exists(root / "Velmo Vorna.app"));
    EXPECT_TRUE(fs::is_regular_file(root / "Velmo Brisko.app/Contents/MacOS/rureredo"));
    EXPECT_EQ(fs::read_symlink(link), root / "Velmo Brisko.app/Contents/MacOS/rureredo");
}

TEST(RenameMove, LeavesALinkToAnotherToolAloneAndStartsNothingWithoutRelaunch) {
    test::TempFolder temp;
    const fs::path root = copyRoot(temp);
    const fs::path link = temp / "rureredo";
    fs::create_symlink("/usr/local/lib/rureredo", link);

    ASSERT_TRUE(Rename::move(root / "Velmo Vorna.app", root / "Velmo Brisko.app", gonePid, link, false, executable));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Without a relaunch no launched file will come, so the old path disappearing is the sign that
    // the move took place.
    while (fs::exists(root / "Velmo Vorna.app") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(fs::exists(root / "Velmo Brisko.app/Contents/Info.plist"));
    EXPECT_EQ(fs::read_symlink(link), "/usr/local/lib/rureredo");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(root / "launched"));
}

TEST(RenameMove, KeepsTheOldBundleAndStartsItWhenTheNewPathWasTakenMeanwhile) {
    test::TempFolder temp;
    const fs::path root = copyRoot(temp);
    const fs::path link = temp / "rureredo";
    fs::create_symlink(root / "Velmo Vorna.app/Contents/MacOS/rureredo", link);
    const auto target = Rename::destination((root / "Velmo Vorna.app").string(), {root});
    ASSERT_TRUE(target);
    // Created after destination has agreed, so the path is taken between the check and the move
    // and the script must notice it by itself.
    fs::create_directory(*target);
    std::ofstream(*target / "other") << "someone else's";

    ASSERT_TRUE(Rename::move(root / "Velmo Vorna.app", *target, gonePid, link, true, executable));
    const auto launched = waitForFile(root / "launched");
    ASSERT_TRUE(launched);
    EXPECT_EQ(*launched, (root / "Velmo Vorna.app" / executable).string());
    EXPECT_TRUE(fs::is_regular_file(root / "Velmo Vorna.app/Contents/Info.plist"));
    // A plain mv onto an existing folder puts the source inside it instead of failing, which is
    // what this rules out.
    EXPECT_FALSE(fs::exists(*target / "Velmo Vorna.app")) << "the bundle never lands inside the other entry";
    EXPECT_EQ(fs::read_symlink(link), root / "Velmo Vorna.app/Contents/MacOS/rureredo");
}
