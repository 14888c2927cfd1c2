// Cleanup::runTool on the shared child-process runner.
#include "VornaCore/cleanup/CleanupTool.h"

#include "VornaCore/base/ChildProcess.h"

namespace vorna::Cleanup {

namespace {

// Runs a tool through the child-process runner and reduces the outcome to nothing on success or
// one line of text on failure. Input that cannot be passed on is refused before a process is
// started, with the same line as a failed start. After the run the checks go in a fixed order: not
// started, timed out, then exit status, with the output handed over just before the status is
// judged.
constexpr double toolGrace = 0.5;

std::string toolCommandLine(const std::string& executable, const std::vector<std::string>& arguments) {
    std::string line = executable;
    for (const std::string& argument : arguments) line += " " + argument;
    return line;
}

}  // namespace

std::optional<std::string> runTool(const std::string& executable, const std::vector<std::string>& arguments,
                                   std::string* output, const std::map<std::string, std::string>& environment,
                                   double limit) {
    const std::string notStarted = executable + " did not start";
    if (!executable.starts_with('/') || executable.find('\0') != std::string::npos) return notStarted;
    for (const std::string& argument : arguments) {
        if (argument.find('\0') != std::string::npos) return notStarted;
    }
    for (const auto& [name, value] : environment) {
        // The length 2 is needed: without it the string would end at the NUL and the search would
        // look for "=" alone.
        if (name.empty() || name.find_first_of(std::string("=\0", 2)) != std::string::npos ||
            value.find('\0') != std::string::npos) {
            return notStarted;
        }
    }
    ChildProcess::RunOptions options;
    options.timeout = limit >= 0 ? limit : 0;  // NaN and negative limits end the tool at once
    options.grace = toolGrace;
    options.standardError = ChildProcess::ErrorStream::discarded;
    auto outcome = ChildProcess::run({executable, arguments, environment}, options);
    if (!outcome.started) return notStarted;
    if (outcome.deadlineHit) return toolCommandLine(executable, arguments) + " timed out";
    // Filled before the status check, so a caller can also read what a failing tool printed.
    if (output) *output = std::move(outcome.standardOutput);
    if (outcome.exitStatus == 0) return std::nullopt;
    // An exit status of 3 gives "failed (3)", an end by signal 9 gives "failed (9)", and -1 stands
    // in when neither is known.
    const int status = outcome.exitStatus ? *outcome.exitStatus : outcome.signal.value_or(-1);
    return toolCommandLine(executable, arguments) + " failed (" + std::to_string(status) + ")";
}

}  // namespace vorna::Cleanup
