// AudioDevices: the sound server's outputs and inputs through pactl: listing, defaults, recording apps, mute.
#pragma once

#include "VornaCore/audio/AudioDevice.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {
class Defaults;
}

/// Every operation asks the server afresh (pulseaudio-utils' pactl, which PulseAudio and pipewire-pulse both
/// answer), run with LC_ALL=C (pactl 16 writes its JSON decimals in the locale's form) and cut after 5 seconds.
/// Nothing is cached and nothing throws: a missing pactl, a server that does not answer or output that does not
/// read gives an empty list, absent or false. `pactl` is the program's path.
namespace vorna::AudioDevices {

enum class Direction { output, input };

/// The settings key of pactl's path in the host app's suite, and its default.
inline constexpr std::string_view pactlKey = "pactlToolPath";
inline constexpr std::string_view defaultPactl = "/usr/bin/pactl";
/// The path stored in `suite`; a missing key, an empty text or a value of another kind reads as the default.
std::string pactlPath(const Defaults& suite);
/// The path in the user's host suite now.
std::string pactlPath();

/// The sinks, then the sources other than monitors, in the server's order; entries without channels are left
/// out. Empty when either listing fails.
std::vector<AudioDevice> all(const std::string& pactl = pactlPath());

/// The devices of `from` with the direction that are not virtual, in the locale's order of their names with
/// numbers by value; equal names keep their order.
std::vector<AudioDevice> choices(Direction direction, const std::vector<AudioDevice>& from);

/// The id of the server's default sink or source; absent when it is none of the listed devices.
std::optional<std::uint32_t> current(Direction direction, const std::string& pactl = pactlPath());

/// Makes the listed device `id` the default of its direction; false for an id of the other direction (without
/// running pactl), a device not listed, or a refusal.
bool choose(std::uint32_t id, Direction direction, const std::string& pactl = pactlPath());

/// The devices of `from` with input, not virtual, whose source is recording now ("RUNNING").
std::vector<AudioDevice> inputsInUse(const std::vector<AudioDevice>& from, const std::string& pactl = pactlPath());
bool microphoneInUse(const std::string& pactl = pactlPath());

/// The desktop id of the app a process belongs to; absent when it belongs to none.
using AppOfProcess = std::function<std::optional<std::string>(std::int32_t pid)>;
/// `AppIdentity::shared()` over the live process table.
std::optional<std::string> desktopIdOf(std::int32_t pid);

/// The apps recording from a listed source (monitors do not count), each once, in the server's order of their
/// streams: the desktop id of the stream's process, else its "application.id", else its program's name.
std::vector<std::string> microphoneUsers(const std::string& pactl = pactlPath(), const AppOfProcess& appOf = desktopIdOf);

/// Whether `id` is a listed source, whose mute can be set.
bool canMute(std::uint32_t id, const std::string& pactl = pactlPath());
/// The source's mute; absent unless `canMute`.
std::optional<bool> muted(std::uint32_t id, const std::string& pactl = pactlPath());
/// Sets the source's mute and reads it back: true when it is now as asked. An output id is false without
/// running pactl.
bool mute(std::uint32_t id, bool on, const std::string& pactl = pactlPath());

/// Everything the operations above tell at once, from one run of each of pactl's answers (sinks, sources, the
/// server's defaults and the recording streams) in place of a run per question.
struct Overview {
    std::vector<AudioDevice> devices;                 ///< as `all`
    std::optional<std::uint32_t> output;              ///< as `current`
    std::optional<std::uint32_t> input;
    std::vector<AudioDevice> inputsInUse;             ///< as `inputsInUse` of `devices`
    std::vector<std::string> microphoneUsers;         ///< as `microphoneUsers`
    std::map<std::uint32_t, bool> mutes;              ///< each listed input's mute
};
/// Absent when the sound server could not be asked: pactl missing, failing or cut off for any of the four runs.
std::optional<Overview> overview(const std::string& pactl = pactlPath(), const AppOfProcess& appOf = desktopIdOf);

/// Whether any process this user may look into holds a video device (/dev/video*) open.
bool cameraInUse(const std::string& procRoot = "/");

}  // namespace vorna::AudioDevices
