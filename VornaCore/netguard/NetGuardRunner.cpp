// NetGuardRunner: the tick, the probe sweep, the decision, ranking and primary checks, commands and configuration.
#include "VornaCore/netguard/NetGuardRunner.h"

#include "VornaCore/base/Executor.h"
#include "VornaCore/base/RepeatingTimer.h"
#include "VornaCore/netguard/NetGuardFiles.h"
#include "VornaCore/netguard/NetGuardSystem.h"
#include "VornaCore/netguard/VPNDetect.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

namespace vorna {

// Probes append from the concurrent queue while sweep() may still be adding absent links from the
// serial one, so `list` is touched under `lock`.
struct NetGuardRunner::Results {
    std::mutex lock;
    std::vector<std::pair<std::string, NetGuardResult>> list;
};

namespace {

// As a "last done" time this makes within() false for whatever span is asked, since the elapsed
// time is then infinite; the step it guards runs at its next chance.
constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

/// Whether less than `span` has passed since `since`. A clock that went back counts as the span passed, so a
/// broken clock delays nothing for ever.
bool within(double now, double since, double span) {
    const double elapsed = now - since;
    // The span's end is exclusive: with a span of 8, since 100 is within at 107.9 and no longer at
    // 108. A `since` of 105 read at 100 gives -5 and counts as passed.
    return elapsed >= 0 && elapsed < span;
}

}  // namespace

NetGuardRunner::Timer NetGuardRunner::liveTimer() {
    return [](Executor::SerialQueue& queue, std::weak_ptr<const void> owner, std::function<void()> tick) {
        // The void pointer keeps the RepeatingTimer's own deleter, so releasing the handle
        // destroys the timer.
        return std::static_pointer_cast<void>(
            std::make_shared<RepeatingTimer>(CLOCK_BOOTTIME, 1, queue, std::move(owner), std::move(tick), 1));
    };
}

std::shared_ptr<NetGuardRunner> NetGuardRunner::make(NetGuardEnvironment environment, std::filesystem::path directory,
                                                     Timer timer) {
    // The Private tag leaves make() as the way in for outside callers, so a runner is owned by a
    // shared_ptr, which weak_from_this() in post(), sweep() and rankingStep() relies on.
    return std::make_shared<NetGuardRunner>(Private{}, std::move(environment), std::move(directory), std::move(timer));
}

// Fields are initialised in the header's order, not this list's. loadConfig() reads env_ and
// directory_ and sets damagedConfig_, so those three must stay declared before engine_; a later
// damagedConfig_ would be reset to none after it was filled.
NetGuardRunner::NetGuardRunner(Private, NetGuardEnvironment environment, std::filesystem::path directory, Timer timer)
    : env_(std::move(environment)),
      directory_(std::move(directory)),
      makeTimer_(std::move(timer)),
      queue_(std::make_unique<Executor::SerialQueue>("netguard")),
      probes_(std::make_unique<Executor::ConcurrentQueue>("netguard-probes")),
      engine_(loadConfig()),
      usage_(NetGuardFiles::usage(directory_)),
      history_(NetGuardFiles::history(directory_)),
      calendar_(Calendar::current()) {}

NetGuardConfig NetGuardRunner::loadConfig() {
    auto stored = NetGuardFiles::storedConfig(directory_);
    if (!stored.damaged) return stored.config.value_or(NetGuardConfig());
    // The runner writes the file at its next change: a person's settings must not vanish under it unseen.
    const std::string file(NetGuardFiles::configName);
    const auto kept = NetGuardFiles::keepDamagedConfig(directory_, env_.date());
    damagedConfig_ = kept ? file + " could not be read; it is kept as " + kept->filename().string() +
                                ", and the guard starts off with the default settings"
                          : file + " could not be read, nor kept aside (" + kept.error().message +
                                "); the guard starts off with the default settings";
    return NetGuardConfig();
}

NetGuardRunner::~NetGuardRunner() {
    // The timer goes first, so that no further tick can start a sweep while the probes are waited
    // for.
    timer_.reset();
    // Waits for probes in flight; the end of their sweep then finds no runner.
    probes_.reset();
    // The last reference may go in work on the queue itself, which cannot wait for its own thread: another
    // thread takes the queue down once that work has returned.
    if (queue_->isCurrent()) std::thread([queue = std::move(queue_)] {}).detach();
}

void NetGuardRunner::await(const char* what, const std::function<void()>& work) {
    if (queue_->isCurrent()) {
        std::fprintf(stderr, "NetGuardRunner::%s called from the runner's own queue, which would wait for ever\n", what);
        std::abort();
    }
    std::promise<void> done;
    // Capturing by reference holds because the caller's frame stays blocked until set_value().
    queue_->submit([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

void NetGuardRunner::post(std::function<void(NetGuardRunner&)> work) {
    queue_->submit([weak = weak_from_this(), work = std::move(work)] {
        // The lock keeps the runner alive for the length of the work. If it turns out to be the
        // last reference, the destructor runs here on the queue, which is the case it hands to
        // another thread.
        if (const auto self = weak.lock()) work(*self);
    });
}

void NetGuardRunner::start() {
    post([](NetGuardRunner& self) {
        if (self.timer_) return;
        // The tick uses a raw pointer, which stays valid because the destructor releases the timer
        // before any field goes.
        self.timer_ = self.makeTimer_(*self.queue_, self.tickToken_, [raw = &self] { raw->tick(); });
    });
}

void NetGuardRunner::stop() {
    await("stop", [this] {
        timer_.reset();
        NetGuardFiles::remove(directory_, NetGuardFiles::statusName);
        // Forgetting the last written status makes the next writeStatus() write the file again
        // even if nothing changed.
        written_.reset();
        if (!ranked_.empty()) {
            // Emptying ranked_ makes the next wanted list differ from it, so ranking steps after a
            // new start() send it at once instead of taking it as already in force.
            ranked_.clear();
            env_.rank({}, [](const std::optional<std::string>&) {});
        }
    });
}

void NetGuardRunner::set(NetGuardConfig config) {
    post([config = std::move(config)](NetGuardRunner& self) mutable { self.apply(std::move(config)); });
}

void NetGuardRunner::retry() {
    post([](NetGuardRunner& self) {
        // The refusal left ranked_ empty, so the next ranking step sees a changed list and sends
        // it. Clearing rankedAgain_ as well grants the system one repeat before it can be refused
        // anew.
        self.refused_ = false;
        self.rankedAgain_ = false;
        self.changedAt_ = self.env_.now();
    });
}

NetGuardConfig NetGuardRunner::config() {
    NetGuardConfig config;
    await("config", [&] { config = engine_.config(); });
    return config;
}

std::vector<NetGuardHistoryEntry> NetGuardRunner::events() {
    std::vector<NetGuardHistoryEntry> events;
    await("events", [&] { events = history_; });
    return events;
}

NetGuardStatus NetGuardRunner::status() {
    NetGuardStatus status;
    // buildStatus() may set or clear since_, so even this read has to run on the queue.
    await("status", [&] { status = buildStatus(); });
    return status;
}

// ---- The tick and the sweep

void NetGuardRunner::tick() {
    // The order matters: services are read before the configuration is merged and presence
    // reported, and a command and the usage count come before the decision, so that it rests on
    // this second's facts.
    const double now = env_.now();
    if (!engine_.config().enabled) {
        // Moving lastTick_ while the guard is off keeps the idle time from looking like a sleep
        // once it is turned on.
        lastTick_ = now;
        return;
    }
    // With a last tick at 100, a tick at 130 is still ordinary and one at 131 is a wake. The
    // service list is then made stale so that the read below is not skipped.
    if (lastTick_ && now - *lastTick_ > wakeGap) {
        engine_.woke(now);
        servicesRead_ = minusInfinity;
    }
    readServices(false);
    // The comparison keeps the file from being rewritten every second.
    if (auto merged = engine_.config().merged(services_); merged != engine_.config()) {
        engine_.update(std::move(merged));
        writeConfig();
    }
    // lastTick_ is also set by a tick that finds the guard off, so the window is given only when
    // the very first tick finds it on.
    if (!lastTick_) engine_.starting(now, startWindow);
    for (const auto& link : engine_.config().links) {
        const auto* found = service(link.id);
        // A link whose service is not listed is reported as absent, like one listed but not
        // present.
        engine_.presence(link.id, found && found->present, now);
    }
    takeCommand();
    countUsage();
    // One sweep runs at a time, and its end takes the decision. Until then only the ranking is
    // kept up.
    if (probing_) {
        rankingStep(false);
    } else if (const auto due = engine_.due(now); !due.empty()) {
        sweep(due);
    } else {
        decide(now);
    }
    lastTick_ = now;
}

const std::vector<NetGuardService>& NetGuardRunner::readServices(bool force) {
    const double now = env_.now();
    if (!force && within(now, servicesRead_, servicesEvery)) return services_;
    auto fresh = env_.services();
    // One bad read does not make the services vanish.
    if (!fresh.empty() || services_.empty()) services_ = std::move(fresh);
    unrankable_ = env_.rankingUnavailable ? env_.rankingUnavailable() : std::nullopt;
    // The time is set after an empty read too, so the next unforced try waits out servicesEvery.
    servicesRead_ = now;
    return services_;
}

void NetGuardRunner::sweep(const std::vector<std::string>& due) {
    probing_ = true;
    Executor::Group group;
    const auto results = std::make_shared<Results>();
    for (const auto& id : due) {
        const auto* found = service(id);
        // An absent link gets its result without a probe. The lock is needed because probes
        // submitted earlier in this loop may already be appending.
        if (!found || !found->present) {
            const std::lock_guard lock(results->lock);
            results->list.emplace_back(id, NetGuardResult::absent);
            continue;
        }
        const auto state = engine_.states().find(id);
        // The flag is false only for a link last known as ok; a link without a state counts as not
        // ok.
        const bool portal = state == engine_.states().end() || state->second.health != NetGuardHealth::ok;
        // The task holds copies and the shared results but nothing of the runner, whose fields
        // belong to the serial queue.
        group.submit(*probes_, [results, check = env_.check, bsd = found->bsd, id, portal] {
            // The check runs before the lock is taken, so a slow link does not hold up the others.
            const auto result = check(bsd, portal);
            const std::lock_guard lock(results->lock);
            results->list.emplace_back(id, result);
        });
    }
    // The end is notified on the serial queue, since sweepEnded() changes engine_ and probing_.
    group.notify(*queue_, [weak = weak_from_this(), results] {
        if (const auto self = weak.lock()) self->sweepEnded(*results);
    });
}

void NetGuardRunner::sweepEnded(Results& results) {
    probing_ = false;
    const double now = env_.now();
    std::vector<std::pair<std::string, NetGuardResult>> list;
    {
        const std::lock_guard lock(results.lock);
        list = results.list;
    }
    // The results carry the time of the sweep's end, not of their own probe, and are all recorded
    // before the single decision.
    for (const auto& [id, result] : list) engine_.record(id, result, now);
    decide(now);
}

// ---- Deciding and ranking

void NetGuardRunner::decide(double now) {
    // The engine's decision can change the pin and the pause in its own configuration. Copies from
    // before it tell whether the file has to follow.
    const auto pinned = engine_.config().pinned;
    const bool paused = engine_.config().paused;
    const auto events = engine_.decide(now, env_.date());
    if (engine_.config().pinned != pinned || engine_.config().paused != paused) writeConfig();
    for (const auto& event : events) record(event);
    // The ranking goes first because it may set changedAt_, which makes the two checks below wait
    // for the system; the status comes last so that it shows what they found.
    rankingStep(false);
    primaryCheck(now);
    judgeRoute(now);
    writeStatus();
}

void NetGuardRunner::rankingStep(bool force) {
    const double now = env_.now();
    // During a refusal the wanted list is empty, which releases the interfaces instead of ranking
    // them.
    const auto wanted = refused_ ? std::vector<std::string>()
                                 : NetGuardSystem::demotions(engine_.config().enabled ? engine_.active() : std::nullopt,
                                                             services_);
    // Until one call works the links cannot be said to switch: a release that failed is sent again while the
    // machine can rank at all, as a list that failed is.
    const bool releaseAgain = wanted.empty() && ranked_.empty() && rankFailure_ && !unrankable_;
    // An unchanged list sent at 100 is skipped at 119 and sent again at 120. An unchanged empty
    // list is not repeated, except as a failed release, which does not wait for rankAgainEvery.
    if (!force && wanted == ranked_ && !releaseAgain &&
        (wanted.empty() || within(now, rankedAt_, rankAgainEvery))) {
        return;
    }
    // Only a changed list restarts the system's time to follow; the regular repeats leave
    // changedAt_ alone, so they cannot put off primaryCheck().
    if (wanted != ranked_) {
        changedAt_ = now;
        rankedAgain_ = false;
        rankMade_ = false;
    }
    if (wanted.empty() && ranked_.empty() && !releaseAgain) return;
    // ranked_ is what was last sent, not what took effect; rankMade_ and rankFailure_ hold the
    // answer.
    ranked_ = wanted;
    rankedAt_ = now;
    // The completion touches no field itself and hops to the queue through post(); once the runner
    // is gone the answer is dropped.
    env_.rank(ranked_, [weak = weak_from_this(), sent = ranked_](std::optional<std::string> failure) {
        const auto self = weak.lock();
        if (!self) return;
        self->post([failure = std::move(failure), sent](NetGuardRunner& runner) {
            // A failure without words still tells that nothing was switched.
            runner.rankFailure_ = failure ? std::optional(failure->empty() ? "the ranking failed" : *failure)
                                          : std::nullopt;
            // This voids the repeat interval, so a failed list goes out again at the next ranking
            // step rather than after 20 seconds.
            if (failure) runner.rankedAt_ = minusInfinity;
            // An answer for a list since replaced says nothing of the list in force.
            runner.rankMade_ = !failure && sent == runner.ranked_;
        });
    });
}

void NetGuardRunner::primaryCheck(double now) {
    // A refusal at 1000 ends at the first check from 1300 on. The ranking step of this decision
    // has already run, so the list is sent by a later one.
    if (refused_ && !within(now, refusedAt_, refusedFor)) {
        refused_ = false;
        changedAt_ = now;
        rankedAgain_ = false;
    }
    // The route is judged only when a list is out, its last answer was no failure and the system
    // has had its 8 seconds.
    if (ranked_.empty() || rankFailure_ || within(now, changedAt_, followWithin) || !engine_.active()) return;
    const auto* active = service(*engine_.active());
    if (!active || !active->present) return;
    const auto primary = env_.primary();
    if (!primary) return;
    // The runner sees the system only through its environment: tunnels are told by their names.
    if (*primary == active->bsd || VPNDetect::isTunnel(*primary, {})) {
        rankedAgain_ = false;
        return;
    }
    // The system gets two chances. A list changed at 100 and not followed at 108 is sent again; if
    // it is still not followed at 116, ranking is suspended. A check that finds the route right in
    // between starts the count afresh.
    if (rankedAgain_) {
        refused_ = true;
        refusedAt_ = now;
    } else {
        rankedAgain_ = true;
        changedAt_ = now;
    }
    // Forced, as the repeated list equals ranked_ and may be younger than 20 seconds. After a
    // refusal the same call sends the empty list.
    rankingStep(true);
}

void NetGuardRunner::judgeRoute(double now) {
    // Unlike primaryCheck(), this also judges while nothing is ranked or ranking fails, when the
    // system's route may well differ from the guard's choice.
    const auto& active = engine_.active();
    const auto* chosen = active ? service(*active) : nullptr;
    if (!engine_.config().enabled || !chosen) {
        systemRoute_.reset();
        return;
    }
    // While the system is given its time to follow a new ranking, the last judgement stands.
    if (within(now, changedAt_, followWithin)) return;
    const auto primary = env_.primary();
    // A tunnel rides on whichever link lies beneath it: it tells nothing either way.
    if (!primary || *primary == chosen->bsd || VPNDetect::isTunnel(*primary, {})) {
        systemRoute_.reset();
    } else {
        systemRoute_ = primary;
    }
}

// ---- Commands and configuration

void NetGuardRunner::takeCommand() {
    const auto command = NetGuardFiles::take(directory_, env_.date());
    // The command is judged against a status built now, not the one last written. A refused
    // command is dropped without changing the configuration.
    if (!command || command->refusal(buildStatus())) return;
    auto config = command->applied(engine_.config());
    // An accepted command also ends a refusal, so the ranking steps below may send a list again.
    refused_ = false;
    changedAt_ = env_.now();
    engine_.update(config);
    writeConfig();
    if (config.paused) rankingStep(true);
    // The decision is taken here rather than at the tick's end, so the command takes effect even
    // while a sweep is in flight.
    for (const auto& event : engine_.decide(env_.now(), env_.date())) record(event);
    rankingStep(false);
    writeStatus();
}

void NetGuardRunner::apply(NetGuardConfig config) {
    // The forced read merges in the services as they are now. A configuration that is off is
    // stored as given.
    if (config.enabled) config = config.merged(readServices(true));
    engine_.update(config);
    writeConfig();
    // Ticks return early while the guard is off, so turning it off has to settle the ranking and,
    // through writeStatus(), remove the status file here.
    if (!config.enabled || config.paused) rankingStep(true);
    writeStatus();
}

void NetGuardRunner::writeConfig() {
    // The engine's configuration is what gets written, so engine_.update() has to come before this
    // call.
    NetGuardFiles::write(directory_, NetGuardFiles::configName, engine_.config().toJson());
}

// The pointer leads into services_ and holds until readServices() replaces the list; use it at
// once and do not store it.
const NetGuardService* NetGuardRunner::service(const std::string& id) const {
    for (const auto& service : services_) {
        if (service.id == id) return &service;
    }
    return nullptr;
}

// ---- History, status and usage

void NetGuardRunner::record(const NetGuardEvent& event) {
    // Names are looked up now and stored with the entry, so the history stays readable after a
    // service is renamed or gone.
    const auto nameOf = [this](const std::optional<std::string>& id) -> std::optional<std::string> {
        const auto* found = id ? service(*id) : nullptr;
        return found ? std::optional(found->name) : std::nullopt;
    };
    NetGuardHistoryEntry entry{event, nameOf(event.from), nameOf(event.to), std::nullopt};
    using Kind = NetGuardEvent::Kind;
    // The bytes are read before the target's episode is reset below. Leaving a link with 5,000,000
    // episode bytes records that number, and its count goes on until the link is itself a target
    // again.
    if ((event.kind == Kind::failover || event.kind == Kind::back) && event.from) {
        if (const auto found = usage_.find(*event.from); found != usage_.end()) entry.bytes = found->second.episodeBytes;
    }
    if (event.to) {
        if (const auto found = usage_.find(*event.to); found != usage_.end()) found->second.newEpisode();
    }
    history_.push_back(entry);
    // The 201st entry pushes out the oldest; a longer list loaded from the file is cut to 200 at
    // the first event.
    if (history_.size() > historyKeep) history_.erase(history_.begin(), history_.end() - historyKeep);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& kept : history_) list.push_back(kept.toJson());
    NetGuardFiles::write(directory_, NetGuardFiles::historyName, list);
    if (onEvent) onEvent(entry);
}

NetGuardStatus NetGuardRunner::buildStatus() {
    NetGuardStatus status;
    const auto& config = engine_.config();
    status.enabled = config.enabled;
    status.paused = config.paused;
    status.pinned = config.pinned;
    // An end time is shown only along with the pause or pin it belongs to.
    if (config.paused) status.pausedUntil = config.pausedUntil;
    if (config.pinned) status.pinnedUntil = config.pinnedUntil;
    status.active = engine_.active();
    status.everythingDown = engine_.everythingDown();
    status.refused = refused_;
    if (config.enabled) {
        // Without a ranking here, or until a ranking call works, the guard's choice moves no traffic.
        status.rankFailure = unrankable_ ? unrankable_ : rankFailure_;
        status.cannotSwitch = status.rankFailure.has_value();
        status.systemRoute = systemRoute_;
    }
    status.ranking = !ranked_.empty() && rankMade_;
    for (const auto& link : config.links) {
        const auto* found = service(link.id);
        if (!found) continue;
        NetGuardLinkStatus entry{*found, link.enabled, link.metered};
        if (const auto state = engine_.states().find(link.id); state != engine_.states().end()) {
            entry.health = state->second.health;
        }
        if (const auto usage = usage_.find(link.id); usage != usage_.end()) entry.usage = usage->second;
        status.links.push_back(std::move(entry));
    }
    // The first enabled link is sought among the listed ones, so a configured link without a
    // listed service does not make the next one a backup.
    const NetGuardLinkStatus* first = nullptr;
    for (const auto& entry : status.links) {
        if (entry.enabled) {
            first = &entry;
            break;
        }
    }
    // With A and B enabled in that order, an active B is a backup and an active A is not. An
    // active link with no enabled link listed counts as a backup too.
    const bool onBackup = status.active && (!first || *status.active != first->id());
    if (!onBackup) {
        since_.reset();
    } else if (!since_) {
        // The spell begins with the first status built on a backup and goes on when one backup
        // replaces another.
        since_ = env_.date();
    }
    status.onBackup = onBackup;
    status.since = since_;
    status.date = env_.date();
    return status;
}

void NetGuardRunner::writeStatus() {
    const auto status = buildStatus();
    // The callback gets every status built here, including those the check below keeps from the
    // file.
    if (onStatus) onStatus(status);
    const double now = env_.now();
    if (!status.enabled) {
        written_.reset();
        NetGuardFiles::remove(directory_, NetGuardFiles::statusName);
        return;
    }
    if (written_ && within(now, written_->second, statusEvery)) {
        auto compared = status;
        // The date differs between builds, so it is evened out before comparing. An unchanged
        // status written at 50 is skipped at 59 and written with a fresh date at 60; a changed one
        // is written at once.
        compared.date = written_->first.date;
        if (compared == written_->first) return;
    }
    written_ = {status, now};
    NetGuardFiles::write(directory_, NetGuardFiles::statusName, status.toJson());
}

std::string NetGuardRunner::month(Date date) {
    // This is asked every second while a link is metered, so the calendar is consulted only when
    // the date leaves the cached month.
    if (!month_ || !month_->first.contains(date)) {
        const auto interval = calendar_.interval(Calendar::Unit::month, date);
        char text[16];
        std::snprintf(text, sizeof text, "%04d-%02d", calendar_.component(Calendar::Component::year, date),
                      calendar_.component(Calendar::Component::month, date));
        // Without bounds the text is still right for this date but cannot be cached, so the next
        // call works it out again.
        if (!interval) return text;
        month_ = {*interval, text};
    }
    return month_->second;
}

void NetGuardRunner::countUsage() {
    const auto& links = engine_.config().links;
    // Without a metered link the counters are not read at all.
    if (std::none_of(links.begin(), links.end(), [](const NetGuardLink& link) { return link.metered; })) return;
    const auto counters = env_.counters();
    const auto current = month(env_.date());
    bool changed = false;
    for (const auto& link : links) {
        if (!link.metered) continue;
        const auto* found = service(link.id);
        const auto counter = found && found->present ? counters.find(found->bsd) : counters.end();
        if (counter == counters.end()) {
            // Whatever the counter does while it is not seen is not counted as a jump later.
            if (const auto usage = usage_.find(link.id); usage != usage_.end()) usage->second.forgetCounter();
            continue;
        }
        // The first count of a metered link creates its record here, and the status shows usage
        // from then on.
        auto& usage = usage_[link.id];
        const auto megabytes = usage.monthBytes / 1'000'000;
        usage.add(counter->second, engine_.active() == link.id, current);
        // The file is due only when a link's whole megabytes change: going from 1,999,000 to
        // 1,999,900 bytes writes nothing, going on to 2,000,100 does. A new month's reset counts
        // as a change too if it alters that number.
        changed |= usage.monthBytes / 1'000'000 != megabytes;
    }
    if (!changed) return;
    nlohmann::json object = nlohmann::json::object();
    // All records are written, including those of links no longer metered, because the file is
    // replaced as a whole.
    for (const auto& [id, usage] : usage_) object[id] = usage.toJson();
    NetGuardFiles::write(directory_, NetGuardFiles::usageName, object);
}

}  // namespace vorna
