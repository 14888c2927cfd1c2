// ChildProcess: posix_spawn with drained pipes and a group deadline, and the double-fork detached start.
#include "VornaCore/base/ChildProcess.h"

#include "VornaCore/base/HugePages.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <string_view>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vorna::ChildProcess {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::string describe(int error) {
    return std::system_category().message(error);
}

/// The argument and environment vectors, built before any process exists so a forked child only
/// has to hand over pointers.
struct Prepared {
    std::vector<std::string> argumentStrings;
    std::vector<std::string> environmentStrings;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

std::optional<std::string> refusal(const Command& command) {
    if (command.program.empty() || command.program.front() != '/') {
        return "not an absolute program path: \"" + command.program + "\"";
    }
    const auto holdsNul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
    if (holdsNul(command.program) ||
        std::any_of(command.arguments.begin(), command.arguments.end(), holdsNul)) {
        return "an argument of " + command.program + " holds a NUL byte";
    }
    for (const auto& [name, value] : command.environment) {
        if (name.empty() || name.find('=') != std::string::npos || holdsNul(name) || holdsNul(value)) {
            return "invalid environment variable name \"" + name + "\" for " + command.program;
        }
    }
    if (!command.workingDirectory.empty()) {
        struct stat status {};
        if (::stat(command.workingDirectory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            return "no such folder " + command.workingDirectory;
        }
    }
    return std::nullopt;
}

Prepared prepare(const Command& command) {
    Prepared prepared;
    prepared.argumentStrings.push_back(command.program);
    prepared.argumentStrings.insert(prepared.argumentStrings.end(), command.arguments.begin(),
                                    command.arguments.end());
    if (!command.replaceEnvironment) {
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            if (!command.environment.contains(std::string(text.substr(0, text.find('='))))) {
                prepared.environmentStrings.emplace_back(text);
            }
        }
    }
    for (const auto& [name, value] : command.environment) {
        prepared.environmentStrings.push_back(name + "=" + value);
    }
    for (std::string& argument : prepared.argumentStrings) {
        prepared.argv.push_back(argument.data());
    }
    prepared.argv.push_back(nullptr);
    for (std::string& entry : prepared.environmentStrings) {
        prepared.envp.push_back(entry.data());
    }
    prepared.envp.push_back(nullptr);
    return prepared;
}

std::string startFailure(const std::string& program, int error) {
    // ENOENT also comes from a script whose interpreter is missing; only name the program when it is.
    if (error == ENOENT && ::access(program.c_str(), F_OK) != 0) {
        return "no such program " + program;
    }
    return "cannot run " + program + ": " + describe(error);
}

/// A pipe whose ends are never 0, 1 or 2, so putting them in place in the child cannot overwrite one
/// another even when this process runs with a standard stream closed.
bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    for (int& end : ends) {
        if (end < 3) {
            const int moved = ::fcntl(end, F_DUPFD_CLOEXEC, 3);
            ::close(end);
            end = moved;
        }
    }
    readEnd = UniqueFd(ends[0]);
    writeEnd = UniqueFd(ends[1]);
    return readEnd.valid() && writeEnd.valid();
}

