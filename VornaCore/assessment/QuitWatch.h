// QuitWatch: whether a process still lives, and the wait for it to exit after it was asked to quit.
#pragma once

#include <cstdint>

namespace vorna::QuitWatch {

/// Seconds a quitting app is given.
constexpr double grace = 6.0;

/// False for a pid below 1 and for a process that does not exist or has ended (a zombie); true when signal 0
/// reaches it or is refused only for want of permission (it belongs to someone else).
bool isAlive(std::int32_t pid);

/// True once the process has gone (ended, zombies included; a pid below 1 at once), false when it still lives
/// after `timeout` seconds (not a number or below 0: 0). Probes before it looks at the deadline, so a process
/// already gone gives true even with a timeout of 0.
bool waitExit(std::int32_t pid, double timeout);

}  // namespace vorna::QuitWatch
