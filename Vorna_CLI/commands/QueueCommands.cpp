// The queue area: the queue guard's keys of the host app's defaults suite.
#include "Vorna_CLI/SettingKey.h"
#include "Vorna_CLI/commands/Areas.h"

#include "VornaCore/queue/QueueGuardSettings.h"

namespace vorna::cli {

namespace {

/// The longest duration the queue guard takes (30 days), in minutes.
constexpr std::int64_t longestMinutes = 30 * 24 * 60;

/// What the guard reads from the suite for one field.
template <auto field>
auto read(const Defaults& suite) {
    return QueueGuardSettings::load(&suite).*field;
}

}  // namespace

void Areas::registerQueue(CommandTable& table) {
    using S = QueueGuardSettings;
    table.addSetting(SettingKey::integer(std::string(S::silentKey),
                                         "Minutes without output after which a running job counts as silent.", 0,
                                         longestMinutes, read<&S::silentMinutes>));
    table.addSetting(SettingKey::integer(std::string(S::limitKey), "The time limit of one job in minutes; 0 for none.",
                                         0, longestMinutes, read<&S::limitMinutes>));
    table.addSetting(SettingKey::integer(std::string(S::stopSilentKey),
                                         "Minutes of silence after which a running job is stopped.", 0, longestMinutes,
                                         read<&S::stopSilentMinutes>));
    table.addSetting(SettingKey::boolean(std::string(S::simulatorCheckKey),
                                         "Whether the simulator service's health is tested.",
                                         read<&S::simulatorCheck>));
    table.addSetting(SettingKey::integer(std::string(S::simulatorJobsKey),
                                         "How many simulator jobs run at once; 0 when none is chosen.", 0, std::nullopt,
                                         read<&S::simulatorJobs>));
    table.addSetting(SettingKey::integer(std::string(S::slotsKey), "The most heavy jobs the queue runs at once.", 1,
                                         std::nullopt, read<&S::slotCeiling>));
    table.addSetting(SettingKey::boolean(std::string(S::afterJobKey), "Whether simulators are shut down after a job.",
                                         read<&S::shutDownAfterJob>));
    table.addSetting(SettingKey::boolean(std::string(S::idleKey), "Whether idle simulators are shut down.",
                                         read<&S::shutDownIdleSimulators>));
}

}  // namespace vorna::cli
