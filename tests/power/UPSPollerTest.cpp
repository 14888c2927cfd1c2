// UPSPoller: the 2-s questions and their back-off, readers that never wait, answers that age into "no UPS", the
// 300-s shut-down levels, and bad upsds on loopback.
#include "VornaCore/power/UPSPoller.h"

#include "VornaCore/power/PowerReading.h"
#include "VornaCore/power/UPSMeter.h"
#include "tests/power/FakeUpsd.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace {

using namespace vorna;
using PollClock = std::chrono::steady_clock;

/// An answer of one UPS with these variables.
NutClient::Answer oneUps(NutProtocol::Variables variables) { return {{{"rack", std::move(variables)}}}; }

// A load of 25 percent on a nominal 1000 W is the 250 W the meter test expects. There is no
// battery.runtime.low here, so the expected shutdown level is the charge of 20 alone.
const NutProtocol::Variables rackOnBattery{{"battery.charge", "80"}, {"battery.charge.low", "20"},
                                           {"battery.runtime", "1500"}, {"device.model", "Rack 1500"},
                                           {"ups.status", "OB DISCHRG"}, {"ups.load", "25"},
                                           {"ups.realpower.nominal", "1000"}};

/// A question the test answers: what `answer` holds when it is asked, and when each question began.
struct ScriptedUpsd {
    // Guards `answer` and `asked`, which the poller's thread and the test both touch. `hold` is
    // atomic instead, so a held question waits without the lock.
    std::mutex mutex;
    // Empty stands for a upsd that gives no answer, which the poller counts as a failure.
    std::optional<NutClient::Answer> answer;
    std::vector<PollClock::time_point> asked;
    std::atomic<bool> hold{false};

    // The returned function keeps `this`, so the script must be declared before the poller and
    // outlive it.
    UPSPoller::Ask ask() {
        return [this]() -> std::optional<NutClient::Answer> {
            {
                // The time is noted before any hold, and the lock is dropped again, so gaps() and
                // set() still work while a question hangs.
                const std::lock_guard lock(mutex);
                asked.push_back(PollClock::now());
            }
            while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const std::lock_guard lock(mutex);
            return answer;
        };
    }
    void set(std::optional<NutClient::Answer> next) {
        const std::lock_guard lock(mutex);
        answer = std::move(next);
    }
    // Seconds between the starts of successive questions: n questions give n - 1 gaps.
    std::vector<double> gaps() {
        const std::lock_guard lock(mutex);
        std::vector<double> seconds;
        for (std::size_t index = 1; index < asked.size(); ++index) {
            seconds.push_back(std::chrono::duration<double>(asked[index] - asked[index - 1]).count());
        }
        return seconds;
    }
};

TEST(UPSPoller, BacksOffTenThirtySixtyAndReturnsToTwoSeconds) {
    UPSPoller live([] { return std::optional<NutClient::Answer>(); }, {});
    // From the third failure on the wait stays at the last step, so nine failures still give 60.
    const std::pair<int, double> waits[] = {{0, 2}, {1, 10}, {2, 30}, {3, 60}, {9, 60}};
    for (const auto& [failures, seconds] : waits) EXPECT_EQ(live.waitAfter(failures), seconds) << failures;

    // The same schedule shrunk: answered, then three silent questions, then answered again.
    ScriptedUpsd upsd;
    upsd.set(oneUps({{"ups.status", "OL"}}));
    UPSPoller poller(upsd.ask(), {.every = 0.02, .deadline = 0.02, .backOff = {0.15, 0.3, 0.45}});
    ASSERT_TRUE(test::waitUntil([&] { return poller.polls() >= 2; }));
    upsd.set(std::nullopt);
    // A fourth failure shows the last step being repeated: the gaps after failures one to four are
    // at least 0.15, 0.3, 0.45 and 0.45.
    ASSERT_TRUE(test::waitUntil([&] { return poller.failures() >= 4; }));
    upsd.set(oneUps({{"ups.status", "OL"}}));
    ASSERT_TRUE(test::waitUntil([&] { return poller.polls() >= poller.failures() + 4; }));
    const auto gaps = upsd.gaps();
    // Answered questions follow each other after about 0.02 s, so the first gap of 0.15 or more is
    // the one after the first silent question.
    const auto firstSilent = static_cast<std::size_t>(std::find_if(gaps.begin(), gaps.end(), [](double gap) {
                                                          return gap >= 0.15;
                                                      }) - gaps.begin());
    ASSERT_LT(firstSilent + 4, gaps.size());
    EXPECT_GE(gaps[firstSilent], 0.15);
    EXPECT_GE(gaps[firstSilent + 1], 0.3);
    EXPECT_GE(gaps[firstSilent + 2], 0.45);
    EXPECT_GE(gaps[firstSilent + 3], 0.45);
    // Answered again: the next question comes after `every`, not after a back-off.
    EXPECT_LT(gaps[firstSilent + 4], 0.15);
}

