// NetGuardRunner: scripted scenarios over a fake system with ticks driven by hand: the tick, probes, ranking
// and its checks, commands, configuration, and the status, history and usage files.
#include "VornaCore/netguard/NetGuardRunner.h"

#include "VornaCore/base/Executor.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/netguard/NetGuardFiles.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <future>
#include <mutex>

namespace {

using namespace vorna;
using test::waitUntil;
using Names = std::vector<std::string>;

// Each service is an id, a shown name, an interface, whether it is present and whether it is
// Wi-Fi. Configurations and commands use the id, while probes, rankings and counters use the
// interface, so the tests have to choose the right one of the two.
const NetGuardService ethernet{"eth", "Ethernet (enp3s0)", "enp3s0", true, false};
const NetGuardService wifi{"wifi", "Wi-Fi (wlp2s0)", "wlp2s0", true, true};
const NetGuardService phone{"phone", "Phone (usb0)", "usb0", true, false};

// Works on a copy, so the shared constants above stay present for the other tests.
NetGuardService absent(NetGuardService service) {
    service.present = false;
    return service;
}

/// The system as the runner sees it, scripted by the test. Every call is logged in order.
class FakeSystem {
public:
    std::vector<NetGuardService> services;
    std::map<std::string, NetGuardResult> results;  ///< by interface; `ok` when not listed
    // The interface the system routes through; empty until a test names one. Nothing moves it when
    // a ranking arrives, which is how the tests play a system that does not follow.
    std::optional<std::string> primary;
    std::map<std::string, std::uint64_t> counters;
    double now = 1000;
    Date date = Date::fromSince2001(790'000'000);
    bool rankWorks = true;
    // Handed to the runner only while `rankWorks` is false.
    std::string rankFailure = "no interface ranking here: NetworkManager is not running";
    /// Why nothing can be ranked on this machine; none: NetworkManager is there.
    std::optional<std::string> unrankable;
    /// The rankings keep their answer until `answerRanks`.
    bool holdRanks = false;

    /// Gives the held rankings their answers, in order.
    void answerRanks() {
        // The list is swapped out under the lock and the callbacks run without it. A callback may
        // lead to another ranking, which takes `mutex_` itself, and that mutex cannot be locked
        // twice by one thread.
        std::vector<std::pair<NetGuardEnvironment::RankDone, std::optional<std::string>>> held;
        {
            const std::lock_guard lock(mutex_);
            held.swap(heldRanks_);
        }
        for (auto& [done, failure] : held) done(std::move(failure));
    }

    /// Holds every probe until `release`.
    void hold() {
        const std::lock_guard lock(mutex_);
        // One promise serves all waiting probes: each copies the shared future, so a single
        // `set_value` wakes them all.
        gate_.emplace();
        held_ = gate_->get_future().share();
    }
    void release() {
        const std::lock_guard lock(mutex_);
        // The waiting probes hold their own copies of the future, so the gate can be dropped right
        // after this. Probes that start later find no gate and do not wait.
        if (gate_) gate_->set_value();
        gate_.reset();
        held_.reset();
    }

    std::vector<std::pair<std::string, bool>> checks() const { return locked(checks_); }
    std::vector<Names> ranks() const { return locked(ranks_); }
    // Counts log entries with exactly this text; "services", "counters", "now", "checked" and
    // "status" are the words used.
    int calls(const std::string& what) const {
        const std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(log_.begin(), log_.end(), what));
    }
    void note(const std::string& what) {
        const std::lock_guard lock(mutex_);
        log_.push_back(what);
    }
    // The length of the log now. Entries added later lie beyond it, and `settled` relies on that.
    std::size_t mark() const {
        const std::lock_guard lock(mutex_);
        return log_.size();
    }
    /// Every enabled tick ends in a status, at once or at the end of its probe sweep: one was given since
    /// `mark`, no probe is out, and none returned after the last status.
    bool settled(std::size_t mark) const {
        const std::lock_guard lock(mutex_);
        // With a probe still out, a status in the log may be from before that probe's result.
        if (inFlight_ > 0) return false;
        // Searched from the end, so this is the newest status. `rend() - status` is its position
        // counted from 1: with a mark of 5, a status logged as the sixth entry gives 6 and counts,
        // while one at 5 or below is from before the mark.
        const auto status = std::find(log_.rbegin(), log_.rend(), "status");
        if (status == log_.rend() || static_cast<std::size_t>(log_.rend() - status) <= mark) return false;
        // Looks for a "checked" newer than that status. If there is none, the search ends at
        // `status` itself; if there is one, its result has not been reported yet.
        return std::find(log_.rbegin(), status, "checked") == status;
    }

    // Each function keeps `self`, so the fake system lives as long as the runner or a running
    // probe can still call it.
    NetGuardEnvironment environment(const std::shared_ptr<FakeSystem>& self) {
        NetGuardEnvironment env;
        env.services = [self] {
            // Logged before the lock is taken, because `note` locks the same mutex itself.
            self->note("services");
            const std::lock_guard lock(self->mutex_);
            return self->services;
        };
        env.check = [self](const std::string& bsd, bool portal) {
            std::optional<std::shared_future<void>> held;
            NetGuardResult result = NetGuardResult::ok;
            {
                const std::lock_guard lock(self->mutex_);
                // Raised under the lock that also records the check, so `settled` cannot see a
                // recorded probe that is not yet counted as out.
                ++self->inFlight_;
                self->checks_.emplace_back(bsd, portal);
                held = self->held_;
                // The result is picked before the wait, so a change of `results` during a hold
                // does not reach the probes already held.
                if (const auto found = self->results.find(bsd); found != self->results.end()) result = found->second;
            }
            // Waits without the lock. `release` and every other function of the fake need it, so
            // holding it here would stop them all.
            if (held) held->wait();
            const std::lock_guard lock(self->mutex_);
            // The count and the "checked" entry change together; between them `settled` could
            // otherwise take the sweep as finished.
            --self->inFlight_;
            self->log_.push_back("checked");
            return result;
        };
        env.rank = [self](const Names& names, NetGuardEnvironment::RankDone done) {
            std::optional<std::string> failure;
            {
                const std::lock_guard lock(self->mutex_);
                // Recorded whatever the outcome, so `ranks()` shows what was sent and not what
                // worked.
                self->ranks_.push_back(names);
                // Decided when the ranking is sent: a held answer keeps this outcome even if
                // `rankWorks` changes before `answerRanks`.
                if (!self->rankWorks) failure = self->rankFailure;
                if (self->holdRanks) {
                    self->heldRanks_.emplace_back(std::move(done), std::move(failure));
                    return;
                }
            }
            // Called after the lock is released, for the same reason as in `answerRanks`.
            done(std::move(failure));
        };
        env.rankingUnavailable = [self] {
            const std::lock_guard lock(self->mutex_);
            return self->unrankable;
        };
        env.primary = [self] {
            const std::lock_guard lock(self->mutex_);
            return self->primary;
        };
        env.counters = [self] {
            self->note("counters");
            const std::lock_guard lock(self->mutex_);
            return self->counters;
        };
        env.now = [self] {
            const std::lock_guard lock(self->mutex_);
            // Appended directly, since the lock is already held and `note` would take it a second
            // time.
            self->log_.push_back("now");
            return self->now;
        };
        env.date = [self] {
            const std::lock_guard lock(self->mutex_);
            return self->date;
        };
        return env;
    }

private:
    // Takes the member by reference and copies it after locking; a parameter by value would be
    // copied by the caller before the lock is held.
    template <class T>
    T locked(const T& value) const {
        const std::lock_guard lock(mutex_);
        return value;
    }
    mutable std::mutex mutex_;
    std::vector<std::string> log_;
    std::vector<std::pair<std::string, bool>> checks_;
    std::vector<Names> ranks_;
    std::vector<std::pair<NetGuardEnvironment::RankDone, std::optional<std::string>>> heldRanks_;
    int inFlight_ = 0;
    std::optional<std::promise<void>> gate_;
    std::optional<std::shared_future<void>> held_;
};

