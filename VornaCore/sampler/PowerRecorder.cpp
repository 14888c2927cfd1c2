// PowerRecorder: the default of recording, the writer lock and the sample built from a sensor report.
#include "VornaCore/sampler/PowerRecorder.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/module/ModuleSettings.h"
#include "VornaCore/module/SelfUpdate.h"
#include "VornaCore/power/PowerReading.h"
#include "VornaCore/sampling/Battery.h"
#include "VornaCore/sampling/SensorReport.h"
#include "VornaCore/store/QueueGuardSettings.h"
#include "VornaCore/store/VornaStore.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace vorna {

namespace fs = std::filesystem;

namespace {

// Decides whether this copy of the program records power history, and turns sensor reports into
// the samples of that history. The decision is made once, at construction: the caller's word
// counts first, then where the program is installed, then an environment variable. Each `record`
// call makes sure the writer lock is held and the history is open, builds a sample from the report
// and the UPS meter, and passes both on to be stored.
bool inside(const fs::path& path, const fs::path& folder) {
    // An empty folder, such as an unset install prefix, must contain nothing; without this check
    // its empty element list would match the start of every path.
    if (folder.empty()) return false;
    const fs::path child = path.lexically_normal();
    const fs::path parent = folder.lexically_normal();
    // Comparing whole path elements keeps "/opt/app2" from counting as inside "/opt/app", which a
    // plain text prefix test would allow.
    auto [parentEnd, childAt] = std::mismatch(parent.begin(), parent.end(), child.begin(), child.end());
    // A folder given with a trailing "/" ends in an empty element.
    if (parentEnd != parent.end() && !(std::next(parentEnd) == parent.end() && parentEnd->empty())) return false;
    return childAt != child.end() && child != parent;
}

}  // namespace

PowerRecorder::Installation PowerRecorder::Installation::current() {
    Installation installation;
    installation.bundle = SelfUpdate::enclosingBundle();
    installation.appRoots = ModuleSettings::read(Defaults(std::string(QueueGuardSettings::suite))).appRoots;
    std::error_code error;
    // With the error code form a failure gives an empty path instead of an exception, and
    // `wantedBy` skips an empty executable.
    installation.executable = fs::read_symlink("/proc/self/exe", error);
    // A program in "<prefix>/bin" beside the app folder "<prefix>/lib/okrat" is an installed one, wherever
    // `cmake --install --prefix` or the package put it.
    if (!installation.bundle) {
        if (auto root = ModuleSettings::installedRoot(installation.executable)) {
            // Two steps up from the app folder: "/usr/local/lib/okrat" gives "/usr/local".
            installation.installPrefix = root->parent_path().parent_path();
        }
    }
    if (const char* value = std::getenv("VELMO_POWER_RECORD")) installation.recordVariable = value;
    return installation;
}

bool PowerRecorder::wantedBy(const Installation& installation) {
    if (installation.bundle) {
        for (const auto& root : installation.appRoots) {
            if (inside(*installation.bundle, root)) return true;
        }
    }
    // Also reached by a bundle outside every app root. `current` leaves the prefix empty for a
    // bundle, so in that case the variable decides.
    if (!installation.executable.empty() && inside(installation.executable, installation.installPrefix)) return true;
    return installation.recordVariable == "1";
}

PowerRecorder::PowerRecorder(fs::path directory, std::optional<bool> wanted)
    : PowerRecorder(std::move(directory), wanted, Sources{}) {}

// Members are initialised in the order of their declaration, so `sources_` is filled before
// `meter_` takes its functions from it. The installation is examined only when `wanted` is absent.
PowerRecorder::PowerRecorder(fs::path directory, std::optional<bool> wanted, Sources sources)
    : directory_(std::move(directory)),
      wanted_(wanted ? *wanted : wantedBy(Installation::current())),
      sources_(std::move(sources)),
      meter_(sources_.readMeter, sources_.uptime) {}

bool PowerRecorder::openHistory() {
    if (history_) return true;
    // Checked before anything touches the disk, so an unwanted recorder creates neither folder nor
    // lock file.
    if (!wanted_) return false;
    (void)VornaStore::createFolders(directory_);
    auto taken = FileLock::tryAcquire(directory_ / "writer", FileLock::Create::yes, 0600);
    // Nothing is remembered about a failed attempt, so the next `record` tries again and can take
    // over later.
    if (!taken || !*taken) return false;
    // `lock_` is declared before `history_`, so on destruction the history goes first, while the
    // lock is still held.
    lock_ = std::move(**taken);
    history_ = std::make_unique<PowerHistory>(directory_, sources_.clock);
    return true;
}

void PowerRecorder::record(const std::optional<SensorReport>& report, Date wall, double uptime) {
    if (!openHistory()) return;
    const std::optional<PowerReading> ups = report ? report->ups : std::nullopt;
    PowerSample sample{.mac = report ? report->systemWatts : std::nullopt, .onUPSBattery = ups && ups->onBattery};
    if (report && report->battery) sample.charger = Sensors::chargerWatts(sources_.root);
    const auto metered = meter_.latest(ups.has_value(), uptime);
    // Watts are filled in only when the report names a UPS and the meter has a value; otherwise
    // the sample keeps them absent.
    if (ups && metered) {
        sample.ups = metered->watts;
        sample.upsEstimated = !metered->measured;
    }
    history_->record(sample, ups, wall, uptime);
    history_->save(wall, 60, false);
}

void PowerRecorder::save(bool force) {
    // Does nothing until a `record` has opened the history, so saving alone never takes the lock.
    if (history_) history_->save(sources_.clock(), 300, force);
}

}  // namespace vorna
