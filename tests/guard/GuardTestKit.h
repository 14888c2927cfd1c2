// GuardTestKit: synthetic samples, a time-stepped run of the guard's decision and a recording ProcessControl,
// shared by the guard's tests.
#pragma once

#include "VornaCore/guard/OverloadGuard.h"
#include "VornaCore/guard/ProcessControl.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vorna {

// Readable failures: events and Steps print as their fields.
inline void PrintTo(const OverloadGuard::Event& event, std::ostream* out) {
    static constexpr const char* kinds[] = {"slowed", "restored", "paused", "resumed", "ceilingHit", "guestCeilingHit"};
    *out << kinds[static_cast<int>(event.kind)] << "(count " << event.count << ", tree " << event.tree.root << " "
         << event.tree.name << " " << event.tree.pids.size() << " pids " << event.tree.bytes << " B, byTime "
         << event.byTime << ", " << event.name << " " << event.bytes << " B, guest " << event.guest << ")";
}

inline void PrintTo(const OverloadGuard::Step& step, std::ostream* out) {
    const auto list = [out](const char* name, const std::vector<std::int32_t>& pids) {
        if (pids.empty()) return;
        *out << name << " [";
        for (const auto pid : pids) *out << " " << pid;
        *out << " ] ";
    };
    list("demote", step.demote);
    list("restore", step.restore);
    list("pause", step.pause);
    list("resume", step.resume);
    list("limit", step.limit);
    list("unlimit", step.unlimit);
    list("guestLimit", step.guestLimit);
    *out << "ceilings " << step.ceilingMB << "/" << step.guestCeilingMB << ", " << step.events.size() << " events";
    for (const auto& event : step.events) {
        *out << " ";
        PrintTo(event, out);
    }
}

}  // namespace vorna

namespace vorna::test {

constexpr std::uint64_t guardGiB = 1073741824;

/// A process AI started (category aiTask).
inline ProcessSample guardTask(std::int32_t pid, std::int32_t ppid, std::uint64_t bytes = 0, std::string name = "",
                               std::string arguments = "") {
    ProcessSample sample;
    sample.pid = pid;
    sample.ppid = ppid;
    sample.name = name.empty() ? "task" + std::to_string(pid) : std::move(name);
    sample.arguments = std::move(arguments);
    sample.memoryBytes = bytes;
    sample.category = ProcessCategory::aiTask;
    return sample;
}

/// Any other process.
inline ProcessSample guardOther(std::int32_t pid, std::int32_t ppid, std::string name = "",
                                std::string arguments = "", ProcessCategory category = ProcessCategory::userApp) {
    auto sample = guardTask(pid, ppid, 0, std::move(name), std::move(arguments));
    sample.category = category;
    return sample;
}

/// A booted simulator device's root process.
inline ProcessSample guardSimulator(std::int32_t pid, std::int32_t ppid, const std::string& udid) {
    return guardOther(pid, ppid, "launchd_sim", "launchd_sim /Users/me/Library/Developer/CoreSimulator/Devices/" + udid +
                                                    "/data/var/run/launchd_bootstrap.plist");
}

/// One guard fed a sample every call, at `start` plus the given seconds. The readings start switched on, with
/// no ceiling, no guest jobs and nothing else running, so each test sets only what it is about.
struct GuardRun {
    OverloadGuard guard;
    std::vector<ProcessSample> tasks;
    OverloadGuard::Readings readings = [] {
        OverloadGuard::Readings base;
        base.level = LoadLevel::ok;
        base.pressure = "normal";
        base.enabled = true;
        base.guests = std::unordered_set<std::int32_t>();
        return base;
    }();
    Date start = Date::fromSince2001(700000000);

    OverloadGuard::Step at(double seconds) {
        readings.tasks = tasks;
        readings.now = start + seconds;
        return guard.step(readings);
    }
    /// Samples every 2 s from `from` to `to` (both included) at one level; the last Step.
    OverloadGuard::Step through(double from, double to, LoadLevel level) {
        readings.level = level;
        OverloadGuard::Step last;
        for (double t = from; t <= to; t += 2) last = at(t);
        return last;
    }
    Date time(double seconds) const { return start + seconds; }
};

/// Records every call as "stop 12 @N", "resume 12 @N", "demote 12 @N", "restore 12 @N", N the start ticks.
class RecordingProcessControl final : public ProcessControl {
public:
    std::vector<std::string> calls;
    bool cpu = true;

    void stop(std::int32_t pid, std::uint64_t startTicks) override { record("stop", pid, startTicks); }
    void resume(std::int32_t pid, std::uint64_t startTicks) override { record("resume", pid, startTicks); }
    void demote(std::int32_t pid, std::uint64_t startTicks) override { record("demote", pid, startTicks); }
    void restore(std::int32_t pid, std::uint64_t startTicks) override { record("restore", pid, startTicks); }
    bool canDemoteCpu(std::int32_t) const override { return cpu; }

private:
    void record(const char* what, std::int32_t pid, std::uint64_t ticks) {
        calls.push_back(std::string(what) + " " + std::to_string(pid) + " @" + std::to_string(ticks));
    }
};

}  // namespace vorna::test