/// A runner over the fake system in a temporary guard folder, whose timer is the test's hand.
class RunnerBed {
public:
    // Starts a runner over an empty folder, so the guard is off at first. A test that writes its
    // own configuration calls `make` again to have it read.
    RunnerBed() { make(); }

    void make() {
        // The old runner goes before the new one is made, so the two do not share the folder. The
        // queue came from the old runner, hence the reset of the pointer.
        runner.reset();
        queue_ = nullptr;
        // This function stands in for the timer: it stores what a timer would need and runs
        // nothing, so no tick happens unless `tick` posts one.
        runner = NetGuardRunner::make(system->environment(system), folder.path(), [this](auto& queue, auto owner, auto tick) {
            queue_ = &queue;
            owner_ = std::move(owner);
            tick_ = std::move(tick);
            ticking_ = true;
            // The token the runner keeps for its timer. A shared pointer made from null with a
            // deleter still runs that deleter, so dropping the token clears `ticking_`.
            return std::shared_ptr<void>(nullptr, [this](void*) { ticking_ = false; });
        });
        runner->onStatus = [this](const NetGuardStatus& status) {
            // Stored before the log entry is made, so a test that sees "status" in the log also
            // finds it in `statuses`.
            statuses.push_back(status);
            system->note("status");
        };
        runner->onEvent = [this](const NetGuardHistoryEntry& entry) { events.push_back(entry); };
        runner->start();
        runner->config();  // waits for the start, which hands the queue to the test's timer
    }

    /// Moves both clocks by `seconds`, runs one tick and waits for the probe sweep it started (unless held).
    void tick(double seconds = 1, bool held = false) {
        // Both clocks move by the same amount: `now` drives the runner's intervals, `date` stamps
        // commands, events and pauses.
        system->now += seconds;
        system->date += seconds;
        // Fails once the runner has dropped its timer, so a tick after `stop` is an error in the
        // test.
        ASSERT_TRUE(ticking_);
        // Read before the tick, because a guard that is off gives no status on a tick and the wait
        // below would run into its limit.
        const bool enabled = runner->config().enabled;
        // Taken before the tick is posted; taken later it could already lie behind the status it
        // should wait for.
        const auto mark = system->mark();
        // The task holds copies, and the weak owner turns it into nothing when the runner is gone
        // by the time it runs.
        queue_->submit([owner = owner_, tick = tick_] {
            if (owner.lock()) tick();
        });
        drain();
        // A held sweep cannot finish, so waiting for it here would block the test until the limit.
        if (held || !enabled) return;
        ASSERT_TRUE(waitUntil([&] { return system->settled(mark); }));
        // The status is logged from inside the runner's step; this second wait lets the rest of
        // that step end, such as files written after the callback.
        drain();
    }
    void ticks(int count, double seconds = 1) {
        for (int i = 0; i < count; ++i) tick(seconds);
    }
    /// Waits for everything posted to the runner's queue so far.
    void drain() {
        // Before the timer function has been called there is no queue to post to. `config` waits
        // for the runner's queue too, so it serves instead.
        if (!queue_) {
            runner->config();
            return;
        }
        // The queue runs its tasks one after another, so once this one runs all earlier ones are
        // done. Waiting here also keeps `done` alive until the task has used it.
        std::promise<void> done;
        queue_->submit([&] { done.set_value(); });
        done.get_future().wait();
    }

    void writeConfig(const NetGuardConfig& config) { NetGuardFiles::write(folder.path(), NetGuardFiles::configName, config.toJson()); }
    std::optional<NetGuardConfig> storedConfig() const { return NetGuardFiles::config(folder.path()); }
    // A missing file and one that is not JSON both give nothing.
    std::optional<nlohmann::json> file(std::string_view name) const {
        const auto text = Files::read(folder.path() / name);
        return text ? Json::parse(*text) : std::nullopt;
    }
    bool exists(std::string_view name) const { return std::filesystem::exists(folder.path() / name); }
    /// Changes at each atomic write, which puts a new file in place.
    ino_t inode(std::string_view name) const {
        struct stat st {};
        // 0 stands for a missing file, which some tests check for directly.
        return ::stat((folder.path() / name).c_str(), &st) == 0 ? st.st_ino : 0;
    }
    // `age` sets the command's date back by that many seconds, so a test can send one that is
    // already old.
    void send(NetGuardCommand::Action action, std::optional<std::string> service, std::optional<std::int64_t> minutes,
              double age = 0) {
        ASSERT_TRUE(NetGuardFiles::send({action, std::move(service), minutes, system->date - age}, folder.path()));
    }

    test::TempFolder folder;
    std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
    std::shared_ptr<NetGuardRunner> runner;
    std::vector<NetGuardStatus> statuses;
    std::vector<NetGuardHistoryEntry> events;

private:
    Executor::SerialQueue* queue_ = nullptr;
    // Weak, so the test's timer does not keep a released runner alive.
    std::weak_ptr<const void> owner_;
    std::function<void()> tick_;
    std::atomic<bool> ticking_{false};
};

