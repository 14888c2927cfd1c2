// JobCommand: spawning the job's command in its own group, the terminal hand-over, and waiting with beats.
#include "VornaCore/queue/JobCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <stdexcept>

// Spawns a command as the leader of a new process group, lends it the terminal and waits for it in
// one loop that also passes on signals and sends beats. A handler writes signal numbers to a
// non-blocking pipe owned by `Signals`, and `take` drains it. `run` sleeps inside `take`, so a
// change of the child, a signal for the holder and a due beat all end the same wait. The `Signals`
// instance therefore has to live for the whole call of `run`.
extern char** environ;

namespace vorna::JobCommand {

namespace {

// The index ties each signal to its saved handler in `former_`, so the five slots there must match
// the length of this array.
constexpr int takenOver[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD};

/// The pipe's writing end for the handler; -1 when no Signals instance lives.
volatile sig_atomic_t signalPipe = -1;

// Runs in signal context, so it keeps to the async-signal-safe `write` and restores errno, which
// the interrupted code may be about to read.
void noteSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    if (signalPipe >= 0) static_cast<void>(::write(signalPipe, &number, 1));
    errno = saved;
}

/// The terminal on standard input when our process group has it in the foreground; -1 otherwise.
int ownTerminal() {
    if (!::isatty(STDIN_FILENO)) return -1;
    // Only a foreground group may give the terminal away; a job started in the background gets -1
    // here, and `handTerminal` then does nothing.
    return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp() ? STDIN_FILENO : -1;
}

/// Gives the terminal to `group`; a process outside the foreground would be stopped by SIGTTOU for it.
void handTerminal(int terminal, pid_t group) {
    if (terminal < 0) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    ::sigaction(SIGTTOU, &ignore, &before);
    // Taking the terminal back depends on the ignored SIGTTOU as well, because the holder's group
    // is in the background once the command has the terminal.
    static_cast<void>(::tcsetpgrp(terminal, group));
    ::sigaction(SIGTTOU, &before, nullptr);
}

using Steady = std::chrono::steady_clock;

int millisecondsOf(double seconds) {
    return static_cast<int>(std::ceil(std::clamp(seconds, 0.0, 60.0) * 1000));
}

}  // namespace

Signals::Signals() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot take over the signals of the command");
    read_ = ends[0];
    // The writing end is set before the handlers are installed, so the first signal caught already
    // has a pipe to go to.
    signalPipe = ends[1];
    struct sigaction action {};
    action.sa_handler = noteSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t n = 0; n < std::size(takenOver); ++n) ::sigaction(takenOver[n], &action, &former_[n]);
}

Signals::~Signals() {
    // The former handlers come back first, then the descriptor is withdrawn, then closed; in
    // another order a late signal could write to a closed or reused descriptor number.
    for (std::size_t n = 0; n < std::size(takenOver); ++n) ::sigaction(takenOver[n], &former_[n], nullptr);
    const int write = signalPipe;
    signalPipe = -1;
    ::close(write);
    ::close(read_);
}

std::vector<int> Signals::take(double seconds, bool childToo) const {
    const auto until = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                           std::chrono::duration<double>(std::max(0.0, seconds)));
    std::vector<int> signals;
    // Each round empties the pipe before it looks at the clock, so a call with 0 seconds still
    // collects what has already arrived. A lone SIGCHLD without `childToo` starts another round
    // for the time that is left.
    for (;;) {
        unsigned char numbers[64];
        ssize_t got = 0;
        bool child = false;
        while ((got = ::read(read_, numbers, sizeof numbers)) > 0) {
            for (ssize_t k = 0; k < got; ++k) {
                if (numbers[k] == SIGCHLD) child = true;
                else signals.push_back(numbers[k]);
            }
        }
        const double left = std::chrono::duration<double>(until - Steady::now()).count();
        if (!signals.empty() || (child && childToo) || left <= 0) return signals;
        pollfd ready{.fd = read_, .events = POLLIN, .revents = 0};
        // One poll lasts 60 seconds at most and can end early, so an empty result does not prove
        // that all of `seconds` went by.
        static_cast<void>(::poll(&ready, 1, millisecondsOf(left)));
        if (ready.revents == 0) return signals;
    }
}

