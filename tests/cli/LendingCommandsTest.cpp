// The lending commands over the built rureredo: the lending rule on standard input, pausing and resuming a real
// guest job tree, and the peers' state while fresh and once stale.
#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/lending/MacsBeacon.h"
#include "VornaCore/queue/JobProcesses.h"
#include "VornaCore/store/GuestJobs.h"
#include "tests/cli/CommandLineHome.h"
#include "tests/support/ShellChild.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace vorna;
using test::CommandLineHome;
using test::runCommandLine;

// Runs the built program with the given standard input and with its store, configuration and home
// all inside the test user's folders. Tests that need no input use runCommandLine instead. The
// folder becomes the working directory and matters only when an argument is relative, such as ".".
ChildProcess::Outcome runLendingWithInput(const CommandLineHome& user, std::vector<std::string> words, std::string input,
                                          const std::string& folder = {}) {
    ChildProcess::Command command{.program = test::rureredoProgram().string(), .arguments = std::move(words)};
    command.environment = {{"RAZEDIRE_ZUDEV_ODI", user.store().string()},
                           {"XDG_CONFIG_HOME", user.config().string()},
                           {"HOME", user.home.path().string()}};
    command.workingDirectory = folder;
    // After 60 seconds the run is given up, and a test can see that in deadlineHit.
    return ChildProcess::run(command, {.input = std::move(input), .timeout = 60});
}

TEST(LendingCommands, TheRuleReadsItsInputsFromStandardInput) {
    CommandLineHome user;
    // The user has been idle for 30 seconds against a threshold of 10 minutes (600 seconds), so
    // the machine would not count as idle either. The memory warning is still the reason the rule
    // must report.
    const std::string inputs =
        R"({"allowed":true,"displayAssertion":false,"idleSeconds":30,"idleThresholdMinutes":10,"lidOpen":true,)"
        R"("memoryPressure":"warning","onAC":true,"otherCPUPercent":5,"ownQueueBusy":false,"screenLocked":false,)"
        R"("secondsSinceLock":0,"thermal":"nominal"})";
    const std::string golden = R"({"mustGiveBack":true,"state":{"free":false,"reason":"memory"}})"
                               "\n";
    // The answer is JSON with or without --json, so both forms must print the same bytes.
    for (const auto& words : {std::vector<std::string>{"lend", "rule"}, std::vector<std::string>{"lend", "rule", "--json"}}) {
        const auto outcome = runLendingWithInput(user, words, inputs);
        EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardError;
        EXPECT_EQ(outcome.standardOutput, golden);
    }
    // Only the capital letter changes here. The value must match exactly, and the refusal has to
    // name the offending key.
    auto nominal = *Json::parse(inputs);
    nominal["thermal"] = "Nominal";
    const auto refused = runLendingWithInput(user, {"lend", "rule"}, *Json::write(nominal));
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_NE(refused.standardError.find("\"thermal\""), std::string::npos) << refused.standardError;
}

TEST(LendingCommands, RemoteRefusalPrintsTheReasonOrNothing) {
    CommandLineHome user;
    // The "--" ends the program's own options, so "-scheme" is read as part of the command being
    // judged.
    const auto refused = runCommandLine(user, {"remote-refusal", "--", "xcodebuild", "-scheme", "App", "archive"});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(refused.standardError, "rureredo: xcodebuild archive is a release step\n");
    const auto allowed = runCommandLine(user, {"remote-refusal", "--", "git", "pull"});
    EXPECT_EQ(allowed.exitStatus, 0);
    // Joining both streams checks in one step that an allowed command prints nothing at all.
    EXPECT_EQ(allowed.standardOutput + allowed.standardError, "");
    // With --json the reason goes to standard output as an object, while the exit status stays 1
    // as in the plain form.
    const auto answered = runCommandLine(user, {"remote-refusal", "--json", "--", "codesign", "-s", "x"});
    EXPECT_EQ(answered.exitStatus, 1);
    EXPECT_EQ(answered.standardOutput, R"({"refusal":"\"codesign\" is a release, signing or install step"})"
                                   "\n");
}

// Gives the state letter from the process's stat entry, or '?' when it cannot be read. As '?' is
// not 'T', such a process counts as not stopped.
char processState(pid_t pid) {
    const auto stat = ProcFs::readStat(pid);
    return stat ? stat->state : '?';
}

