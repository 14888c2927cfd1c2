// EngineService: construction, the tick's order, the extras' queue, power, alerts, the journal and the stop.
#include "VornaCore/service/EngineService.h"

#include "VornaCore/appupdates/UpdateCheck.h"
#include "VornaCore/assessment/AlertRules.h"
#include "VornaCore/assessment/AlertWatch.h"
#include "VornaCore/assessment/MetricHistory.h"
#include "VornaCore/assessment/StatusFiles.h"
#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/DesktopNotifier.h"
#include "VornaCore/base/Executor.h"
#include "VornaCore/base/ExitWatcher.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/drives/Latency.h"
#include "VornaCore/guard/CeilingExit.h"
#include "VornaCore/guard/LinuxProcessControl.h"
#include "VornaCore/guard/OverloadGuard.h"
#include "VornaCore/helper/MemoryCeiling.h"
#include "VornaCore/netguard/NetGuardRunner.h"
#include "VornaCore/netguard/VPNDetect.h"
#include "VornaCore/netguard/VPNWatch.h"
#include "VornaCore/notch/WidgetSnapshot.h"
#include "VornaCore/power/PowerReading.h"
#include "VornaCore/power/PowerRule.h"
#include "VornaCore/queue/JobQueue.h"
#include "VornaCore/queue/QueueTicket.h"
#include "VornaCore/sampler/ExtrasReader.h"
#include "VornaCore/sampler/LoadTrace.h"
#include "VornaCore/sampler/PowerRecorder.h"
#include "VornaCore/sampler/TraceFile.h"
#include "VornaCore/service/NoticeTexts.h"
#include "VornaCore/service/SleepNotices.h"
#include "VornaCore/service/TrailCollector.h"
#include "VornaCore/simulators/SimKeeper.h"
#include "VornaCore/store/QueueGuardSettings.h"
#include "VornaCore/store/VornaConfig.h"

#include <nlohmann/json.hpp>

#include <iostream>

