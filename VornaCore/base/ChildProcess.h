// ChildProcess: the one way to run an outside program, waited for under a deadline or started detached.
#pragma once

#include "VornaCore/base/Result.h"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorna::ChildProcess {

/// What to run. No shell ever sees these values: the arguments reach the program as they stand.
struct Command {
    std::string program;                             ///< an absolute path; anything else is not started
    std::vector<std::string> arguments;              ///< after argv[0], which is `program`
    std::map<std::string, std::string> environment;  ///< set on top of our environment
    bool replaceEnvironment = false;                 ///< start from an empty environment instead of ours
    std::string workingDirectory;                    ///< empty: ours
};

/// Where the child's standard error goes.
enum class ErrorStream {
    captured,   ///< its own pipe, into `Outcome::standardError`
    merged,     ///< the standard-output pipe, interleaved with the output as written
    discarded,  ///< /dev/null, so none of it is held in memory
};

struct RunOptions {
    /// Written to standard input, which is then closed; absent: standard input is /dev/null.
    std::optional<std::string> input;
    /// Seconds after which the child's process group gets SIGTERM; absent: no limit.
    std::optional<double> timeout;
    /// Seconds between SIGTERM and SIGKILL; 0 sends SIGKILL at the deadline. Also how long output still
    /// arrives after the child ends while processes it left behind hold its pipes open, unless the two
    /// waits below say otherwise.
    double grace = 2.0;
    /// Seconds output still arrives after the child ended by itself; absent: `grace`.
    std::optional<double> drainAfterExit;
    /// Seconds output still arrives after the deadline ended the child; absent: `grace`.
    std::optional<double> drainAfterDeadline;
    /// Seconds to wait for the child to end once SIGKILL was sent; absent: as long as it takes. Past it a
    /// detached thread reaps the child whenever it ends (never a pool worker: that wait may last for ever),
    /// and `Outcome::reapedLater` says so.
    std::optional<double> killWait;
    /// Test seam: while it answers true, an ended child's end goes unseen (and the detached reaper waits), as
    /// a child the kernel keeps from dying would. Linux lets no test keep a SIGKILLed child for real.
    std::function<bool()> endHidden;
    ErrorStream standardError = ErrorStream::captured;
    /// Bytes kept of each captured stream; the rest is still read (so the child never blocks on a full
    /// pipe) and dropped, and `Outcome::outputCut` says so. Absent: everything is kept.
    std::optional<std::size_t> outputLimit;
};

struct Outcome {
    bool started = false;
    bool noPipes = false;           ///< the pipes to the child could not be made, so no start was tried
    int pid = 0;                    ///< the child's process id; 0 when none was started
    std::string failure;            ///< why it did not start ("no such program /x"); empty when started
    int startErrno = 0;             ///< the errno of a start the system refused; 0 when started or refused by us
    std::optional<int> exitStatus;  ///< when it exited
    std::optional<int> signal;      ///< when a signal ended it
    bool deadlineHit = false;       ///< the timeout passed and the group was ended
    bool outputCut = false;         ///< a captured stream wrote more than `RunOptions::outputLimit`
    /// Standard output, and a captured standard error, were read to their end (the last writer closed
    /// them); false for a stream a process left behind still held when the wait for output ended.
    bool outputComplete = false;
    bool errorComplete = false;
    /// The child had not ended `RunOptions::killWait` seconds after SIGKILL; a detached thread reaps it, so
    /// the exit status and signal stay absent.
    bool reapedLater = false;
    std::string standardOutput;
    std::string standardError;  ///< empty unless `RunOptions::standardError` is captured

    bool succeeded() const { return started && !deadlineHit && exitStatus == 0; }
};

/// Runs the program in its own process group, reads its output while it runs, ends the whole group and
/// the child itself (through its pidfd, should it have left the group) when the timeout passes (SIGTERM,
/// then SIGKILL after the grace) and always reaps the child, on this thread or, past
/// `RunOptions::killWait`, on a detached one. When something else reaped it (SIGCHLD ignored by the
/// process, another thread's wait) the exit status and signal stay absent: how it ended is unknown.
/// A program that cannot be started gives `started == false` with the reason; it never throws for it.
Outcome run(const Command& command, const RunOptions& options = {});

/// Starts the program in a new session with its standard streams on /dev/null, for scripts that must
/// outlive us. It is never waited for, never ended by us, and leaves no zombie in this process.
/// Fails with the reason when the program cannot be started.
Status startDetached(const Command& command);

}  // namespace vorna::ChildProcess