/// A real guest job: a shell root with two sleeping children.
struct GuestTree {
    // The final "wait" keeps the shell alive beside its two background sleeps, which makes three
    // processes in the tree.
    test::ShellChild root{"sleep 60 & sleep 60 & wait"};
    std::vector<std::int32_t> pids;
    GuestTree() {
        // The shell starts its children some time after it starts itself, so the tree is read
        // again until all three are there. A timeout is not reported here; SetUp checks the count.
        test::waitUntil([&] {
            const auto tree = JobQueue::processTree(root.pid, JobQueue::parentTable());
            pids.assign(tree.begin(), tree.end());
            return pids.size() == 3;
        });
        // The first entry stays in place and only the rest is sorted, which gives the fixed order
        // that the tests compare with the recorded job and use for indexes 0 to 2.
        std::sort(pids.begin() + 1, pids.end());
    }
    // Waits until every process is stopped, or until none is, depending on the argument. Polling
    // is needed because a signal takes effect some time after it was sent; 'T' is the kernel's
    // letter for a stopped process.
    bool allIn(bool stopped) const {
        return test::waitUntil([&] {
            return std::all_of(pids.begin(), pids.end(), [&](pid_t pid) { return (processState(pid) == 'T') == stopped; });
        });
    }
};

class LendingGuests : public testing::Test {
protected:
    CommandLineHome user;
    GuestTree tree;
    void SetUp() override {
        // The size is checked before the job is added, so no test runs on a half-started tree.
        ASSERT_EQ(tree.pids.size(), 3u);
        const auto added = runCommandLine(user, {"guests", "add", "--pid", std::to_string(tree.root.pid), "--host",
                                                 "studio", "--label", "build"});
        ASSERT_EQ(added.exitStatus, 0) << added.standardError;
    }
    std::string root() const { return std::to_string(tree.root.pid); }
    // Reads the store directly instead of through the command. Without any job it returns a
    // default GuestJob, which keeps front() off an empty list.
    GuestJob recorded() const {
        const auto jobs = GuestJobs::all(user.store());
        return jobs.empty() ? GuestJob{} : jobs.front();
    }
};

TEST_F(LendingGuests, PauseStopsTheWholeTreeAndResumeContinuesIt) {
    const auto paused = runCommandLine(user, {"guests", "pause", root(), "--reason", "heat"});
    ASSERT_EQ(paused.exitStatus, 0) << paused.standardError;
    EXPECT_TRUE(tree.allIn(true));
    const GuestJob job = recorded();
    // The recorded pids must be in the same order as the tree: the first entry, then the others
    // ascending.
    EXPECT_EQ(job.paused, tree.pids);
    // A pid can be given to a new process once the old one ends, but a pid together with its start
    // stamp names one process. The stamps are gathered in the order of the pids, so entry 2 of one
    // list belongs to entry 2 of the other.
    std::vector<std::uint64_t> stamps;
    for (const auto pid : tree.pids) stamps.push_back(ProcFs::startStamp(pid));
    EXPECT_EQ(job.pausedStarts, stamps);
    EXPECT_EQ(job.pausedReason, "heat");

    const auto resumed = runCommandLine(user, {"guests", "resume", root()});
    ASSERT_EQ(resumed.exitStatus, 0) << resumed.standardError;
    EXPECT_TRUE(tree.allIn(false));
    // Resuming has to clear the pids and the stamps together, since neither list means anything
    // without the other.
    EXPECT_EQ(recorded().paused, std::nullopt);
    EXPECT_EQ(recorded().pausedStarts, std::nullopt);
}

TEST_F(LendingGuests, AHeldPidWhoseRecordedStampChangedIsNotContinued) {
    ASSERT_EQ(runCommandLine(user, {"guests", "pause", root()}).exitStatus, 0);
    ASSERT_TRUE(tree.allIn(true));
    GuestJob job = recorded();
    // The size is checked first because the next line changes entry 2 in place.
    ASSERT_TRUE(job.pausedStarts && job.pausedStarts->size() == 3);
    (*job.pausedStarts)[2] += 1;
    // The file holds an array of jobs, so the changed job is wrapped in one before it replaces the
    // old content.
    ASSERT_TRUE(Files::atomicWrite(GuestJobs::path(user.store()), *Json::write(nlohmann::json::array({job.toJson()}))));

    ASSERT_EQ(runCommandLine(user, {"guests", "resume", root()}).exitStatus, 0);
    // The pid at index 1 still has its true stamp and must run again. Waiting for it also gives
    // the resume time to take effect before the other two are looked at.
    EXPECT_TRUE(test::waitUntil([&] { return processState(tree.pids[1]) != 'T'; }));
    EXPECT_NE(processState(tree.pids[0]), 'T');
    // The stamp for index 2 is off by one, so this pid is taken for a different process and gets
    // no signal. It therefore stays stopped.
    EXPECT_EQ(processState(tree.pids[2]), 'T');
}

