// MemoryCeiling: the calls a fake user manager on the private test bus receives, the failure texts, the limits
// read back from fixture trees, and a live ceiling where a user manager with the memory controller runs.
#include "VornaCore/helper/MemoryCeiling.h"

#include "tests/support/TestBus.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace vorna {
namespace {

namespace fs = std::filesystem;

// This pid is part of the fixture's /proc paths, of ceilingStat's text and of ceilingUnit's name,
// so a new value has to be carried into the literals 4242 there and in the refusal text.
constexpr std::int32_t ceilingPid = 4242;
constexpr const char* managerGroup = "/user.slice/user-1000.slice/user@1000.service";

/// One call the fake manager received, with the properties it understood.
struct ManagerCall {
    std::string member;
    std::string unit;
    std::string mode;  ///< StartTransientUnit's job mode
    bool runtime = false;  ///< SetUnitProperties' flag
    std::vector<std::uint32_t> pids;
    // Filled only if the property arrives as a 64-bit unsigned "t"; with another type it lands in
    // `others` instead, so comparing it with a number checks the wire type too.
    std::optional<std::uint64_t> memoryMax;
    std::optional<std::uint64_t> swapMax;
    std::optional<std::string> oomPolicy;
    std::vector<std::string> others;  ///< names of any other property
};

// Replaces the whole content, so a later call can rewrite a fixture file to show a changed
// process.
void writeCeilingFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// `ticks` is field 22 of /proc/pid/stat, the start time in clock ticks. Together with the pid it
// tells one process from a later one with the same number.
std::string ceilingStat(std::uint64_t ticks) {
    return std::to_string(ceilingPid) + " (worker) S 1 4242 4242 0 -1 4194560 0 0 0 0 5 1 0 0 20 0 1 0 " +
           std::to_string(ticks) + " 1048576 100 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";
}

/// A fixture /proc with one process and a cgroup tree whose manager has the given controllers, and a fake
/// systemd manager that moves the process into the scope it is asked to start.
class CeilingBed {
public:
    // The three values decide what follows an accepted StartTransientUnit: the process shows up in
    // the scope, stays where it was, or shows up there with another start time.
    enum class Move { intoScope, nowhere, toANewcomer };

    explicit CeilingBed(std::string controllers = "cpu io memory pids") {
        // The 777 here is the start time that ends ceilingUnit's name.
        writeCeilingFile(root_ / "proc" / std::to_string(ceilingPid) / "stat", ceilingStat(777));
        // The process starts out in a service and not in a scope, so the first limit has to start
        // one.
        writeCeilingFile(root_ / "proc" / std::to_string(ceilingPid) / "cgroup",
                         std::string("0::") + managerGroup + "/app.slice/shell.service\n");
        // Appending a path that begins with a slash would discard root_ / "cgroup" and name the
        // real root, hence substr(1).
        writeCeilingFile(root_ / "cgroup" / (std::string(managerGroup).substr(1)) / "cgroup.controllers",
                         controllers + "\n");
    }

    // procRoot is the folder that holds "proc", while cgroupRoot is the hierarchy itself.
    MemoryCeiling::Roots roots() const {
        return {.busAddress = bus_.address(),
                .procRoot = root_.path().string(),
                .cgroupRoot = (root_ / "cgroup").string(),
                .moveDeadline = 1.0};
    }

    // Returns a copy taken under the lock, so a test that makes further calls has to fetch the
    // list again to see them.
    std::vector<ManagerCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // version, move and refusal are read by the handler without the mutex, so a test sets them
    // before the call they are meant for.
    std::string version = "252.30-1~deb12u2";
    Move move = Move::intoScope;
    std::string refusal;  ///< when set, StartTransientUnit and SetUnitProperties fail with it

