// Bounded: runs an outside tool under a hard time limit and hands back how it ended and all it wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <functional>
#include <string>
#include <vector>

namespace vorna::Bounded {

struct Result {
    /// The exit code 0-255, 128 + the signal that ended the child, or -1 when nothing started, the limit
    /// struck, or how the child ended cannot be told (something else reaped it).
    std::int32_t status = -1;
    /// Standard output, whole or empty: a stream that was not read to its end within the waits is left out,
    /// never half of it.
    std::string output;
    /// Standard error by the same rule; "cannot start " + the tool when it could not be started, "cannot tell
    /// how <tool> ended" when its end was not ours to see. Empty when the pipes could not be made.
    std::string errors;
    bool timedOut = false;  ///< the limit struck and the child was killed
    bool outputCut = false;  ///< a stream wrote more than the run's output limit, whose first bytes it holds
    bool stuck = false;     ///< only with `timedOut`: the killed child had not ended a second later; a
                            ///< detached thread reaps it whenever it does
    /// The child's process id; 0 when none was started. The id may be reused once the child is gone: whoever
    /// acts on it later checks first that the process is still this one (by its start stamp).
    std::int32_t pid = 0;
};

/// The waits of one run, in seconds; tests shorten or hide them.
struct Waits {
    double afterExit = 2;   ///< for output after the child ended by itself
    double afterKill = 1;   ///< for output after the limit's kill
    double killedEnd = 1;   ///< for the killed child to end before it counts as stuck
    /// Test seam: while it answers true, the killed child's end goes unseen (see `ChildProcess::RunOptions`).
    std::function<bool()> endHidden;
};

/// Runs `tool` (used as given: an absolute path, never searched in PATH; anything else, or a NUL byte in it
/// or an argument, does not start) with `arguments`, in a process group of its own, /dev/null as input and no
/// descriptor of ours but the two pipes. At `timeout` seconds (at once for 0, below 0 or NaN) the group and
/// the child get SIGKILL. Blocks the caller for at most the limit plus about 2 s, or a natural end plus 2 s,
/// whatever the child and what it leaves behind do. Safe from any number of threads at once; never throws.
Result run(const std::string& tool, const std::vector<std::string>& arguments, double timeout,
           const Waits& waits = {});

/// `run`, keeping at most `outputLimit` bytes of each stream: the rest is read (the child never blocks on a
/// full pipe) and dropped, and `outputCut` says so. For tools whose output is outside input of any size.
Result run(const std::string& tool, const std::vector<std::string>& arguments, double timeout,
           std::size_t outputLimit, const Waits& waits = {});

}  // namespace vorna::Bounded
