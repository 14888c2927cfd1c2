// Cleanup::runTool: one outside tool run under a time limit, giving its output and one line when it fails.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorna::Cleanup {

/// Runs `executable` (an absolute path; PATH is never searched) with `arguments` as given, standard input on
/// /dev/null, standard error discarded, and our environment with `environment`'s pairs written over it.
/// The tool runs in its own process group, which is ended at `limit` seconds (SIGTERM, SIGKILL half a second
/// later); a tool that has ended is judged by its own status once its output is drained, or half a second
/// after it ended, so a grandchild left holding the output does not turn a success into a time-out.
///
/// Gives nothing when the tool exited 0; else one line: "<executable> did not start" (also for a relative
/// path, an argument holding a NUL or an environment pair that no environment can hold), "<executable> <arguments> failed (<status>)" with the exit status or
/// the number of the signal that ended it, or "<executable> <arguments> timed out". `output`, when given,
/// receives the whole standard output of a tool that ended within the limit, whatever its status; after a
/// time-out it is left untouched.
std::optional<std::string> runTool(const std::string& executable, const std::vector<std::string>& arguments,
                                   std::string* output, const std::map<std::string, std::string>& environment,
                                   double limit = 120);

}  // namespace vorna::Cleanup