/// Keeps SIGPIPE from killing us while we write to a child that stopped reading: the write then fails
/// with EPIPE instead. The signal is thread-directed, so blocking it in this thread is enough; one we
/// raised is taken back before the old mask returns.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&pipeSet_);
        sigaddset(&pipeSet_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipeSet_, &previous_);
        sigset_t pending;
        ::sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeBlock() {
        sigset_t pending;
        ::sigpending(&pending);
        if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
            const timespec now{};
            while (::sigtimedwait(&pipeSet_, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t pipeSet_{};
    sigset_t previous_{};
    bool wasPending_ = false;
};

/// The spawned child (its pidfd comes from the raw system call: Debian 12's <sys/pidfd.h> lacks C
/// linkage for C++). It stays unreaped (a zombie once it ends) until `reap`, so its pid, which is also
/// the process group id, cannot be reused while we may still signal the group.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid), pidFd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
    ~Child() {
        if (!reaped_) {
            ::kill(-pid_, SIGKILL);
            Outcome ignored;
            reap(ignored);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    int pidFd() const { return pidFd_.get(); }

    bool hasEnded() {
        if (ended_) {
            return true;
        }
        siginfo_t info{};
        int result;
        do {
            result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
        } while (result < 0 && errno == EINTR);
        // ECHILD: someone else reaped it (SIGCHLD ignored by the process); it has ended all the same.
        ended_ = result < 0 || info.si_pid == pid_;
        return ended_;
    }

    void signalGroup(int signal) const { ::kill(-pid_, signal); }

    /// The child itself, even when it moved to another process group. Through the pidfd, which names this
    /// child whoever reaped it; without one, only while it is unreaped and so still ours.
    void signalChild(int signal) {
        if (pidFd_.valid()) {
            ::syscall(SYS_pidfd_send_signal, pidFd_.get(), signal, nullptr, 0);
        } else if (!hasEnded()) {
            ::kill(pid_, signal);
        }
    }

    /// Leaves the child to a detached thread that reaps it whenever it ends (after `hidden` lets go).
    void reapLater(std::function<bool()> hidden) {
        reaped_ = true;
        std::thread([pid = pid_, hidden = std::move(hidden)] {
            while (hidden && hidden()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            siginfo_t info{};
            while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) < 0 && errno == EINTR) {
            }
        }).detach();
    }

    void reap(Outcome& outcome) {
        reaped_ = true;
        siginfo_t info{};
        int result;
        do {
            result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED);
        } while (result < 0 && errno == EINTR);
        if (result != 0) {
            return;
        }
        if (info.si_code == CLD_EXITED) {
            outcome.exitStatus = info.si_status;
        } else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
            outcome.signal = info.si_status;
        }
    }

private:
    pid_t pid_;
    UniqueFd pidFd_;
    bool ended_ = false;
    bool reaped_ = false;
};

/// Whether a live process other than the (ended) leader remains in the group.
bool groupHasOthers(pid_t leader) {
    const auto pids = ProcFs::listPids();
    if (!pids) {
        return true;
    }
    return std::any_of(pids->begin(), pids->end(), [leader](int pid) {
        if (pid == leader) {
            return false;
        }
        const auto stat = ProcFs::readStat(pid);
        return stat && stat->pgrp == leader && stat->state != 'Z' && stat->state != 'X';
    });
}

/// Output beyond a pipe's first 64 KiB: the pipe is widened to 1 MiB so the writer runs ahead in larger steps,
/// and the bytes waiting are read in one go straight into the output's room.
constexpr std::size_t busyOutput = 65536;
constexpr int widePipe = 1 << 20;
/// From this size on an output's memory is asked for on transparent huge pages before it is first touched, and
/// grows fourfold, so fewer bytes are copied on the way.
constexpr std::size_t hugeOutput = HugePages::worthFrom;

/// Room for `more` bytes after `target`'s end. The capacity doubles, fourfold for large outputs, which move to
/// memory advised onto huge pages while it is still untouched.
void makeRoom(std::string& target, std::size_t more) {
    const std::size_t needed = target.size() + more;
    if (needed <= target.capacity()) {
        return;
    }
    const std::size_t capacity = std::max(needed, (target.capacity() >= hugeOutput ? 4 : 2) * target.capacity());
    if (capacity < hugeOutput) {
        target.reserve(capacity);
        return;
    }
    std::string grown;
    grown.reserve(capacity);
    HugePages::advise(grown.data(), grown.capacity());
    grown.append(target);
    target.swap(grown);
}