    void placeInScope(const std::string& unit) {
        writeCeilingFile(root_ / "proc" / std::to_string(ceilingPid) / "cgroup",
                         std::string("0::") + managerGroup + "/app.slice/" + unit + "\n");
    }

private:
    // Property reads are answered but not recorded, and unknown methods get an error without a
    // record. An empty calls() therefore means that no unit was started or changed, not that the
    // bus was silent.
    void handle(sd_bus_message* call) {
        const std::string member = sd_bus_message_get_member(call);
        if (member == "Get") {
            const char* interface = nullptr;
            const char* name = nullptr;
            sd_bus_message_read(call, "ss", &interface, &name);
            // The reply to Get is a variant, so the signature "v" is followed by the type inside
            // it, "s", and then the value.
            if (std::strcmp(name, "ControlGroup") == 0) sd_bus_reply_method_return(call, "v", "s", managerGroup);
            else if (std::strcmp(name, "Version") == 0) sd_bus_reply_method_return(call, "v", "s", version.c_str());
            else sd_bus_reply_method_errorf(call, "org.freedesktop.DBus.Error.UnknownProperty", "no %s", name);
            return;
        }
        ManagerCall received{.member = member};
        const char* unit = nullptr;
        if (member == "StartTransientUnit") {
            const char* mode = nullptr;
            // Arguments are read in wire order. After the unit and the mode the cursor stands at
            // the property array, where readProperties has to begin.
            sd_bus_message_read(call, "ss", &unit, &mode);
            received.mode = mode;
        } else if (member == "SetUnitProperties") {
            // sd-bus stores a "b" in an int, so a bool variable would be too small to read into.
            int runtime = 0;
            sd_bus_message_read(call, "sb", &unit, &runtime);
            received.runtime = runtime != 0;
        } else {
            sd_bus_reply_method_errorf(call, "org.freedesktop.DBus.Error.UnknownMethod", "no %s", member.c_str());
            return;
        }
        received.unit = unit;
        readProperties(call, received);
        {
            // The call is recorded before the reply goes out, so it is in the list by the time
            // MemoryCeiling::set returns. The lock is released before the fixture files are
            // written.
            std::lock_guard lock(mutex_);
            calls_.push_back(received);
        }
        // A refused call stays in the record, but the process is not moved.
        if (!refusal.empty()) {
            sd_bus_reply_method_errorf(call, "org.freedesktop.systemd1.UnitExists", "%s", refusal.c_str());
            return;
        }
        // The cgroup file changes before the reply is sent, so a caller that looks right after the
        // answer finds the process in its scope.
        if (member == "StartTransientUnit" && move == Move::intoScope) placeInScope(received.unit);
        if (member == "StartTransientUnit" && move == Move::toANewcomer) {
            // The same pid now has start time 9000 instead of 777, which is how a reused pid
            // looks. The stat file is written first, so whoever sees the process in the scope also
            // sees the new start time.
            writeCeilingFile(root_ / "proc" / std::to_string(ceilingPid) / "stat", ceilingStat(9000));
            placeInScope(received.unit);
        }
        // StartTransientUnit returns a job's object path. With the empty signature sd-bus reads no
        // further argument, so the path is ignored for SetUnitProperties.
        sd_bus_reply_method_return(call, member == "StartTransientUnit" ? "o" : "", "/org/freedesktop/systemd1/job/7");
    }

