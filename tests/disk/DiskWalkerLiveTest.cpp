// DiskUsage walk over real fixture trees: equal to the sequential fts walk with one worker and with several, and
// safe on links, FIFOs, sparse files and a low descriptor limit.
#include "VornaCore/disk/DiskWalker.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/Text.h"
#include "tests/disk/FtsReferenceWalk.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <random>
#include <system_error>
#include <thread>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorna {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// Thirty days ahead, so fixture files are old by their birth time unless their modification time says otherwise.
const double liveNow = static_cast<double>(time(nullptr)) + 30 * 86400.0;

void liveAllocate(const fs::path& path, off_t bytes) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    if (bytes > 0) {
        ASSERT_EQ(posix_fallocate(fd, 0, bytes), 0) << path;
    }
    ::close(fd);
}

void liveTouch(const fs::path& path, double when) {
    const timespec times[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

/// A seeded random tree: deep nesting, files around 1 MiB, links to folders and dangling ones, FIFOs, a socket,
/// hard links within a folder, across folders and across the two roots, empty folders.
void buildLiveTree(const fs::path& home, const fs::path& apps, unsigned seed) {
    std::mt19937 random(seed);
    fs::create_directories(home);
    fs::create_directories(apps);
    std::vector<fs::path> folders{home, apps};
    for (int index = 0; index < 120; ++index) {
        const auto& parent = folders[random() % folders.size()];
        folders.push_back(parent / ("d" + std::to_string(index)));
        fs::create_directory(folders.back());
    }
    auto deep = home;
    for (int level = 0; level < 60; ++level) fs::create_directory(deep /= "n");
    liveAllocate(deep / "bottom", 2 * 1024 * 1024);
    folders.push_back(deep);
    std::vector<fs::path> files;
    for (int index = 0; index < 300; ++index) {
        const auto& folder = folders[random() % folders.size()];
        const auto path = folder / ("f" + std::to_string(index));
        const off_t sizes[] = {0, 4096, 1048576 - 4096, 1048576, 1048576 + 4096, 3 * 1048576};
        liveAllocate(path, sizes[random() % 6]);
        if (random() % 10 == 0) liveTouch(path, liveNow - 86400);
        files.push_back(path);
    }
    for (int index = 0; index < 20; ++index) {
        const auto& target = files[random() % files.size()];
        const auto& folder = folders[random() % folders.size()];
        std::error_code ignored;
        fs::create_hard_link(target, folder / ("h" + std::to_string(index)), ignored);
    }
    fs::create_hard_link(files[0], files[0].parent_path() / "same-folder-link");
    liveAllocate(home / "shared", 2 * 1048576);
    fs::create_hard_link(home / "shared", apps / "shared");
    fs::create_directory_symlink(folders[5], home / "to-folder");
    fs::create_directory_symlink("/usr", apps / "to-usr");
    fs::create_symlink(home / "nothing", home / "dangling");
    mkfifo((home / "fifo").c_str(), 0600);
    mkfifo((folders[7] / "fifo").c_str(), 0600);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto socketPath = (apps / "sock").string();
    if (socketPath.size() < sizeof address.sun_path) {
        std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
        bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ::close(sock);
    liveAllocate(home / "large", DiskUsage::bigFileBytes);
    // A folder whose listing takes many reads, with records of every length, so each read ends at another place.
    fs::create_directory(apps / "wide");
    for (int index = 0; index < 3000; ++index) {
        liveAllocate(apps / "wide" / (std::to_string(index) + std::string(random() % 240, 'w')), 0);
    }
}

DiskUsage::WalkSettings liveSettings(const std::string& home, DiskUsage::DirectorySource* source,
                                     DiskUsage::Progress* progress, unsigned workers) {
    DiskUsage::WalkSettings settings;
    settings.source = source;
    settings.progress = progress;
    settings.home = home;
    settings.userDirs = Xdg::UserDirs::english(home);
    settings.recentCutoff = liveNow - 604800;
    settings.workers = workers;
    return settings;
}

std::size_t liveOpenDescriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(DiskWalkerLive, EqualsTheSequentialFtsWalk) {
    const auto descriptors = liveOpenDescriptors();
    for (const unsigned seed : {1U, 2U, 3U}) {
        TempFolder folder;
        const auto home = (folder / "home").string();
        const auto apps = (folder / "apps").string();
        buildLiveTree(home, apps, seed);
        const std::vector<std::string> roots{home, apps, (folder / "missing").string(), home + "/large"};
        auto source = DiskUsage::liveDirectories();
        DiskUsage::Progress progress;
        const auto expected = test::walkDump(test::ftsReferenceWalk(roots, liveSettings(home, source.get(), &progress, 1)));
        ASSERT_NE(expected.find("\"bytes\":"), std::string::npos);
        for (const unsigned workers : {1U, 2U, 8U}) {
            const int runs = workers == 8 ? 20 : 1;
            for (int run = 0; run < runs; ++run) {
                const auto walked = DiskUsage::walk(roots, liveSettings(home, source.get(), &progress, workers));
                ASSERT_EQ(test::walkDump(walked), expected) << "seed " << seed << ", " << workers << " workers";
            }
        }
        // A stopped walk closes what it held open as well.
        fs::create_directory(home + "/many");
        for (int index = 0; index < 5000; ++index) liveAllocate(home + "/many/" + std::to_string(index), 0);
        progress.cancel();
        EXPECT_TRUE(DiskUsage::walk(roots, liveSettings(home, source.get(), &progress, 8)).stopped);
    }
    EXPECT_EQ(liveOpenDescriptors(), descriptors);
}

TEST(DiskWalkerLive, SparseFilesLinksAndFifos) {
    TempFolder folder;
    const auto root = folder / "root";
    fs::create_directories(root / "inner");
    {
        std::ofstream sparse(root / "sparse");
    }
    fs::resize_file(root / "sparse", 1ULL << 30);
    fs::create_directory_symlink(folder.path(), root / "inner" / "outside");
    mkfifo((root / "inner" / "pipe").c_str(), 0600);
    auto source = DiskUsage::liveDirectories();
    DiskUsage::Progress progress;
    const auto walk = DiskUsage::walk({root.string()}, liveSettings(root.string(), source.get(), &progress, 2));
    ASSERT_TRUE(walk.roots[0]);
    EXPECT_LT(walk.roots[0]->bytes, 1048576);
    EXPECT_EQ(walk.roots[0]->files, 3);
    EXPECT_TRUE(walk.bigFiles.empty());
}

TEST(DiskWalkerLive, NamesThatAreNoUtf8OrHoldALineBreak) {
    TempFolder folder;
    const auto root = folder / "root";
    const std::string odd = "odd\xff\xfe\nname";
    fs::create_directories(root / odd);
    liveAllocate(root / odd / ("file\x80" + std::string("\t")), 2 * 1048576);
    auto source = DiskUsage::liveDirectories();
    DiskUsage::Progress progress;
    const auto walk = DiskUsage::walk({root.string()}, liveSettings(root.string(), source.get(), &progress, 2));
    ASSERT_TRUE(walk.roots[0]);
    ASSERT_EQ(walk.roots[0]->children.size(), 1U);
    const auto& child = walk.roots[0]->children[0];
    EXPECT_EQ(child.name, odd);
    EXPECT_EQ(child.path, (root / odd).string());
    const auto written = Json::write(walk.roots[0]->toJson());
    ASSERT_TRUE(written);
    EXPECT_NE(written->find("\"odd\xEF\xBF\xBD\xEF\xBF\xBD\\nname\""), std::string::npos) << *written;
    EXPECT_EQ(Text::oneLine(child.name), "odd\xEF\xBF\xBD\xEF\xBF\xBD name");
}

TEST(DiskWalkerLive, LowDescriptorLimitGivesTheSameResult) {
    TempFolder folder;
    const auto home = (folder / "home").string();
    const auto apps = (folder / "apps").string();
    buildLiveTree(home, apps, 4);
    auto source = DiskUsage::liveDirectories();
    DiskUsage::Progress progress;
    const auto expected = test::walkDump(DiskUsage::walk({home, apps}, liveSettings(home, source.get(), &progress, 4)));
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        rlimit limit{32, 32};
        setrlimit(RLIMIT_NOFILE, &limit);
        char verdict = '1';
        for (const unsigned workers : {1U, 4U, 8U}) {
            const auto walked = DiskUsage::walk({home, apps}, liveSettings(home, source.get(), &progress, workers));
            if (test::walkDump(walked) != expected) verdict = '0';
        }
        (void)!write(pipeFds[1], &verdict, 1);
        _exit(0);
    }
    ::close(pipeFds[1]);
    char verdict = 0;
    (void)!read(pipeFds[0], &verdict, 1);
    ::close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(verdict, '1');
}

/// Runs `check` in a forked child and gives the character it answers ('1' passed, '0' failed, 's' skipped).
char liveInChild(const std::function<char()>& check) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return '0';
    const pid_t child = fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        const char verdict = check();
        (void)!write(pipeFds[1], &verdict, 1);
        _exit(0);
    }
    ::close(pipeFds[1]);
    char verdict = '0';
    (void)!read(pipeFds[0], &verdict, 1);
    ::close(pipeFds[0]);
    waitpid(child, nullptr, 0);
    return verdict;
}