/// One read into `target`, keeping at most `limit` bytes there and noting in `cut` what it drops; closes the
/// pipe at its end (noted in `complete`) or on an error. Once the output is busy, the pipe is widened (noted in
/// `widened`) and what waits in it is read straight into `target`.
void readSome(UniqueFd& pipe, std::string& target, const std::optional<std::size_t>& limit, bool& cut,
              bool& complete, bool& widened) {
    const std::size_t room = limit ? *limit - std::min(*limit, target.size()) : SIZE_MAX;
    int waiting = 0;
    ssize_t count = 0;
    if (target.size() >= busyOutput && room > 0 && ::ioctl(pipe.get(), FIONREAD, &waiting) == 0 && waiting > 0) {
        if (!widened) {
            // Only a busy pipe is widened: the system counts every wide pipe against the user's share.
            ::fcntl(pipe.get(), F_SETPIPE_SZ, widePipe);
            widened = true;
        }
        const std::size_t wanted = std::min(room, static_cast<std::size_t>(waiting));
        makeRoom(target, wanted);
        const std::size_t held = target.size();
        target.resize(held + wanted);
        count = ::read(pipe.get(), target.data() + held, wanted);
        target.resize(held + static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
    } else {
        char buffer[65536];
        count = ::read(pipe.get(), buffer, sizeof buffer);
        if (count > 0) {
            const auto read = static_cast<std::size_t>(count);
            const std::size_t kept = std::min(read, room);
            makeRoom(target, kept);
            target.append(buffer, kept);
            if (read > room) {
                cut = true;
            }
        }
    }
    if (count == 0) {
        complete = true;
        pipe.reset();
    } else if (count < 0 && errno != EINTR && errno != EAGAIN) {
        pipe.reset();
    }
}

void writeSome(UniqueFd& pipe, const std::string& input, std::size_t& offset) {
    const std::size_t chunk = std::min<std::size_t>(input.size() - offset, 65536);
    const ssize_t count = ::write(pipe.get(), input.data() + offset, chunk);
    if (count > 0) {
        offset += static_cast<std::size_t>(count);
    } else if (count < 0 && errno != EINTR && errno != EAGAIN) {
        pipe.reset();
    }
}

class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
};

}  // namespace