// Everything except the switch and the links stays at its default, so the intervals seen in the
// tests are the default ones.
NetGuardConfig guarding(std::vector<NetGuardLink> links) {
    NetGuardConfig config;
    config.enabled = true;
    config.links = std::move(links);
    return config;
}

/// Ethernet and Wi-Fi present with `primary` the default route, guarded in the order given (Wi-Fi first or
/// Ethernet first); the runner is made anew over that configuration.
void guardBoth(RunnerBed& bed, const std::string& primary, bool wifiFirst) {
    // The order of the links is their rank of preference: the first healthy one is the guard's
    // choice. With `primary` on the second link, the guard therefore has something to rank down
    // from the first tick.
    bed.system->services = {ethernet, wifi};
    bed.system->primary = primary;
    const NetGuardLink wifiLink{"wifi", true, false};
    const NetGuardLink ethernetLink{"eth", true, false};
    bed.writeConfig(wifiFirst ? guarding({wifiLink, ethernetLink}) : guarding({ethernetLink, wifiLink}));
    bed.make();
}

// Nothing is returned when the status lists no such link, which differs from a listed link of
// unknown health.
std::optional<NetGuardHealth> healthOf(const NetGuardStatus& status, const std::string& id) {
    for (const auto& link : status.links) {
        if (link.id() == id) return link.health;
    }
    return std::nullopt;
}

TEST(NetGuardRunner, WithoutAConfigurationItStaysOffAndTouchesNothing) {
    RunnerBed bed;
    bed.system->services = {ethernet};
    // Three ticks of a guard that is off: it reads no services, writes no file, not even a default
    // configuration, and calls no status callback.
    bed.ticks(3);
    EXPECT_EQ(bed.system->calls("services"), 0);
    EXPECT_TRUE(std::filesystem::is_empty(bed.folder.path()));
    EXPECT_FALSE(bed.runner->status().enabled);
    EXPECT_TRUE(bed.statuses.empty());
}

TEST(NetGuardRunner, ADamagedConfigurationIsKeptAsideAndTold) {
    RunnerBed bed;
    EXPECT_FALSE(bed.runner->damagedConfig()) << "a missing file is no damage";
    // Valid JSON, but `interval` is a string, so decoding fails. The file has to be set aside and
    // not replaced by defaults, or the user's settings would be lost.
    const std::string damaged = R"({"enabled": true, "interval": "5"})";
    const auto file = bed.folder / NetGuardFiles::configName;
    ASSERT_TRUE(Files::atomicWrite(file, damaged));
    bed.make();
    // The name ends in the seconds of the fake date. That date stands still here because no tick
    // runs, so the second damage below falls on the same second and needs the ending "-1".
    const std::string name = std::string(NetGuardFiles::damagedPrefix) +
                             std::to_string(static_cast<std::int64_t>(bed.system->date.secondsSince1970));
    ASSERT_TRUE(bed.runner->damagedConfig());
    EXPECT_EQ(*bed.runner->damagedConfig(),
              "netguard.json could not be read; it is kept as " + name + ", and the guard starts off with the default settings");
    EXPECT_EQ(NetGuardFiles::damagedConfigs(bed.folder.path()),
              std::vector<std::filesystem::path>{bed.folder / name});
    // The copy holds the original bytes, not a rewritten form.
    EXPECT_EQ(Files::read(bed.folder / name), damaged);
    EXPECT_FALSE(bed.runner->config().enabled);

    // The next configuration is written beside the copy, never over it; a second damage gets a name of its own.
    bed.system->services = {ethernet};
    bed.runner->set(guarding({}));
    bed.drain();
    EXPECT_TRUE(bed.storedConfig());
    // 2 MiB of blanks contain no JSON value at all, a second kind of damage beside the wrong type
    // above.
    ASSERT_TRUE(Files::atomicWrite(file, std::string(2 * 1024 * 1024, ' ')));
    bed.make();
    EXPECT_EQ(NetGuardFiles::damagedConfigs(bed.folder.path()),
              (std::vector<std::filesystem::path>{bed.folder / name, bed.folder / (name + "-1")}));
    // The first copy is unchanged after the second one was made.
    EXPECT_EQ(Files::read(bed.folder / name), damaged);

    bed.runner->set(guarding({}));
    bed.drain();
    // This time the runner reads the file it wrote itself, so nothing is set aside and the guard
    // comes up enabled.
    bed.make();
    EXPECT_FALSE(bed.runner->damagedConfig()) << "a good file is read as it is";
    EXPECT_TRUE(bed.runner->config().enabled);
}

TEST(NetGuardRunner, SetBeforeTheFirstTickMergesTheServicesAndStartsWithAWindow) {
    RunnerBed bed;
    bed.system->services = {ethernet, absent(wifi)};
    // The list of links is empty, so both links in the stored file come from the merge with the
    // services, including the absent Wi-Fi.
    bed.runner->set(guarding({}));
    bed.drain();
    const auto stored = bed.storedConfig();
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->links.size(), 2U);
    EXPECT_EQ(stored->links[1].id, "wifi");
    EXPECT_TRUE(bed.exists(NetGuardFiles::statusName));

    // Absent during the first minute does not count; after it, it does.
    bed.ticks(30);
    // 30 s after the start the absence is not yet believed: services may still be appearing.
    EXPECT_EQ(healthOf(bed.runner->status(), "wifi"), NetGuardHealth::unknown);
    bed.ticks(40);
    // 70 s in all, past the first minute, with nothing else changed.
    EXPECT_EQ(healthOf(bed.runner->status(), "wifi"), NetGuardHealth::absent);
    // An absent link is never probed.
    for (const auto& [bsd, portal] : bed.system->checks()) EXPECT_EQ(bsd, "enp3s0");
}

TEST(NetGuardRunner, ProbesOkLinksWithoutThePortalAndAWakeProbesAtOnce) {
    RunnerBed bed;
    bed.system->services = {ethernet, wifi};
    // Wi-Fi fails every probe and so does not become `ok`, which leaves one link of each kind for
    // the portal flag.
    bed.system->results["wlp2s0"] = NetGuardResult::failed;
    bed.writeConfig(guarding({{"eth", true, false}, {"wifi", true, false}}));
    bed.make();
    bed.ticks(2);
    auto checks = bed.system->checks();
    // Two ticks and one probe for each link: a sweep does not start on every tick.
    ASSERT_EQ(checks.size(), 2U);
    EXPECT_TRUE(checks[0].second && checks[1].second) << "links of unknown health look for a portal";
    bed.ticks(5);
    checks = bed.system->checks();
    ASSERT_GE(checks.size(), 4U);
    // Starts at 2 to skip the first sweep, in which neither link's health was known. From then on
    // the flag is false for Ethernet, which is `ok`, and true for Wi-Fi.
    for (std::size_t i = 2; i < checks.size(); ++i) {
        EXPECT_EQ(checks[i].second, checks[i].first != "enp3s0") << checks[i].first;
    }

    const int reads = bed.system->calls("services");
    const auto probed = bed.system->checks().size();
    // One step of 45 s instead of 45 ticks: a gap that long between two ticks is taken as the
    // machine having slept.
    bed.tick(45);
    EXPECT_EQ(bed.system->calls("services"), reads + 1);
    // Two more probes, one for each link, without waiting for their next turn.
    EXPECT_EQ(bed.system->checks().size(), probed + 2) << "a wake probes every link at once";
}

