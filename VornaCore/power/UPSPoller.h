// UPSPoller: upsd asked every 2 s on a thread of its own; every reader of the UPS takes its last answer at once.
#pragma once

#include "VornaCore/base/Uptime.h"
#include "VornaCore/power/NutClient.h"
#include "VornaCore/power/UPSShutdown.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace vorna {

/// Seconds between questions to upsd, the deadline of each, and the back-off.
struct UPSPollTiming {
    double every = 2;
    double deadline = 2;
    /// The waits after one, two, and three or more questions in a row without an answer.
    std::array<double, 3> backOff{10, 30, 60};
};

/// One poller per upsd (the process shares one through `shared`). Its thread asks upsd every `every` seconds,
/// each question under the `deadline`; after a question that got no answer it waits 10 s, after two in a row 30 s,
/// after more 60 s, and goes back to 2 s with the next answer. The shut-down levels are taken from an answer at
/// most once per 300 s of uptime. Readers never wait for upsd: they get the last answer and its age, and an
/// answer older than `freshFor` counts as no UPS.
///
/// Threading: every public member may be called from any thread; the lock is never held while upsd is asked.
class UPSPoller {
public:
    using Ask = std::function<std::optional<NutClient::Answer>()>;

    using Timing = UPSPollTiming;

    /// An answer as old as this is no longer the UPS's state.
    static constexpr double freshFor = 10;
    /// Seconds of uptime for which the shut-down levels of one answer stand.
    static constexpr double levelsLifetime = 300;

    /// Asks `server`.
    explicit UPSPoller(const NutServer& server, Timing timing = {}, UptimeClock uptime = systemUptime);
    /// Asks through `ask`, which must keep to `timing.deadline` itself.
    UPSPoller(Ask ask, Timing timing, UptimeClock uptime = systemUptime);
    UPSPoller(const UPSPoller&) = delete;
    UPSPoller& operator=(const UPSPoller&) = delete;
    /// Ends the thread; a question in flight ends by its deadline.
    ~UPSPoller();

    struct Latest {
        NutClient::Answer answer;
        double age = 0;  ///< seconds of uptime since upsd gave it

        bool fresh() const { return age < freshFor; }
    };
    /// The last answer and its age; absent before the first.
    std::optional<Latest> latest() const;

    /// The shut-down levels of the first UPS: the cached ones while younger than `levelsLifetime`, else those of
    /// a fresh answer, which are kept. Absent when neither is there or the UPS sets none.
    std::optional<UPSShutdown> levels();

    /// Returns once the first question has been answered or has failed.
    void waitForFirst();
    /// Asks upsd at once, whatever the wait, and returns once that question has ended.
    void pollNow();
    /// Questions asked, and of those, the ones that got no answer.
    std::uint64_t polls() const;
    std::uint64_t failures() const;

    /// The wait before the next question after `failures` questions in a row without an answer.
    double waitAfter(int failures) const;

    /// The process's poller of `NutServer::configured()`, started on first use.
    static UPSPoller& shared();

private:
    void run();

    Ask ask_;
    Timing timing_;
    UptimeClock uptime_;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::optional<NutClient::Answer> answer_;
    double answeredAt_ = 0;
    std::optional<std::optional<UPSShutdown>> levels_;
    double levelsAt_ = 0;
    int failuresInARow_ = 0;
    std::uint64_t started_ = 0;
    std::uint64_t finished_ = 0;
    std::uint64_t failed_ = 0;
    bool hurry_ = false;
    bool stopping_ = false;
    // Last, so it starts once every field it reads exists.
    std::thread thread_;
};

}  // namespace vorna