    // Walks an array of name and variant pairs and leaves the cursor behind it. Each container
    // entered has to be left again, innermost first, or the next read starts in the wrong place.
    static void readProperties(sd_bus_message* call, ManagerCall& received) {
        sd_bus_message_enter_container(call, 'a', "(sv)");
        // Entering gives 0 at the end of the array and a negative number on an error; both end the
        // loop.
        while (sd_bus_message_enter_container(call, 'r', "sv") > 0) {
            const char* name = nullptr;
            sd_bus_message_read(call, "s", &name);
            const std::string property = name;
            const char* contents = nullptr;
            // A variant can only be entered by naming its content type, so the type is looked up
            // first without moving the cursor.
            sd_bus_message_peek_type(call, nullptr, &contents);
            sd_bus_message_enter_container(call, 'v', contents);
            if (property == "PIDs" && std::strcmp(contents, "au") == 0) {
                sd_bus_message_enter_container(call, 'a', "u");
                std::uint32_t pid = 0;
                while (sd_bus_message_read(call, "u", &pid) > 0) received.pids.push_back(pid);
                sd_bus_message_exit_container(call);
            } else if ((property == "MemoryMax" || property == "MemorySwapMax") && std::strcmp(contents, "t") == 0) {
                std::uint64_t value = 0;
                sd_bus_message_read(call, "t", &value);
                (property == "MemoryMax" ? received.memoryMax : received.swapMax) = value;
            } else if (property == "OOMPolicy" && std::strcmp(contents, "s") == 0) {
                const char* policy = nullptr;
                sd_bus_message_read(call, "s", &policy);
                received.oomPolicy = policy;
            } else {
                received.others.push_back(property + " as " + contents);
                // sd-bus refuses to leave a container with unread content, so an unknown value is
                // skipped before the two exits below.
                sd_bus_message_skip(call, contents);
            }
            sd_bus_message_exit_container(call);
            sd_bus_message_exit_container(call);
        }
        sd_bus_message_exit_container(call);
    }

    test::TempFolder root_;
    test::TestBus bus_;
    mutable std::mutex mutex_;
    std::vector<ManagerCall> calls_;
    // Declared last so that it is destroyed first: its handler uses root_, mutex_ and calls_,
    // which have to outlive it.
    test::TestBus::Service manager_{bus_, "org.freedesktop.systemd1", [this](sd_bus_message* call) { handle(call); }};
};

// systemd takes the largest 64-bit value as "infinity", that is, no limit.
constexpr std::uint64_t ceilingInfinity = std::numeric_limits<std::uint64_t>::max();
// The pid and the start time from ceilingStat(777); the start time keeps a reused pid from sharing
// a unit name.
const std::string ceilingUnit = "velmo-ceiling-4242-777.scope";

TEST(MemoryCeiling, StartsAScopeThenChangesItsLimits) {
    CeilingBed bed;
    EXPECT_TRUE(MemoryCeiling::available(bed.roots()));
    EXPECT_EQ(MemoryCeiling::set(ceilingPid, 3000000000LL, bed.roots()), std::nullopt);
    auto calls = bed.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].member, "StartTransientUnit");
    EXPECT_EQ(calls[0].unit, ceilingUnit);
    EXPECT_EQ(calls[0].mode, "fail");
    EXPECT_EQ(calls[0].pids, std::vector<std::uint32_t>{ceilingPid});
    // 3000000000 MB is above the largest 32-bit value, so it is cut to 2147483647 MB, which is
    // 2251799812636672 bytes.
    EXPECT_EQ(calls[0].memoryMax, 2147483647ULL * 1048576);
    // Without a swap limit of 0 a process over its ceiling could be swapped out instead of ended.
    EXPECT_EQ(calls[0].swapMax, 0u);
    EXPECT_EQ(calls[0].oomPolicy, std::nullopt) << "systemd 252 scopes refuse OOMPolicy";
    EXPECT_TRUE(calls[0].others.empty());

    // Now in its scope: the scope's limits change, for the runtime only.
    EXPECT_EQ(MemoryCeiling::set(ceilingPid, 512, bed.roots()), std::nullopt);
    // In a scope of its own, 0 lifts the limits by setting both to infinity; without a scope the
    // same 0 makes no call.
    EXPECT_EQ(MemoryCeiling::set(ceilingPid, 0, bed.roots()), std::nullopt);
    calls = bed.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].member, "SetUnitProperties");
    EXPECT_EQ(calls[1].unit, ceilingUnit);
    EXPECT_TRUE(calls[1].runtime);
    // 512 MB is 512 × 1048576 = 536870912 bytes.
    EXPECT_EQ(calls[1].memoryMax, 512u << 20);
    EXPECT_EQ(calls[1].swapMax, 0u);
    EXPECT_EQ(calls[2].member, "SetUnitProperties");
    EXPECT_EQ(calls[2].memoryMax, ceilingInfinity);
    EXPECT_EQ(calls[2].swapMax, ceilingInfinity);
}