TEST(UPSPoller, ReadersNeverWaitAndAnOldAnswerIsNoUPS) {
    ScriptedUpsd upsd;
    upsd.set(oneUps(rackOnBattery));
    // Declared before the poller, whose clock function refers to it. Atomic, because the poller
    // may read it from its own thread.
    std::atomic<double> clock{1000};
    UPSPoller poller(upsd.ask(), {}, [&] { return clock.load(); });
    poller.waitForFirst();
    const PowerOptions options{.root = "/nonexistent", .ups = &poller};
    const PowerReading rack{PowerReading::Kind::ups, "Rack 1500", 80, true, false, 25, UPSShutdown{20}};
    EXPECT_EQ(PowerReading::current(options), rack);
    EXPECT_EQ(UPSMeter::read(options), (UPSMeter::Reading{250, false, 25, 1000, 0.0}));

    // upsd stops answering: a question hangs, and every reader still gets the last answer at once.
    upsd.hold = true;
    // pollNow() blocks while the question is held, so it needs a thread of its own.
    std::thread asking([&] { poller.pollNow(); });
    // One gap means two questions have begun: the first answered one and the one now hanging.
    ASSERT_TRUE(test::waitUntil([&] { return upsd.gaps().size() >= 1; }));
    clock = 1009.9;
    const auto started = PollClock::now();
    EXPECT_EQ(PowerReading::current(options), rack);
    EXPECT_TRUE(PowerReading::upsOnBattery(options));
    // Written as a subtraction because in floating point 1009.9 - 1000 is not exactly 9.9.
    EXPECT_EQ(UPSMeter::read(options)->age, 1009.9 - 1000);
    EXPECT_LT(PollClock::now() - started, std::chrono::milliseconds(50));
    // The limit is exclusive: at 9.9 s the answer still counts, at exactly 10 s it is no UPS.
    clock = 1010;
    EXPECT_FALSE(PowerReading::current(options));
    EXPECT_FALSE(PowerReading::upsOnBattery(options));
    // latest() still hands out the old answer with its age; it is the readings that drop it.
    EXPECT_EQ(poller.latest()->age, 10);
    // Must come before join(), or the held question would never return.
    upsd.hold = false;
    asking.join();
}

TEST(UPSPoller, ShutdownLevelsStandForThreeHundredSeconds) {
    ScriptedUpsd upsd;
    upsd.set(oneUps({{"battery.charge.low", "20"}, {"battery.runtime.low", "300"}}));
    std::atomic<double> clock{1000};
    UPSPoller poller(upsd.ask(), {}, [&] { return clock.load(); });
    EXPECT_FALSE(poller.levels());  // nothing answered yet, and nothing kept for it
    poller.waitForFirst();
    // The 300 seconds of battery.runtime.low become 5 minutes.
    EXPECT_EQ(poller.levels(), (UPSShutdown{20, 5}));

    // The new answer arrives at 1000 too, but the levels kept from the first one stand until 1300,
    // far longer than the 10 s an answer itself counts.
    upsd.set(oneUps({{"battery.charge.low", "35"}}));
    poller.pollNow();
    clock = 1299.9;
    EXPECT_EQ(UPSShutdown::current({.ups = &poller}), (UPSShutdown{20, 5}));
    clock = 1300;
    // The answer is old now: no levels until a fresh one.
    EXPECT_FALSE(poller.levels());
    poller.pollNow();
    // The runtime level is gone as well: new levels replace the old pair whole, with nothing
    // carried over.
    EXPECT_EQ(poller.levels(), (UPSShutdown{35}));
}

TEST(UPSPoller, BadUpsdsKeepTheLastGoodAnswerWithItsAge) {
    std::atomic<int> mode{0};
    // A well-formed list, so that mode 3 fails only later, at variables cut off in mid-line.
    const std::string list = "BEGIN LIST UPS\nUPS rack \"\"\nEND LIST UPS\n";
    test::FakeUpsd upsd([&](const std::string& request) -> test::FakeReply {
        switch (mode.load()) {
            case 0: return test::upsdServing({{"rack", rackOnBattery}})(request);
            case 1: return {};  // accepts, never answers
            case 2: return {"\x16\x03\x01 garbage\n"};
            case 3: return {request == "LIST UPS" ? list : "BEGIN LIST VAR rack\nVAR rack ups.sta", true};
        }
        return {};
    });
    std::atomic<double> clock{50};
    UPSPoller poller(upsd.server(), {.every = 0.05, .deadline = 0.3, .backOff = {0.05, 0.05, 0.05}},
                     [&] { return clock.load(); });
    poller.waitForFirst();
    const PowerOptions options{.root = "/nonexistent", .ups = &poller};
    ASSERT_TRUE(PowerReading::ups(options));
    for (const int bad : {1, 2, 3}) {
        mode = bad;
        const auto failures = poller.failures();
        const auto started = PollClock::now();
        poller.pollNow();
        // The silent mode can end only by the 0.3 s deadline; the bound leaves room for a slow
        // machine.
        EXPECT_LT(PollClock::now() - started, std::chrono::milliseconds(1000)) << bad;
        // Greater, not exactly one more, since the poller's own questions can fail in between.
        EXPECT_GT(poller.failures(), failures) << bad;
        const auto latest = poller.latest();
        ASSERT_TRUE(latest) << bad;
        EXPECT_EQ(latest->answer, oneUps(rackOnBattery)) << bad;
        EXPECT_TRUE(PowerReading::ups(options)) << bad;
    }
    // Ten seconds after the last good answer at 50, with upsd still in mode 3, so nothing has
    // renewed it.
    clock = 60;
    EXPECT_FALSE(PowerReading::ups(options));
    mode = 0;
    poller.pollNow();
    EXPECT_TRUE(PowerReading::ups(options));
}

}  // namespace
