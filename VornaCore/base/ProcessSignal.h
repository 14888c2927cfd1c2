// ProcessSignal: the one way to signal another process, safe against pid reuse.
#pragma once

#include <cstdint>
#include <string>

namespace vorna::ProcessSignal {

enum class Outcome {
    sent,     ///< the kernel delivered the signal to the process the caller meant
    gone,     ///< that process has ended, is a zombie, or its pid now belongs to another process
    refused,  ///< not allowed: pid below 2, no permission, or a signal the kernel rejects
};

/// Sends `signal` (a name from <csignal>; 0 only tests) to process `pid` if it is still the process
/// whose PID/stat start ticks the caller read (`ProcFs::Stat::startTicks`). The process is pinned by a
/// pidfd BEFORE its start ticks are read from ROOT/proc, so a pid reused between the check and the
/// send cannot be hit: the send goes to the pinned process or fails because it has ended.
Outcome send(int pid, std::uint64_t startTicks, int signal, const std::string& root = "/");

}  // namespace vorna::ProcessSignal