namespace vorna {

/// The latest extras, written by the extras queue and read by the tick.
struct EngineService::ExtrasState {
    // Guards the two fields below, which the extras queue writes and the tick reads.
    std::mutex mutex;
    // Empty until the first read ends, so early snapshots can go out without extras.
    std::optional<MonitorExtras> latest;
    // True from the tick that submits a read until its result is stored; it keeps a second read
    // from piling up behind a slow one.
    bool reading = false;
};

namespace {

/// The live defaults of every seam the caller left empty.
EngineService::Options withDefaults(EngineService::Options options) {
    // Filled first, because the sampler's sources, the suite and the TestFlight client below
    // dereference or copy this folder.
    if (!options.defaultsFolder) options.defaultsFolder = Defaults::defaultFolder();
    if (!options.dataHome) options.dataHome = WidgetSnapshot::dataHome();
    options.sampler.store = options.store;
    options.sampler.defaultsFolder = options.defaultsFolder;
    const auto suite = std::make_shared<Defaults>(std::string(QueueGuardSettings::suite), *options.defaultsFolder);
    if (!options.setCeiling) {
        options.setCeiling = [](std::int32_t pid, std::int64_t megabytes) { return MemoryCeiling::set(pid, megabytes); };
    }
    // One client serves both seams when both are empty. A caller that fills just one still gets a
    // live client behind the other.
    if (!options.setFan || !options.heartbeat) {
        const auto client = std::make_shared<FanHelperClient>(
            FanHelperClient::Options{.socket = FanHelperClient::socket(suite.get())});
        if (!options.setFan) {
            options.setFan = [client](int fan, std::string_view mode, double rpm) { return client->setFan(fan, mode, rpm); };
        }
        if (!options.heartbeat) options.heartbeat = [client] { return client->heartbeat(); };
    }
    if (!options.notify) {
        // Held by shared_ptr because std::function needs a copyable callable; copies of the
        // options then share one notifier.
        const auto notifier = std::make_shared<DesktopNotifier>();
        options.notify = [notifier](const std::string& title, const std::string& body) {
            return notifier->notify(title, body);
        };
    }
    if (!options.readExtras) {
        const auto reader = std::make_shared<ExtrasReader>(ExtrasReader::live(ExtrasReader::smartAccess(suite.get()), suite.get()));
        options.readExtras = [reader](Date now) { return reader->read(now); };
    }
    if (!options.powerReading) options.powerReading = [] { return PowerReading::current(); };
    if (!options.control) options.control = std::make_shared<LinuxProcessControl>();
    if (!options.journal) {
        options.journal = [](const std::string& line) { std::cout << line << std::endl; };
    }
    if (options.powerDirectory.empty()) options.powerDirectory = PowerHistory::defaultDirectory();
    if (!options.netGuard) options.netGuard = NetGuardEnvironment::live(*suite);
    if (!options.netGuardTimer) options.netGuardTimer = NetGuardRunner::liveTimer();
    if (!options.vpnReading) options.vpnReading = [] { return VPNDetect::read(); };
    // The closure takes its own copies of the store and the folder, since the local options object
    // is gone once this function returns.
    if (!options.testFlightClient) {
        // The suite is read for each client made, so a changed endpoint or CA file counts from the next one.
        options.testFlightClient = [store = options.store, folder = *options.defaultsFolder] {
            return AppUpdates::UpdateEndpoints::read(Defaults(std::string(QueueGuardSettings::suite), folder))
                .testFlightClient(store);
        };
    }
    return options;
}

/// The stored rule; a fresh one when the file is missing or damaged.
PowerRule loadPowerRule(const std::filesystem::path& file) {
    // An unreadable file, text that does not parse and JSON the rule rejects end the same way, in
    // a default rule, so a bad file does not stop the service from starting.
    const auto text = Files::read(file);
    const auto json = text ? Json::parse(*text) : std::nullopt;
    if (!json) return PowerRule();
    auto rule = PowerRule::fromJson(*json);
    return rule ? std::move(*rule) : PowerRule();
}

}  // namespace

// The parameter is moved from in the first initializer, so the body must read options_, where the
// empty seams are already filled. The queue is kept as a plain pointer and reference, not owned.
EngineService::EngineService(Options options, Executor::Queue& exitQueue)
    : options_(withDefaults(std::move(options))),
      extras_(std::make_shared<ExtrasState>()),
      extrasQueue_(std::make_unique<Executor::SerialQueue>("vorna.engine.extras")),
      tickQueue_(&exitQueue),
      vpnWatch_(std::make_unique<VPNWatch>()) {
    sampler_ = std::make_unique<Sampler>(VornaConfig::load(options_.store), options_.privateBudget, options_.sampler);
    history_ = std::make_unique<MetricHistory>(VornaStore::loadHistory(options_.store));
    trace_ = std::make_unique<LoadTrace>(VornaStore::loadTrace(options_.now(), options_.store));
    ceilingExit_ = std::make_unique<CeilingExit>(options_.cgroupRoot);
    // The callback holds a bare this. That is why the destructor drops the watcher before anything
    // else and why exits should arrive on the queue the ticks use.
    exitWatcher_ = std::make_unique<ExitWatcher>(exitQueue, [this](int pid, int) { ceilingExited(pid); });
    recorder_ = std::make_unique<PowerRecorder>(
        options_.powerDirectory, options_.recordPower,
        PowerRecorder::Sources{.uptime = options_.uptime, .clock = options_.now});
    powerRule_ = std::make_unique<PowerRule>(loadPowerRule(options_.store / powerRuleFile));
    const auto suite = this->suite();
    alertWatch_ = std::make_unique<AlertWatch>(Latency::hosts(suite.get()));
    // Carries the drive memory over from the last run; alerts() later compares against it to
    // decide whether a save is needed.
    alertWatch_->disks = DiskHealthState::load(DiskHealthState::file, options_.store);
    auto names = options_.simulatorNames;
    if (!names) {
        // The folder is captured by value and the suite opened inside the call, so the closure
        // does not depend on the service object and looks up the devices folder anew at each call.
        names = [folder = *options_.defaultsFolder] {
            return OverloadGuard::simulatorNames(
                OverloadGuard::devicesFolder(Defaults(std::string(QueueGuardSettings::suite), folder)));
        };
    }
    keeper_ = std::make_unique<SimKeeper>(options_.store, std::move(names));
}

EngineService::~EngineService() {
    // The watcher's reports call into this service: it goes first. The extras queue finishes its read.
    exitWatcher_.reset();
    // Still writes to the journal, so options_ must be intact here. After a stop() it finds no
    // collector and returns at once.
    stopTrail();
    extrasQueue_.reset();
    // Created by the first tick that reaches watches(), so it may be null here, which reset()
    // accepts.
    watchesQueue_.reset();
    sleepNotices_.reset();
    netGuardRunner_.reset();
}

std::unique_ptr<Defaults> EngineService::suite() const {
    return std::make_unique<Defaults>(std::string(QueueGuardSettings::suite), *options_.defaultsFolder);
}

// Sampling is a statement of its own because lastSamples() and lastReadings() must describe this
// sample. Both are borrowed from the sampler rather than copied, so the Sample must not be kept
// past the tick.
void EngineService::tick() {
    auto snapshot = sampler_->sample();
    tick({.snapshot = std::move(snapshot), .tasks = sampler_->lastSamples(), .readings = &sampler_->lastReadings()});
}

// The steps share one sample, one time and one reading of the queue, and their order matters:
// extras go into the snapshot before it is saved or handed on. A failed save is journaled and the
// tick goes on.
void EngineService::tick(Sample sample) {
    if (!started_) start();
    const Date now = options_.now();
    const double uptime = options_.uptime();
    const double boot = options_.boot();
    const auto suite = this->suite();
    const auto& store = options_.store;

    // 1. The snapshot with the latest extras.
    readExtras(now);
    {
        // The read requested just above runs on another queue, so what is copied here is usually
        // an earlier tick's result. The lock covers the copy alone.
        const std::lock_guard lock(extras_->mutex);
        sample.snapshot.extras = extras_->latest;
    }
    // Said once while saving keeps failing. The first success clears the topic, so a later failure
    // is told again.
    if (const auto saved = VornaStore::saveStatus(sample.snapshot, store); !saved) {
        sayOnce("status", "status.json not written: " + saved.error().message);
    } else {
        clear("status");
    }
    widget(sample.snapshot, *suite, now);

    // 2. Chart history and load trace.
    history_->add(sample.snapshot);
    if (const auto saved = VornaStore::saveHistory(*history_, store); !saved) {
        sayOnce("history", "history.json not written: " + saved.error().message);
    } else {
        clear("history");
    }
    // Copied before both add() and note(), so a single comparison covers the sample and the queue,
    // and an unchanged trace causes no write.
    const LoadTrace before = *trace_;
    trace_->add(sample.snapshot);
    // Read once and passed to the trace, the guard and the simulator step, so they all judge by
    // the same tickets.
    const auto queue = JobQueue::current(now, store);
    trace_->note(queue, now);
    if (!(*trace_ == before)) VornaStore::saveTrace(*trace_, store);

    // 3-7.
    guardRoad(sample, queue, *suite, now);
    simulators(sample, queue, *suite, now);
    power(sample.snapshot, now, uptime);
    fans(sample.snapshot, *suite, uptime, boot);
    alerts(sample.snapshot, *suite, now);
    disk(now);
    relocation(uptime);
    watches(now);
    netGuard(now);
    trail();
}

// Starts a read without waiting for it. The flag is set under the lock before the job is
// submitted, so at most one read is outstanding.
void EngineService::readExtras(Date now) {
    {
        const std::lock_guard lock(extras_->mutex);
        if (extras_->reading) return;  // a slow probe is still running: the tick goes on with what is there
        extras_->reading = true;
    }
    // The job captures the shared state and a copy of the reader, not this. The probe itself runs
    // without the lock, otherwise a slow one would block the tick when it copies the latest
    // extras.
    extrasQueue_->submit([state = extras_, read = options_.readExtras, now] {
        auto extras = read(now);
        const std::lock_guard lock(state->mutex);
        state->latest = std::move(extras);
        state->reading = false;
    });
}

// The rule moves first, then the notification is tried, then the rule hears the outcome, and last
// its state is written. Saving earlier would leave the outcome of this tick's event out of the
// file.
void EngineService::power(const VornaSnapshot& snapshot, Date now, double uptime) {
    recorder_->record(snapshot.sensors, now, uptime);
    const auto file = options_.store / powerRuleFile;
    const auto event = powerRule_->update(options_.powerReading(), now, uptime);
    if (event) {
        const auto notice = NoticeTexts::of(*event);
        // Journaled before the send, so the event is on record even when the desktop cannot be
        // reached.
        say("power: " + notice.title + ": " + notice.body);
        const auto sent = options_.notify(notice.title, notice.body);
        if (sent) {
            powerRule_->delivered(*event);
            clear("notify");
        } else {
            powerRule_->failed(*event);
            // Shares its topic with notify(): an unreachable desktop is told once across power
            // events and alerts, and a success from either clears it.
            sayOnce("notify", "notifications: " + sent.error().message);
        }
    }
    const auto text = Json::write(powerRule_->toJson());
    // Compares with the file on disk, not with a remembered text. An unchanged rule costs a read
    // and no write, and a file that was deleted or edited is written again at the next tick.
    if (text && Files::read(file) != *text) {
        if (const auto written = Files::atomicWrite(file, *text, 0600); !written) {
            sayOnce("power-rule", std::string(powerRuleFile) + " not written: " + written.error().message);
        }
    }
}

void EngineService::alerts(const VornaSnapshot& snapshot, const Defaults& suite, Date now) {
    // Saved on every change, not only with an event: a drive's week of being better must outlast restarts.
    const DiskHealthState disks = alertWatch_->disks;
    // The enabled rules are taken from this tick's suite. The update can change the drive memory
    // without firing an alert, hence the separate comparison after the loop.
    const auto fired = alertWatch_->update(snapshot, AlertRules::enabled(suite), now);
    for (const auto& alert : fired) {
        const auto notice = NoticeTexts::of(alert);
        notify(notice.title, notice.body);
    }
    if (!(alertWatch_->disks == disks)) alertWatch_->disks.save(DiskHealthState::file, options_.store);
}

// The journal gets the alert first, whether or not the notification can be shown.
void EngineService::notify(const std::string& title, const std::string& body) {
    say("alert: " + title + ": " + body);
    if (const auto sent = options_.notify(title, body); !sent) {
        sayOnce("notify", "notifications: " + sent.error().message);
    } else {
        clear("notify");
    }
}

void EngineService::say(const std::string& line) { options_.journal(line); }

// insert() reports true just for a topic not yet in the set. Fail, fail, success with clear(),
// fail gives two lines, for the first and the last failure. A different text under a topic already
// said is dropped too.
void EngineService::sayOnce(const std::string& topic, const std::string& line) {
    if (said_.insert(topic).second) say(line);
}

// Erasing an absent topic does nothing, so callers can clear after every success without checking.
void EngineService::clear(const std::string& topic) { said_.erase(topic); }

// The network guard and the trail end first, then the histories are saved, and processes and fans
// are given back last.
void EngineService::stop() {
    stopNetGuard();
    stopTrail();
    // A stop is often a logout or a shutdown in an outage: what the history and the drive memory hold goes to disk.
    recorder_->save(true);
    // An empty drive memory is not written, so the stored file stays as it is.
    if (!alertWatch_->disks.disks.empty()) alertWatch_->disks.save(DiskHealthState::file, options_.store);
    // Works from the guard state saved in the store. The rescue and the guard parts are
    // independent, and either may be absent.
    const auto undone = OverloadGuard::undoSaved(*options_.control, options_.store);
    if (undone.rescue) say("guard: " + undone.rescue->text());
    if (undone.guard) {
        say("guard: gave back " + std::to_string(undone.guard->demoted.size()) + " slowed process(es) and " +
            std::to_string(undone.guard->paused.size()) + " stopped tree(s)");
    }
    // Skips a fan this service already set to automatic. With known fans 0, 1 and 2, and states of
    // 2400 for fan 0 and absent speed for fan 1, fan 1 is skipped while 0 and 2 are reset. Fan 2
    // has no entry, so its mode is not taken for granted.
    for (const int fan : knownFans_) {
        if (const auto state = fanStates_.find(fan); state != fanStates_.end() && !state->second) continue;
        setFan(fan, std::nullopt);
    }
}

}  // namespace vorna