Outcome run(const Command& command, const RunOptions& options) {
    Outcome outcome;
    if (auto reason = refusal(command)) {
        outcome.failure = std::move(*reason);
        return outcome;
    }
    Prepared prepared = prepare(command);

    UniqueFd inputRead, inputWrite, outputRead, outputWrite, errorRead, errorWrite;
    const bool errorPipe = options.standardError == ErrorStream::captured;
    if ((options.input && !makePipe(inputRead, inputWrite)) || !makePipe(outputRead, outputWrite) ||
        (errorPipe && !makePipe(errorRead, errorWrite))) {
        outcome.noPipes = true;
        outcome.startErrno = errno;
        outcome.failure = "cannot run " + command.program + ": " + describe(errno);
        return outcome;
    }

    SpawnSetup setup;
    if (options.input) {
        ::posix_spawn_file_actions_adddup2(&setup.actions, inputRead.get(), STDIN_FILENO);
    } else {
        ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    ::posix_spawn_file_actions_adddup2(&setup.actions, outputWrite.get(), STDOUT_FILENO);
    switch (options.standardError) {
    case ErrorStream::captured:
        ::posix_spawn_file_actions_adddup2(&setup.actions, errorWrite.get(), STDERR_FILENO);
        break;
    case ErrorStream::merged:
        ::posix_spawn_file_actions_adddup2(&setup.actions, outputWrite.get(), STDERR_FILENO);
        break;
    case ErrorStream::discarded:
        ::posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        break;
    }
    if (!command.workingDirectory.empty()) {
        ::posix_spawn_file_actions_addchdir_np(&setup.actions, command.workingDirectory.c_str());
    }
    // Our descriptors are opened with O_CLOEXEC, but a library's may not be: the child gets only 0-2.
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

    // A caller may block signals (a signal-handling thread) or ignore some; the child starts clean,
    // or it could not be ended by SIGTERM at the deadline.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setflags(&setup.attributes,
                               POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawnattr_setpgroup(&setup.attributes, 0);
    ::posix_spawnattr_setsigmask(&setup.attributes, &none);
    ::posix_spawnattr_setsigdefault(&setup.attributes, &all);

    pid_t pid = 0;
    const int spawnError = ::posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attributes,
                                         prepared.argv.data(), prepared.envp.data());
    if (spawnError != 0) {
        outcome.startErrno = spawnError;
        outcome.failure = startFailure(command.program, spawnError);
        return outcome;
    }
    outcome.started = true;
    outcome.pid = pid;
    Child child(pid);
    inputRead.reset();
    outputWrite.reset();
    errorWrite.reset();
    for (const UniqueFd* end : {&inputWrite, &outputRead, &errorRead}) {
        if (end->valid()) {
            ::fcntl(end->get(), F_SETFL, ::fcntl(end->get(), F_GETFL) | O_NONBLOCK);
        }
    }
    std::optional<SigpipeBlock> sigpipeBlock;
    if (options.input) {
        sigpipeBlock.emplace();
    }

    const auto seconds = [](double value) {
        // Beyond a century the conversion to clock ticks could overflow; no caller means more.
        constexpr double longest = 100.0 * 365 * 24 * 3600;
        return std::chrono::duration_cast<SteadyClock::duration>(
            std::chrono::duration<double>(std::min(value, longest)));
    };
    const auto nonNegative = [&seconds](double value) { return seconds(std::max(0.0, value)); };
    const SteadyClock::duration grace = nonNegative(options.grace);
    const SteadyClock::duration drainAfterExit = nonNegative(options.drainAfterExit.value_or(options.grace));
    const SteadyClock::duration drainAfterDeadline =
        nonNegative(options.drainAfterDeadline.value_or(options.grace));
    std::optional<SteadyClock::duration> killWait;
    if (options.killWait) {
        killWait = nonNegative(*options.killWait);
    }
    std::optional<SteadyClock::time_point> deadline;
    if (options.timeout) {
        deadline = SteadyClock::now() + seconds(std::max(0.0, *options.timeout));
    }
    std::optional<SteadyClock::time_point> terminatedAt;
    std::optional<SteadyClock::time_point> killedAt;
    std::optional<SteadyClock::time_point> settledAt;
    bool killed = false;
    bool abandoned = false;
    bool groupGone = false;
    constexpr auto groupCheckInterval = std::chrono::milliseconds(50);
    SteadyClock::time_point nextGroupCheck;
    std::size_t inputOffset = 0;
    bool outputWidened = false;
    bool errorWidened = false;

    for (;;) {
        const auto now = SteadyClock::now();
        const bool endSeen = child.hasEnded();
        const bool endHidden = endSeen && options.endHidden && options.endHidden();
        const bool ended = endSeen && !endHidden;
        if (!ended && deadline && !terminatedAt && now >= *deadline) {
            outcome.deadlineHit = true;
            terminatedAt = now;
            for (const int signal : {SIGTERM, SIGCONT}) {
                // A stopped member would hold SIGTERM pending until SIGKILL; let it act on it.
                child.signalGroup(signal);
                child.signalChild(signal);
            }
        }
        const bool terminating = terminatedAt && !killed && !groupGone;
        if (terminating && now >= *terminatedAt + grace) {
            child.signalGroup(SIGKILL);
            child.signalChild(SIGKILL);
            killed = true;
            killedAt = now;
        } else if (terminating && ended && now >= nextGroupCheck) {
            // Listing the group reads every PID/stat: at most every 50 ms, not on every read of output.
            groupGone = !groupHasOthers(child.pid());
            nextGroupCheck = now + groupCheckInterval;
        }
        if (!ended && killed && killWait && now >= *killedAt + *killWait) {
            abandoned = true;
        }
        const bool settled = (ended || abandoned) && (!terminatedAt || killed || groupGone);
        if (settled && !settledAt) {
            settledAt = now;
        }
        const SteadyClock::duration drain = terminatedAt ? drainAfterDeadline : drainAfterExit;
        if (settled && ((!outputRead.valid() && !errorRead.valid()) || now >= *settledAt + drain)) {
            break;
        }
        if (inputWrite.valid() && (ended || inputOffset >= options.input->size())) {
            inputWrite.reset();
        }

        std::optional<SteadyClock::time_point> wake;
        const auto wakeBy = [&wake](SteadyClock::time_point time) {
            wake = wake ? std::min(*wake, time) : time;
        };
        if (!ended && deadline && !terminatedAt) {
            wakeBy(*deadline);
        }
        if (terminatedAt && !killed && !groupGone) {
            wakeBy(*terminatedAt + grace);
            if (ended) {
                wakeBy(nextGroupCheck);
            }
        }
        if (killed && !ended && killWait && !abandoned) {
            wakeBy(*killedAt + *killWait);
        }
        if (settledAt) {
            wakeBy(*settledAt + (terminatedAt ? drainAfterDeadline : drainAfterExit));
        }
        const bool watchPidFd = !ended && !endHidden && !abandoned && child.pidFd() >= 0;
        if (!ended && !watchPidFd) {
            wakeBy(now + std::chrono::milliseconds(50));
        }
        int waitMs = -1;
        if (wake) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
            waitMs = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        }

        pollfd watched[4];
        nfds_t count = 0;
        const auto watch = [&](const UniqueFd& fd, short events) {
            if (fd.valid()) {
                watched[count++] = pollfd{fd.get(), events, 0};
            }
        };
        watch(outputRead, POLLIN);
        watch(errorRead, POLLIN);
        watch(inputWrite, POLLOUT);
        if (watchPidFd) {
            watched[count++] = pollfd{child.pidFd(), POLLIN, 0};
        }
        if (::poll(watched, count, waitMs) <= 0) {
            continue;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (watched[i].revents == 0) {
                continue;
            }
            if (watched[i].fd == outputRead.get()) {
                readSome(outputRead, outcome.standardOutput, options.outputLimit, outcome.outputCut,
                         outcome.outputComplete, outputWidened);
            } else if (watched[i].fd == errorRead.get()) {
                readSome(errorRead, outcome.standardError, options.outputLimit, outcome.outputCut,
                         outcome.errorComplete, errorWidened);
            } else if (watched[i].fd == inputWrite.get()) {
                if (watched[i].revents & (POLLERR | POLLHUP)) {
                    inputWrite.reset();
                } else {
                    writeSome(inputWrite, *options.input, inputOffset);
                }
            }
        }
    }
    if (abandoned) {
        outcome.reapedLater = true;
        child.reapLater(options.endHidden);
    } else {
        child.reap(outcome);
    }
    return outcome;
}

