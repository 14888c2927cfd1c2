// ProcessTable: fixture /proc trees (odd names, other users, app scopes, pid reuse, a hung read) and live children,
// among them one whose figures are reused while it idles.
#include "VornaCore/process/ProcessTable.h"

#include "VornaCore/base/Executor.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/process/AppScope.h"
#include "VornaCore/process/HungMarks.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using namespace vorna;
namespace fs = std::filesystem;

const fs::path fixtureTree = VORNA_FIXTURES_DIR "/process/desktop";
constexpr std::uint32_t tableOwner = 1000;
constexpr std::uint64_t bootTime = 1700000000;

std::uint64_t startOf(std::uint64_t ticks) {
    return static_cast<std::uint64_t>(std::floor(ProcFs::startTime(bootTime, ticks).secondsSince1970));
}

std::uint64_t nanosOf(std::uint64_t ticks) { return ticks * 1'000'000'000 / ProcFs::ticksPerSecond(); }

void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// The stat line of a fixture process with its start ticks and user time replaced.
void rewriteStat(const fs::path& tree, int pid, std::uint64_t userTicks, std::uint64_t startTicks) {
    const fs::path file = tree / "proc" / std::to_string(pid) / "stat";
    auto stat = ProcFs::readStat(pid, tree.string());
    ASSERT_TRUE(stat);
    writeFile(file, std::to_string(pid) + " (" + stat->name + ") S 1 1 1 0 -1 0 0 0 0 0 " +
                        std::to_string(userTicks) + " 0 0 0 20 0 1 0 " + std::to_string(startTicks) + " 100 5\n");
}

/// A wall clock the test moves by hand; read from the table's worker threads too.
struct ManualClock {
    std::atomic<double> seconds{1'800'000'000};
    Clock clock() {
        return [this] { return Date::fromSince1970(seconds.load()); };
    }
    void set(double value) { seconds.store(value); }
};

/// The details queue, counting the tasks that have not returned so a test can wait for a blocked read to end.
class CountingQueue final : public Executor::Queue {
public:
    void submit(Executor::Task task) override {
        {
            std::lock_guard lock(mutex_);
            ++running_;
        }
        inner_.submit([this, task = std::move(task)] {
            task();
            std::lock_guard lock(mutex_);
            --running_;
            idle_.notify_all();
        });
    }
    const std::string& name() const override { return inner_.name(); }
    bool waitIdle() {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, std::chrono::seconds(10), [this] { return running_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
    // Last, so it is destroyed (and its threads joined) before the counter its tasks touch.
    Executor::ConcurrentQueue inner_{"vorna.process-details"};
};

/// A table over a copy of the fixture tree that the test may change.
struct FixtureTable {
    test::TempFolder folder;
    fs::path tree = folder / "tree";
    fs::path store = folder / "store";
    ManualClock time;
    std::shared_ptr<CountingQueue> queue = std::make_shared<CountingQueue>();
    std::unique_ptr<ProcessTable> table;

    explicit FixtureTable(std::uint32_t callerUid = tableOwner) {
        fs::copy(fixtureTree, tree, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        ProcessTable::Options options;
        options.root = tree.string();
        options.cgroupRoot = (tree / "sys/fs/cgroup").string();
        options.callerUid = callerUid;
        options.clock = time.clock();
        options.store = store;
        options.detailsQueue = queue;
        table = std::make_unique<ProcessTable>(std::move(options));
    }
    fs::path proc(int pid) const { return tree / "proc" / std::to_string(pid); }
    VornaStore::HungMarks marks() const { return VornaStore::loadHungMarks(store); }
};

const std::string key100 = ProcessTable::key(100, startOf(12345));

TEST(ProcessTable, BasicReadingsTakeTheKernelNameOwnerAndStart) {
    FixtureTable fixture;
    ProcessTable& table = *fixture.table;
    EXPECT_EQ(table.allPids(), (std::vector<std::int32_t>{100, 200, 300, 301, 400, 500, 600, 700, 800}));

    const auto reading = table.basic(100);
    ASSERT_TRUE(reading);
    ProcessReading expected;
    expected.pid = 100;
    expected.ppid = 1;
    expected.uid = tableOwner;
    expected.name = "tool) (x y";
    expected.startTime = startOf(12345);
    expected.startTicks = 12345;
    expected.responsiblePid = 100;
    EXPECT_EQ(*reading, expected);
    EXPECT_EQ(table.basic(200)->uid, 0u);

    EXPECT_FALSE(table.basic(500));   // its folder is all that is left
    EXPECT_FALSE(table.basic(4242));  // never existed
    EXPECT_FALSE(table.read(4242));
}

TEST(ProcessTable, FullReadFillsTheDetails) {
    FixtureTable fixture;
    ProcessTable& table = *fixture.table;
    const auto readings = table.read(2.0);
    EXPECT_FALSE(readings.contains(500));

    ASSERT_TRUE(readings.contains(100));
    const ProcessReading& tool = readings.at(100);
    EXPECT_EQ(tool.name, "tool) (x y");
    EXPECT_EQ(tool.path, "/opt/tools/bin/tool");  // replaced on disk, still named by its path
    EXPECT_EQ(tool.arguments, "/opt/tools/bin/tool --flag  last");
    EXPECT_EQ(tool.cpuNanos, nanosOf(300));
    EXPECT_EQ(tool.residentBytes, 2048u * 1024);
    EXPECT_EQ(tool.footprintBytes, (1024u + 256 + 128) * 1024);
    EXPECT_EQ(tool.diskReadBytes, 4096u);
    EXPECT_EQ(tool.diskWriteBytes, 8192u);
    EXPECT_EQ(tool.readyThreads, 2);
    EXPECT_EQ(tool.responsiblePid, 301);  // the scope's earliest member, found in a sub-group
    EXPECT_EQ(readings.at(300).responsiblePid, 301);

    struct Case {
        std::int32_t pid;
        std::string name, path, arguments;
        std::int32_t responsiblePid;
    };
    const std::vector<Case> cases = {
        // Another user's command line may hold secrets: neither path nor arguments are read.
        {200, "sshd", "", "", 200},
        // A kernel thread never has a path, even one of the caller's own user.
        {400, "kworker/0:1-events", "", "", 400},
        // No readable executable link: an absolute first argument stands in; title padding is dropped.
        {600, "helper", "/usr/libexec/helper", "/usr/libexec/helper --serve", 600},
        // Started through a symlink to a versioned binary: keeps its command name.
        {700, "claude", "/home/alice/.local/share/claude/versions/2.0.1", "claude --resume", 700},
        // The kernel's 15-byte name gives way to the executable's full name.
        {800, "gnome-terminal-server", "/usr/libexec/gnome-terminal-server", "/usr/libexec/gnome-terminal-server", 800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pid);
        ASSERT_TRUE(readings.contains(c.pid));
        const ProcessReading& reading = readings.at(c.pid);
        EXPECT_EQ(reading.name, c.name);
        EXPECT_EQ(reading.path, c.path);
        EXPECT_EQ(reading.arguments, c.arguments);
        EXPECT_EQ(reading.responsiblePid, c.responsiblePid);
    }
    EXPECT_FALSE(readings.at(200).diskReadBytes);  // no "io" to read
    EXPECT_FALSE(readings.at(400).footprintBytes);
    EXPECT_FALSE(readings.at(400).residentBytes);
    EXPECT_EQ(readings.at(700).readyThreads, 1);

    for (const auto& [pid, reading] : readings) EXPECT_EQ(table.read(pid), reading) << pid;
    EXPECT_EQ(table.readArguments(200), ProcessTable::Arguments{});
    EXPECT_TRUE(table.hung().empty());
    EXPECT_FALSE(fs::exists(fixture.store / "hung-v2.json"));
}

TEST(ProcessTable, CommandLinesAreCutAfter400Characters) {
    FixtureTable fixture;
    const std::string accent = "e\xCC\x81";  // one character of two code points
    const struct {
        std::string raw;
        std::string expected;
    } cases[] = {
        {std::string(400, 'a') + '\0', std::string(400, 'a')},
        {std::string(401, 'a') + '\0', std::string(400, 'a') + "\u2026"},
        {std::string(200, 'a') + '\0' + std::string(200, 'b') + '\0', std::string(200, 'a') + ' ' + std::string(199, 'b') + "\u2026"},
        {[&] { std::string s; for (int i = 0; i < 400; ++i) s += accent; return s; }(),
         [&] { std::string s; for (int i = 0; i < 400; ++i) s += accent; return s; }()},
        {[&] { std::string s; for (int i = 0; i < 401; ++i) s += accent; return s; }(),
         [&] { std::string s; for (int i = 0; i < 400; ++i) s += accent; return s + "\u2026"; }()},
        {std::string("bad\xFF") + '\0' + "x", "bad\uFFFD x"},
        {std::string(100'000, 'z'), std::string(400, 'z') + "\u2026"},
    };
    for (const auto& c : cases) {
        writeFile(fixture.proc(100) / "cmdline", c.raw);
        EXPECT_EQ(fixture.table->readArguments(100).arguments, c.expected) << c.raw.size();
    }
}

TEST(ProcessTable, ArgumentsAreCachedPerProcessInstance) {
    FixtureTable fixture;
    ProcessTable& table = *fixture.table;
    ASSERT_EQ(table.read(2.0).at(100).arguments, "/opt/tools/bin/tool --flag  last");

    // Same instance: arguments from the cache, figures read afresh.
    writeFile(fixture.proc(100) / "cmdline", std::string("/opt/tools/bin/tool\0--other", 27));
    rewriteStat(fixture.tree, 100, 900, 12345);
    auto second = table.read(2.0).at(100);
    EXPECT_EQ(second.arguments, "/opt/tools/bin/tool --flag  last");
    EXPECT_EQ(second.cpuNanos, nanosOf(900));

    // The pid now belongs to a process started later: a new key, so everything is read for it.
    rewriteStat(fixture.tree, 100, 5, 99999);
    auto third = table.read(2.0).at(100);
    EXPECT_EQ(third.startTime, startOf(99999));
    EXPECT_EQ(third.arguments, "/opt/tools/bin/tool --other");

    // Details asked for the earlier instance describe nothing.
    EXPECT_EQ(table.readDetails(100, tableOwner, startOf(12345)), ProcessTable::Details{});
}

// A process that starts as another user's (a service before it drops to the user) keeps its pid, start time and
// program when it takes the caller's user: its texts, withheld until then, are read once it has.
TEST(ProcessTable, TextsWithheldFromAnotherUserAreReadOnceTheProcessIsTheCallers) {
    FixtureTable fixture;
    const fs::path status = fixture.proc(100) / "status";
    const std::string owned = readText(status);
    std::string rootOwned = owned;
    rootOwned.replace(rootOwned.find("Uid:\t1000\t1000"), 14, "Uid:\t0\t0");
    writeFile(status, rootOwned);
    const ProcessReading before = fixture.table->read(2.0).at(100);
    EXPECT_EQ(before.uid, 0u);
    EXPECT_EQ(before.arguments, "");

    writeFile(status, owned);
    const ProcessReading after = fixture.table->read(2.0).at(100);
    EXPECT_EQ(after.uid, tableOwner);
    EXPECT_EQ(after.startTime, before.startTime);
    EXPECT_EQ(after.arguments, "/opt/tools/bin/tool --flag  last");
}

TEST(ProcessTable, MarksOfOtherProgramsAreHonouredAndExpire) {
    FixtureTable fixture;
    ProcessTable& table = *fixture.table;
    const double now = fixture.time.seconds.load();
    const VornaStore::HungMarks written = {
        {key100, {"tool) (x y", Date::fromSince1970(now - 10)}},
        {"100:1", {"earlier process with this pid", Date::fromSince1970(now - 10)}},
        {"999:1", {"gone", Date::fromSince1970(now - 10)}},
        {ProcessTable::key(200, startOf(900)), {"sshd", Date::fromSince1970(now - 1800)}},
    };
    ASSERT_TRUE(VornaStore::saveHungMarks(written, fixture.store));
    const std::string before = readText(fixture.store / "hung-v2.json");

    auto readings = table.read(2.0);
    EXPECT_TRUE(readings.at(100).path.empty());  // skipped
    EXPECT_FALSE(readings.at(100).cpuNanos);
    EXPECT_EQ(readings.at(200).cpuNanos, nanosOf(20));  // its mark has expired
    EXPECT_EQ(table.hung(), (std::map<std::string, std::string>{{key100, "tool) (x y"}}));
    // Dropping dead and expired marks alone is no reason to write.
    EXPECT_EQ(readText(fixture.store / "hung-v2.json"), before);

    table.setRetryHung(true);
    fixture.time.set(now + 109);  // the mark is 119 seconds old
    EXPECT_FALSE(table.read(2.0).at(100).cpuNanos);
    fixture.time.set(now + 110);
    EXPECT_EQ(table.read(2.0).at(100).path, "/opt/tools/bin/tool");
    EXPECT_TRUE(table.hung().empty());
    EXPECT_TRUE(fixture.marks().empty());
}

TEST(ProcessTable, DeadlineZeroStillGivesEveryBasicReading) {
    FixtureTable fixture;
    const auto readings = fixture.table->read(0.0);
    std::vector<std::int32_t> pids;
    for (const auto& [pid, reading] : readings) pids.push_back(pid);
    EXPECT_EQ(pids, (std::vector<std::int32_t>{100, 200, 300, 301, 400, 600, 700, 800}));
    EXPECT_EQ(readings.at(800).startTime, startOf(60000));
    ASSERT_TRUE(fixture.queue->waitIdle());
}

// ---- A details read that blocks: "cmdline" is a FIFO nobody writes to.

struct HungFixture : FixtureTable {
    fs::path fifo = proc(100) / "cmdline";
    double started = time.seconds.load();

    HungFixture() {
        fs::remove(fifo);
        if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    }
    ~HungFixture() { unblock(); }

    /// Hands the blocked read its command line, waits for it to finish, and makes "cmdline" a file again.
    void unblock() {
        if (!fs::is_fifo(fifo)) return;
        const std::string commandLine("/opt/tools/bin/tool\0--flag\0", 27);
        for (int attempt = 0; attempt < 500; ++attempt) {
            // Opening the writing end fails while no reader is waiting; the blocked read is one.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                (void)!::write(fd, commandLine.data(), commandLine.size());
                ::close(fd);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        queue->waitIdle();
        fs::remove(fifo);
        writeFile(fifo, commandLine);
    }

    /// Reads at `offset` seconds after the blocked read began.
    std::map<std::int32_t, ProcessReading> readAt(double offset, double deadline = 2.0) {
        time.set(started + offset);
        return table->read(deadline);
    }
};

TEST(ProcessTable, BlockedReadIsSkippedThenMarkedAndRewrittenOncePerMinute) {
    HungFixture fixture;
    ProcessTable& table = *fixture.table;

    auto first = fixture.readAt(0, 0.3);
    EXPECT_FALSE(first.at(100).cpuNanos);
    EXPECT_TRUE(first.at(100).path.empty());
    EXPECT_EQ(first.at(100).name, "tool) (x y");

    // Still running 2 seconds on: skipped, but not marked yet. Everything else is read.
    auto second = fixture.readAt(2);
    EXPECT_FALSE(second.at(100).cpuNanos);
    EXPECT_EQ(second.at(800).name, "gnome-terminal-server");
    EXPECT_TRUE(table.hung().empty());
    EXPECT_FALSE(fs::exists(fixture.store / "hung-v2.json"));

    fixture.readAt(5);
    const VornaStore::HungMarks markedAt5 = {{key100, {"tool) (x y", Date::fromSince1970(fixture.started + 5)}}};
    EXPECT_EQ(fixture.marks(), markedAt5);
    EXPECT_EQ(table.hung(), (std::map<std::string, std::string>{{key100, "tool) (x y"}}));

    fixture.readAt(7);
    fixture.readAt(65);
    EXPECT_EQ(fixture.marks(), markedAt5);  // 60 seconds after the write, not more
    fixture.readAt(66);
    EXPECT_EQ(fixture.marks().at(key100).since, Date::fromSince1970(fixture.started + 66));

    // Returned at last, the process stays skipped until its mark expires, and is then read again.
    fixture.unblock();
    EXPECT_FALSE(fixture.readAt(66 + 1799).at(100).cpuNanos);
    EXPECT_EQ(table.hung().size(), 1u);
    EXPECT_EQ(fixture.readAt(66 + 1800).at(100).arguments, "/opt/tools/bin/tool --flag");
    EXPECT_TRUE(table.hung().empty());
}

TEST(ProcessTable, BlockedReadIsRetriedAfter120SecondsWhenAsked) {
    HungFixture fixture;
    ProcessTable& table = *fixture.table;
    fixture.readAt(0, 0.3);
    fixture.readAt(5);
    ASSERT_EQ(fixture.marks().size(), 1u);
    fixture.unblock();

    table.setRetryHung(true);
    EXPECT_FALSE(fixture.readAt(5 + 119).at(100).cpuNanos);
    EXPECT_EQ(fixture.readAt(5 + 120).at(100).arguments, "/opt/tools/bin/tool --flag");
    EXPECT_TRUE(fixture.marks().empty());
    EXPECT_TRUE(table.hung().empty());
}

// ---- Live processes

/// A child process started from an argument vector, killed and reaped at the end of the test.
class Child {
public:
    explicit Child(const std::vector<std::string>& arguments) {
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~Child() { stop(); }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

/// Waits until the child runs its own executable and has gone to sleep in it.
void awaitSleep(pid_t pid, const std::string& name) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto stat = ProcFs::readStat(pid);
        if (stat && stat->name == name && stat->state == 'S') return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(ProcessTable, LiveChildrenKeepTheirCommandNames) {
    test::TempFolder folder;
    fs::create_directories(folder / "versions");
    fs::create_directories(folder / "bin");
    fs::copy_file("/bin/sleep", folder / "versions/2.1.7");
    fs::create_symlink(folder / "versions/2.1.7", folder / "bin/claude");
    fs::create_symlink("/bin/sleep", folder / "bin/my (odd) name");
    const std::string agentPath = (folder / "bin/claude").string();
    const std::string oddPath = (folder / "bin/my (odd) name").string();
    Child agent({agentPath, "300"});
    Child odd({oddPath, "300"});
    ASSERT_GT(agent.pid(), 0);
    ASSERT_GT(odd.pid(), 0);
    awaitSleep(agent.pid(), "claude");
    awaitSleep(odd.pid(), "my (odd) name");

    ProcessTable::Options options;
    options.store = folder / "store";
    ProcessTable table(options);
    const auto readings = table.read(2.0);
    ASSERT_TRUE(readings.contains(agent.pid()));
    ASSERT_TRUE(readings.contains(odd.pid()));
    const ProcessReading& reading = readings.at(agent.pid());
    EXPECT_EQ(reading.name, "claude");
    EXPECT_EQ(reading.path, (folder / "versions/2.1.7").string());
    EXPECT_EQ(reading.arguments, agentPath + " 300");
    EXPECT_EQ(reading.uid, ::getuid());
    EXPECT_EQ(reading.ppid, ::getpid());
    EXPECT_EQ(reading.readyThreads, 0);
    EXPECT_TRUE(reading.cpuNanos);
    EXPECT_GT(reading.residentBytes.value_or(0), 0u);
    EXPECT_GT(reading.footprintBytes.value_or(0), 0u);
    EXPECT_EQ(readings.at(odd.pid()).name, "my (odd) name");
    EXPECT_EQ(readings.at(odd.pid()).arguments, oddPath + " 300");

    // This program itself: running, with private memory of its own.
    ASSERT_TRUE(readings.contains(::getpid()));
    EXPECT_GE(readings.at(::getpid()).readyThreads.value_or(0), 1);
    EXPECT_GT(table.privateBytes(::getpid()).value_or(0), 0u);
    EXPECT_FALSE(table.privateBytes(agent.pid() + 100000));
    for (const auto& [pid, any] : readings) EXPECT_GT(pid, 0);
}

TEST(ProcessTable, ProcessEndingBetweenThePhasesKeepsItsBasicReading) {
    test::TempFolder folder;
    Child child({"/bin/sleep", "300"});
    ASSERT_GT(child.pid(), 0);
    awaitSleep(child.pid(), "sleep");
    ProcessTable::Options options;
    options.store = folder / "store";
    ProcessTable table(options);
    const auto reading = table.basic(child.pid());
    ASSERT_TRUE(reading);
    child.stop();
    EXPECT_EQ(table.readDetails(reading->pid, reading->uid, reading->startTime), ProcessTable::Details{});
    EXPECT_FALSE(table.basic(reading->pid));
}

TEST(ProcessTable, ReadsAgainSeeProcessesThatStartAndEnd) {
    test::TempFolder folder;
    ProcessTable::Options options;
    options.store = folder / "store";
    ProcessTable table(options);
    Child first({"/bin/sleep", "300"});
    ASSERT_GT(first.pid(), 0);
    awaitSleep(first.pid(), "sleep");
    EXPECT_TRUE(table.read(2.0).contains(first.pid()));
    EXPECT_TRUE(table.read(2.0).contains(first.pid()));

    // An end starts no process: the next read, which need not list /proc again, drops it all the same.
    const pid_t ended = first.pid();
    first.stop();
    const auto afterEnd = table.read(2.0);
    EXPECT_FALSE(afterEnd.contains(ended));
    EXPECT_TRUE(afterEnd.contains(::getpid()));

    Child second({"/bin/sleep", "300"});
    ASSERT_GT(second.pid(), 0);
    EXPECT_TRUE(table.read(2.0).contains(second.pid()));
}

/// A child forked from this test that carries out orders sent through a pipe, one letter each, and answers each
/// once done: "m" makes 16 MiB of memory its own, "w" writes 64 KiB to `file`, "n" renames it "renamed", anything
/// else does nothing. It
/// makes only calls that are safe in the child of a program with threads.
class ObedientChild {
public:
    static constexpr std::size_t memoryBytes = 16 << 20;
    static constexpr std::size_t writeBytes = 64 << 10;

    explicit ObedientChild(const fs::path& file) {
        int orders[2], answers[2];
        if (::pipe(orders) != 0) return;
        if (::pipe(answers) != 0) return;
        const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(orders[1]);
            ::close(answers[0]);
            serve(orders[0], answers[1], out);
        }
        ::close(orders[0]);
        ::close(answers[1]);
        ::close(out);
        orders_ = orders[1];
        answers_ = answers[0];
    }
    ~ObedientChild() {
        ::close(orders_);
        ::close(answers_);
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ObedientChild(const ObedientChild&) = delete;
    ObedientChild& operator=(const ObedientChild&) = delete;

    pid_t pid() const { return pid_; }

    /// Carries out `order`, then waits until the child sleeps again, so that its stat line stays as it is.
    bool tell(char order) {
        char answer;
        if (::write(orders_, &order, 1) != 1 || ::read(answers_, &answer, 1) != 1) return false;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const auto stat = ProcFs::readStat(pid_);
            if (stat && stat->state == 'S') return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

private:
    [[noreturn]] static void serve(int orders, int answers, int out) {
        // Touched now, so that writing it out later faults nothing in.
        char block[writeBytes];
        std::memset(block, 'x', sizeof block);
        char order;
        while (::read(orders, &order, 1) == 1) {
            if (order == 'm') {
                void* memory = ::mmap(nullptr, memoryBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (memory != MAP_FAILED) std::memset(memory, 1, memoryBytes);
            } else if (order == 'w') {
                (void)!::write(out, block, sizeof block);
            } else if (order == 'n') {
                ::prctl(PR_SET_NAME, "renamed");
            }
            (void)!::write(answers, &order, 1);
        }
        ::_exit(0);
    }

    pid_t pid_ = -1;
    int orders_ = -1;
    int answers_ = -1;
};

TEST(ProcessTable, AnIdleProcessKeepsItsFiguresUntilItChangesOrTheyAge) {
    test::TempFolder folder;
    ObedientChild child(folder / "written");
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(child.tell('-'));
    ManualClock time;
    ProcessTable::Options options;
    options.store = folder / "store";
    options.clock = time.clock();
    ProcessTable table(options);
    const auto readAfter = [&](double seconds) {
        time.set(time.seconds.load() + seconds);
        return table.read(2.0).at(child.pid());
    };

    const ProcessReading first = readAfter(0);
    ASSERT_TRUE(first.footprintBytes && first.diskWriteBytes);
    // Nothing has changed: the reused figures are those a complete read finds.
    EXPECT_EQ(readAfter(2), table.read(child.pid()));

    // Memory faulted in moves the stat line's counters: the process is read afresh at once.
    ASSERT_TRUE(child.tell('m'));
    const ProcessReading grown = readAfter(2);
    EXPECT_GE(grown.footprintBytes.value_or(0), *first.footprintBytes + ObedientChild::memoryBytes);
    EXPECT_EQ(grown, table.read(child.pid()));

    // A write may leave the counters as they were; 30 seconds after the last complete read it shows all the same.
    ASSERT_TRUE(child.tell('w'));
    (void)readAfter(2);
    EXPECT_EQ(readAfter(28), table.read(child.pid()));
    // Memory figures carried over such reads are read again once five minutes old.
    EXPECT_EQ(readAfter(300), table.read(child.pid()));
}

/// Waits until the process's command line holds `text` and it sleeps.
bool awaitArguments(pid_t pid, std::string_view text) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        auto arguments = ProcFs::readFile(std::to_string(pid) + "/cmdline").value_or("");
        std::replace(arguments.begin(), arguments.end(), '\0', ' ');
        const auto stat = ProcFs::readStat(pid);
        if (arguments.find(text) != std::string::npos && stat && stat->state == 'S') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Pid and start time stay through a rename and an exec: what was read of the program must be read again, in the
// same table that has the process's folder held open and its figures and texts cached.
TEST(ProcessTable, AProcessThatRenamesItselfOrExecsIsReadAfresh) {
    test::TempFolder folder;
    ObedientChild child(folder / "written");
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(child.tell('-'));
    const fs::path first = folder / "first", second = folder / "second";
    ASSERT_EQ(::mkfifo(first.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(second.c_str(), 0600), 0);
    // The shell execs a shell of the same name first, then another program.
    const std::string inner = "read x < " + second.string() + "; exec /bin/sleep 300";
    const std::string outer = "read x < " + first.string() + "; exec /bin/sh -c '" + inner + "' inner";
    Child shell({"/bin/sh", "-c", outer});
    ASSERT_GT(shell.pid(), 0);
    ASSERT_TRUE(awaitArguments(shell.pid(), outer));
    const auto proceed = [](const fs::path& fifo) { std::ofstream(fifo) << "go\n"; };

    ProcessTable::Options options;
    options.store = folder / "store";
    ProcessTable table(options);
    (void)table.read(2.0);
    const auto readTwice = [&](pid_t pid) {
        auto reading = table.read(2.0).at(pid);
        EXPECT_EQ(reading, table.read(pid));
        return reading;
    };

    ASSERT_TRUE(child.tell('n'));
    EXPECT_EQ(readTwice(child.pid()).name, "renamed");

    const ProcessReading before = readTwice(shell.pid());
    EXPECT_EQ(before.arguments, "/bin/sh -c " + outer);
    proceed(first);
    ASSERT_TRUE(awaitArguments(shell.pid(), "inner"));
    const ProcessReading same = readTwice(shell.pid());
    EXPECT_EQ(same.startTime, before.startTime);
    EXPECT_EQ(same.name, before.name);
    EXPECT_EQ(same.arguments, "/bin/sh -c " + inner + " inner");

    proceed(second);
    ASSERT_TRUE(awaitArguments(shell.pid(), "/bin/sleep 300"));
    const ProcessReading other = readTwice(shell.pid());
    EXPECT_EQ(other.startTime, before.startTime);
    EXPECT_EQ(other.name, "sleep");
    EXPECT_EQ(other.path, fs::canonical("/bin/sleep").string());
    EXPECT_EQ(other.arguments, "/bin/sleep 300");
}

TEST(AppScope, InnermostDesktopAppUnit) {
    const std::string apps = "/user.slice/user-1000.slice/user@1000.service/app.slice";
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {apps + "/app-gnome-firefox-3121.scope", apps + "/app-gnome-firefox-3121.scope"},
        {apps + "/app-flatpak-org.gimp.GIMP-2044.scope/sandbox", apps + "/app-flatpak-org.gimp.GIMP-2044.scope"},
        {apps + "/app-org.kde.dolphin.slice/app-org.kde.dolphin-77.scope",
         apps + "/app-org.kde.dolphin.slice/app-org.kde.dolphin-77.scope"},
        {apps + "/app-org.kde.dolphin.slice/helper.service", apps + "/app-org.kde.dolphin.slice"},
        {apps, std::nullopt},  // the slice of all apps is no app
        {apps + "/app-.scope", std::nullopt},
        {apps + "/app-foo@autostart.service", std::nullopt},
        {"/user.slice/user-1000.slice/session-3.scope", std::nullopt},
        {"/", std::nullopt},
    };
    for (const auto& [path, unit] : cases) EXPECT_EQ(AppScope::unitPath(path), unit) << path;
}

TEST(ProcessTable, OutermostBundle) {
    test::TempFolder folder;
    ProcessTable::Options options;
    options.store = folder.path();
    const ProcessTable table(options);
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"/Applications/Outer.app/Contents/Apps/Inner.app/Contents/MacOS/Inner", "/Applications/Outer.app"},
        {"/Applications/Outer.app", "/Applications/Outer.app"},
        {"/Applications/Outer.app/", "/Applications/Outer.app"},
        {"/usr/bin/tool", std::nullopt},
        {"/opt/Thing.APP/bin", std::nullopt},
        {"", std::nullopt},
    };
    for (int pass = 0; pass < 2; ++pass) {  // the second answers from the cache
        for (const auto& [path, bundle] : cases) EXPECT_EQ(table.outermostBundle(path), bundle) << path;
    }
}

}  // namespace