TEST_F(LendingGuests, RemovingTheLastJobDeletesTheFile) {
    // SetUp has already added a job, so the file must be there; without this check the last line
    // could pass for the wrong reason.
    ASSERT_TRUE(std::filesystem::exists(GuestJobs::path(user.store())));
    const auto listed = runCommandLine(user, {"guests", "--json"});
    const auto printed = test::printedJson(listed.standardOutput);
    ASSERT_EQ(printed.size(), 1u);
    // The fallback is false, so a missing "live" key fails just as a false one does.
    EXPECT_EQ(printed[0].value("live", false), true);
    const auto removed = runCommandLine(user, {"guests", "remove", root()});
    EXPECT_EQ(removed.exitStatus, 0) << removed.standardError;
    EXPECT_FALSE(std::filesystem::exists(GuestJobs::path(user.store())));
}

TEST(LendingCommands, PeersShowAFreshStateOnly) {
    CommandLineHome user;
    // The numbers 2, 1 and 0 come back in the expected text as two AI tasks, one job running and
    // none waiting. The second Mac has no state and must read as unreachable.
    const MacsBeacon::Mac studio{"A1", "Studio", true, "busy", {"CPU 90%"}, {}, {}, 2, 1, 0};
    const MacsBeacon::Mac air{"B2", "Air", false, std::nullopt, {}, {}, {}, 0, {}, {}};
    // The fraction of a second is dropped, so the date still compares equal after it has been
    // printed and read back.
    const Date at = Date::fromSince1970(std::floor(Date::now().secondsSince1970));
    MacsBeacon::write({at, {studio, air}}, MacsBeacon::url(user.store()));
    const auto fresh = runCommandLine(user, {"peers"});
    EXPECT_EQ(fresh.exitStatus, 0) << fresh.standardError;
    EXPECT_EQ(fresh.standardOutput, "Peers as of " + Json::encodeDate(at, Json::DateForm::iso8601).get<std::string>() +
                                        ":\n  Studio (A1): busy, 2 AI task(s), queue 1 running, 0 waiting: CPU 90%\n"
                                        "  Air (B2): unreachable\n");
    const auto peersJson = runCommandLine(user, {"peers", "--json"});
    // Reading the printed JSON back into a State and comparing it whole covers every field that
    // State's equality looks at.
    EXPECT_EQ(MacsBeacon::State::fromJson(test::printedJson(peersJson.standardOutput)), (MacsBeacon::State{at, {studio, air}}));

    // A state 200 seconds old is already stale. That is not an error: the command still exits with
    // 0, and the JSON form prints null.
    MacsBeacon::write({at - 200, {studio}}, MacsBeacon::url(user.store()));
    const auto stale = runCommandLine(user, {"peers"});
    EXPECT_EQ(stale.exitStatus, 0);
    EXPECT_EQ(stale.standardOutput, "no fresh peer state\n");
    EXPECT_EQ(runCommandLine(user, {"peers", "--json"}).standardOutput, "null\n");
}