TEST(NetGuardRunner, AHeldSweepKeepsTheTicksAndTheRankingGoingWithoutASecondSweep) {
    RunnerBed bed;
    guardBoth(bed, "enp3s0", true);
    bed.tick();  // decides for Wi-Fi and ranks Ethernet down
    ASSERT_EQ(bed.system->ranks(), (std::vector<Names>{{"enp3s0"}}));
    // From here on the probes block, so the next sweep stays open while the ticks go on.
    bed.system->hold();
    for (int i = 0; i < 5; ++i) bed.tick(1, true);
    // Two probes from the first sweep and two from the held one make 4. This is polled because
    // held probes run beside the queue, which `drain` does not cover.
    ASSERT_TRUE(waitUntil([&] { return bed.system->checks().size() == 4; }));
    const auto started = bed.system->checks().size();
    for (int i = 0; i < 20; ++i) bed.tick(1, true);
    // 20 more ticks pass several due times, yet no probe is added while the sweep is open. Without
    // this rule a slow network would pile up probes.
    EXPECT_EQ(bed.system->checks().size(), started);
    EXPECT_EQ(bed.system->ranks().size(), 2U) << "an unchanged ranking is sent again after 20 s";
    // Taken before the release, so the wait below is satisfied only by a status that came after
    // it.
    const auto mark = bed.system->mark();
    bed.system->release();
    ASSERT_TRUE(waitUntil([&] { return bed.system->settled(mark); }));
    bed.ticks(6);
    // The end of the held sweep makes room for the next one.
    EXPECT_GT(bed.system->checks().size(), started);
}

// The primary stays Ethernet throughout, though Wi-Fi leads. The guard ranks, sends the ranking
// once more when the system has not followed, then gives it back with an empty list and reports
// `refused`.
TEST(NetGuardRunner, RanksChecksTheSystemFollowedAndGivesUpForFiveMinutes) {
    RunnerBed bed;
    guardBoth(bed, "enp3s0", true);
    bed.tick();
    EXPECT_EQ(bed.system->ranks(), (std::vector<Names>{{"enp3s0"}}));
    bed.ticks(8);
    // 8 s later comes the second and last attempt; the guard does not yet call it a refusal.
    EXPECT_EQ(bed.system->ranks(), (std::vector<Names>{{"enp3s0"}, {"enp3s0"}}));
    EXPECT_FALSE(bed.runner->status().refused);
    bed.ticks(8);
    // The empty list is the release: a ranking the system ignores is not left in place.
    EXPECT_EQ(bed.system->ranks(), (std::vector<Names>{{"enp3s0"}, {"enp3s0"}, {}}));
    EXPECT_TRUE(bed.runner->status().refused);
    EXPECT_TRUE(bed.file(NetGuardFiles::statusName).value_or(nullptr).value("refused", false));
    bed.ticks(299);
    // No ranking is sent during the whole wait of 300 s.
    EXPECT_EQ(bed.system->ranks().size(), 3U);
    bed.ticks(2);
    // 301 ticks after the refusal the guard has tried again, and the flag is cleared with that
    // attempt.
    EXPECT_EQ(bed.system->ranks().back(), Names{"enp3s0"});
    EXPECT_FALSE(bed.runner->status().refused);
}

TEST(NetGuardRunner, ATunnelAsThePrimaryIsNoRefusalAndRetryEndsOne) {
    RunnerBed bed;
    // A tunnel is the default route, so the primary is neither the guard's choice nor the link
    // ranked down, and it says nothing about whether the ranking was followed.
    guardBoth(bed, "wg0", true);
    bed.ticks(40);
    EXPECT_FALSE(bed.runner->status().refused);
    // An empty list among these would mean the guard had given the ranking back, as it does on a
    // refusal.
    for (const auto& names : bed.system->ranks()) EXPECT_EQ(names, Names{"enp3s0"});

    bed.system->primary = "enp3s0";
    // With Ethernet itself as the primary the check applies again, and 20 s are enough for both
    // attempts and the refusal.
    bed.ticks(20);
    ASSERT_TRUE(bed.runner->status().refused);
    // Ends the five minutes early: a single tick later the ranking is sent again.
    bed.runner->retry();
    bed.tick();
    EXPECT_FALSE(bed.runner->status().refused);
    EXPECT_EQ(bed.system->ranks().back(), Names{"enp3s0"});
}

TEST(NetGuardRunner, AFailingRankingShowsAndIsSentAgainAtTheNextStep) {
    RunnerBed bed;
    bed.system->services = {ethernet, wifi};
    bed.system->primary = "enp3s0";
    bed.system->rankWorks = false;
    bed.writeConfig(guarding({{"wifi", true, false}, {"eth", true, false}}));
    bed.make();
    bed.tick();
    // Two ticks, two calls: a ranking that failed does not wait for the 20 s after which a good
    // one is repeated.
    bed.tick();
    EXPECT_TRUE(bed.runner->status().cannotSwitch);
    EXPECT_EQ(bed.system->ranks(), (std::vector<Names>{{"enp3s0"}, {"enp3s0"}}));
    // The primary is still Ethernet, but since no ranking was made the system cannot have refused
    // to follow one.
    EXPECT_FALSE(bed.runner->status().refused) << "no primary check while the ranking fails";
    bed.system->rankWorks = true;
    // One tick after rankings work again is enough to clear the failure.
    bed.tick();
    EXPECT_FALSE(bed.runner->status().cannotSwitch);
}

