// CommandLineChild: the built rureredo running as a child in a user's home of its own, for commands that run until
// they are stopped (the engine service, keep-awake); what it prints goes to a file of that home.
#pragma once

#include "VornaCore/base/Files.h"
#include "tests/cli/BuiltPrograms.h"
#include "tests/cli/CommandLineHome.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vorna::test {

class CommandLineChild {
public:
    /// Runs `rureredo words…` with the home's store and XDG folders, and `environment` on top (an absent value
    /// removes the variable); standard output goes to `logName` in the home. Killed if a test leaves it running.
    CommandLineChild(const CommandLineHome& user, std::vector<std::string> words,
                     const std::vector<std::pair<std::string, std::optional<std::string>>>& environment,
                     const std::string& logName)
        : log_((user.home / logName).string()) {
        words.insert(words.begin(), "rureredo");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("RAZEDIRE_ZUDEV_ODI", user.store().c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", user.config().c_str(), 1);
            ::setenv("XDG_DATA_HOME", (user.home / "data").c_str(), 1);
            ::setenv("XDG_CACHE_HOME", (user.home / ".cache").c_str(), 1);
            ::setenv("HOME", user.home.path().c_str(), 1);
            for (const auto& [name, value] : environment) {
                value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
            }
            if (!std::freopen(log_.c_str(), "w", stdout)) ::_exit(126);
            std::vector<char*> argv;
            for (auto& word : words) argv.push_back(word.data());
            argv.push_back(nullptr);
            const std::string program = rureredoProgram().string();
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~CommandLineChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    CommandLineChild(const CommandLineChild&) = delete;
    CommandLineChild& operator=(const CommandLineChild&) = delete;

    pid_t pid() const { return pid_; }
    /// What it has printed so far.
    std::string printed() const { return Files::read(log_).value_or(""); }

    /// The wait status once it ended within the deadline.
    std::optional<int> waitForEnd(std::chrono::seconds deadline) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

private:
    std::string log_;
    pid_t pid_ = -1;
};

}  // namespace vorna::test
