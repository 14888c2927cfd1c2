// Bounded: `ChildProcess::run` with SIGKILL at the limit, bounded waits and the collection rule.
#include "VornaCore/base/Bounded.h"

#include "VornaCore/base/ChildProcess.h"

#include <cmath>

namespace vorna::Bounded {

namespace {

// Both `run` overloads end here; an absent `outputLimit` keeps each stream at full length. The
// outcome is translated in order of certainty: not started, killed at the limit, exit code,
// signal, unknown.
Result boundedRun(const std::string& tool, const std::vector<std::string>& arguments, double timeout,
                  std::optional<std::size_t> outputLimit, const Waits& waits) {
    ChildProcess::RunOptions options;
    options.outputLimit = outputLimit;
    // NaN compares false with everything, so it is turned into 0, an immediate limit, before it
    // can reach a deadline comparison.
    options.timeout = std::isnan(timeout) ? 0.0 : timeout;
    options.grace = 0;
    options.drainAfterExit = waits.afterExit;
    options.drainAfterDeadline = waits.afterKill;
    options.killWait = waits.killedEnd;
    options.endHidden = waits.endHidden;
    auto outcome = ChildProcess::run({tool, arguments}, options);

    Result result;
    if (!outcome.started) {
        // `status` keeps its -1 and `pid` its 0 here, and failed pipes leave `errors` empty as
        // well.
        if (!outcome.noPipes) result.errors = "cannot start " + tool;
        return result;
    }
    result.pid = outcome.pid;
    result.outputCut = outcome.outputCut;
    if (outcome.outputComplete) result.output = std::move(outcome.standardOutput);
    if (outcome.errorComplete) result.errors = std::move(outcome.standardError);
    // Tested before the signal, so a child killed at the limit keeps status -1 and does not report
    // 128 + 9 = 137.
    if (outcome.deadlineHit) {
        result.timedOut = true;
        result.stuck = outcome.reapedLater;
    } else if (outcome.exitStatus) {
        result.status = *outcome.exitStatus;
    } else if (outcome.signal) {
        // The shell's convention: a child ended by SIGTERM (15) gives 143.
        result.status = 128 + *outcome.signal;
    } else {
        // Reaped elsewhere (SIGCHLD ignored, another thread's wait): a clean exit must not be assumed.
        result.errors = "cannot tell how " + tool + " ended";
    }
    return result;
}

}  // namespace

Result run(const std::string& tool, const std::vector<std::string>& arguments, double timeout, const Waits& waits) {
    return boundedRun(tool, arguments, timeout, std::nullopt, waits);
}

Result run(const std::string& tool, const std::vector<std::string>& arguments, double timeout,
           std::size_t outputLimit, const Waits& waits) {
    return boundedRun(tool, arguments, timeout, outputLimit, waits);
}

}  // namespace vorna::Bounded
