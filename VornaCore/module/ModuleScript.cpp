// ModuleScript: building and starting the bundle-moving shell scripts.
#include "VornaCore/module/ModuleScript.h"

#include <unistd.h>

namespace vorna::ModuleScript {

bool isWritable(const std::filesystem::path& folder) { return ::access(folder.c_str(), W_OK) == 0; }

// With -c the shell takes the first word after the script as "$0", so `name` has to stand between
// the script and the arguments, or each argument would move down by one.
ChildProcess::Command command(std::string script, std::string name, std::vector<std::string> arguments) {
    std::vector<std::string> shellArguments{"-c", std::move(script), std::move(name)};
    shellArguments.insert(shellArguments.end(), std::make_move_iterator(arguments.begin()),
                          std::make_move_iterator(arguments.end()));
    return ChildProcess::Command{"/bin/sh", std::move(shellArguments)};
}

// The expression is pasted as it stands, so it must bring its own quotes to keep a path with
// blanks one word.
std::string launchLine(std::string_view executable) {
    return "setsid -f " + std::string(executable) + " </dev/null >/dev/null 2>&1";
}

std::string withoutLine(std::string script, std::string_view line) {
    // Resumes 4 characters on, just past the inserted "true", so replaced text is not searched
    // again.
    for (std::size_t at = script.find(line); at != std::string::npos; at = script.find(line, at + 4)) {
        script.replace(at, line.size(), "true");
    }
    return script;
}

}  // namespace vorna::ModuleScript