TEST(NetGuardRunner, WhyTheRankingFailedReachesTheStatusFile) {
    RunnerBed bed;
    bed.system->services = {ethernet, wifi};
    bed.system->primary = "enp3s0";
    bed.system->rankWorks = false;
    bed.writeConfig(guarding({{"wifi", true, false}, {"eth", true, false}}));
    bed.make();
    bed.ticks(3);
    // The guard chose Wi-Fi, but nothing moved the traffic there: the status says so, and why.
    const auto written = bed.file(NetGuardFiles::statusName);
    ASSERT_TRUE(written);
    const auto status = NetGuardStatus::fromJson(*written);
    ASSERT_TRUE(status);
    // `active` is the guard's choice and not where the traffic runs, so it names Wi-Fi although
    // the ranking failed; `cannotSwitch` is what tells the difference.
    EXPECT_EQ(status->active, "wifi");
    EXPECT_TRUE(status->cannotSwitch);
    EXPECT_EQ(status->rankFailure, "no interface ranking here: NetworkManager is not running");

    // An empty reason would leave a status that says it cannot switch but not why, so a general
    // text takes its place.
    bed.system->rankFailure = "";
    bed.ticks(2);
    EXPECT_EQ(bed.runner->status().rankFailure, "the ranking failed") << "a failure without words still shows";

    bed.system->rankWorks = true;
    bed.ticks(2);
    EXPECT_FALSE(bed.runner->status().rankFailure);
    // The key is gone from the file, not set to null.
    EXPECT_FALSE(bed.file(NetGuardFiles::statusName)->contains("rankFailure"));
}

TEST(NetGuardRunner, AfterACarrierLossTrafficThatStaysOnTheDeadLinkIsNoSwitch) {
    const NetGuardService upa{"upa", "Uplink A (upa)", "upa", true, false};
    const NetGuardService upb{"upb", "Uplink B (upb)", "upb", true, false};
    const std::string managerAway = "no interface ranking here: NetworkManager is not running";
    struct Case {
        std::string name;
        std::optional<std::string> unrankable;
    };
    // The same story twice: with no NetworkManager the status says from the start that links
    // cannot be switched, while with it the status stays clean, since no ranking is needed in
    // either case.
    for (const Case& c : {Case{"without NetworkManager", managerAway}, Case{"with NetworkManager", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        RunnerBed bed;
        bed.system->services = {upa, upb};
        bed.system->primary = "upa";
        bed.system->unrankable = c.unrankable;
        bed.writeConfig(guarding({{"upa", true, false}, {"upb", true, false}}));
        bed.make();
        bed.ticks(3);
        auto status = bed.runner->status();
        ASSERT_EQ(status.active, "upa");
        EXPECT_EQ(status.cannotSwitch, c.unrankable.has_value()) << "no ranking here, though nothing is to be ranked";
        EXPECT_EQ(status.rankFailure, c.unrankable);
        // Empty while the system's route and the guard's choice are the same link.
        EXPECT_FALSE(status.systemRoute);

        // upa's carrier is lost: its default route stays in the table, and the kernel keeps routing through it.
        bed.system->services = {absent(upa), upb};
        // The failover takes some ticks, as an absence has to be believed first. The bound of 120
        // keeps a broken guard from looping for ever, and the assertion after it then fails.
        for (int tick = 0; tick < 120 && bed.runner->status().active != "upb"; ++tick) bed.tick();
        status = bed.runner->status();
        ASSERT_EQ(status.active, "upb");
        EXPECT_TRUE(status.onBackup);
        EXPECT_EQ(status.cannotSwitch, c.unrankable.has_value());
        // The primary is still upa although the guard chose upb, so the status names upa as the
        // link that really carries the traffic.
        EXPECT_EQ(status.systemRoute, "upa") << "traffic stays on the system's choice";
        const auto written = NetGuardStatus::fromJson(bed.file(NetGuardFiles::statusName).value_or(nullptr));
        ASSERT_TRUE(written);
        EXPECT_EQ(written->systemRoute, "upa");
        EXPECT_EQ(written->rankFailure, c.unrankable);
        EXPECT_TRUE(bed.system->ranks().empty()) << "upa is absent: nothing to rank below upb";

        // The dead route goes: the kernel now routes through the guard's choice.
        bed.system->primary = "upb";
        // One tick is enough to see the new primary; the field empties without any ranking having
        // been sent.
        bed.tick();
        EXPECT_FALSE(bed.runner->status().systemRoute);
        EXPECT_EQ(bed.runner->status().cannotSwitch, c.unrankable.has_value());
    }
}

TEST(NetGuardRunner, TheRankingCountsOnlyOnceTheRankingSaysItWasMade) {
    RunnerBed bed;
    // Set before the first tick, because that tick already sends the ranking.
    bed.system->holdRanks = true;
    guardBoth(bed, "enp3s0", true);
    bed.ticks(2);
    // Shows that a ranking did go out, so the false flags below mean "not answered" and not "not
    // sent".
    ASSERT_FALSE(bed.system->ranks().empty());
    auto status = NetGuardStatus::fromJson(bed.file(NetGuardFiles::statusName).value_or(nullptr));
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->ranking) << "sent, not yet made";
    EXPECT_FALSE(bed.runner->status().ranking);
    bed.system->answerRanks();
    // The answer alone writes no status; the next tick brings the flag into the status and its
    // file.
    bed.tick();
    EXPECT_TRUE(bed.runner->status().ranking);
    EXPECT_TRUE(NetGuardStatus::fromJson(bed.file(NetGuardFiles::statusName).value_or(nullptr))->ranking);
}

TEST(NetGuardRunner, AFailedReleaseKeepsLinksUnswitchableUntilARankingWorks) {
    RunnerBed bed;
    // Rankings fail from the start, so the guard goes into the release below without one call that
    // worked.
    bed.system->rankWorks = false;
    bed.system->rankFailure = "no interface enp3s0";
    guardBoth(bed, "enp3s0", true);
    bed.ticks(2);
    ASSERT_TRUE(bed.runner->status().cannotSwitch);

    // Wi-Fi goes: Ethernet leads and nothing is to be ranked, but the release fails as well.
    bed.system->services = {ethernet, absent(wifi)};
    // Waits until Wi-Fi's absence has been believed and Ethernet is chosen.
    for (int tick = 0; tick < 120 && bed.runner->status().active != "eth"; ++tick) bed.tick();
    ASSERT_EQ(bed.runner->status().active, "eth");
    // Ethernet leads and is already the primary, so the last call is the empty list, which gives
    // back what was ranked.
    ASSERT_EQ(bed.system->ranks().back(), Names{});
    EXPECT_TRUE(bed.runner->status().cannotSwitch) << "no ranking call has worked";
    EXPECT_EQ(bed.runner->status().rankFailure, "no interface enp3s0");
    // A failed release may leave old metrics in place, so it is repeated with each tick, like a
    // failed ranking.
    const auto sent = bed.system->ranks().size();
    bed.tick();
    EXPECT_EQ(bed.system->ranks().size(), sent + 1) << "the release is sent again at the next step";

    bed.system->rankWorks = true;
    bed.ticks(2);
    EXPECT_FALSE(bed.runner->status().cannotSwitch);
    // The count after the first release that worked; three more ticks must not raise it.
    const auto released = bed.system->ranks().size();
    bed.ticks(3);
    EXPECT_EQ(bed.system->ranks().size(), released) << "a release that worked is not sent again";

    // Without NetworkManager a failed release is not sent again: nothing could take it.
    bed.system->rankWorks = false;
    bed.system->unrankable = "no interface ranking here: NetworkManager is not running";
    bed.system->services = {ethernet, wifi};
    // Brings Wi-Fi back to the lead first, so that its second loss leads to a new release, this
    // time with no NetworkManager.
    for (int tick = 0; tick < 120 && bed.runner->status().active != "wifi"; ++tick) bed.tick();
    bed.system->services = {ethernet, absent(wifi)};
    for (int tick = 0; tick < 120 && bed.runner->status().active != "eth"; ++tick) bed.tick();
    // Compare the case above, where each tick added a call: here the count stands still, and the
    // status gives the missing NetworkManager as the reason.
    const auto without = bed.system->ranks().size();
    bed.ticks(3);
    EXPECT_EQ(bed.system->ranks().size(), without);
    EXPECT_EQ(bed.runner->status().rankFailure, "no interface ranking here: NetworkManager is not running");
}

TEST(NetGuardRunner, CommandsAreTakenFreshAndOnlyWhileOn) {
    RunnerBed bed;
    guardBoth(bed, "enp3s0", true);
    bed.tick();
    ASSERT_EQ(bed.system->ranks().size(), 1U);

    bed.send(NetGuardCommand::Action::pause, std::nullopt, 15);
    // The date carried by the command, read before the tick moves the clock. The pause ends 15 *
    // 60 = 900 s after this moment and not after the second in which the file was read.
    const Date sent = bed.system->date;
    bed.tick();
    // Taking a command removes its file, so it is not carried out again on the next tick.
    EXPECT_FALSE(bed.exists(NetGuardFiles::commandName));
    const auto stored = bed.storedConfig();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->paused);
    EXPECT_EQ(stored->pausedUntil, sent + 15 * 60.0);
    EXPECT_EQ(bed.system->ranks().back(), Names{}) << "a pause gives the ranking back";
    EXPECT_TRUE(bed.runner->status().paused);
    // The pause shows in the status of the same tick that read the command, without waiting for
    // the next probes.
    EXPECT_FALSE(bed.runner->status().active) << "decided at once";

    // 31 s old when sent and 32 s when the tick reads it: too old to be carried out, but its file
    // is removed all the same.
    bed.send(NetGuardCommand::Action::resume, std::nullopt, std::nullopt, 31);
    bed.tick();
    EXPECT_FALSE(bed.exists(NetGuardFiles::commandName));
    EXPECT_TRUE(bed.runner->config().paused) << "a stale command changes nothing";

    auto off = bed.runner->config();
    off.enabled = false;
    bed.runner->set(off);
    // Sent with the current date while the guard is off. It ages by 5 + 30 ticks unread, so it is
    // 36 s old when the guard, on again, reads it one tick later.
    bed.send(NetGuardCommand::Action::resume, std::nullopt, std::nullopt);
    bed.ticks(5);
    EXPECT_TRUE(bed.exists(NetGuardFiles::commandName)) << "waits while the guard is off";
    bed.ticks(30);
    off.enabled = true;
    bed.runner->set(off);
    bed.tick();
    EXPECT_FALSE(bed.exists(NetGuardFiles::commandName));
    EXPECT_TRUE(bed.runner->config().paused) << "stale by the time the guard is on";
}