TEST(MemoryCeiling, NoLimitWithoutAScopeIsNothingToDo) {
    CeilingBed bed;
    EXPECT_EQ(MemoryCeiling::set(ceilingPid, 0, bed.roots()), std::nullopt);
    // A negative limit counts as no limit, just like 0, and succeeds without a scope being
    // started.
    EXPECT_EQ(MemoryCeiling::set(ceilingPid, -5, bed.roots()), std::nullopt);
    EXPECT_TRUE(bed.calls().empty());
}

TEST(MemoryCeiling, NewerManagersKeepTheScopeAfterAKill) {
    CeilingBed bed;
    bed.version = "253.1";
    EXPECT_EQ(MemoryCeiling::set(ceilingPid, 64, bed.roots()), std::nullopt);
    ASSERT_EQ(bed.calls().size(), 1u);
    // From version 253 the scope carries OOMPolicy, and with "continue" systemd does not stop the
    // whole unit when one of its processes is killed for memory.
    EXPECT_EQ(bed.calls()[0].oomPolicy, "continue");
    EXPECT_EQ(bed.calls()[0].memoryMax, 64u << 20);
}

TEST(MemoryCeiling, FailureTexts) {
    {
        CeilingBed bed;
        // The manager's own text comes back behind the name of the method that failed.
        bed.refusal = "Process 4242 is not a child of this manager";
        EXPECT_EQ(MemoryCeiling::set(ceilingPid, 64, bed.roots()),
                  "SET_MEMLIMIT_PROPERTIES: org.freedesktop.systemd1.Manager.StartTransientUnit: Process 4242 is not "
                  "a child of this manager");
    }
    {
        // "memory" is left out of the controllers, so the check fails before a scope is asked for,
        // as the empty call list below shows.
        CeilingBed bed("cpu io pids");
        const auto available = MemoryCeiling::available(bed.roots());
        ASSERT_FALSE(available);
        EXPECT_EQ(available.error().message, std::string("the memory controller is not enabled for ") + managerGroup);
        EXPECT_EQ(MemoryCeiling::set(ceilingPid, 64, bed.roots()),
                  "SET_MEMLIMIT_PROPERTIES: memory ceilings are not available here: the memory controller is not "
                  "enabled for /user.slice/user-1000.slice/user@1000.service");
        EXPECT_TRUE(bed.calls().empty());
    }
    {
        CeilingBed bed;
        auto roots = bed.roots();
        test::TempFolder nowhere;
        // The folder is empty, so no socket exists at this address and connecting fails.
        roots.busAddress = "unix:path=" + (nowhere / "bus").string();
        const auto text = MemoryCeiling::set(ceilingPid, 64, roots);
        ASSERT_TRUE(text);
        // Only the beginning is compared; what follows "not connected" is left open.
        EXPECT_TRUE(text->starts_with("SET_MEMLIMIT_PROPERTIES: memory ceilings are not available here: no user "
                                      "service manager answers: not connected"))
            << *text;
    }
    {
        // The manager accepts, but the process never arrives in its scope.
        CeilingBed bed;
        // The cgroup file keeps naming shell.service, so the wait for the move runs out even
        // though the manager reported success.
        bed.move = CeilingBed::Move::nowhere;
        EXPECT_EQ(MemoryCeiling::set(ceilingPid, 64, bed.roots()),
                  "SET_MEMLIMIT_PROPERTIES: the process did not enter " + ceilingUnit);
    }
    {
        CeilingBed bed;
        // The fixture has no /proc folder for 31337, which reads as a process that does not exist.
        EXPECT_EQ(MemoryCeiling::set(31337, 64, bed.roots()), "SET_MEMLIMIT_PROPERTIES: No such process");
        EXPECT_TRUE(bed.calls().empty());
    }
}

