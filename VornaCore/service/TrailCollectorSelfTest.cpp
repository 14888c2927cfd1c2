// TrailCollector: the self-test: a child of known pid makes known connections, which the polls must see.
#include "VornaCore/service/TrailCollector.h"

#include <netinet/in.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// Tests the collector by having a child process connect to the configured targets and comparing
// what the polls recorded of it with what was expected. startSelfTest builds a run with an
// expected connection for each target whose address is known, then spawns the child. selfTestStep
// drives the run from both sides of a dump: before it, the child is reaped; after it, the run is
// judged complete or left waiting. finishSelfTest turns the run into the stored result and a
// health message.
extern char** environ;

namespace vorna {
namespace {

/// Polls after the child's end that its closes may take.
constexpr int selfTestPollsAfterEnd = 3;

/// Starts `program trail-selftest-child TARGET…` with its standard streams on /dev/null; the pid, or the errno.
std::pair<int, int> trailSpawnSelfTest(const std::string& program, const std::vector<TrailHostSettings::Target>& targets) {
    std::vector<std::string> words{program, "trail-selftest-child"};
    for (const auto& target : targets) words.push_back(target.text());
    std::vector<char*> argv;
    // The pointers are taken only once words is complete: a later push_back could move the strings
    // and leave argv dangling.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    for (const int stream : {0, 1, 2}) {
        ::posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself instead of setting errno; pid 0 marks the
    // failure for the caller.
    if (failed != 0) return {0, failed};
    return {pid, 0};
}

}  // namespace

void TrailCollector::startSelfTest() {
    SelfTestRun run;
    for (const auto& target : targets_) {
        auto address = NetAddress::parse(target.host);
        if (!address) {
            const auto resolved = options_.resolve(target.host);
            if (!resolved.empty()) address = resolved.front();
        }
        if (!address) {
            // An unresolved host fails the test but does not stop it: the other targets are still
            // expected and checked.
            run.startFailure.push_back(target.text() + ": host does not resolve");
            continue;
        }
        run.expected.push_back({target.text(), *address, target.port, IPPROTO_TCP, target.bytes});
    }
    const auto [pid, error] = trailSpawnSelfTest(options_.program, targets_);
    if (pid == 0) {
        run.startFailure.push_back("self-test: " + options_.program + " not started: " + std::strerror(error));
        // With no child to reap, this lets the next step after a dump finish the run; pid 0 makes
        // finishSelfTest skip the comparison and report the start failures alone.
        run.ended = true;
    }
    run.pid = pid;
    selfTest_ = std::move(run);
}

void TrailCollector::selfTestStep(bool beforeDump) {
    if (!selfTest_) return;
    if (!beforeDump) {
        // After the child's end the test waits for its connections' closes, which bring their final bytes, for
        // at most a few polls.
        if (!selfTest_->ended) return;
        // Both maps are keyed by cookie, so a seen connection that is still tracked has not closed
        // yet.
        const bool open = std::any_of(selfTest_->seen.begin(), selfTest_->seen.end(),
                                      [this](const auto& seen) { return tracked_.contains(seen.first); });
        // With a connection still open the count goes 1, 2, 3 and the third poll finishes
        // regardless; with none open the run finishes at once.
        if (!open || ++selfTest_->pollsAfterEnd >= selfTestPollsAfterEnd) finishSelfTest();
        return;
    }
    if (selfTest_->ended || selfTest_->pid <= 0) return;
    // WNOHANG keeps the poll from blocking on a running child. ECHILD means there is no child left
    // to wait for, so it counts as the end too; otherwise the run would never finish.
    const int reaped = ::waitpid(selfTest_->pid, nullptr, WNOHANG);
    if (reaped == selfTest_->pid || (reaped < 0 && errno == ECHILD)) selfTest_->ended = true;
}

void TrailCollector::finishSelfTest() {
    const std::int32_t child = selfTest_->pid;
    std::vector<NetTrailSelfTest::Seen> seen;
    seen.reserve(selfTest_->seen.size());
    for (const auto& [cookie, connection] : selfTest_->seen) seen.push_back(connection);
    auto failures = selfTest_->startFailure;
    if (child > 0) {
        const auto found = NetTrailSelfTest::failures(selfTest_->expected, seen, child);
        failures.insert(failures.end(), found.begin(), found.end());
    }
    // The reset destroys the run, so pid, connections and failures are copied out first; later
    // steps return at once.
    selfTest_.reset();
    const Date now = options_.now();
    lastSelfTest_ = now;
    selfTestOK_ = failures.empty();
    selfTestFailures_ = std::move(failures);
    updateHealth(now, true, false);
    NetTrailMessage message;
    message.type = NetTrailMessage::Kind::health;
    message.health = health();
    send(message);
}

}  // namespace vorna
