// `rureredo keep-awake` against a fake logind on a private bus: the lock follows the job queue, SIGTERM ends the
// command cleanly, a missing logind and bad words are refused.
#include "VornaCore/base/Random.h"
#include "VornaCore/queue/JobQueue.h"
#include "VornaCore/sampling/Battery.h"
#include "tests/cli/CommandLineChild.h"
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

/// `rureredo keep-awake` started in the user's home on the given system bus, printing to "keep-awake.log".
class KeepAwakeChild : public test::CommandLineChild {
public:
    // withKeepAwake has to be static: it runs to build the base class's argument, before the base
    // exists, when calling an ordinary member function would be undefined.
    KeepAwakeChild(const CommandLineHome& user, const std::string& systemBus, std::vector<std::string> words)
        : CommandLineChild(user, withKeepAwake(std::move(words)), {{"DBUS_SYSTEM_BUS_ADDRESS", systemBus}},
                           "keep-awake.log") {}

private:
    // Takes its own copy of the words and puts the command name in front, so {"queue", "--every",
    // "0.2"} becomes {"keep-awake", "queue", "--every", "0.2"}.
    static std::vector<std::string> withKeepAwake(std::vector<std::string> words) {
        words.insert(words.begin(), "keep-awake");
        return words;
    }
};

/// The plans hold the lock only on mains power: on battery they stay idle, as they should.
bool keepAwakeOnBattery() {
    const auto battery = Sensors::battery();
    // No battery reading counts as mains power, so a desktop machine runs the tests instead of
    // skipping them.
    return battery && !battery->onAC;
}

/// Writes "queue.json" with one running job held by this test process, or with none.
void keepAwakeQueue(const CommandLineHome& user, bool running) {
    const auto change = JobQueue::transact(
        [&](std::vector<QueueTicket>& tickets) {
            // Clearing first makes each call replace the whole queue, so the file never holds more
            // than the one ticket added below.
            tickets.clear();
            // Returning after the clear leaves an empty list, which is the idle queue the test
            // needs.
            if (!running) return;
            QueueTicket ticket;
            ticket.id = Random::uuid();
            // The holder is the test itself, a process that stays alive for as long as the ticket
            // is needed.
            ticket.holder = static_cast<std::int32_t>(::getpid());
            ticket.label = "build";
            ticket.state = QueueTicket::State::running;
            ticket.created = Date::now();
            ticket.started = Date::now();
            ticket.seen = Date::now();
            tickets.push_back(ticket);
        },
        JobQueue::Store(user.store()));
    // A failed ASSERT leaves only this helper, not the test that called it. That is why the
    // callers check HasFatalFailure() after each call.
    ASSERT_TRUE(change.written) << change.problem;
}

TEST(CommandLineKeepAwake, TheLockFollowsTheQueueAndSigtermReleasesIt) {
    if (keepAwakeOnBattery()) GTEST_SKIP() << "the machine runs on battery, where no plan takes the lock";
    CommandLineHome user;
    test::TestBus bus;
    test::FakeLogin login(bus);
    // The queue is made busy before the child starts, so the child has a reason to take the lock
    // from the beginning.
    keepAwakeQueue(user, true);
    ASSERT_FALSE(HasFatalFailure());

    KeepAwakeChild child(user, bus.address(), {"queue", "--every", "0.2"});
    ASSERT_GT(child.pid(), 0);
    // The child works in its own process, so the test polls for the first lock for up to five
    // seconds and shows the child's output if none comes.
    ASSERT_TRUE(test::waitUntil([&] { return login.locksHandedOut() == 1; }, std::chrono::seconds(5)))
        << "no lock taken: " << child.printed();
    // These are the arguments of logind's Inhibit call in order: what is held off, who asks, why,
    // and the mode. "block" forbids sleep outright, where "delay" would only postpone it.
    const std::vector<std::vector<std::string>> inhibit{
        {"idle:sleep", "rureredo", "keep-awake plan \"queue\": while the job queue is busy", "block"}};
    // The whole list of calls is compared, so a second request made while the first lock is held
    // would fail here.
    EXPECT_EQ(login.calls(), inhibit);
    EXPECT_TRUE(login.lockHeld(0));

    keepAwakeQueue(user, false);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(test::waitUntil([&] { return !login.lockHeld(0); })) << "the idle queue kept the lock";

    keepAwakeQueue(user, true);
    ASSERT_FALSE(HasFatalFailure());
    // locksHandedOut() counts up and does not fall on a release, so 2 means that a new lock was
    // taken after the first was let go. The new one has index 1.
    ASSERT_TRUE(test::waitUntil([&] { return login.locksHandedOut() == 2; })) << "the busy queue took no lock again";
    EXPECT_TRUE(login.lockHeld(1));

    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    const auto ended = child.waitForEnd(std::chrono::seconds(30));
    ASSERT_TRUE(ended);
    // A process killed by an unhandled SIGTERM would report a signal instead of an exit, so this
    // check shows that the command ended itself.
    ASSERT_TRUE(WIFEXITED(*ended)) << *ended;
    EXPECT_EQ(WEXITSTATUS(*ended), 0);
    EXPECT_FALSE(login.lockHeld(1));
    // The full text must match: one line for each change of state, with no repeats between looks
    // at an unchanged queue and no extra line on SIGTERM.
    EXPECT_EQ(child.printed(),
              "keeping the machine awake (keep-awake plan \"queue\": while the job queue is busy)\n"
              "idle: the job queue is idle or the machine runs on battery\n"
              "keeping the machine awake (keep-awake plan \"queue\": while the job queue is busy)\n");
}

