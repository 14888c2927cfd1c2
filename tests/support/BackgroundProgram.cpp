// BackgroundProgram: posix_spawn with a given environment and log, and the end of the program.
#include "tests/support/BackgroundProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs an outside program for the life of one object: the constructor spawns it and keeps its pid,
// the destructor signals and reaps it, and a pid of -1 means nothing was started.
extern char** environ;

namespace vorna::test {

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& words, const std::vector<std::string>& environment,
                                     const std::string& log) {
    if (words.empty()) return;
    // Both arrays point into the caller's strings, which outlive the spawn call.
    auto argv = pointers(words);
    auto envp = pointers(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.empty() ? "/dev/null" : log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Comes after the open, so standard error shares the log's descriptor and append position.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

BackgroundProgram::~BackgroundProgram() {
    // kill with -1 would signal every process it may reach, so this return must come first.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

std::vector<char*> BackgroundProgram::pointers(const std::vector<std::string>& strings) {
    std::vector<char*> made;
    for (const auto& each : strings) made.push_back(const_cast<char*>(each.c_str()));
    made.push_back(nullptr);
    return made;
}

std::vector<std::string> BackgroundProgram::ourEnvironmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> environment;
    for (char** each = environ; *each; ++each) environment.emplace_back(*each);
    // Nothing is replaced: a name already set appears twice.
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

}  // namespace vorna::test