TEST(DiskWalkerLive, ATmpfsMountedInsideClosesEmptyAndIsDropped) {
    TempFolder folder;
    const auto root = folder / "root";
    fs::create_directories(root / "mnt");
    liveAllocate(root / "outside", 2 * 1048576);
    const auto verdict = liveInChild([&root] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 's';
        if (mount("tmpfs", (root / "mnt").c_str(), "tmpfs", 0, "size=16m") != 0) return 's';
        fs::create_directory(root / "mnt" / "inner");
        std::ofstream(root / "mnt" / "inner" / "data") << std::string(3 * 1048576, 'x');
        auto source = DiskUsage::liveDirectories();
        DiskUsage::Progress progress;
        const auto walk = DiskUsage::walk({root.string()}, liveSettings(root.string(), source.get(), &progress, 2));
        const bool dropped = walk.roots[0] && walk.roots[0]->files == 1 && walk.roots[0]->children.empty() &&
                             walk.roots[0]->bytes == 2 * 1048576 && walk.skipped.empty();
        return dropped ? '1' : '0';
    });
    if (verdict == 's') GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(verdict, '1');
}

TEST(DiskWalkerLive, ABindMountOfTheSameFileSystemIsWalked) {
    TempFolder folder;
    const auto root = folder / "root";
    fs::create_directories(root / "source");
    fs::create_directories(root / "bound");
    liveAllocate(root / "source" / "data", 2 * 1048576);
    const auto verdict = liveInChild([&root] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 's';
        if (mount((root / "source").c_str(), (root / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0) return 's';
        auto source = DiskUsage::liveDirectories();
        DiskUsage::Progress progress;
        const auto walk = DiskUsage::walk({root.string()}, liveSettings(root.string(), source.get(), &progress, 2));
        const bool walked = walk.roots[0] && walk.roots[0]->files == 2 && walk.roots[0]->children.size() == 2 &&
                            walk.roots[0]->bytes == 4 * 1048576;
        return walked ? '1' : '0';
    });
    if (verdict == 's') GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(verdict, '1');
}

// Address space of its own would let the sanitizers' shadow memory, not the thread stacks, meet the limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool liveSanitized = true;
#else
constexpr bool liveSanitized = false;
#endif

/// The address space this process maps now, in bytes.
std::uint64_t liveMappedBytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// With room for only a few thread stacks (as under "ulimit -v"), the walk goes on with the threads that started;
// it once waited for ever on the ones that could not.
TEST(DiskWalkerLive, ThreadsThatCannotStartLeaveTheWalkToTheOthers) {
    if (liveSanitized) GTEST_SKIP() << "an address space limit would catch the sanitizer's own mappings first";
    TempFolder folder;
    const auto home = (folder / "home").string();
    const auto apps = (folder / "apps").string();
    buildLiveTree(home, apps, 5);
    auto source = DiskUsage::liveDirectories();
    DiskUsage::Progress progress;
    const auto expected = test::walkDump(DiskUsage::walk({home, apps}, liveSettings(home, source.get(), &progress, 1)));

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // Room for a few default thread stacks beyond what is mapped now; the threads share one heap, so none
        // reserves an arena of its own in that room.
        mallopt(M_ARENA_MAX, 1);
        const rlim_t room = liveMappedBytes() + 64 * 1024 * 1024;
        const rlimit limit{room, room};
        char verdict = setrlimit(RLIMIT_AS, &limit) == 0 ? '1' : 's';
        {
            // The limit must keep some threads of a walk from starting, or the test shows nothing.
            std::vector<std::thread> probes;
            std::atomic<bool> release{false};
            try {
                while (probes.size() < DiskUsage::mostWalkWorkers) probes.emplace_back([&release] { release.wait(false); });
            } catch (const std::system_error&) {
            }
            if (probes.size() + 1 >= DiskUsage::mostWalkWorkers) verdict = 's';
            release = true;
            release.notify_all();
            for (auto& probe : probes) probe.join();
        }
        if (verdict == '1') {
            const auto walked =
                DiskUsage::walk({home, apps}, liveSettings(home, source.get(), &progress, DiskUsage::mostWalkWorkers));
            if (test::walkDump(walked) != expected) verdict = '0';
        }
        (void)!write(pipeFds[1], &verdict, 1);
        _exit(0);
    }
    ::close(pipeFds[1]);
    pollfd answer{pipeFds[0], POLLIN, 0};
    char verdict = 'h';
    if (poll(&answer, 1, 30'000) == 1) (void)!read(pipeFds[0], &verdict, 1);
    ::close(pipeFds[0]);
    if (verdict == 'h') ::kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    if (verdict == 's') GTEST_SKIP() << "the address space limit left room for every thread";
    EXPECT_EQ(verdict, '1') << (verdict == 'h' ? "the walk did not end" : "the walk's result differs");
}

TEST(DiskWalkerLive, AnUnreadableFolderIsNotMeasured) {
    TempFolder folder;
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    const auto root = folder / "root";
    fs::create_directories(root / "closed" / "inner");
    liveAllocate(root / "closed" / "inner" / "data", 2 * 1048576);
    liveAllocate(root / "open", 2 * 1048576);
    fs::permissions(root / "closed", fs::perms::none);
    const auto verdict = liveInChild([&root] {
        // Root reads every folder: the walk runs as an unprivileged user instead.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return '0';
        auto source = DiskUsage::liveDirectories();
        DiskUsage::Progress progress;
        const auto walk = DiskUsage::walk({root.string()}, liveSettings(root.string(), source.get(), &progress, 2));
        if (!walk.roots[0] || walk.roots[0]->files != 1 || walk.roots[0]->children.size() != 1) return '0';
        const auto& closed = walk.roots[0]->children[0];
        const bool skipped = walk.skipped.size() == 1 && walk.skipped[0].path == (root / "closed").string();
        return closed.lock == DiskUsage::Lock::noAccess && closed.bytes == 0 && skipped ? '1' : '0';
    });
    fs::permissions(root / "closed", fs::perms::owner_all);
    EXPECT_EQ(verdict, '1');
}

}  // namespace
}  // namespace vorna