TEST(MemoryCeiling, APidThatChangedHandsIsLiftedAgainAndFails) {
    CeilingBed bed;
    bed.move = CeilingBed::Move::toANewcomer;
    // The scope was started for start time 777, but the process found in it started at 9000. The
    // limits are lifted so that the newcomer does not keep them, and the call still fails.
    EXPECT_EQ(MemoryCeiling::set(ceilingPid, 64, bed.roots()), "SET_MEMLIMIT_PROPERTIES: the process ended");
    const auto calls = bed.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].member, "StartTransientUnit");
    EXPECT_EQ(calls[1].member, "SetUnitProperties");
    EXPECT_EQ(calls[1].unit, ceilingUnit);
    EXPECT_EQ(calls[1].memoryMax, ceilingInfinity);
    EXPECT_EQ(calls[1].swapMax, ceilingInfinity);
}

TEST(MemoryCeiling, BadPidsFailWithoutABusCall) {
    CeilingBed bed;
    // Besides numbers that name no single process, init and the calling process itself are
    // refused.
    for (const std::int32_t pid : {0, -1, 1, static_cast<std::int32_t>(::getpid())}) {
        EXPECT_EQ(MemoryCeiling::set(pid, 64, bed.roots()),
                  "SET_MEMLIMIT_PROPERTIES: pid " + std::to_string(pid) + " cannot be given a ceiling");
    }
    EXPECT_TRUE(bed.calls().empty());
}

TEST(MemoryCeiling, LimitsAndOwnersReadFromFixtureTrees) {
    test::TempFolder root;
    // `uid` goes into the second Uid column, the effective one, while the real uid stays 1000. Pid
    // 11 has 0 there, so its expected owner 0 shows which column is read.
    const auto process = [&](int pid, const std::string& group, const std::string& uid) {
        writeCeilingFile(root / "proc" / std::to_string(pid) / "cgroup", "0::" + group + "\n");
        writeCeilingFile(root / "proc" / std::to_string(pid) / "status",
                         "Name:\tworker\nUid:\t1000\t" + uid + "\t1000\t1000\n");
    };
    process(10, "/capped.scope", "1000");
    // 67108864 / 1048576 = 64 MB; with swap at 0 the limit is fatal.
    writeCeilingFile(root / "cgroup/capped.scope/memory.max", "67108864\n");
    writeCeilingFile(root / "cgroup/capped.scope/memory.swap.max", "0\n");
    process(11, "/open.scope", "0");
    writeCeilingFile(root / "cgroup/open.scope/memory.max", "max\n");
    writeCeilingFile(root / "cgroup/open.scope/memory.swap.max", "max\n");
    process(12, "/swapping.scope", "1000");
    // This is 2^63 - 4096 bytes, far more than 2147483647 MB, so the result is cut to that number.
    // Swap is open, hence not fatal.
    writeCeilingFile(root / "cgroup/swapping.scope/memory.max", "9223372036854771712\n");
    writeCeilingFile(root / "cgroup/swapping.scope/memory.swap.max", "max\n");
    process(13, "/garbled.scope", "1000");
    writeCeilingFile(root / "cgroup/garbled.scope/memory.max", "lots\n");
    // The process names a group that has no folder in the tree, so there is no memory.max to read.
    process(14, "/gone.scope", "1000");

    const MemoryCeiling::Roots roots{.procRoot = root.path().string(), .cgroupRoot = (root / "cgroup").string()};
    EXPECT_EQ(MemoryCeiling::get(10, roots), (MemoryCeiling::Limit{.megabytes = 64, .fatal = true}));
    EXPECT_EQ(MemoryCeiling::get(11, roots), (MemoryCeiling::Limit{.megabytes = -1, .fatal = false}));
    EXPECT_EQ(MemoryCeiling::get(12, roots), (MemoryCeiling::Limit{.megabytes = 2147483647, .fatal = false}));
    EXPECT_EQ(MemoryCeiling::get(13, roots), std::nullopt);
    EXPECT_EQ(MemoryCeiling::get(14, roots), std::nullopt);
    EXPECT_EQ(MemoryCeiling::get(99, roots), std::nullopt);
    // Without a cgroup root the hierarchy is where mountinfo mounts cgroup2.
    writeCeilingFile(root / "proc/self/mountinfo",
                     "22 1 0:21 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
                     "35 24 0:30 / " + (root / "cgroup").string() + " rw,nosuid - cgroup2 cgroup2 rw\n");
    // The mountinfo above lists a version 1 memory mount first, so taking the first cgroup line
    // would lead to the wrong folder.
    EXPECT_EQ(MemoryCeiling::get(10, {.procRoot = root.path().string()}),
              (MemoryCeiling::Limit{.megabytes = 64, .fatal = true}));

    EXPECT_EQ(MemoryCeiling::owner(10, root.path().string()), 1000u);
    EXPECT_EQ(MemoryCeiling::owner(11, root.path().string()), 0u);
    EXPECT_EQ(MemoryCeiling::owner(99, root.path().string()), std::nullopt);
    // Without a root the real /proc is read, so the test process serves as its own example.
    EXPECT_EQ(MemoryCeiling::owner(static_cast<std::int32_t>(::getpid())), ::geteuid());
}

