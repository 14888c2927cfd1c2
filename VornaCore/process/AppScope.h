// AppScope: the systemd unit a desktop app's processes run in, and the process that leads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::AppScope {

/// Desktops start each app in its own unit ("app-gnome-org.gnome.Terminal-4242.scope", "app-flatpak-….scope"),
/// and every helper the app starts stays in it: the unit is the Linux counterpart of "the app responsible for
/// this process".

/// The part of a cgroup path up to and including its innermost desktop-app unit (a component "app-….scope" or
/// "app-….slice"); absent when the path has none.
std::optional<std::string> unitPath(std::string_view cgroupPath);

/// The member of the unit that started first (the lower pid on a tie): the processes listed in "cgroup.procs"
/// of the unit's folder below `cgroupRoot` and of its sub-folders, their start read from ROOT/proc. Absent
/// when no member can be read.
std::optional<std::int32_t> leader(std::string_view unitPath, const std::string& cgroupRoot,
                                   const std::string& root = "/");

}  // namespace vorna::AppScope