TEST(NetGuardRunner, AnExpiringPauseIsWrittenInTheSameStep) {
    RunnerBed bed;
    bed.system->services = {ethernet};
    auto config = guarding({{"eth", true, false}});
    config.paused = true;
    // Five seconds ahead: 3 ticks leave the pause in place and 6 take it past its end.
    config.pausedUntil = bed.system->date + 5;
    bed.writeConfig(config);
    bed.make();
    bed.ticks(3);
    EXPECT_TRUE(bed.storedConfig()->paused);
    bed.ticks(3);
    EXPECT_FALSE(bed.storedConfig()->paused);
    // The end time is cleared together with the flag, so the stored configuration does not keep a
    // date without a pause.
    EXPECT_FALSE(bed.storedConfig()->pausedUntil);
}

TEST(NetGuardRunner, StopGivesTheRankingBackOnceAndRemovesTheStatus) {
    RunnerBed bed;
    // The system already routes through Wi-Fi, the guard's choice, so the only calls are the
    // ranking and its release.
    guardBoth(bed, "wlp2s0", true);
    bed.tick();
    ASSERT_TRUE(bed.exists(NetGuardFiles::statusName));
    bed.runner->stop();
    // The second stop finds nothing left to give back; a second empty list in `ranks()` would fail
    // the comparison below.
    bed.runner->stop();
    EXPECT_EQ(bed.system->ranks(), (std::vector<Names>{{"enp3s0"}, {}}));
    EXPECT_FALSE(bed.exists(NetGuardFiles::statusName));
}

TEST(NetGuardRunner, ALiveTimerTicksAtOnce) {
    test::TempFolder folder;
    const auto system = std::make_shared<FakeSystem>();
    // No timer function is passed, so the runner uses its own timer here, and the tick has to come
    // without the test's hand.
    const auto runner = NetGuardRunner::make(system->environment(system), folder.path());
    runner->start();
    // A guard that is off reads the clock on its tick and nothing else.
    EXPECT_TRUE(waitUntil([&] { return system->calls("now") >= 1; }));
    runner->stop();
}

TEST(NetGuardRunner, ARunnerReleasedWhileItTicksGoesQuietly) {
    // The wait differs from round to round: 0, 1 or 2 reads of the clock before the release. The
    // runner is thus dropped before, during or between ticks over 20 rounds.
    for (int round = 0; round < 20; ++round) {
        test::TempFolder folder;
        const auto system = std::make_shared<FakeSystem>();
        system->services = {ethernet};
        NetGuardFiles::write(folder.path(), NetGuardFiles::configName, guarding({{"eth", true, false}}).toJson());
        auto runner = NetGuardRunner::make(system->environment(system), folder.path());
        runner->start();
        ASSERT_TRUE(waitUntil([&] { return system->calls("now") >= round % 3; }));
        // Dropped without `stop()`. There is nothing to compare afterwards: the test passes when
        // no round crashes or hangs.
        runner.reset();
    }
}

