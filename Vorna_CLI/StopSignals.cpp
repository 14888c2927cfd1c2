// StopSignals: the watches of both signals on one queue, and the end of a wait that outlived its grace.
#include "Vorna_CLI/StopSignals.h"

#include "Vorna_CLI/Output.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace vorna::cli {

// Turns SIGINT and SIGTERM into a stop request on one serial queue, where the signal's number is
// stored before the stop callback runs. The waiting thread polls that number through endIfOverdue,
// which does nothing until a signal is seen and ends the process once the grace is used up.
StopSignals::StopSignals(const std::string& queueName, std::function<void()> stop)
    : stop_(std::move(stop)), queue_(queueName) {
    const auto stopOn = [this](int signal) {
        return [this, signal] {
            caught_.store(signal);
            if (stop_) stop_();
        };
    };
    interrupt_ = CaughtSignal::watch(SIGINT, queue_, stopOn(SIGINT));
    terminate_ = CaughtSignal::watch(SIGTERM, queue_, stopOn(SIGTERM));
}

void StopSignals::end() {
    interrupt_.cancel();
    terminate_.cancel();
}

std::string StopSignals::stopped(std::string_view what) const {
    return std::string(what) + " was stopped by SIG" + sigabbrev_np(caught());
}

void StopSignals::endIfOverdue(std::string_view what, const std::function<void()>& abandon) {
    const int signal = caught();
    if (signal == 0) return;
    const auto now = std::chrono::steady_clock::now();
    // Set once, by the first poll that sees a signal, so a second signal does not restart the
    // grace.
    if (!firstCaught_) firstCaught_ = now;
    if (now - *firstCaught_ < grace) return;
    if (abandon) abandon();
    Output::warn(stopped(what) + ".");
    // SIGINT gives 130. No destructors or atexit handlers run, so none can block on the hanging
    // work.
    std::_Exit(128 + signal);
}

}  // namespace vorna::cli