std::optional<int> Signals::wait(double seconds) const {
    const auto signals = take(seconds, false);
    if (signals.empty()) return std::nullopt;
    return signals.front();
}

// A signal takes precedence over an exit status: a command ended by SIGKILL (9) gives 137. After
// an abandoned run the signal is the one that made the holder stop waiting, so SIGTERM (15) gives
// 143.
int Exit::status() const {
    if (!started) return error == ENOENT ? 127 : 126;
    if (signal) return 128 + *signal;
    return exitStatus.value_or(0);
}

Exit run(const std::vector<std::string>& arguments, const Signals& signals, const Hooks& hooks) {
    Exit outcome;
    // An empty command counts as not found, so `status` gives 127, and `argv[0]` below is a real
    // string.
    if (arguments.empty()) {
        outcome.error = ENOENT;
        return outcome;
    }
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    // Group 0 means the child's own pid becomes its group id, which is why `child` can be passed
    // to `killpg` and `handTerminal` as a group.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal would stay ignored across the exec, so these are put back to their
    // defaults explicitly.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGTTOU, SIGTTIN, SIGTSTP, SIGPIPE}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    // `posix_spawnp` returns the error number itself, so errno is not consulted.
    if (spawned != 0) {
        outcome.error = spawned;
        return outcome;
    }
    outcome.started = true;

    const int terminal = ownTerminal();
    handTerminal(terminal, child);
    // A read of the terminal before the hand-over stopped the command; it may go on now.
    if (terminal >= 0) ::killpg(child, SIGCONT);

    const bool beating = hooks.beat && std::isfinite(hooks.period) && hooks.period > 0;
    auto nextBeat = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                        std::chrono::duration<double>(beating ? hooks.period : 0));
    for (;;) {
        int raw = 0;
        // Does not block, as the waiting happens in `take`. A child that changes right after this
        // look leaves a SIGCHLD in the pipe, which ends the next wait.
        const pid_t waited = ::waitpid(child, &raw, WNOHANG | WUNTRACED);
        if (waited == child && WIFSTOPPED(raw)) {
            // Stopped from the terminal: the holder stops too, so the shell sees the job stopped, and on
            // continuing hands the terminal back to the command and wakes it.
            handTerminal(terminal, ::getpgrp());
            ::kill(::getpid(), SIGSTOP);
            handTerminal(terminal, child);
            ::killpg(child, SIGCONT);
            continue;
        }
        if (waited == child) {
            if (WIFEXITED(raw)) outcome.exitStatus = WEXITSTATUS(raw);
            if (WIFSIGNALED(raw)) outcome.signal = WTERMSIG(raw);
            break;
        }
        if (waited < 0 && errno != EINTR) break;
        // Without beats the child is still looked at about once a minute, even if no SIGCHLD
        // arrives.
        double wait = 60;
        if (beating) {
            if (Steady::now() >= nextBeat) {
                hooks.beat();
                // Counts from the time the beat was due, not from now, so a slow beat does not
                // shift the schedule: with a period of 10, a beat due at 10 that ends at 13 leaves
                // a wait of 7.
                nextBeat += std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(hooks.period));
            }
            wait = std::chrono::duration<double>(nextBeat - Steady::now()).count();
        }
        std::optional<int> stopper;
        // SIGCHLD wakes the wait too, and the loop looks at the child again.
        for (const int signal : signals.take(wait, true)) {
            ::killpg(child, signal);
            // A stopped process acts on a caught SIGTERM or SIGHUP only after it is continued.
            if (signal == SIGTERM || signal == SIGHUP) ::killpg(child, SIGCONT);
            if (hooks.onSignal && hooks.onSignal(signal)) stopper = signal;
        }
        // Checked after the loop, so every signal drained in this round has been passed on even
        // when an early one asks to stop.
        if (stopper) {
            outcome.abandoned = true;
            outcome.signal = stopper;
            break;
        }
    }
    handTerminal(terminal, ::getpgrp());
    return outcome;
}

}  // namespace vorna::JobCommand