Status startDetached(const Command& command) {
    if (auto reason = refusal(command)) {
        return Error{std::move(*reason)};
    }
    // posix_spawn with POSIX_SPAWN_SETSID would make the program our child, a zombie once it ends
    // unless we wait for it. So an intermediate child forks the program and exits at once; we reap
    // the intermediate and init adopts the program. A forked copy of a multi-threaded process may only
    // make async-signal-safe calls (posix_spawn is not one), so everything is prepared here, both forks
    // are _Fork (no atfork handlers, whose locks another thread may hold), and the children only call
    // setsid, open, dup2, close_range/fcntl, sigaction, sigprocmask, chdir, execve, write and _exit.
    Prepared prepared = prepare(command);
    const char* folder = command.workingDirectory.empty() ? nullptr : command.workingDirectory.c_str();
    rlimit descriptorLimit{};
    ::getrlimit(RLIMIT_NOFILE, &descriptorLimit);
    const int highestFd = static_cast<int>(std::min<rlim_t>(descriptorLimit.rlim_cur, 1 << 20));
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;

    // The program's start failure comes back through this pipe; on success exec closes it empty.
    UniqueFd reportRead, reportWrite;
    if (!makePipe(reportRead, reportWrite)) {
        return Error{"cannot run " + command.program + ": " + describe(errno)};
    }
    // No handler of ours may run in the children before they reset the dispositions.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t intermediate = ::_Fork();
    if (intermediate == 0) {
        const int report = reportWrite.get();
        const auto fail = [report](int error) {
            [[maybe_unused]] const ssize_t written = ::write(report, &error, sizeof error);
            ::_exit(127);
        };
        const pid_t program = ::_Fork();
        if (program < 0) {
            fail(errno);
        }
        if (program > 0) {
            ::_exit(0);
        }
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0) {
            fail(errno);
        }
        for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
            ::dup2(null, stream);
        }
        if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            for (int fd = STDERR_FILENO + 1; fd < highestFd; ++fd) {
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
        }
        for (int signal = 1; signal < NSIG; ++signal) {
            ::sigaction(signal, &defaultAction, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (folder != nullptr && ::chdir(folder) != 0) {
            fail(errno);
        }
        ::execve(prepared.argv[0], prepared.argv.data(), prepared.envp.data());
        fail(errno);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    reportWrite.reset();
    if (intermediate < 0) {
        return Error{"cannot run " + command.program + ": " + describe(forkError)};
    }
    int status = 0;
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t count;
    do {
        count = ::read(reportRead.get(), &error, sizeof error);
    } while (count < 0 && errno == EINTR);
    if (count == static_cast<ssize_t>(sizeof error)) {
        return Error{startFailure(command.program, error)};
    }
    // Killed before it could fork the program: nothing was started.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return Error{"cannot run " + command.program + ": its starter ended early"};
    }
    return {};
}

}  // namespace vorna::ChildProcess
