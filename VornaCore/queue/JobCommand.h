// JobCommand: a job's command run by the holder of its turn: a child in a process group of its own, given the
// terminal, with the holder's signals passed on and a beat for renewing the turn while it runs.
#pragma once

#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorna::JobCommand {

/// The signals a holder takes over while it waits and runs: SIGINT, SIGTERM, SIGHUP and SIGQUIT, and SIGCHLD,
/// caught by a handler that only writes the signal's number to a pipe, whichever thread it lands on. One
/// instance at a time; the former handlers come back when it ends.
class Signals {
public:
    Signals();
    ~Signals();
    Signals(const Signals&) = delete;
    Signals& operator=(const Signals&) = delete;

    /// Waits up to `seconds` for one of the taken-over signals other than SIGCHLD; the signal, or absent.
    std::optional<int> wait(double seconds) const;
    /// The signals that came since the last call, SIGCHLD left out; waits up to `seconds` for the first, or,
    /// with `childToo`, for a SIGCHLD as well.
    std::vector<int> take(double seconds, bool childToo) const;

private:
    int read_ = -1;
    struct sigaction former_[5]{};
};

/// How the command ended.
struct Exit {
    bool started = false;
    int error = 0;  ///< why it did not start (an errno)
    std::optional<int> exitStatus;
    std::optional<int> signal;  ///< the signal that ended it
    bool abandoned = false;  ///< `onSignal` asked to stop waiting while it ran

    /// As a shell reports it: the exit status, 128 + the signal, 127 when the command was not found and 126
    /// when it could not be run.
    int status() const;
};

struct Hooks {
    /// Seconds between two beats; not finite or not above 0: no beats.
    double period = 0;
    /// Called every `period` seconds while the command runs.
    std::function<void()> beat;
    /// Told each signal the holder gets while the command runs, after it was passed on to the command's
    /// group; true stops waiting for the command (it keeps running).
    std::function<bool(int signal)> onSignal;
};

/// Runs `arguments` (the program looked up in PATH, as a shell does) as a child in a process group of its own,
/// with our standard streams and environment and the signal mask and dispositions the holder had before
/// `signals`. When our process group has the terminal, the command's group gets it while it runs (so ^C and
/// ^Z reach it directly; the holder stops along with it and gives it the terminal back when continued) and
/// the terminal is handed back after. Every signal the holder gets is passed on to the command's group.
Exit run(const std::vector<std::string>& arguments, const Signals& signals, const Hooks& hooks = {});

}  // namespace vorna::JobCommand
