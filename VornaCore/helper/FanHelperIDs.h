// FanHelperIDs: what the engine and the privileged helper agree on: names, paths, version and timings.
#pragma once

#include <string_view>

namespace vorna::FanHelperIDs {

/// The helper's service name; its systemd units are named after it.
inline constexpr std::string_view machService = "com.okrat.VelmoVorna.FanHelper";
/// The name its service description had where it came from; here the units below take its place.
inline constexpr std::string_view plistName = "com.okrat.VelmoVorna.FanHelper.plist";
/// The helper program, relative to the install prefix.
inline constexpr std::string_view program = "libexec/okrat/velmo-brisko-helper";
/// The helper version this library speaks with.
inline constexpr std::string_view version = "1.8";

/// The socket systemd listens on for the helper (mode 0660, root and `group`).
inline constexpr std::string_view socketPath = "/run/com.okrat.VelmoVorna.FanHelper.sock";
inline constexpr std::string_view socketUnit = "com.okrat.VelmoVorna.FanHelper.socket";
inline constexpr std::string_view serviceUnit = "com.okrat.VelmoVorna.FanHelper.service";
/// The members of this group (and root) are served; everyone else is refused.
inline constexpr std::string_view group = "velmo-vorna";

/// Seconds between the heartbeats of a host that holds fans in manual mode.
inline constexpr double heartbeatEvery = 10;
/// Seconds without a heartbeat or a fan call after which the helper gives its manual fans back.
inline constexpr double heartbeatLapse = 30;

/// Whether a status text is a JSON object whose "version" is the string `version`; false for anything else.
bool isCurrent(std::string_view status);

}  // namespace vorna::FanHelperIDs
