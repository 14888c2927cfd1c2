// The keep-awake area: a plan that keeps the machine from sleeping, through logind's inhibitor lock, for as long
// as the plan asks to.
#include "Vorna_CLI/commands/Areas.h"

#include "VornaCore/base/CaughtSignal.h"
#include "VornaCore/base/Executor.h"
#include "VornaCore/base/RepeatingTimer.h"
#include "VornaCore/netguard/VPNDetect.h"
#include "VornaCore/notch/KeepAwake.h"
#include "VornaCore/notch/SleepInhibitor.h"
#include "VornaCore/queue/JobQueue.h"
#include "VornaCore/sampling/Battery.h"
#include "Vorna_CLI/Checks.h"
#include "Vorna_CLI/Output.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>

namespace vorna::cli {

namespace {

constexpr double keepAwakeShortestEvery = 0.1;

struct KeepAwakeOptions {
    std::string mode;
    double every = 10;
};

std::vector<std::string> keepAwakeModeNames() {
    std::vector<std::string> names;
    for (const KeepAwake::Mode mode : KeepAwake::allModes) names.emplace_back(KeepAwake::modeName(mode));
    return names;
}

/// A running job of the queue that its owner has not cancelled.
bool keepAwakeQueueBusy(Date now) {
    for (const auto& ticket : JobQueue::current(now)) {
        if (ticket.state == QueueTicket::State::running && !ticket.cancelled) return true;
    }
    return false;
}

/// The project's one notion of a VPN that is up: Tailscale and content-filter tunnels do not count, so an
/// always-on mesh link never keeps the machine awake.
bool keepAwakeVpnUp() { return !VPNDetect::read().tunnels.empty(); }

bool keepAwakeOnBattery() {
    const auto battery = Sensors::battery();
    return battery && !battery->onAC;
}

/// What logind lists as the reason of the lock.
std::string keepAwakeWhy(KeepAwake::Mode mode) {
    switch (mode) {
        case KeepAwake::Mode::minutes30: return "keep-awake plan \"minutes30\": 30 minutes";
        case KeepAwake::Mode::hour: return "keep-awake plan \"hour\": one hour";
        case KeepAwake::Mode::queue: return "keep-awake plan \"queue\": while the job queue is busy";
        case KeepAwake::Mode::vpn: return "keep-awake plan \"vpn\": while a VPN link is up";
        case KeepAwake::Mode::off: break;
    }
    return "keep-awake plan \"off\"";
}

std::string keepAwakeSays(KeepAwake::Verdict verdict, KeepAwake::Mode mode) {
    switch (verdict) {
        case KeepAwake::Verdict::hold: return "keeping the machine awake (" + keepAwakeWhy(mode) + ")";
        case KeepAwake::Verdict::idle:
            return mode == KeepAwake::Mode::queue ? "idle: the job queue is idle or the machine runs on battery"
                   : mode == KeepAwake::Mode::vpn ? "idle: no VPN link is up or the machine runs on battery"
                                                  : "idle: the machine runs on battery";
        case KeepAwake::Verdict::over: return "the plan is over; the machine may sleep";
    }
    return {};
}

/// What the ticks share: touched only on the serial queue.
struct KeepAwakeState {
    SleepInhibitor inhibitor;
    std::optional<KeepAwake::Verdict> said;
    bool triedToHold = false;
    bool finished = false;
};

int keepAwake(const KeepAwakeOptions& options) {
    const auto mode = KeepAwake::modeNamed(options.mode);
    if (!mode) throw Output::UsageError("MODE must be one of off, minutes30, hour, queue or vpn, not " + options.mode);
    if (*mode == KeepAwake::Mode::off) return 0;
    const auto plan = KeepAwake::Plan::start(*mode, Date::now());

    // The ticks and the signals share one serial queue, as the engine service's do: they never overlap.
    Executor::SerialQueue queue("vorna.keep-awake");
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<int> status;
    const auto end = [&](int code) {
        const std::lock_guard guard(mutex);
        if (!status) status = code;
        ended.notify_all();
    };
    auto terminate = CaughtSignal::watch(SIGTERM, queue, [&] { end(0); });
    auto interrupt = CaughtSignal::watch(SIGINT, queue, [&] { end(0); });

    auto state = std::make_shared<KeepAwakeState>();
    const auto tick = [&, raw = state.get()] {
        if (raw->finished) return;
        const Date now = Date::now();
        // Only what the plan looks at is read: the queue and the tunnels are left alone by the other modes.
        const bool busy = *mode == KeepAwake::Mode::queue && keepAwakeQueueBusy(now);
        const bool tunnel = *mode == KeepAwake::Mode::vpn && keepAwakeVpnUp();
        const KeepAwake::Verdict verdict = KeepAwake::verdict(plan, busy, tunnel, keepAwakeOnBattery(), now);
        if (verdict == KeepAwake::Verdict::hold && !raw->inhibitor.held()) {
            const auto taken = raw->inhibitor.take(keepAwakeWhy(*mode));
            const bool first = !raw->triedToHold;
            raw->triedToHold = true;
            if (!taken && first) {
                Output::fail(taken.error().message);
                raw->finished = true;
                end(1);
                return;
            }
            if (!taken) {
                // It was held before, so the bus may come back: the next tick tries again.
                Output::warn(taken.error().message);
                raw->said.reset();
                return;
            }
        }
        if (verdict != KeepAwake::Verdict::hold) raw->inhibitor.release();
        if (verdict != raw->said) {
            Output::line(keepAwakeSays(verdict, *mode));
            std::cout.flush();
            raw->said = verdict;
        }
        if (verdict == KeepAwake::Verdict::over) {
            raw->finished = true;
            end(0);
        }
    };
    {
        // A timed plan's last look falls on its end, so the lock never outlasts the plan.
        RepeatingTimer timer(CLOCK_MONOTONIC, KeepAwake::lookEvery(plan, options.every, Date::now()), queue, state,
                             tick);
        if (!timer.armed()) end(Output::fail("cannot start the keep-awake timer"));
        std::unique_lock wait(mutex);
        ended.wait(wait, [&] { return status.has_value(); });
    }
    terminate.cancel();
    interrupt.cancel();
    // On the queue, after a tick still running there: the lock goes before the process does.
    std::promise<void> released;
    queue.submit([&] {
        state->inhibitor.release();
        released.set_value();
    });
    released.get_future().wait();
    return *status;
}

}  // namespace

void Areas::registerKeepAwake(CommandTable& table) {
    table.add({.path = {"keep-awake"},
               .kind = Kind::action,
               .summary = "Keeps the machine from sleeping through logind's inhibitor lock while a plan asks to: "
                          "minutes30 or hour from now, queue while a queued job runs, vpn while a VPN link is up; "
                          "never on battery. Runs until the plan is over or SIGTERM or SIGINT; off ends at once.",
               .synopsis = "keep-awake MODE [--every SECONDS]",
               .setup = [](CLI::App& app) -> Handler {
                   auto options = std::make_shared<KeepAwakeOptions>();
                   app.add_option("MODE", options->mode, "off, minutes30, hour, queue or vpn.")
                       ->required()
                       ->check(Checks::oneOf(keepAwakeModeNames()));
                   app.add_option("--every", options->every,
                                  "seconds between looks at the plan, from 0.1 to 3600 (default: 10)")
                       ->type_name("SECONDS")
                       ->check(Checks::seconds(keepAwakeShortestEvery))
                       ->check(CLI::Validator(
                           [](const std::string& text) -> std::string {
                               double value = 0;
                               const auto [end, error] =
                                   std::from_chars(text.data(), text.data() + text.size(), value);
                               const bool fits = error == std::errc() && end == text.data() + text.size() &&
                                                 value <= KeepAwake::longestLook;
                               return fits ? "" : "takes at most 3600 seconds, not '" + text + "'";
                           },
                           ""));
                   return [options](const Call&) { return keepAwake(*options); };
               }});
}

}  // namespace vorna::cli