TEST(CommandLineKeepAwake, WithoutLogindItSaysWhyAndExitsOne) {
    if (keepAwakeOnBattery()) GTEST_SKIP() << "the machine runs on battery, where no plan takes the lock";
    CommandLineHome user;
    test::TestBus bus;
    // The bus runs but no FakeLogin is attached to it, so connecting works and only the logind
    // service is absent.
    const auto outcome = test::runCommandLine(user, {"keep-awake", "hour", "--every", "0.1"},
                                              {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}});
    ASSERT_TRUE(outcome.started) << outcome.failure;
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.standardOutput, "");
    EXPECT_TRUE(outcome.standardError.starts_with("rureredo: the sleep lock is unavailable: ")) << outcome.standardError;
    EXPECT_NE(outcome.standardError.find("org.freedesktop.login1"), std::string::npos) << outcome.standardError;
    // Exactly one newline means the whole error is a single line.
    EXPECT_EQ(std::count(outcome.standardError.begin(), outcome.standardError.end(), '\n'), 1) << outcome.standardError;
}

TEST(CommandLineKeepAwake, OffEndsAtOnceAndBadWordsAreUsageErrors) {
    CommandLineHome user;
    // The bus address leads nowhere, so exit status 0 with no output shows that "off" does its
    // work without a bus.
    const auto off = test::runCommandLine(user, {"keep-awake", "off"},
                                          {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vorna-test"}});
    EXPECT_EQ(off.exitStatus, 0) << off.standardError;
    EXPECT_EQ(off.standardOutput, "");
    EXPECT_EQ(off.standardError, "");
    // The intervals try both ends of the range: 0.05 is refused although 0.1 is accepted in the
    // test above, and 3601 is too long. "inf" and "nan" matter because common number parsers
    // accept them. "Minutes30" differs from the valid "minutes30" only in its capital.
    const std::vector<std::vector<std::string>> usage{
        {"keep-awake", "sometimes"},           {"keep-awake", "Minutes30"},
        {"keep-awake"},                        {"keep-awake", "hour", "--every", "0.05"},
        {"keep-awake", "hour", "--every", "soon"}, {"keep-awake", "hour", "--every", "inf"},
        {"keep-awake", "hour", "--every", "nan"},  {"keep-awake", "hour", "--every", "-1"},
        {"keep-awake", "hour", "--every", "3601"}, {"keep-awake", "minutes30", "--every", "1e300"},
    };
    for (const auto& words : usage) {
        const auto outcome = test::runCommandLine(user, words, {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vorna-test"}});
        // Status 2 marks a usage error, apart from the 1 given for a missing logind. With no
        // reachable bus, a command that accepted the words could not pass by chance.
        EXPECT_EQ(outcome.exitStatus, 2) << words.back() << ": " << outcome.standardError;
        EXPECT_EQ(outcome.standardOutput, "") << words.back();
        EXPECT_TRUE(outcome.standardError.starts_with("rureredo: ")) << outcome.standardError;
        EXPECT_EQ(std::count(outcome.standardError.begin(), outcome.standardError.end(), '\n'), 1) << outcome.standardError;
    }
}

}  // namespace
}  // namespace vorna