TEST(NetGuardRunnerDeathTest, WaitingForItsOwnQueueIsRefusedLoudly) {
    // A bare fork copies one thread only, and this process may already run others. In this style
    // the test binary is started again for the statement that should die.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The status callback runs on the runner's queue, and `status()` waits for that same queue, so
    // it would wait for itself for ever. The runner ends the process with a message that contains
    // "own queue" instead.
    EXPECT_DEATH(
        {
            RunnerBed bed;
            bed.runner->onStatus = [&bed](const NetGuardStatus&) { static_cast<void>(bed.runner->status()); };
            bed.runner->set(guarding({}));
            bed.drain();
        },
        "own queue");
}

// ---- History, status and usage

TEST(NetGuardRunner, EventsCarryTheEpisodeOfTheLinkLeftAndRestartTheNext) {
    RunnerBed bed;
    bed.system->services = {wifi, phone};
    bed.system->primary = "wlp2s0";
    // Both counters start at 0, so the first ticks set baselines and the figures below are exactly
    // the bytes added later.
    bed.system->counters = {{"wlp2s0", 0}, {"usb0", 0}};
    bed.writeConfig(guarding({{"wifi", true, true}, {"phone", true, true}}));
    bed.make();
    bed.ticks(2);
    // The 4000000 bytes of Wi-Fi fall into its episode because it is the active link. The 100 of
    // the phone count for its month alone.
    bed.system->counters = {{"wlp2s0", 4'000'000}, {"usb0", 100}};
    bed.tick();
    bed.system->results["wlp2s0"] = NetGuardResult::failed;
    bed.ticks(120);  // a metered active link is probed every 30 s
    ASSERT_FALSE(bed.events.empty());
    const auto& failover = bed.events.front();
    EXPECT_EQ(failover.event.kind, NetGuardEvent::Kind::failover);
    EXPECT_EQ(failover.fromName, wifi.name);
    EXPECT_EQ(failover.toName, phone.name);
    // The bytes belong to the link that was left: its whole episode up to the failover.
    EXPECT_EQ(failover.bytes, 4'000'000U);
    const auto status = bed.runner->status();
    ASSERT_EQ(status.links.size(), 2U);
    EXPECT_EQ(status.links[1].usage->episodeBytes, 0U);
    // The month runs on across the switch; the episode above it starts at 0.
    EXPECT_EQ(status.links[1].usage->monthBytes, 100U);
    EXPECT_EQ(bed.runner->events(), bed.events);
    // The callback, the runner's own list and the file all hold the same entries.
    EXPECT_EQ(NetGuardFiles::history(bed.folder.path()), bed.events);
    EXPECT_TRUE(status.onBackup);
    ASSERT_TRUE(status.since);
}

TEST(NetGuardRunner, EventsWithoutUsageOrAListedServiceAndTheManualPin) {
    RunnerBed bed;
    bed.system->services = {ethernet, wifi};
    bed.system->primary = "enp3s0";
    bed.system->counters = {{"wlp2s0", 0}, {"enp3s0", 0}};
    bed.writeConfig(guarding({{"eth", true, false}, {"wifi", true, true}}));
    bed.make();
    bed.ticks(2);
    // The 5000 bytes arrive on Wi-Fi while Ethernet is active, so they go into its month and not
    // into an episode.
    bed.system->counters = {{"wlp2s0", 5000}, {"enp3s0", 0}};
    bed.tick();
    bed.send(NetGuardCommand::Action::pin, "wifi", 15);
    bed.tick();
    ASSERT_EQ(bed.events.size(), 1U);
    EXPECT_EQ(bed.events[0].event.kind, NetGuardEvent::Kind::manual);
    EXPECT_FALSE(bed.events[0].bytes) << "only a failover or a return carries bytes";
    auto status = bed.runner->status();
    EXPECT_EQ(status.links[1].usage->episodeBytes, 0U);
    EXPECT_EQ(status.links[1].usage->monthBytes, 5000U);

    // Everything fails while the pinned link's service is gone from the list.
    bed.send(NetGuardCommand::Action::unpin, std::nullopt, std::nullopt);
    bed.tick();
    // Wi-Fi is now missing from the list altogether, not merely listed as absent, so its name can
    // no longer be looked up.
    bed.system->services = {ethernet};
    bed.system->results = {{"enp3s0", NetGuardResult::failed}};
    bed.ticks(120);  // past the first minute, in which absence does not count
    std::optional<NetGuardHistoryEntry> leftGone;
    std::optional<NetGuardHistoryEntry> down;
    // Later entries overwrite earlier ones, so each variable ends with the newest match.
    for (const auto& entry : bed.events) {
        if (entry.event.from == "wifi") leftGone = entry;
        if (entry.event.kind == NetGuardEvent::Kind::allDown) down = entry;
    }
    ASSERT_TRUE(leftGone);
    // The event still names the link by its id; the shown name is left empty because no listed
    // service supplies it.
    EXPECT_FALSE(leftGone->fromName);
    ASSERT_TRUE(down);
    EXPECT_FALSE(down->bytes);
}

TEST(NetGuardRunner, TheHistoryKeepsTheNewest200) {
    RunnerBed bed;
    nlohmann::json seeded = nlohmann::json::array();
    // The entries are dated 0 to 199, so the date at the front tells which one was dropped.
    for (int i = 0; i < 200; ++i) {
        seeded.push_back(NetGuardHistoryEntry{{NetGuardEvent::Kind::restored, std::nullopt, "eth", std::nullopt,
                                               Date::fromSince2001(i)}}
                             .toJson());
    }
    NetGuardFiles::write(bed.folder.path(), NetGuardFiles::historyName, seeded);
    bed.system->services = {ethernet, wifi};
    bed.writeConfig(guarding({{"eth", true, false}, {"wifi", true, false}}));
    bed.make();
    bed.ticks(2);
    // The pin makes the 201st entry.
    bed.send(NetGuardCommand::Action::pin, "wifi", 15);
    bed.tick();
    const auto stored = NetGuardFiles::history(bed.folder.path());
    ASSERT_EQ(stored.size(), 200U);
    // The entry dated 0 has gone and the one dated 1 leads: the oldest is dropped and the newest
    // is added at the end.
    EXPECT_EQ(stored.front().event.date, Date::fromSince2001(1));
    EXPECT_EQ(stored.back().event.kind, NetGuardEvent::Kind::manual);
}