/// A child of the test listening on 127.0.0.1, on a port of the kernel's choice, until it is ended.
struct PortsListener {
    // The value -1 means there is no child to end. It holds until the fork, and the test sets it
    // again once it has reaped the child itself.
    pid_t pid = -1;
    std::uint16_t port = 0;
    PortsListener() {
        // SOCK_CLOEXEC keeps the socket out of programs the test starts later. The forked child
        // does not call exec, so it keeps its copy.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The loopback address is what makes the listener local only. The port stays zero from the
        // initialisation, which asks the kernel to pick a free one; getsockname then tells which.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // On failure pid stays -1, and the test stops at its first check.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0) return;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        // The child inherits the listening socket and the parent closes its own copy below, so the
        // listener belongs to the child alone and goes away with it.
        pid = ::fork();
        if (pid == 0) {
            // pause() returns after a handled signal, so the loop puts the child back to sleep.
            for (;;) ::pause();
        }
        ::close(fd);
    }
    ~PortsListener() {
        // The guard is essential: kill() with pid -1 would signal every process this user is
        // allowed to signal.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

TEST(LendingCommands, PortsShowsAListenerAndStopEndsIt) {
    CommandLineHome user;
    PortsListener listener;
    ASSERT_GT(listener.pid, 0);
    const auto listed = runCommandLine(user, {"ports", "--json"});
    ASSERT_EQ(listed.exitStatus, 0) << listed.standardError;
    const auto ports = Json::parse(listed.standardOutput);
    ASSERT_TRUE(ports && ports->is_array()) << listed.standardOutput;
    // Other programs on the machine may be listening too, so the entry is found by the child's pid
    // and not by its position.
    const auto entry = std::find_if(ports->begin(), ports->end(), [&](const nlohmann::json& each) {
        return each.value("pid", 0) == listener.pid;
    });
    ASSERT_NE(entry, ports->end()) << listed.standardOutput;
    EXPECT_EQ(entry->value("port", 0), listener.port);
    EXPECT_EQ(entry->value("localOnly", false), true);
    EXPECT_TRUE(entry->contains("name") && entry->contains("detail"));

    // The stop names both the port and the pid, so it asks for this one listener and not for
    // whatever holds the port.
    const std::vector<std::string> stop = {"ports", "stop", std::to_string(listener.port), std::to_string(listener.pid)};
    const auto stopped = runCommandLine(user, stop);
    EXPECT_EQ(stopped.exitStatus, 0) << stopped.standardError;
    int status = 0;
    // Reaping the child here yields its wait status, which the destructor would throw away.
    ASSERT_EQ(::waitpid(listener.pid, &status, 0), listener.pid);
    // The child is reaped and its pid may be reused, so the destructor must not signal it any
    // more.
    listener.pid = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    // The same words a second time find no such listener, so the command reports failure and
    // signals nothing.
    const auto again = runCommandLine(user, stop);
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_NE(again.standardError.find("nothing was signalled"), std::string::npos) << again.standardError;
    // Port 0 is no real port and pid 1 is the init process, so both are refused as usage errors.
    EXPECT_EQ(runCommandLine(user, {"ports", "stop", "0", "4242"}).exitStatus, 2);
    EXPECT_EQ(runCommandLine(user, {"ports", "stop", "8080", "1"}).exitStatus, 2);
}

TEST(LendingCommands, ManifestListsTheFilesThatMayLeave) {
    CommandLineHome user;
    test::TempFolder repo;
    std::filesystem::create_directories(repo / "lib");
    ASSERT_TRUE(Files::atomicWrite(repo / "a.txt", "hello\n", 0644));
    ASSERT_TRUE(Files::atomicWrite(repo / "lib/x", "#!/bin/sh\n", 0755));
    // The names are separated by NUL bytes, so the length is given explicitly; otherwise the
    // string would end after "a.txt". It is 6 + 6 + 12 = 24 bytes.
    const auto outcome =
        runLendingWithInput(user, {"lend", "manifest", repo.path().string(), "--json"}, std::string("a.txt\0lib/x\0.git/config\0", 24));
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    // Modes are printed in decimal: 420 is octal 0644 and 493 is 0755. The sizes are the 6 bytes
    // of "hello\n" and the 10 of "#!/bin/sh\n". The .git path is listed as skipped although no
    // such file was created, and the run still succeeds.
    EXPECT_EQ(outcome.standardOutput,
              R"({"files":[{"mode":420,"path":"a.txt","sha256":)"
              R"("5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03","size":6},)"
              R"({"mode":493,"path":"lib\/x","sha256":"a8076d3d28d21e02012b20eaf7dbf75409a6277134439025f282e368e3305abf",)"
              R"("size":10}],"skipped":[".git\/config"]})"
              "\n");
    const auto empty = runLendingWithInput(user, {"lend", "manifest", repo.path().string(), "--json"}, "");
    EXPECT_EQ(empty.standardOutput, "{\"files\":[],\"skipped\":[]}\n");
    // The single name has no closing NUL and is still read. A listed file that does not exist
    // fails the command, unlike a skipped one.
    const auto missing = runLendingWithInput(user, {"lend", "manifest", repo.path().string()}, "gone.txt");
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_NE(missing.standardError.find("gone.txt"), std::string::npos) << missing.standardError;
}

TEST(LendingCommands, ManifestOfTheWorkingFolderPassesOverASubmoduleAndWeighsBeforeHashing) {
    CommandLineHome user;
    test::TempFolder repo;
    ASSERT_TRUE(Files::atomicWrite(repo / "a.txt", "hello\n", 0644));
    // A .git file inside a folder is how git marks a submodule's working tree, so "inner" has to
    // end up under "skipped".
    ASSERT_TRUE(Files::atomicWrite(repo / "inner/.git", "gitdir: ../.git/modules/inner\n", 0644));
    std::filesystem::create_symlink("a.txt", repo / "docs");
    // The three names with their NUL bytes take 6 + 6 + 5 = 17 bytes.
    const std::string listed("a.txt\0inner\0docs\0", 17);
    const auto outcome = runLendingWithInput(user, {"lend", "manifest", ".", "--json"}, listed, repo.path().string());
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    // The link is recorded as itself, not as the file it points to: its size 5 is the length of
    // the target "a.txt", and mode 41453 is octal 0120755, where 0120000 marks a symbolic link.
    EXPECT_EQ(outcome.standardOutput,
              R"({"files":[{"mode":420,"path":"a.txt","sha256":)"
              R"("5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03","size":6},)"
              R"({"mode":41453,"path":"docs","sha256":)"
              R"("18b7cb099a9ea3f50ba899b5ba81e0d377a5f3b16f8f6eeb8b3e58cd4692b993","size":5}],"skipped":["inner"]})"
              "\n");

    // A terabyte (sparse) would take many minutes to hash; its size refuses it at once.
    {
        // The temporary stream creates an empty file and closes it at once, so that resize_file
        // has something to grow.
        std::ofstream(repo / "big.bin");
    }
    // The one is widened before the shift because a 32-bit int cannot be shifted by 40. The result
    // is 1,099,511,627,776 bytes.
    std::filesystem::resize_file(repo / "big.bin", std::uintmax_t{1} << 40);
    const auto big = runLendingWithInput(user, {"lend", "manifest", repo.path().string()}, std::string("a.txt\0big.bin\0", 14));
    // Hashing a file of this size would run past the 60 seconds, so an unhit deadline shows that
    // the size was checked first.
    EXPECT_FALSE(big.deadlineHit);
    EXPECT_EQ(big.exitStatus, 1);
    EXPECT_EQ(big.standardError, "rureredo: big.bin is over the snapshot limit (500 MB)\n");
}

TEST(LendingCommands, APauseWhoseTreeHoldsTheCallerIsRefused) {
    CommandLineHome user;
    // The shell adds itself as a guest job, then asks to pause it: rureredo runs inside that tree.
    const std::string script = "\"$0\" guests add --pid $$ --host h --label l >/dev/null || exit 9\n"
                               "\"$0\" guests pause $$\n"
                               "echo \"paused $?\"\n";
    // With "sh -c", the word after the script becomes $0, which is how the script gets the
    // program's path without quoting trouble. $$ is the shell's own pid.
    ChildProcess::Command command{.program = "/bin/sh", .arguments = {"-c", script, test::rureredoProgram().string()}};
    command.environment = {{"RAZEDIRE_ZUDEV_ODI", user.store().string()},
                           {"XDG_CONFIG_HOME", user.config().string()},
                           {"HOME", user.home.path().string()}};
    // If the pause went through, the shell would stop itself and never finish, so the deadline
    // turns that into a failure instead of a hang.
    const auto outcome = ChildProcess::run(command, {.timeout = 30});
    EXPECT_FALSE(outcome.deadlineHit) << "the shell stopped itself";
    // This line proves two things: the shell was still running after the pause request, and that
    // request ended with status 1. A failed "add" would have left with 9 before printing it.
    EXPECT_EQ(outcome.standardOutput, "paused 1\n");
    EXPECT_NE(outcome.standardError.find("holds this command's own process; pausing it would stop the command itself, "
                                         "so nothing was paused"),
              std::string::npos)
        << outcome.standardError;
    // The job must still be recorded, but without any paused pids, so the refusal came before the
    // store was changed.
    const auto jobs = GuestJobs::all(user.store());
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].paused, std::nullopt);
}

TEST(LendingCommands, SensorPrintsTheReadings) {
    CommandLineHome user;
    const auto outcome = runCommandLine(user, {"lend", "sensor", "--json"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    const auto readings = Json::parse(outcome.standardOutput);
    ASSERT_TRUE(readings && readings->is_object()) << outcome.standardOutput;
    // The readings come from the real machine, so only the presence of the keys can be checked,
    // not their values.
    for (const char* key : {"idleSeconds", "screenLocked", "onAC", "lidOpen", "displayAssertion", "thermal"}) {
        EXPECT_TRUE(readings->contains(key)) << key;
    }
    // The time since locking makes sense only while the screen is locked, so the key must be
    // present exactly then.
    EXPECT_EQ(readings->contains("secondsSinceLock"), readings->value("screenLocked", false));
}

}  // namespace