/// A child that waits for a byte on `go`, then touches 256 MB and exits 0. Only system calls after the fork.
pid_t ceilingHog(int go) {
    const pid_t pid = ::fork();
    // The parent returns here, also with -1 when the fork failed; the test checks both pids.
    if (pid != 0) return pid;
    char byte = 0;
    // Blocks until the parent writes, so the ceiling is in place before memory is used. The codes
    // 3 and 4 tell a failed read from a failed mmap in the status the test prints.
    if (::read(go, &byte, 1) != 1) ::_exit(3);
    constexpr std::size_t size = 256u << 20;
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) ::_exit(4);
    // Anonymous memory is charged when a page is first written, so one byte per 4096 is enough to
    // use all 256 MB. The volatile access keeps the compiler from dropping the writes.
    for (std::size_t at = 0; at < size; at += 4096) static_cast<volatile char*>(memory)[at] = 1;
    ::_exit(0);
}

TEST(MemoryCeiling, LiveCeilingKillsTheCappedChildOnly) {
    if (const auto available = MemoryCeiling::available(); !available) {
        // scripts/test gives every test a session bus of its own, where no user manager answers: a real ceiling is
        // seen by running the test program directly in a desktop session.
        GTEST_SKIP() << "no user service manager with the memory controller answers on this session bus: "
                     << available.error().message;
    }
    int pipes[2][2];
    // One pipe per child, so neither can take the byte meant for the other.
    ASSERT_EQ(::pipe(pipes[0]), 0);
    ASSERT_EQ(::pipe(pipes[1]), 0);
    const pid_t capped = ceilingHog(pipes[0][0]);
    const pid_t sibling = ceilingHog(pipes[1][0]);
    ASSERT_GT(capped, 0);
    ASSERT_GT(sibling, 0);
    const auto refused = MemoryCeiling::set(capped, 64);
    EXPECT_EQ(refused, std::nullopt);
    if (!refused) {
        EXPECT_EQ(MemoryCeiling::get(capped), (MemoryCeiling::Limit{.megabytes = 64, .fatal = true}));
    }
    // Both children are released even if the limit was refused; otherwise they would wait in read
    // and waitpid would not return.
    for (auto& pipe : pipes) {
        EXPECT_EQ(::write(pipe[1], "g", 1), 1);
        ::close(pipe[0]);
        ::close(pipe[1]);
    }
    int cappedStatus = 0;
    int siblingStatus = 0;
    ASSERT_EQ(::waitpid(capped, &cappedStatus, 0), capped);
    ASSERT_EQ(::waitpid(sibling, &siblingStatus, 0), sibling);
    // The kernel ends a process over its group's memory limit with SIGKILL. The sibling does the
    // same work without a ceiling and exits 0, so the kill comes from the ceiling and not from a
    // machine short of memory.
    EXPECT_TRUE(WIFSIGNALED(cappedStatus) && WTERMSIG(cappedStatus) == SIGKILL) << "status " << cappedStatus;
    EXPECT_TRUE(WIFEXITED(siblingStatus) && WEXITSTATUS(siblingStatus) == 0) << "status " << siblingStatus;
}

}  // namespace
}  // namespace vorna