TEST(NetGuardRunner, UsageIsWrittenByTheMegabyteAndLosesItsBaselineWithTheCounter) {
    RunnerBed bed;
    bed.system->services = {ethernet, wifi};
    bed.system->counters = {{"wlp2s0", 1000}};
    // Disabled but present, and metered: still counted.
    bed.writeConfig(guarding({{"eth", true, false}, {"wifi", false, true}}));
    bed.make();
    // Sets the baseline of 1000, which counts nothing.
    bed.tick();
    // One byte short of a megabyte: the status shows it, but the file is not written yet, which
    // saves a write on every tick.
    bed.system->counters = {{"wlp2s0", 1000 + 999'999}};
    bed.tick();
    EXPECT_FALSE(bed.exists(NetGuardFiles::usageName));
    EXPECT_EQ(bed.runner->status().links[1].usage->monthBytes, 999'999U);
    // One byte more makes 1000000 since the baseline, and the file appears.
    bed.system->counters = {{"wlp2s0", 1000 + 1'000'000}};
    bed.tick();
    ASSERT_TRUE(bed.exists(NetGuardFiles::usageName));
    EXPECT_EQ(NetGuardFiles::usage(bed.folder.path()).at("wifi").monthBytes, 1'000'000U);
    // The fake date, 790000000 s after the start of 2001, is about 9143 days later and so lies in
    // January 2026.
    EXPECT_EQ(NetGuardFiles::usage(bed.folder.path()).at("wifi").month, "2026-01");

    // The interface's counter is gone, and its last reading, 1001000, is forgotten with it.
    bed.system->counters = {};
    bed.tick();
    // A new baseline only. Against the old one this would add 900000000 - 1001000 = 898999000
    // bytes, which is under the cap and would be counted as traffic.
    bed.system->counters = {{"wlp2s0", 900'000'000}};
    bed.tick();
    // 500 bytes above the new baseline, so the month goes from 1000000 to 1000500.
    bed.system->counters = {{"wlp2s0", 900'000'500}};
    bed.tick();
    EXPECT_EQ(bed.runner->status().links[1].usage->monthBytes, 1'000'500U) << "the return counts nothing";
}

TEST(NetGuardRunner, TheStatusIsRewrittenOnChangeOrEveryTenSeconds) {
    RunnerBed bed;
    // Ethernet leads and is the primary, so there is nothing to rank and the status has no reason
    // to change.
    guardBoth(bed, "enp3s0", false);
    bed.ticks(3);
    // The steady state: a thousand ticks write only the refreshes.
    int writes = 0;
    auto inode = bed.inode(NetGuardFiles::statusName);
    for (int i = 0; i < 1000; ++i) {
        bed.tick();
        // A new inode shows a write even when the content is the same, which comparing the text
        // would miss.
        if (const auto now = bed.inode(NetGuardFiles::statusName); now != inode) {
            ++writes;
            inode = now;
        }
    }
    // 1000 s with a refresh every 10 s make about 100 writes; the bounds leave room for where the
    // first one falls.
    EXPECT_GE(writes, 95);
    EXPECT_LE(writes, 101);
    EXPECT_EQ(bed.runner->events(), std::vector<NetGuardHistoryEntry>{});
    // No metered link, so no usage file was made at all.
    EXPECT_EQ(bed.inode(NetGuardFiles::usageName), 0U);

    // With a metered link moving traffic, every status write is a change.
    auto metered = bed.runner->config();
    // `links[1]` is Wi-Fi, since `guardBoth` was told to put Ethernet first.
    metered.links[1].metered = true;
    bed.runner->set(metered);
    bed.ticks(2);
    writes = 0;
    for (int i = 0; i < 10; ++i) {
        // 1000 more bytes on each tick change the usage in the status, so it is written every
        // second instead of every ten.
        bed.system->counters = {{"wlp2s0", static_cast<std::uint64_t>(1000 * (i + 1))}};
        bed.tick();
        if (const auto now = bed.inode(NetGuardFiles::statusName); now != inode) {
            ++writes;
            inode = now;
        }
    }
    // 9 and not 10, because the first counter reading only sets a baseline.
    EXPECT_GE(writes, 9);

    // Off: the status still goes to the host, the file goes.
    const auto given = bed.statuses.size();
    metered.enabled = false;
    bed.runner->set(metered);
    bed.drain();
    // Fatal, because `back()` below has to be the status given after the switch-off and not an
    // older one.
    ASSERT_GT(bed.statuses.size(), given);
    EXPECT_FALSE(bed.statuses.back().enabled);
    EXPECT_FALSE(bed.exists(NetGuardFiles::statusName));
}

TEST(NetGuardRunner, TheBackupSpellBeginsOnceAndEndsWithTheReturn) {
    RunnerBed bed;
    bed.system->services = {ethernet, wifi};
    bed.system->primary = "enp3s0";
    auto config = guarding({{"eth", true, false}, {"wifi", true, false}});
    // A hold of 5 s and two good probes, so that the return falls well inside the ticks run below.
    config.returnHold = 5;
    config.successesToReturn = 2;
    bed.writeConfig(config);
    bed.make();
    bed.ticks(3);
    EXPECT_FALSE(bed.runner->status().onBackup);
    EXPECT_FALSE(bed.runner->status().since);
    bed.system->results["enp3s0"] = NetGuardResult::failed;
    bed.ticks(20);
    auto status = bed.runner->status();
    ASSERT_TRUE(status.onBackup);
    // Kept to compare with later: the start of the spell must not move with each new status while
    // the backup stays in use.
    const auto since = status.since;
    ASSERT_TRUE(since);
    bed.ticks(5);
    EXPECT_EQ(bed.runner->status().since, since);
    // With no entry listed, each probe answers `ok` again.
    bed.system->results.clear();
    // Plenty of time for the good probes and the hold; the test asks for the return itself and not
    // for its exact second.
    bed.ticks(400);
    EXPECT_EQ(bed.runner->status().active, "eth");
    // Cleared on the return, so the next failover gets a start time of its own.
    EXPECT_FALSE(bed.runner->status().since);
}

TEST(NetGuardRunner, AClockThatGoesBackIsNoWakeAndNoCrash) {
    RunnerBed bed;
    guardBoth(bed, "enp3s0", false);
    bed.ticks(3);
    const auto probed = bed.system->checks().size();
    // Both clocks go back an hour. A long step forward counts as a wake, but this one must not, so
    // no extra sweep starts.
    bed.tick(-3600);
    EXPECT_EQ(bed.system->checks().size(), probed) << "no wake";
    // The ticks go on from the earlier time, and each still has to end in a status, or `tick`
    // itself would fail.
    bed.ticks(20);
    EXPECT_TRUE(bed.exists(NetGuardFiles::statusName));
}

}  // namespace
