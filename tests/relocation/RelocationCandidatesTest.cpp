// Candidates: which targets are offered, the size threshold, time-outs, the protected row and the Linux places.
#include "VornaCore/relocation/Relocation.h"
#include "tests/relocation/RelocationFixtures.h"
#include "tests/support/ScopedVariable.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorna::test {
namespace {

namespace fs = std::filesystem;

// Fills a fake home with folders and a table of sizes, asks for relocation candidates, and
// compares the ids, order, sizes and block reasons that come back. The fixture's du answers from
// that table, so a folder counts as large without holding data, and one missing from the table
// comes back unsized. Cache rows also depend on XDG_CACHE_HOME, which has to be set before the
// candidates are asked for. The protected-folder case runs in a forked child under another user
// and sends its rows back through a pipe.
std::vector<std::string> idsOf(const std::vector<Relocation::Candidate>& candidates) {
    std::vector<std::string> ids;
    for (const auto& candidate : candidates) ids.push_back(candidate.id);
    return ids;
}

TEST(RelocationCandidates, OffersRealUnrecordedFoldersAtOrAboveTheThresholdLargestFirst) {
    // Unset, so the cache rows resolve to .cache under the fake home whatever the environment of
    // the test run says.
    ScopedVariable cache("XDG_CACHE_HOME", std::nullopt);
    RelocationBed bed;
    // 195313 KiB is the first du figure at or above 200,000,000 bytes; 195312 KiB lies below it.
    bed.kilobytes[bed.folder(".npm")] = 195313;
    bed.kilobytes[bed.folder(".gradle/caches")] = 195312;
    bed.kilobytes[bed.folder(".ollama/models")] = 900000;
    bed.kilobytes[bed.folder(".lmstudio/models")] = 900000;
    bed.folder(".cache/pip");                      // du gives nothing: unsized, kept
    // 120 is not below the limit of 60, so the fake du returns nothing at once and the test does
    // not wait.
    bed.slow[bed.folder(".cache/yarn")] = 120;     // past the time-out: unsized, kept
    bed.kilobytes[bed.folder(".cache/go-build")] = 1;
    fs::create_directories(bed.root / "elsewhere");
    fs::create_directories(bed.home + "/.cache");
    // A link in place of the folder drops the row, although the table gives it a size far above
    // the threshold.
    fs::create_directory_symlink(bed.root / "elsewhere", bed.home + "/.cache/Homebrew");
    bed.kilobytes[bed.home + "/.cache/Homebrew"] = 900000;
    bed.kilobytes[bed.folder(".cache/huggingface")] = 900000;
    // A folder that already has a record is not offered again, however large it is.
    Relocation::saveRecords({bed.record(".cache/huggingface", true)}, bed.context);

    // The two rows of equal size come first, then npm at 195313 * 1024 = 200,000,512 bytes, then
    // the two unsized ones.
    const auto found = Relocation::candidates(bed.home, 60, bed.context);
    EXPECT_EQ(idsOf(found), (std::vector<std::string>{"ollama-models", "lmstudio-models", "npm-cache",
                                                      "pip-cache", "yarn-cache"}));
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found[2].bytes, 195313 * 1024);
    EXPECT_EQ(found[2].path, bed.home + "/.npm");
    EXPECT_FALSE(found[3].bytes);
    EXPECT_FALSE(found[4].bytes);
}

TEST(RelocationCandidates, CacheRowsFollowTheCacheHomeAndVanishOutsideHome) {
    RelocationBed bed;
    bed.kilobytes[bed.folder(".cache/pip")] = 900000;
    bed.kilobytes[bed.folder(".mycache/pip")] = 900000;
    bed.kilobytes[bed.folder("Library/Caches/pip")] = 900000;
    const struct {
        std::optional<std::string> cacheHome;
        std::vector<std::string> paths;
    } cases[] = {
        {std::nullopt, {bed.home + "/.cache/pip"}},
        {bed.home + "/.mycache", {bed.home + "/.mycache/pip"}},
        {(bed.root / "outside").string(), {}},
    };
    for (const auto& [cacheHome, paths] : cases) {
        ScopedVariable cache("XDG_CACHE_HOME", cacheHome);
        std::vector<std::string> found;
        for (const auto& candidate : Relocation::candidates(bed.home, 60, bed.context)) {
            // Other rows may turn up as well; this test is about where the pip row points.
            if (candidate.id == "pip-cache") found.push_back(candidate.path);
        }
        EXPECT_EQ(found, paths) << cacheHome.value_or("unset");
    }
}

TEST(RelocationCandidates, AnUnreadableProtectedFolderIsBlockedUnsizedAndSortedAsZero) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    RelocationBed bed;
    // Lets the unprivileged child pass through the temporary root; without it the child could not
    // reach .npm either.
    fs::permissions(bed.root.path(), fs::perms::others_exec, fs::perm_options::add);
    const std::string backups = bed.folder("Library/Application Support/MobileSync/Backup");
    ::chmod(backups.c_str(), 0700);
    // The table does hold a size for the protected folder, so the missing size in the result comes
    // from the block and not from du.
    bed.kilobytes[backups] = 900000;
    bed.kilobytes[bed.folder(".npm")] = 900000;
    bed.context.recordsFile = bed.root / "absent.json";
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so the bed's destructor, and any clean-up in it, runs in the
    // parent alone.
    if (child == 0) {
        // The group goes first: once the user id is given up, the process may no longer change its
        // group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const auto found = Relocation::candidates(bed.home, 60, bed.context);
        std::string line;
        for (const auto& candidate : found) {
            line += candidate.id + "|" + candidate.blocked.value_or("-") + "|" +
                    (candidate.bytes ? std::to_string(*candidate.bytes) : "none") + "\n";
        }
        (void)::write(pipe[1], line.data(), line.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string text;
    char buffer[512];
    // Reading ends when no write end is open any more, which is why the parent closes its own copy
    // before this loop.
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(got));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // 900000 KiB is 921,600,000 bytes; the blocked row has no size and sorts below it.
    EXPECT_EQ(text, "npm-cache|-|921600000\niphone-backups|needs read access for Velmo Brisko|none\n");
}

}  // namespace
}  // namespace vorna::test
