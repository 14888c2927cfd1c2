// `rureredo keep-awake` against a fake logind on a private bus: the lock follows the job queue, SIGTERM ends the
// command cleanly, a missing logind and bad words are refused.
#include "VornaCore/base/Random.h"
#include "VornaCore/queue/JobQueue.h"
#include "tests/cli/CommandLineHome.h"
#include "tests/support/FakeLogin.h"
#include "tests/support/TestBus.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

namespace vorna {
namespace {

using test::CommandLineHome;

/// `rureredo keep-awake` started in the user's home on the given system bus; killed if a test leaves it running.
class KeepAwakeChild {
public:
    KeepAwakeChild(const CommandLineHome& user, const std::string& systemBus, const std::vector<std::string>& words)
        : log_((user.home / "keep-awake.log").string()) {
        std::vector<std::string> arguments{"rureredo", "keep-awake"};
        arguments.insert(arguments.end(), words.begin(), words.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("RAZEDIRE_ZUDEV_ODI", user.store().c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", user.config().c_str(), 1);
            ::setenv("HOME", user.home.path().c_str(), 1);
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus.c_str(), 1);
            if (!std::freopen(log_.c_str(), "w", stdout)) ::_exit(126);
            std::vector<char*> argv;
            for (auto& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            const std::string program = test::rureredoProgram().string();
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~KeepAwakeChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    KeepAwakeChild(const KeepAwakeChild&) = delete;
    KeepAwakeChild& operator=(const KeepAwakeChild&) = delete;

    pid_t pid() const { return pid_; }
    std::string printed() const { return Files::read(log_).value_or(""); }

    /// The wait status once it ended within the deadline.
    std::optional<int> waitForEnd(std::chrono::seconds deadline) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

private:
    std::string log_;
    pid_t pid_ = -1;
};

/// Writes "queue.json" with one running job held by this test process, or with none.
void keepAwakeQueue(const CommandLineHome& user, bool running) {
    const auto change = JobQueue::transact(
        [&](std::vector<QueueTicket>& tickets) {
            tickets.clear();
            if (!running) return;
            QueueTicket ticket;
            ticket.id = Random::uuid();
            ticket.holder = static_cast<std::int32_t>(::getpid());
            ticket.label = "build";
            ticket.state = QueueTicket::State::running;
            ticket.created = Date::now();
            ticket.started = Date::now();
            ticket.seen = Date::now();
            tickets.push_back(ticket);
        },
        JobQueue::Store(user.store()));
    ASSERT_TRUE(change.written) << change.problem;
}

TEST(CommandLineKeepAwake, TheLockFollowsTheQueueAndSigtermReleasesIt) {
    CommandLineHome user;
    test::TestBus bus;
    test::FakeLogin login(bus);
    keepAwakeQueue(user, true);
    ASSERT_FALSE(HasFatalFailure());

    KeepAwakeChild child(user, bus.address(), {"queue", "--every", "0.2"});
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return login.locksHandedOut() == 1; }, std::chrono::seconds(5)))
        << "no lock taken: " << child.printed();
    const std::vector<std::vector<std::string>> inhibit{
        {"idle:sleep", "rureredo", "keep-awake plan \"queue\": while the job queue is busy", "block"}};
    EXPECT_EQ(login.calls(), inhibit);
    EXPECT_TRUE(login.lockHeld(0));

    keepAwakeQueue(user, false);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(test::waitUntil([&] { return !login.lockHeld(0); })) << "the idle queue kept the lock";

    keepAwakeQueue(user, true);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(test::waitUntil([&] { return login.locksHandedOut() == 2; })) << "the busy queue took no lock again";
    EXPECT_TRUE(login.lockHeld(1));

    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    const auto ended = child.waitForEnd(std::chrono::seconds(30));
    ASSERT_TRUE(ended);
    ASSERT_TRUE(WIFEXITED(*ended)) << *ended;
    EXPECT_EQ(WEXITSTATUS(*ended), 0);
    EXPECT_FALSE(login.lockHeld(1));
    EXPECT_EQ(child.printed(),
              "keeping the machine awake (keep-awake plan \"queue\": while the job queue is busy)\n"
              "idle: the job queue is idle or the machine runs on battery\n"
              "keeping the machine awake (keep-awake plan \"queue\": while the job queue is busy)\n");
}

TEST(CommandLineKeepAwake, WithoutLogindItSaysWhyAndExitsOne) {
    CommandLineHome user;
    test::TestBus bus;
    const auto outcome = test::runCommandLine(user, {"keep-awake", "hour", "--every", "0.1"},
                                              {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}});
    ASSERT_TRUE(outcome.started) << outcome.failure;
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.standardOutput, "");
    EXPECT_TRUE(outcome.standardError.starts_with("rureredo: the sleep lock is unavailable: ")) << outcome.standardError;
    EXPECT_NE(outcome.standardError.find("org.freedesktop.login1"), std::string::npos) << outcome.standardError;
    EXPECT_EQ(std::count(outcome.standardError.begin(), outcome.standardError.end(), '\n'), 1) << outcome.standardError;
}

TEST(CommandLineKeepAwake, OffEndsAtOnceAndBadWordsAreUsageErrors) {
    CommandLineHome user;
    const auto off = test::runCommandLine(user, {"keep-awake", "off"},
                                          {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vorna-test"}});
    EXPECT_EQ(off.exitStatus, 0) << off.standardError;
    EXPECT_EQ(off.standardOutput, "");
    EXPECT_EQ(off.standardError, "");
    const std::vector<std::vector<std::string>> usage{
        {"keep-awake", "sometimes"},           {"keep-awake", "Minutes30"},
        {"keep-awake"},                        {"keep-awake", "hour", "--every", "0.05"},
        {"keep-awake", "hour", "--every", "soon"}, {"keep-awake", "hour", "--every", "inf"},
        {"keep-awake", "hour", "--every", "nan"},  {"keep-awake", "hour", "--every", "-1"},
    };
    for (const auto& words : usage) {
        const auto outcome = test::runCommandLine(user, words, {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vorna-test"}});
        EXPECT_EQ(outcome.exitStatus, 2) << words.back() << ": " << outcome.standardError;
        EXPECT_EQ(outcome.standardOutput, "") << words.back();
        EXPECT_TRUE(outcome.standardError.starts_with("rureredo: ")) << outcome.standardError;
        EXPECT_EQ(std::count(outcome.standardError.begin(), outcome.standardError.end(), '\n'), 1) << outcome.standardError;
    }
}

}  // namespace
}  // namespace vorna
